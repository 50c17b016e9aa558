// The print preview's page handling, printer selection and its settings file, and the Gerber data
// and export dialogs.
#include "PrintFixture.h"

#include "base/Settings.h"
#include "formats/Excellon.h"
#include "formats/Gerber.h"
#include "forms/TFormGerberData.h"
#include "forms/TFormGerberExport.h"
#include "viewer/FormPaintViewu.h"
#include "viewer/FormPrintPreviewu.h"
#include "viewer/PrintLayers.h"
#include "viewer/PrinterSelect.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A private data and work folder for the test.
class DataFolder {
public:
    // With the process id in its name, as in "vk-gerber-data-4711", the folder is not shared with
    // another run of the tests that is going on at the same time.
    explicit DataFolder(const char* name)
        : root_(fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
        // Files left by an earlier process that had the same id would otherwise mix with the new
        // ones.
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The variable belongs to the whole process and replaces a value set before. It has to be
        // in place before the settings paths are reset, so that paths worked out from then on can
        // follow it.
        setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
        ResetSettingsPathsForTest();
    }
    ~DataFolder() {
        fs::remove_all(root_);
        ResetSettingsPathsForTest();
    }
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
};

// Binary mode hands the bytes over unchanged, which matters for the "\r\n" line ends compared
// below. A file that cannot be opened gives an empty string and no error, so a failed export shows
// up as empty text.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

using PrintPreviewTest = PrintTest;

TEST_F(PrintPreviewTest, UnmarkedPagesOfferTheAddButtonAndOptionsKeepTheMarks) {
    AddLayer(kLayerGerber, 0, {Flash(1000, 1000, 1, 50, 50)});
    AddLayer(kLayerGerber, 1, {Flash(1000, 1000, 1, 50, 50)});
    AddLayer(kLayerMechanical, 0, {Stroke(0, 0, 2000, 0, 10)});
    ASSERT_EQ(BuildLayerPrintMetafiles(), 3);
    // The marks are cleared before the form is built, because the form is expected to start
    // without tabs while its list still shows all three pages.
    for (PrintLayerSlot& s : PrintLayerOptions)
        s.print = 0;
    TFormPrn form(nullptr, "/tmp/Board.PNJ");
    form.resize(900, 600);
    EXPECT_EQ(form.tabs()->count(), 0);
    EXPECT_EQ(form.pageList()->count(), 3);
    EXPECT_FALSE(form.printAllButton()->isEnabled());
    // The argument is a slot of PrintLayerOptions and not a row of the list: the mechanical page
    // is selected below as 4 although the list has only three entries.
    form.SelectPage(0);
    EXPECT_FALSE(form.enablePrintButton()->isHidden());
    EXPECT_EQ(form.enablePrintButton()->text(), "Add \"Top Layer\" to the print queue");
    // The click sets the mark of the selected slot and adds its tab. The button then hides, as the
    // page is already in the queue.
    form.enablePrintButton()->click();
    EXPECT_EQ(PrintLayerOptions[0].print, 1);
    EXPECT_EQ(form.tabs()->count(), 1);
    EXPECT_TRUE(form.enablePrintButton()->isHidden());
    // Negative re-renders every page, the marks stay.
    form.negativeBox()->setChecked(true);
    EXPECT_EQ(PrintLayerOptions[0].negative, 1);
    EXPECT_EQ(PrintLayerOptions[0].print, 1);
    // Slot 1 was never added, so a re-render that marked pages by itself would be noticed here.
    EXPECT_EQ(PrintLayerOptions[1].print, 0);
    // The next line looks into the metafile, so the test has to stop if the re-render left none.
    ASSERT_TRUE(PrintLayerOptions[0].metafile);
    EXPECT_EQ(PrintLayerOptions[0].metafile->Shapes()[0].colour, 0xFFFFFFu);
    // The mechanical page cannot include itself.
    form.SelectPage(4);
    EXPECT_FALSE(form.includeMechanicalBox()->isEnabled());
    form.SelectPage(1);
    EXPECT_TRUE(form.includeMechanicalBox()->isEnabled());
    // Scales outside 10..1000 are ignored; a trailing percent sign is not.
    form.scaleXEdit()->setText("5");
    form.scaleXEdit()->setText("1500");
    // 5 lies below the range and 1500 above it, so the 100.0 stored by SetUp is still there.
    EXPECT_EQ(PrintScaleX, 100.0);
    form.scaleXEdit()->setText("250.0%");
    EXPECT_EQ(PrintScaleX, 250.0);
    // The scale is a global and not part of the form, so the changed value is put back by hand.
    PrintScaleX = 100.0;
    EXPECT_GT(PrintPreviewOpenCount, 0);
}

// Page sizes in inches come from dots divided by dpi, each axis with its own resolution: 5100 /
// 600 = 8.5 and 13200 / 1200 = 11. The info text is compared character by character, including the
// space before its first line break.
TEST(PrinterPageInfo, InvalidPrintersGetTheDefaultPageAndTheInfoTextShowsBothResolutions) {
    PrinterPageInfo info;
    info.dpiX = 600;
    info.dpiY = 1200;
    info.physicalWidth = 5100;
    info.physicalHeight = 13200;
    info.orientation = 2;
    ASSERT_TRUE(ValidatePrinterPageInfo(info));
    EXPECT_DOUBLE_EQ(info.pageWidthIn, 8.5);
    EXPECT_DOUBLE_EQ(info.pageHeightIn, 11.0);
    EXPECT_EQ(FormatPrinterInfo(info, false),
              "Page size [in]: 8.50 x 11.00 \nResolution: 600x1200dpi\nOrientation: Portait");
    // A resolution of 10 dpi is refused. The function still writes to the record: the 8.5 x 11
    // worked out above gives way to the default page of 10 x 12 inches.
    info.dpiY = 10;
    EXPECT_FALSE(ValidatePrinterPageInfo(info));
    EXPECT_EQ(info.pageWidthIn, 10.0);
    EXPECT_EQ(info.pageHeightIn, 12.0);
}

// Rows have the form "name on device" and keep the order of the destinations, so the selected
// index can be used for both.
TEST(PrinterSelect, ListEntriesNameTheDeviceAndSelectTheCurrentPrinter) {
    const std::vector<PrinterDestination> d = {
        {"Office", "ipp://printer.local/ipp/print", ""},
        {"Film", "file:///tmp/film.ps", ""},
        {std::string(120, 'P'), "usb://Maker/Model", ""},
    };
    const PrinterListRows rows = BuildPrinterList(d, std::string(120, 'P'));
    ASSERT_EQ(rows.rows.size(), 3u);
    EXPECT_EQ(rows.rows[1], "Film on file:///tmp/film.ps");
    // Long names keep their whole device.
    EXPECT_EQ(rows.rows[2], std::string(120, 'P') + " on usb://Maker/Model");
    EXPECT_EQ(rows.selected, 2);
    // An unknown name falls back to the first row. An empty list has no row to fall back to and
    // gives -1.
    EXPECT_EQ(BuildPrinterList(d, "none").selected, 0);
    EXPECT_EQ(BuildPrinterList({}, "").selected, -1);
    // The name is what stands before the " on " separator, which is found in either case. A
    // separator at the very start leaves an empty name.
    EXPECT_EQ(PrinterNameOfEntry("Film ON file:/x"), "Film");
    EXPECT_EQ(PrinterNameOfEntry(" on x"), "");
}

TEST(PrinterSelect, SettingsFilesAreCheckedByLengthAndPrinterName) {
    EnsurePrintApp();
    DataFolder folder("vk-printer-settings");
    PrinterSettingsRecord r;
    r.deviceName = "Film";
    r.orientation = 2;
    r.resolutionX = 600;
    r.resolutionY = 1200;
    r.paperWidthMm = 210;
    r.paperHeightMm = 297;
    r.pageSizeName = "A4";
    ASSERT_TRUE(SaveDevModeFile("film.dev", r));
    std::optional<PrinterSettingsRecord> loaded;
    // The file was saved for "Film" and is asked for as "FILM": the printer names are compared
    // without regard to case.
    ASSERT_TRUE(LoadDevModeFile("film.dev", loaded, "FILM"));
    EXPECT_EQ(loaded->resolutionY, 1200);
    EXPECT_EQ(loaded->pageSizeName, "A4");
    // Another printer's file is deleted.
    EXPECT_FALSE(LoadDevModeFile("film.dev", loaded, "Office"));
    // The optional still held the record of the first load, so this shows that a refused file also
    // clears the caller's old value.
    EXPECT_FALSE(loaded.has_value());
    EXPECT_FALSE(fs::exists(GetDataPath("film.dev")));
    // A file whose length disagrees with its own sizes is deleted too.
    std::vector<uint8_t> bytes = EncodePrinterSettings(r);
    // One extra byte leaves the record itself intact and makes only the total length wrong.
    bytes.push_back(0);
    // The stream is a temporary that closes at the end of the statement, so the whole file is
    // written before it is loaded.
    std::ofstream(GetDataPath("bad.dev"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EXPECT_FALSE(LoadDevModeFile("bad.dev", loaded, "Film"));
    EXPECT_FALSE(fs::exists(GetDataPath("bad.dev")));
    // A name that leads out of the data folder is refused, and without a record there is nothing
    // to save.
    EXPECT_FALSE(SaveDevModeFile("../escape.dev", r));
    EXPECT_FALSE(SaveDevModeFile("none.dev", std::nullopt));
}

// The setup dialog is replaced by a fake that counts its calls and answers with accept, so no
// window opens and each path through the retry can be counted.
TEST(PrinterSelect, ACancelledSetupDropsAStoredRecordAndAsksOnceMore) {
    // Static variables can be used in the lambda without being captured; calls is set to 0 before
    // each counted run.
    static int calls = 0;
    static bool accept = false;
    // The hooks are shared by the whole program, so the original set is copied here and put back
    // at the end.
    PrinterSetupHooks saved = PrinterSetup();
    PrinterSetup().runDialog = [](QWidget*, const std::string&, PrinterSettingsRecord& record) {
        ++calls;
        // The fake changes the record even when it reports a cancel. The has_value checks below
        // therefore also show that values from a cancelled dialog do not reach the caller.
        record.resolutionX = 300;
        return accept;
    };
    std::optional<PrinterSettingsRecord> record;
    calls = 0;
    EXPECT_FALSE(EditPrinterSettings(nullptr, "Film", record));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(record.has_value());
    // With a record stored, the first cancel drops it and the dialog is shown again; the second
    // cancel ends the edit. That makes two calls, against one when nothing was stored.
    record = PrinterSettingsRecord{};
    calls = 0;
    EXPECT_FALSE(EditPrinterSettings(nullptr, "Film", record));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(record.has_value());
    accept = true;
    // "Film on file:/x" is cut at the separator, so the accepted record carries the device name
    // "Film" along with the 300 dpi set by the fake.
    EXPECT_TRUE(EditPrinterSettingsForEntry(nullptr, "Film on file:/x", record));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->resolutionX, 300);
    EXPECT_EQ(record->deviceName, "Film");
    // Without " on " no printer name can be taken from the entry, and the edit fails even though
    // the fake would accept.
    EXPECT_FALSE(EditPrinterSettingsForEntry(nullptr, "no separator", record));
    PrinterSetup() = saved;
}

// The layer viewer's print button opens the printer selection, whose choice names the printer.
TEST(PrinterSelect, LayerViewerPrintButtonOpensIt) {
    EnsurePrintApp();
    TFormPaintView viewer(nullptr);
    viewer.resize(600, 350);
    viewer.show();
    auto* print = viewer.findChild<QToolButton*>("TntSpeedButtonPrint");
    ASSERT_NE(print, nullptr);
    EXPECT_TRUE(print->isVisible());
    QString caption;
    QTimer drive;
    // The click below does not return while the modal dialog is open, so the dialog has to be
    // closed from its own event loop. The timer keeps firing and does nothing until the active
    // modal widget is the expected one.
    QObject::connect(&drive, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<TFormPrintSetup*>(QApplication::activeModalWidget())) {
            caption = dialog->windowTitle();
            dialog->reject();
        }
    });
    drive.start(20);
    print->click();
    // An empty caption would mean that the dialog never came up.
    EXPECT_EQ(caption, "Printer Select");
}

TEST(GerberExportDialog, EntriesAreValidatedAsThePartsOfTheExportNeedThem) {
    EnsurePrintApp();
    DataFolder folder("vk-export-validate");
    const std::string dir = folder.Root().string();
    struct Case {
        const char* name;
        std::string ox, oy, sx, sy, project, folder;
        // Factor from the entered origin to inches. With 1 / 25.4 an entry of 2540 gives 100
        // inches, just allowed, and 2541 gives about 100.04, which is too much.
        double unit;
        bool valid;
    };
    // Each row departs from the valid defaults in one respect, so a failure points to a single
    // rule. Both scale limits are included in the range: 10 and 1000 pass, 9.99 and 1001 do not.
    // An empty origin passes while an empty scale is refused.
    const std::vector<Case> cases = {
        {"defaults", "0", "0", "100", "100", "Board", dir, 1.0, true},
        {"scale 9.99 %", "0", "0", "9.99", "100", "Board", dir, 1.0, false},
        {"scale 10 %", "0", "0", "10", "100", "Board", dir, 1.0, true},
        {"scale 1000 %", "0", "0", "100", "1000", "Board", dir, 1.0, true},
        {"scale 1001 %", "0", "0", "100", "1001", "Board", dir, 1.0, false},
        {"empty scale", "0", "0", "", "100", "Board", dir, 1.0, false},
        {"empty origin counts as 0", "", "", "100", "100", "Board", dir, 1.0, true},
        {"origin 100.0002 in", "100.0002", "0", "100", "100", "Board", dir, 1.0, false},
        {"2540 mm is 100 in", "2540", "0", "100", "100", "Board", dir, 1 / 25.4, true},
        {"2541 mm", "2541", "0", "100", "100", "Board", dir, 1 / 25.4, false},
        {"empty name", "0", "0", "100", "100", "", dir, 1.0, false},
        {"missing folder", "0", "0", "100", "100", "Board", dir + "/missing/deeper", 1.0, false},
        {"empty folder", "0", "0", "100", "100", "Board", "", 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsGerberExportEntryValid(c.ox, c.oy, c.sx, c.sy, c.project, c.folder, c.unit), c.valid);
    }
    // The other entries are those of the valid defaults, so the project name alone decides.
    // Wildcards, path separators, a space and a letter outside ASCII are all refused.
    for (const char* bad : {"a?b", "a*b", "a<b", "a>b", "a\"b", "a/b", "a\\b", "a b", "caf\xC3\xA9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IsGerberExportEntryValid("0", "0", "100", "100", bad, dir, 1.0));
    }
    // Stored scales are factors and not percentages: 12.0 stands for 1200 % and 0.05 for 5 %, both
    // out of range and set to 1.0. Each field is repaired by itself, so the origin of -150 becomes
    // 0 while the 50 beside it stays.
    GerberExportSettings s;
    s.scaleX = 12.0;
    s.scaleY = 0.05;
    s.originX = -150;
    s.originY = 50;
    RepairGerberExportSettings(s);
    EXPECT_EQ(s.scaleX, 1.0);
    EXPECT_EQ(s.scaleY, 1.0);
    EXPECT_EQ(s.originX, 0.0);
    EXPECT_EQ(s.originY, 50.0);
    // The function changes its argument: a folder below /usr is replaced by an "Export" folder
    // elsewhere, and the call still succeeds.
    std::string system = "/usr/share";
    ASSERT_TRUE(ResolveExportFolder(system));
    EXPECT_NE(system.rfind("/usr", 0), 0u);
    EXPECT_NE(system.find("Export"), std::string::npos);
}

TEST(GerberExportDialog, MillimetreOriginsAreStoredInInchAndAFailedExportKeepsTheDialogOpen) {
    EnsurePrintApp();
    DataFolder folder("vk-export-dialog");
    GerberExportSettings settings;
    // One inch has to appear as 25.4000 in the millimetre dialog. The scale of 12.0 is out of
    // range and is shown as 100 % after the repair.
    settings.originX = 1.0;
    settings.scaleX = 12.0;
    settings.folder = folder.Root().string();
    settings.projectName = "Last";
    int exports = 0;
    GerberExportHost host;
    // The host holds a pointer to settings and its callback a reference to exports, so both are
    // declared before the form and outlive it.
    host.settings = &settings;
    host.millimetres = true;
    host.projectPath = "/tmp/My Board.PNJ"; // a space: the last name stays
    host.exportFiles = [&] {
        ++exports;
        return false;
    };
    TFormGerberExport form(nullptr, host);
    EXPECT_EQ(form.ComboBoxOriginX->currentText(), "25.4000");
    EXPECT_EQ(form.ComboBoxXscale->currentText(), "100.0000");
    EXPECT_EQ(form.ComboBoxName->currentText(), "Last");
    EXPECT_EQ(form.TntLabelOriginX->text(), "Origin X [mm]:");
    EXPECT_TRUE(form.TntSpeedButtonExport->isEnabled());
    // A scale change alone does not update the button.
    form.ComboBoxXscale->setCurrentText("5");
    EXPECT_TRUE(form.TntSpeedButtonExport->isEnabled());
    // 254 mm is 10 inches and valid. The button goes off because an origin change checks all
    // entries again and now finds the scale of 5.
    form.ComboBoxOriginX->setCurrentText("254");
    EXPECT_FALSE(form.TntSpeedButtonExport->isEnabled());
    // A valid scale does not bring the button back by itself, so origin entries follow to trigger
    // the check.
    form.ComboBoxXscale->setCurrentText("200");
    form.ComboBoxOriginX->setCurrentText("254");
    form.ComboBoxOriginY->setCurrentText("1");
    ASSERT_TRUE(form.TntSpeedButtonExport->isEnabled());
    form.TntSpeedButtonExport->click();
    EXPECT_EQ(exports, 1);
    EXPECT_FALSE(form.Exported());
    // The entries reach the settings although the export failed: 254 / 25.4 = 10 inches and 200 %
    // = 2.0. The tolerance allows for rounding in the conversion.
    EXPECT_NEAR(settings.originX, 10.0, 1e-12);
    EXPECT_NEAR(settings.scaleX, 2.0, 1e-12);
    EXPECT_EQ(settings.projectName, "Last");
}

TEST(GerberDataDialog, ChosenFilesFillEveryListAndOkCopiesThemApart) {
    EnsurePrintApp();
    DataFolder folder("vk-gerber-data");
    const fs::path a = folder.Root() / "a", b = folder.Root() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    // Each file contains its own path, so a copy can be traced to its source even when two files
    // share a name.
    for (const fs::path& p : {a / "top.gbr", a / "bottom.gbr", a / "drill.drl", b / "top.gbr"})
        std::ofstream(p) << p.string();
    std::string openPath;
    int drillSide = 0;
    TFormGerberData form(nullptr, GerberDataHost{&openPath, &drillSide, "Default.mpf"});
    const QStringList three = {QString::fromStdString((a / "top.gbr").string()),
                               QString::fromStdString((a / "bottom.gbr").string()),
                               QString::fromStdString((a / "drill.drl").string())};
    // The files are chosen for the top slot, yet they are offered in every list. Only the top box
    // is checked for taking the first one, and the folder they came from is handed back through
    // openPath.
    form.TakeChosenFiles(TFormGerberData::kTop, three);
    for (int i = 0; i < TFormGerberData::kSlotCount; ++i)
        EXPECT_EQ(form.Box(TFormGerberData::Slot(i))->count(), 3) << i;
    EXPECT_EQ(form.Box(TFormGerberData::kTop)->currentText(), three[0]);
    EXPECT_EQ(openPath, a.string());
    // The side changes at once, accepted or not.
    form.TntComboBoxDrillLayer->setCurrentIndex(1);
    EXPECT_EQ(drillSide, 1);
    form.Box(TFormGerberData::kBottom)->setCurrentText(QString::fromStdString((b / "top.gbr").string()));
    form.Box(TFormGerberData::kDrill)->setCurrentText("");
    form.Box(TFormGerberData::kMechanical)->setCurrentText("");
    // Top and bottom now name two different files that are both called top.gbr. Copied into one
    // folder, the second would overwrite the first, hence the check for different parent folders.
    form.TntSpeedButtonOKClick();
    ASSERT_TRUE(form.Accepted());
    const auto& paths = form.Paths();
    EXPECT_NE(fs::path(paths[0]).parent_path(), fs::path(paths[1]).parent_path());
    EXPECT_EQ(ReadAll(paths[0]), (a / "top.gbr").string());
    EXPECT_EQ(ReadAll(paths[1]), (b / "top.gbr").string());
    // A box left empty gives an empty path, and that does not keep the dialog from being accepted.
    EXPECT_EQ(paths[2], "");
}

using GerberExportFilesTest = PrintTest;

// Kind, side and the stencil flag decide the file name: the third layer shares side 0 with the
// first and becomes "Top Paste" instead of "Top Layer". The return value is the number of files
// written.
TEST_F(GerberExportFilesTest, PagesAndDrillLayersAreWrittenAndReadBack) {
    DataFolder folder("vk-export-files");
    AddLayer(kLayerGerber, 0, {Flash(1000, 1000, 1, 50, 50), Stroke(1000, 1000, 2000, 1000, 20)});
    AddLayer(kLayerGerber, 1, {Flash(1500, 1500, 1, 80, 80)});
    AddLayer(kLayerGerber, 0, {Flash(500, 500, 1, 30, 30)}, true);
    GerberExportRequest request;
    request.folder = folder.Root().string();
    request.projectName = "Board";
    request.scaleX = 2.0;
    EXPECT_EQ(ExportGerberFiles(request), 3);
    for (const char* name : {"Board-Top Layer.GBR", "Board-Bottom Layer.GBR", "Board-Top Paste.GBR"}) {
        SCOPED_TRACE(name);
        const std::string text = ReadAll(folder.Root() / name);
        ASSERT_FALSE(text.empty());
        // Only scaleX was set, so the factor 2.0 appears as 200 % beside the untouched 100 % for
        // Y.
        EXPECT_NE(text.find("G04 Scale: (200.0000:100.0000) *\r\n"), std::string::npos);
        EXPECT_NE(text.find("%FSLAX25Y25*%\r\n%MOIN*%\r\n%IPPOS*%\r\nG70*\r\n"), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 6), "M02*\r\n");
        // Reading the text back with the program's own parser shows that it holds drawable
        // primitives and not just a well-formed header.
        const Gerber g(text, 1000, 0, false, false, false, 0);
        EXPECT_GT(g.Primitives().Count(), 0);
    }
    // The transform is put back after the export.
    EXPECT_EQ(GerberExportScale.x, 1.0);
    // Nothing to write: nothing written.
    DeleteAllProjectObjects();
    // Setting the list up again after the deletion, as SetUp does, lets the same request run
    // against a project without layers.
    InitProjectObjects();
    EXPECT_EQ(ExportGerberFiles(request), 0);
}

// Coordinates are written in inches with five decimals, so 1.0 becomes X100000. Tools get aperture
// codes from D10 upwards in their order, here D10 for tool 1 and D11 for tool 2.
TEST(DirectGerberWriters, DrillHitsBecomeFlashesAndSlotsStrokesPerTool) {
    DataFolder folder("vk-drill-flashes");
    KeyedArray tools(uint32_t(sizeof(DrillTool)), 1, 10);
    KeyedArray hits(uint32_t(sizeof(DrillHit)), 1, 10);
    DrillTool t{};
    t.diameter = 0.032;
    t.toolNumber = 1;
    // The same variable is changed and appended again for the second tool, so the array has to
    // keep a copy of each record.
    tools.Append(1, &t);
    t.diameter = 0.04;
    t.toolNumber = 2;
    tools.Append(2, &t);
    const std::string path = (folder.Root() / "holes.GBR").string();
    // Tools without hits give false and no file. The path ends in .GBR while the checks look for
    // .GM9, because the writer replaces the extension.
    EXPECT_FALSE(WriteDrillAsGerberFlashes(&tools, &hits, path, nullptr));
    EXPECT_FALSE(fs::exists(folder.Root() / "holes.GM9"));
    DrillHit h{};
    h.diameter = 0.032;
    // Equal start and end points describe a round hole, which becomes a single D03 flash.
    h.startX = h.endX = 1.0;
    h.startY = h.endY = 2.0;
    hits.Append(1, &h);
    h.diameter = 0.04;
    h.startX = 0.5;
    h.startY = 0.5;
    h.endX = 1.5;
    h.endY = 0.5;
    // The slot runs from (0.5, 0.5) to (1.5, 0.5) and becomes a D02 move to its start followed by
    // a D01 stroke to its end.
    h.slot = 1;
    hits.Append(2, &h);
    ASSERT_TRUE(WriteDrillAsGerberFlashes(&tools, &hits, path, "holes"));
    const std::string text = ReadAll(folder.Root() / "holes.GM9");
    EXPECT_NE(text.find("G04 VkPNP v"), std::string::npos);
    EXPECT_NE(text.find("%ADD10C,0.03200*%\r\n%ADD11C,0.04000*%\r\n%LPD*%\r\n"), std::string::npos);
    EXPECT_NE(
        text.find("G54D10*\r\nX100000Y200000D03*\r\nG54D11*\r\nX50000Y50000D02*\r\nX150000Y50000D01*\r\n"),
        std::string::npos);
    const Gerber g(text, 1000, 0, false, false, false, 0);
    // One flash and one stroke: the slot is read back as a single primitive.
    EXPECT_EQ(g.Primitives().Count(), 2);
}
