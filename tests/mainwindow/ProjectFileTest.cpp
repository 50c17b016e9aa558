// The project file and the project commands on the real window: import of the demo board,
// save -> open -> save, the picture of a reopened project, and damaged or hostile files, which
// must change neither the open project nor any file.
#include "ProjectWindowFixture.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/PackedBlob.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "base/TaggedRecordStream.h"
#include "board/BoardGlobals.h"
#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimUsbBackend.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "pnp/DispenserTools.h"
#include "pnp/MountStates.h"
#include "project/LayerImport.h"
#include "project/MainSettings.h"
#include "project/ProjectFacade.h"
#include "project/ProjectFile.h"
#include "project/UndoManager.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

const char* const kDemoFiles[] = {"Demo.GKO", "Demo.GTL", "Demo.GBL", "Demo.DRL",
                                  "Demo.GTS", "Demo.GBS", "Demo.GTO"};

std::vector<std::string> DemoFiles() {
    std::vector<std::string> out;
    for (const char* f : kDemoFiles)
        out.push_back(std::string(VK_SOURCE_DIR) + "/data/demo/" + f);
    return out;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

using FileSnapshot = std::map<std::string, std::pair<uintmax_t, fs::file_time_type>>;

// Every file below the folder with its size and time: what "no file changed" compares. Caches
// that libraries keep under the home folder (fonts, for one) are theirs, not the program's.
FileSnapshot Snapshot(const fs::path& root) {
    FileSnapshot files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() == ".cache") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec))
            files[it->path().string()] = {it->file_size(ec), it->last_write_time(ec)};
        else
            files[it->path().string()] = {0, {}};
    }
    return files;
}

// The paths that differ between two snapshots, for the failure message.
std::string Changed(const FileSnapshot& before, const FileSnapshot& after) {
    std::string out;
    for (const auto& [path, info] : after) {
        const auto it = before.find(path);
        if (it == before.end())
            out += "new " + path + "\n";
        else if (it->second != info)
            out += "changed " + path + "\n";
    }
    for (const auto& [path, info] : before)
        if (!after.contains(path))
            out += "gone " + path + "\n";
    return out;
}

// Object names in list order, with side and visibility: what the open project is.
std::vector<std::string> Describe() {
    std::vector<std::string> out;
    for (ProjectObject* o : ProjectObjectList)
        out.push_back(ExtractNameFromPath(o->fileName) + "/" + std::to_string(o->side) + "/" +
                      std::to_string(o->visible));
    return out;
}

// A project file's top-level records, to build damaged copies from.
struct Record {
    int32_t tag;
    std::vector<uint8_t> payload;
};

std::vector<Record> Records(const std::vector<uint8_t>& bytes) {
    std::vector<Record> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        int32_t tag;
        uint32_t size;
        std::memcpy(&tag, &bytes[at], 4);
        std::memcpy(&size, &bytes[at + 4], 4);
        if (size < 8 || at + size > bytes.size())
            break;
        out.push_back(
            {tag, std::vector<uint8_t>(bytes.begin() + long(at + 8), bytes.begin() + long(at + size))});
        at += size;
    }
    return out;
}

std::vector<uint8_t> Join(const std::vector<Record>& records) {
    TaggedRecordStream s(0);
    for (const Record& r : records)
        s.PutBlob(r.tag, r.payload.data(), int32_t(r.payload.size()));
    // PutBlob of an int record keeps its 4 bytes: the same layout.
    return std::vector<uint8_t>(s.Data(), s.Data() + s.Length());
}

std::vector<uint8_t> EmbeddedFileRecord(const std::string& name, const std::string& contents) {
    TaggedRecordStream nested(0);
    nested.PutString(TagEmbeddedName, name.c_str());
    nested.PutPackedBlob(TagEmbeddedData, contents.data(), int32_t(contents.size()));
    return std::vector<uint8_t>(nested.Data(), nested.Data() + nested.Length());
}

class ProjectFileTest : public ProjectWindowTest {
protected:
    void SetUp() override {
        ProjectWindowTest::SetUp();
        work_ = env_->Root() / "projects";
        fs::create_directories(work_);
    }
    // A shown window of a fixed size with the whole desk in view. The controller link starts
    // after the first paint and sets the panels: the layout is final once it has.
    static void Settle(TFormCNC& form) {
        form.setWindowState(Qt::WindowNoState);
        form.resize(1440, 900);
        form.show();
        ASSERT_TRUE(PumpUntil([&] {
            const auto& steps = form.StartupSteps();
            return std::find(steps.begin(), steps.end(), "ControllerLink") != steps.end();
        })) << ::testing::PrintToString(form.StartupSteps())
            << " closing " << MainFormClosing;
        QCoreApplication::processEvents();
        FinishLayouts();
        form.ZoomToFit();
        form.BoardView()->UpdatePicture();
    }
    // Carries out the layouts still asked for: on a loaded machine a pump of the event loop may
    // leave the one that gives the desk its final size for later, and the desk's picture would
    // change size between two drawings.
    static void FinishLayouts() {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // The desk's picture without the live marks over it (the spindle marker follows the machine).
    static QImage DeskPicture(TFormCNC& form) {
        DeskView* view = form.BoardView();
        view->EraseOverlays();
        QImage picture = view->Picture().copy();
        view->DrawOverlays();
        return picture;
    }
    std::string SavedDemo(TFormCNC& form, const char* name = "Demo.PNJ") {
        EXPECT_TRUE(form.ImportLayerFiles(DemoFiles()));
        const std::string path = (work_ / name).string();
        EXPECT_TRUE(SaveProjectFile(path, false));
        return path;
    }

    fs::path work_;
};

TEST_F(ProjectFileTest, ImportedBoardIsOneAlignedGroupInTheTree) {
    TFormCNC form;
    ASSERT_TRUE(form.ImportLayerFiles(DemoFiles()));
    ASSERT_EQ(CountProjectObjects(), 7);
    ASSERT_EQ(RegisteredObjectGroups().size(), 1u);
    EXPECT_EQ(RegisteredObjectGroups()[0]->CountObjects(), 7);
    // Group order: outline, copper top and bottom, drill, then the additional layers.
    const std::vector<std::string> expected = {"Demo.GKO/1/1", "Demo.GTL/0/1", "Demo.GBL/1/1", "Demo.DRL/0/1",
                                               "Demo.GTO/0/1", "Demo.GTS/0/1", "Demo.GBS/1/1"};
    EXPECT_EQ(Describe(), expected);
    // Every layer's file zero lies on the same desk point.
    ProjectObject* first = ProjectObjectList.At(0);
    const double zx = first->x + first->document->primaryPlot->shiftX;
    const double zy = first->y + first->document->primaryPlot->shiftY;
    for (ProjectObject* o : ProjectObjectList) {
        SCOPED_TRACE(o->fileName);
        EXPECT_NEAR(o->x + o->document->primaryPlot->shiftX, zx, 1e-6);
        EXPECT_NEAR(o->y + o->document->primaryPlot->shiftY, zy, 1e-6);
    }
    // Each layer's frame is its own raster with the frame margin: the outline's is the 60 x 40 mm
    // board (about 2362 x 1575 dots) with its line; the copper's reaches past its pads by the Gerber
    // border and no further past the outline.
    WorldRect outline, copper;
    ASSERT_TRUE(ProjectObjectList.At(0)->GetBounds(outline));
    ASSERT_TRUE(ProjectObjectList.At(1)->GetBounds(copper));
    const double margin = 2 * BorderInch * 1000, border = GerberBorderInch * 1000;
    EXPECT_NEAR(outline.x2 - outline.x1 - margin, 60 / 25.4 * 1000, 60);
    EXPECT_NEAR(outline.y2 - outline.y1 - margin, 40 / 25.4 * 1000, 60);
    EXPECT_GE(copper.x1, outline.x1 - border);
    EXPECT_GE(copper.y1, outline.y1 - border);
    EXPECT_LE(copper.x2, outline.x2 + border);
    EXPECT_LE(copper.y2, outline.y2 + border);

    auto* tree = form.findChild<QTreeWidget*>("TreeViewObjects");
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Top Layer");
    EXPECT_EQ(tree->topLevelItem(0)->childCount() + tree->topLevelItem(1)->childCount(), 7);
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 3);
    // Unchecking an object hides it; the root becomes mixed.
    QTreeWidgetItem* gbl = tree->topLevelItem(1)->child(1);
    EXPECT_EQ(gbl->text(0), "Demo.GBL");
    gbl->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(ProjectObjectList.At(2)->visible, 0);
    EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::PartiallyChecked);
    // Unchecking the root hides the rest of that side.
    tree->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(ProjectObjectList.At(0)->visible, 0);
    EXPECT_EQ(ProjectObjectList.At(6)->visible, 0);
    EXPECT_EQ(ProjectObjectList.At(1)->visible, 1);

    // A top layer dropped below a bottom layer moves to the bottom side, just after it.
    ProjectObject* silk = ProjectObjectList.At(4);
    ProjectObject* bottom = ProjectObjectList.At(2);
    ASSERT_TRUE(MoveProjectObject(silk, bottom, 1, true));
    EXPECT_EQ(ProjectObjectList.At(3), silk);
    EXPECT_EQ(silk->side, 1);
    // Dropped above the first object of the list, or onto a root from above, it goes first.
    ASSERT_TRUE(MoveProjectObject(silk, nullptr, 0, false));
    EXPECT_EQ(ProjectObjectList.At(0), silk);
    EXPECT_EQ(silk->side, 0);
    ASSERT_TRUE(MoveProjectObject(silk, ProjectObjectList.At(6), 1, true));
    EXPECT_EQ(ProjectObjectList.At(6), silk);
    EXPECT_EQ(CountProjectObjects(), 7);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(ProjectFileTest, ImportNamesALayerRefusedForItsSize) {
    // A few bytes of Gerber spanning 120 inches: the message names the file and the memory it needs,
    // and the other layers come in.
    const std::string huge = (work_ / "Huge.GBO").string();
    std::ofstream(huge)
        << "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX0Y0D03*\nX1200000Y1200000D03*\nM02*\n";
    std::vector<std::string> shown;
    const auto previous = platform::SetMessageBoxHandler(
        [&](const std::string& text, const std::string&, platform::MsgButtons, platform::MsgIcon) {
            shown.push_back(text);
            return int(platform::MsgOk);
        });
    TFormCNC form;
    std::vector<std::string> files = DemoFiles();
    files.push_back(huge);
    EXPECT_TRUE(form.ImportLayerFiles(files));
    platform::SetMessageBoxHandler(previous);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(huge), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find(" MB, more than the memory budget of 512 MB"), std::string::npos) << shown[0];
    EXPECT_EQ(CountProjectObjects(), 7);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(ProjectFileTest, UseOriginPutsTheFilesZeroOnTheDesksZero) {
    CurrentSettings.UseOrigin = true;
    TFormCNC form;
    ASSERT_TRUE(form.ImportLayerFiles(DemoFiles()));
    const double deskTop = (DeskMarginBottom + DeskMarginTop + GetDeskUsableHeight()) * 1000.0;
    for (ProjectObject* o : ProjectObjectList) {
        SCOPED_TRACE(o->fileName);
        EXPECT_NEAR(o->x + o->document->primaryPlot->shiftX, -LiveViewState.RouteToolDots, 1e-6);
        EXPECT_NEAR(o->y + o->document->primaryPlot->shiftY, deskTop - LiveViewState.RouteToolDots, 1e-6);
    }
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(ProjectFileTest, SaveOpenSaveGivesTheSameBytes) {
    std::string first, second;
    {
        TFormCNC form;
        first = SavedDemo(form);
        ClearProjectObjects();
        ASSERT_TRUE(form.LoadProject(first, false, false));
        EXPECT_EQ(CountProjectObjects(), 7);
        ASSERT_EQ(RegisteredObjectGroups().size(), 1u);
        EXPECT_EQ(RegisteredObjectGroups()[0]->CountObjects(), 7);
        second = (work_ / "Again.PNJ").string();
        ASSERT_TRUE(SaveProjectFile(second, false));
        EXPECT_EQ(form.RecentProjects().front(), first);
        form.SetNoPrompt(true);
        form.close();
    }
    const std::vector<uint8_t> a = ReadBytes(first), b = ReadBytes(second);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << a.size() << " vs " << b.size() << " bytes";
    // Every source embedded once, under the name it was imported from, to its original bytes.
    int files = 0;
    for (const Record& r : Records(a)) {
        if (r.tag != ProjectTag::File)
            continue;
        TaggedRecordStream nested(0);
        nested.Attach(r.payload.data(), int32_t(r.payload.size()));
        char name[261] = "";
        ASSERT_TRUE(nested.GetString(TagEmbeddedName, name, sizeof name));
        void* data = nullptr;
        int32_t length = 0;
        ASSERT_TRUE(nested.GetPackedBlob(TagEmbeddedData, &data, &length));
        const std::vector<uint8_t> original = ReadBytes(name);
        EXPECT_TRUE(original ==
                    std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length))
            << name;
        MemFreeAndNull(&data);
        ++files;
    }
    EXPECT_EQ(files, 7);
    // The extracted sources lived in a folder of the work folder, swept when the window closed.
    std::string work;
    ASSERT_TRUE(GetWorkFolderPath(work));
    for (const auto& e : fs::directory_iterator(work))
        EXPECT_NE(e.path().filename().string().front(), '~') << e.path();
}

TEST_F(ProjectFileTest, ReopenedProjectShowsTheSameDesk) {
    QImage before, after;
    std::string path;
    {
        TFormCNC form;
        Settle(form);
        path = SavedDemo(form);
        Settle(form);
        before = DeskPicture(form);
        form.SetNoPrompt(true);
        form.close();
    }
    ClearProjectObjects();
    {
        TFormCNC form;
        Settle(form);
        ASSERT_TRUE(form.LoadProject(path, false, false));
        Settle(form);
        after = DeskPicture(form);
        form.grab().toImage().save(QStringLiteral(VK_BUILD_DIR "/project_demo_screenshot.png"));
        form.SetNoPrompt(true);
        form.close();
    }
    before.save(QStringLiteral(VK_BUILD_DIR "/project_demo_desk.png"));
    ASSERT_FALSE(before.isNull());
    EXPECT_EQ(before.size(), after.size());
    EXPECT_TRUE(before == after);
    // The board is on the desk: the picture holds more colours than the empty desk's few.
    QSet<QRgb> colours;
    for (int y = 0; y < before.height(); y += 2)
        for (int x = 0; x < before.width(); x += 2)
            colours.insert(before.pixel(x, y));
    EXPECT_GT(colours.size(), 8);
}

TEST_F(ProjectFileTest, DamagedOrHostileFilesChangeNothing) {
    TFormCNC form;
    const std::string good = SavedDemo(form);
    const std::vector<uint8_t> bytes = ReadBytes(good);
    const std::vector<Record> records = Records(bytes);
    ASSERT_GE(records.size(), 10u);

    const auto withFile = [&](const std::vector<uint8_t>& file) {
        std::vector<Record> r = records;
        r.insert(r.begin() + 1, Record{ProjectTag::File, file});
        return Join(r);
    };
    std::vector<uint8_t> badChecksum = bytes;
    {
        // The packed contents of the first embedded file, one byte in their middle flipped. The
        // name before them is the imported file's path, so its length depends on the checkout.
        const size_t file = records[0].payload.size() + 8 + 8;
        uint32_t nameSize = 0, dataSize = 0;
        std::memcpy(&nameSize, &bytes[file + 4], 4);
        std::memcpy(&dataSize, &bytes[file + nameSize + 4], 4);
        ASSERT_GT(dataSize, 16u);
        badChecksum[file + nameSize + dataSize / 2] ^= 0x5A;
    }
    std::vector<Record> version2 = records;
    {
        TaggedRecordStream h(0);
        h.PutString(ProjectTag::Description, "VkPNP v9 (project ver.2)");
        h.PutInt(ProjectTag::Version, 2);
        version2[0].payload.assign(h.Data(), h.Data() + h.Length());
    }
    std::vector<Record> noDescription = records;
    {
        TaggedRecordStream h(0);
        h.PutInt(ProjectTag::Version, 1);
        noDescription[0].payload.assign(h.Data(), h.Data() + h.Length());
    }
    std::vector<uint8_t> oversized = bytes;
    {
        // The size of the first file record reaches past the end of the file.
        const uint32_t past = uint32_t(bytes.size()) * 2;
        std::memcpy(&oversized[records[0].payload.size() + 8 + 4], &past, 4);
    }

    // A copy cut in the middle of the first record with the tag; record sizes, not fixed offsets,
    // because the embedded names are the checkout's paths.
    const auto cutInFirst = [&](int32_t tag) {
        size_t at = 0;
        for (const Record& r : records) {
            if (r.tag == tag)
                return std::vector<uint8_t>(bytes.begin(),
                                            bytes.begin() + long(at + 8 + r.payload.size() / 2));
            at += 8 + r.payload.size();
        }
        ADD_FAILURE() << "no record " << tag;
        return std::vector<uint8_t>();
    };

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int32_t status, error;
    };
    const Case cases[] = {
        {"cut in the header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30), 1, 7},
        {"cut in a file record", cutInFirst(ProjectTag::File), 1, 5},
        {"cut in the group record", cutInFirst(ProjectTag::Group), 1, 3},
        {"cut in the end record", std::vector<uint8_t>(bytes.begin(), bytes.end() - 2), 1, kProjectCutShort},
        {"cut before the end record", std::vector<uint8_t>(bytes.begin(), bytes.end() - 12), 1,
         kProjectCutShort},
        {"packed data damaged", badChecksum, 1, 6},
        {"file record reaching past the end", oversized, 1, 5},
        {"header of version 2", Join(version2), 1, 8},
        {"header without description", Join(noDescription), 1, 8},
        {"file named ..", withFile(EmbeddedFileRecord("..", "x")), 1, 6},
        {"file named with a trailing slash", withFile(EmbeddedFileRecord("/tmp/", "x")), 1, 6},
        {"empty file", {}, 0, 0},
        {"not a project", std::vector<uint8_t>(300, 0x41), 0, 0},
    };
    std::string workFolder;
    ASSERT_TRUE(GetWorkFolderPath(workFolder));
    const std::vector<std::string> project = Describe();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (work_ / "bad.PNJ").string();
        WriteBytes(path, c.file);
        const auto filesBefore = Snapshot(env_->Root());
        messages_.clear();
        EXPECT_FALSE(form.LoadProject(path, false, false));
        EXPECT_EQ(ProjectLoadStatus, c.status);
        EXPECT_EQ(ProjectLoadError, c.error);
        EXPECT_EQ(Describe(), project);
        EXPECT_EQ(RegisteredObjectGroups().size(), 1u);
        EXPECT_EQ(Changed(filesBefore, Snapshot(env_->Root())), "");
        if (c.status == 1) {
            ASSERT_EQ(messages_.size(), 1u);
            char expected[400];
            std::snprintf(expected, sizeof expected,
                          "VkPNP -> Error!: File '%s'\nis damaged and cannot be opened (#%04i)!",
                          path.c_str(), c.error);
            EXPECT_EQ(messages_[0], expected);
        } else {
            EXPECT_TRUE(messages_.empty());
        }
    }
    // An embedded name that points elsewhere is written under its bare name in the project's
    // own folder and the layer still loads.
    {
        std::vector<Record> r = records;
        for (Record& rec : r)
            if (rec.tag == ProjectTag::File) {
                TaggedRecordStream nested(0);
                nested.Attach(rec.payload.data(), int32_t(rec.payload.size()));
                char name[261] = "";
                nested.GetString(TagEmbeddedName, name, sizeof name);
                (void)name;
            }
        const std::string outside = (env_->Root() / "escaped.GTL").string();
        r.insert(r.begin() + 1,
                 Record{ProjectTag::File, EmbeddedFileRecord("../../../escaped.GTL", "G04*\nM02*\n")});
        const std::string path = (work_ / "escape.PNJ").string();
        WriteBytes(path, Join(r));
        EXPECT_TRUE(form.LoadProject(path, true, true));
        EXPECT_FALSE(FileExists(outside));
        EXPECT_EQ(CountProjectObjects(), 14);
    }
    form.SetNoPrompt(true);
    form.close();
}

// A file cut at any length, the end record included, is reported damaged and opens nothing; a
// cut that leaves the end record's head whole once made the load peek that record for ever.
TEST_F(ProjectFileTest, EveryCutOfAProjectIsReportedDamaged) {
    TFormCNC form;
    const std::string dataDir = std::string(VK_SOURCE_DIR) + "/data/demo/";
    ASSERT_TRUE(form.ImportLayerFiles({dataDir + "Demo.GKO", dataDir + "Demo.DRL"}));
    const std::string good = (work_ / "small.PNJ").string();
    ASSERT_TRUE(SaveProjectFile(good, false));
    const std::vector<uint8_t> bytes = ReadBytes(good);
    const std::vector<Record> records = Records(bytes);
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(records.back().tag, ProjectTag::End);
    ClearProjectObjects();
    const std::string path = (work_ / "cut.PNJ").string();
    for (size_t length = 1; length < bytes.size(); ++length) {
        WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(length)));
        const ProjectLoadResult r = LoadProjectFile(path, false);
        ASSERT_FALSE(r.ok) << length;
        ASSERT_EQ(ProjectLoadStatus, 1) << length;
        ASSERT_NE(ProjectLoadMessage(path).find("is damaged"), std::string::npos) << length;
        ASSERT_EQ(CountProjectObjects(), 0) << length;
    }
    // The ignored int records cut the same way.
    std::vector<Record> withInt = records;
    withInt.insert(withInt.end() - 1, Record{0x10000031, {7, 0, 0, 0}});
    std::vector<uint8_t> cutInt = Join(withInt);
    cutInt.resize(cutInt.size() - 12 - 2);
    WriteBytes(path, cutInt);
    EXPECT_FALSE(LoadProjectFile(path, false).ok);
    EXPECT_EQ(ProjectLoadError, kProjectCutShort);
    EXPECT_TRUE(LoadProjectFile(good, false).ok);
    form.SetNoPrompt(true);
    form.close();
}

// An opened project shows its board, not the whole desk, and the file dialogs start beside it;
// without a remembered folder they start in the user's home, never the program's folder.
TEST_F(ProjectFileTest, OpenedProjectShowsItsBoardAndTheDialogsStartBesideIt) {
    std::string path;
    {
        TFormCNC form;
        path = SavedDemo(form);
        form.SetNoPrompt(true);
        form.close();
    }
    ClearProjectObjects();
    CurrentSettings.OpenPath = GetProgramPath();
    TFormCNC form;
    Settle(form);
    const double wholeDesk = ZoomPercent(LiveViewState);
    ASSERT_TRUE(form.LoadProject(path, false, false));
    Pump(50);
    EXPECT_GT(ZoomPercent(LiveViewState), 2 * wholeDesk);
    QRect board;
    for (ProjectObject* o : ProjectObjectList) {
        ScreenRect r;
        if (!o->GetScreenRect(r, 0, 0, false))
            continue; // the side not shown
        board |= QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    }
    const QRect view = form.BoardView()->rect();
    EXPECT_TRUE(view.contains(board)) << board.x() << "," << board.y() << " " << board.width() << "x"
                                      << board.height() << " in " << view.width() << "x" << view.height();
    EXPECT_TRUE(board.width() > view.width() / 2 || board.height() > view.height() / 2)
        << board.width() << "x" << board.height() << " in " << view.width() << "x" << view.height();
    EXPECT_EQ(DialogStartFolder(CurrentSettings.OpenPath), work_.string());

    const std::string home = platform::HomeFolder();
    const std::string program = GetProgramPath();
    const struct {
        std::string remembered, start;
    } folders[] = {{"", home},
                   {program, home},
                   {program + "/", home},
                   {(work_ / "gone").string(), home},
                   {work_.string(), work_.string()},
                   {work_.string() + "/", work_.string()}};
    for (const auto& f : folders)
        EXPECT_EQ(DialogStartFolder(f.remembered), f.start) << f.remembered;
    form.SetNoPrompt(true);
    form.close();
}

// An import and "Fit" show the boards, not the whole desk; the title and the status bar name the
// open project and let go of it on "New Project", which keeps the object tree and the console.
TEST_F(ProjectFileTest, FitAndImportShowTheBoardsAndTheWindowNamesTheProject) {
    constexpr int kHintPanel = 7; // the status bar's left panel
    std::string path;
    {
        TFormCNC form;
        path = SavedDemo(form, "Named.PNJ");
        form.SetNoPrompt(true);
        form.close();
    }
    ClearProjectObjects();
    TFormCNC form;
    Settle(form);
    const double wholeDesk = ZoomPercent(LiveViewState);
    ASSERT_TRUE(form.ImportLayerFiles(DemoFiles()));
    Pump(50);
    EXPECT_GT(ZoomPercent(LiveViewState), 2 * wholeDesk) << "the imported board is brought into view";
    form.ZoomToFit();
    ASSERT_NEAR(ZoomPercent(LiveViewState), wholeDesk, 1);
    form.findChild<QAbstractButton*>("TntSpeedButtonPanToFit")->click();
    EXPECT_GT(ZoomPercent(LiveViewState), 2 * wholeDesk) << "Fit shows the boards";

    SetProjectChanged(false);
    ASSERT_TRUE(form.LoadProject(path, false, false));
    EXPECT_TRUE(form.windowTitle().endsWith(" - Named.PNJ")) << form.windowTitle().toStdString();
    EXPECT_EQ(form.StatusPanelText(kHintPanel).toStdString(), path);
    ASSERT_TRUE(form.NewProject());
    form.UpdateControlStates(false);
    EXPECT_FALSE(form.windowTitle().contains("Named")) << form.windowTitle().toStdString();
    EXPECT_TRUE(form.StatusPanelText(kHintPanel).isEmpty());
    EXPECT_TRUE(form.CurrentProjectPath().empty());
    for (const char* dock : {"DockLayers", "DockConsole"})
        EXPECT_TRUE(form.findChild<QWidget*>(dock)->isVisible()) << dock;
    form.SetNoPrompt(true);
    form.close();
}

// A view as "Fit" or an opened project left it is fitted again when the window changes size, so
// the whole desk or the boards stay in view; a zoom the operator chose stays.
TEST_F(ProjectFileTest, AFittedViewFitsAgainWhenTheWindowChangesSize) {
    std::string path;
    {
        TFormCNC form;
        path = SavedDemo(form, "Resized.PNJ");
        form.SetNoPrompt(true);
        form.close();
    }
    enum class View { Desk, Boards, OperatorZoom };
    const struct {
        const char* name;
        View view;
        QSize first, second; // the desk needs more than its smallest zoom at both
    } cases[] = {{"the whole desk", View::Desk, {2400, 1600}, {1800, 1200}},
                 {"the boards", View::Boards, {1440, 900}, {1000, 700}},
                 {"the operator's zoom", View::OperatorZoom, {1440, 900}, {1000, 700}}};
    // The panel's new size reaches the desk view through queued calls and layouts: done when
    // the view has the size it asks for.
    const auto settle = [](TFormCNC& form) {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            FinishLayouts();
        }
        ASSERT_TRUE(PumpUntil([&] { return form.BoardView()->size() == form.BoardView()->sizeHint(); }));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearProjectObjects();
        SetProjectChanged(false);
        TFormCNC form;
        Settle(form);
        form.resize(c.first);
        settle(form);
        if (c.view == View::Desk) {
            form.findChild<QAbstractButton*>("TntSpeedButtonPanToFit")->click();
        } else {
            ASSERT_TRUE(form.LoadProject(path, false, false));
            Pump(50);
        }
        if (c.view == View::OperatorZoom)
            form.findChild<QAbstractButton*>("TntSpeedButtonZoomPlus")->click();
        settle(form);
        const double first = ZoomPercent(LiveViewState);
        for (const QSize size : {c.second, c.first}) {
            form.resize(size);
            settle(form);
            form.BoardView()->UpdatePicture();
            const QSize panel = form.findChild<QWidget*>("PanelPaint")->contentsRect().size();
            switch (c.view) {
            case View::OperatorZoom:
                EXPECT_DOUBLE_EQ(ZoomPercent(LiveViewState), first) << size.width();
                break;
            case View::Desk:
                // The zoom is a whole percent: the fit may round up by a few pixels.
                EXPECT_LE(LiveViewState.DeskWidthPixels, panel.width() * 1.01 + 1) << size.width();
                EXPECT_LE(LiveViewState.DeskHeightPixels, panel.height() * 1.01 + 1) << size.width();
                EXPECT_TRUE(LiveViewState.DeskWidthPixels > panel.width() * 0.95 ||
                            LiveViewState.DeskHeightPixels > panel.height() * 0.95)
                    << "the desk fills the view at " << size.width();
                break;
            case View::Boards: {
                QRect board;
                for (ProjectObject* o : ProjectObjectList) {
                    ScreenRect r;
                    if (o->GetScreenRect(r, 0, 0, false))
                        board |= QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
                }
                const QRect shown = form.BoardView()->rect();
                EXPECT_TRUE(shown.contains(board))
                    << size.width() << ": " << board.x() << "," << board.y() << " " << board.width() << "x"
                    << board.height() << " in " << shown.width() << "x" << shown.height();
                EXPECT_TRUE(board.width() > shown.width() / 2 || board.height() > shown.height() / 2)
                    << size.width();
                break;
            }
            }
        }
        if (c.view != View::OperatorZoom)
            EXPECT_NEAR(ZoomPercent(LiveViewState), first, 1) << "back at the first size, the first fit";
        form.SetNoPrompt(true);
        form.close();
    }
}

// The window at 1366 x 768, active, with the demo's layer files on the desk; undo steps are taken
// without a question.
void ShowWithDemoLayers(TFormCNC& form) {
    form.resize(1366, 768);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_TRUE(form.ImportLayerFiles(DemoFiles()));
    CurrentSettings.UndoAsk = false;
}

// Ctrl+Z and Shift+Ctrl+Z, which the undo items show, act with the focus anywhere in the window;
// the G-code editor with the focus keeps them for its own text.
TEST_F(ProjectFileTest, UndoKeysWorkWhereverTheFocusIs) {
    TFormCNC form;
    ShowWithDemoLayers(form);
    if (HasFatalFailure())
        return;
    UndoManager& undo = form.BoardView()->Editor().undo;
    auto* memo = Find<QPlainTextEdit>(form, "MemoG");
    const struct {
        const char* focus;
        bool projectUndo; // else the widget's own
    } cases[] = {{"TreeViewObjects", true}, {"BoardView", true}, {"MemoG", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        ASSERT_TRUE(undo.Push(1));
        const int steps = undo.UndoCount();
        memo->setPlainText(QString());
        QWidget* target = Find(form, c.focus);
        target->setFocus();
        if (target == memo) {
            QTest::keyClicks(memo, QStringLiteral("G0"));
        }
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(undo.UndoCount(), c.projectUndo ? steps - 1 : steps);
        EXPECT_EQ(undo.RedoCount(), c.projectUndo ? 1 : 0);
        if (!c.projectUndo) {
            EXPECT_EQ(memo->toPlainText(), QString());
        }
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(undo.UndoCount(), steps);
        EXPECT_EQ(undo.RedoCount(), 0);
        if (!c.projectUndo) {
            EXPECT_EQ(memo->toPlainText(), QStringLiteral("G0"));
        }
    }
    form.SetNoPrompt(true);
    form.close();
}

// The arrow tool chosen, and a point of the desk view on the board's drawn copper, where the arrow
// takes hold of the board.
QPoint HoldOfTheBoard(TFormCNC& form) {
    DeskView* desk = form.BoardView();
    auto* arrow = form.findChild<QAbstractButton*>(QStringLiteral("TntSpeedButtonArrow"));
    if (!arrow->isChecked())
        QTest::mouseClick(arrow, Qt::LeftButton, {}, arrow->rect().center());
    EXPECT_TRUE(arrow->isChecked());
    PumpEventsFor(100);
    QRect board;
    for (ProjectObject* o : ProjectObjectList) {
        ScreenRect r;
        if (o->GetScreenRect(r, 0, 0, false))
            board |= QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    }
    for (int y = board.top(); y < board.bottom(); y += 3)
        for (int x = board.left(); x < board.right(); x += 3)
            if (desk->rect().contains(x, y) && desk->Editor().HitTestTopObject({x, y}, -1, false) != nullptr)
                return {x, y};
    return {-1, -1};
}

// The board dragged with the left button from `from` through the offsets (the last is where it is
// let go).
void DragTheBoard(DeskView* desk, QPoint from, const std::vector<QPoint>& through) {
    const auto send = [desk](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), desk->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(desk, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    QTest::qWait(200); // a move within 150 ms of the press does not drag
    for (const QPoint& by : through) {
        send(QEvent::MouseMove, from + by, Qt::NoButton, Qt::LeftButton);
        PumpEventsFor(20);
    }
    send(QEvent::MouseButtonRelease, from + through.back(), Qt::LeftButton, Qt::NoButton);
    PumpEventsFor(100);
}

// The pixels of the desk as it shows that differ from a fresh rendering of it.
int DifferingFromAFreshRendering(DeskView* desk) {
    const QImage shown = desk->grab().toImage();
    desk->InvalidateDesk(); // the fresh rendering to compare with
    PumpEventsFor(100);
    const QImage fresh = desk->grab().toImage();
    int differing = 0;
    for (int y = 0; y < fresh.height(); ++y)
        for (int x = 0; x < fresh.width(); ++x)
            differing += shown.pixel(x, y) != fresh.pixel(x, y) ? 1 : 0;
    return differing;
}

// Where the project's objects lie, in list order.
std::vector<std::pair<double, double>> ObjectPlaces() {
    std::vector<std::pair<double, double>> places;
    for (ProjectObject* o : ProjectObjectList)
        places.emplace_back(o->x, o->y);
    return places;
}

// The object tree focused by a click below its rows.
void FocusTheObjectTree(TFormCNC& form) {
    auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("TreeViewObjects"));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(5, tree->viewport()->height() - 5));
    PumpEventsFor(100);
    tree->setFocus(); // a click on no row may leave the focus where it was
    PumpEventsFor(50);
}

// An undo or redo by key repaints all it changed, whatever has the focus: the board dragged 40 x 30
// pixels and taken back with the object tree focused leaves the desk as a fresh rendering of it
// draws it, the board's outline and the origin marker included.
TEST_F(ProjectFileTest, UndoAndRedoByKeyRepaintTheDeskWhereverTheFocusIs) {
    TFormCNC form;
    ShowWithDemoLayers(form);
    const QPoint from = HoldOfTheBoard(form);
    ASSERT_GE(from.x(), 0);
    DeskView* desk = form.BoardView();
    DragTheBoard(desk, from, {{10, 7}, {20, 14}, {30, 21}, {40, 30}});
    ASSERT_EQ(desk->Editor().undo.UndoCount(), 1);
    const auto moved = ObjectPlaces();

    FocusTheObjectTree(form);
    auto* tree = Find<QTreeWidget>(form, "TreeViewObjects");
    const struct {
        const char* name;
        Qt::KeyboardModifiers keys;
        bool back; // at the place before the drag
    } cases[] = {{"undo", Qt::ControlModifier, true},
                 {"redo", Qt::ControlModifier | Qt::ShiftModifier, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(tree, Qt::Key_Z, c.keys);
        Pump(100);
        EXPECT_EQ(ObjectPlaces() == moved, !c.back);
        EXPECT_EQ(DifferingFromAFreshRendering(desk), 0);
    }
    form.SetNoPrompt(true);
    form.close();
}

// An undo or redo that only shows or hides a layer repaints the desk as well: the board taken
// hold of and let go where it was (an undo step that moves nothing), its outline then switched
// off in the object tree (Space on its row); the undo shows the outline again, the redo hides it.
// The outline's pen reaches past the layer's own rectangle.
TEST_F(ProjectFileTest, AnUndoOrRedoThatOnlyShowsOrHidesRepaintsTheDesk) {
    TFormCNC form;
    ShowWithDemoLayers(form);
    const QPoint from = HoldOfTheBoard(form);
    ASSERT_GE(from.x(), 0);
    DeskView* desk = form.BoardView();
    const auto placed = ObjectPlaces();
    DragTheBoard(desk, from, {{10, 7}, {0, 0}});
    ASSERT_EQ(desk->Editor().undo.UndoCount(), 1);
    ASSERT_TRUE(ObjectPlaces() == placed) << "the board was let go where it was taken";

    ProjectObject* outline = nullptr;
    for (ProjectObject* o : ProjectObjectList)
        if (o->fileName.ends_with("Demo.GKO"))
            outline = o;
    ASSERT_NE(outline, nullptr);
    auto* tree = Find<QTreeWidget>(form, "TreeViewObjects");
    QTreeWidgetItem* row = nullptr;
    for (int r = 0; r < tree->topLevelItemCount(); ++r)
        for (int i = 0; i < tree->topLevelItem(r)->childCount(); ++i)
            if (tree->topLevelItem(r)->child(i)->text(0).endsWith(QStringLiteral("Demo.GKO")))
                row = tree->topLevelItem(r)->child(i);
    ASSERT_NE(row, nullptr);
    const QRect at = tree->visualItemRect(row);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(at.right() - 4, at.center().y()));
    Pump(100);
    tree->setFocus();
    ASSERT_EQ(tree->currentItem(), row);
    QTest::keyClick(tree, Qt::Key_Space);
    Pump(100);
    ASSERT_FALSE(outline->visible) << "the outline switched off in the tree";
    ASSERT_EQ(DifferingFromAFreshRendering(desk), 0);

    const struct {
        const char* name;
        Qt::KeyboardModifiers keys;
        bool shown; // the outline after the key
    } cases[] = {{"undo", Qt::ControlModifier, true},
                 {"redo", Qt::ControlModifier | Qt::ShiftModifier, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(tree, Qt::Key_Z, c.keys);
        Pump(100);
        EXPECT_EQ(outline->visible != 0, c.shown);
        EXPECT_TRUE(ObjectPlaces() == placed);
        EXPECT_EQ(DifferingFromAFreshRendering(desk), 0);
    }
    form.SetNoPrompt(true);
    form.close();
}

// The second "Import Gerber & Drill ..." takes the files picked in its dialog (several at once)
// straight onto the desk, each on the layer its name tells; the folder is remembered.
TEST_F(ProjectFileTest, TheSecondImportItemLoadsThePickedFiles) {
    TFormCNC form;
    auto* item = form.findChild<QAction*>(QStringLiteral("ImportGerberDrill1"));
    ASSERT_NE(item, nullptr);
    const QString folder = QStringLiteral(VK_SOURCE_DIR "/data/demo");
    QString names;
    for (const char* f : kDemoFiles)
        names += QStringLiteral("\"%1\" ").arg(QString::fromLatin1(f));
    CurrentSettings.OpenPath2.clear();
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->setDirectory(folder);
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(names.trimmed());
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    chooser.start(20);
    item->trigger();
    chooser.stop();
    EXPECT_EQ(CountProjectObjects(), 7);
    ASSERT_EQ(RegisteredObjectGroups().size(), 1u);
    EXPECT_EQ(RegisteredObjectGroups()[0]->CountObjects(), 7);
    EXPECT_EQ(fs::path(CurrentSettings.OpenPath2), fs::path(folder.toStdString()));
    form.SetNoPrompt(true);
    form.close();
}

// Open asks about the changed project with a Cancel: it keeps the project and opens nothing.
TEST_F(ProjectFileTest, OpenCanBeCancelledAtTheSaveQuestion) {
    std::string path;
    {
        TFormCNC form;
        path = SavedDemo(form, "Other.PNJ");
        form.SetNoPrompt(true);
        form.close();
    }
    ClearProjectObjects();
    TFormCNC form;
    ASSERT_TRUE(form.ImportLayerFiles(DemoFiles()));
    ASSERT_TRUE(IsProjectChanged());
    const int objects = CountProjectObjects();
    std::vector<platform::MsgButtons> asked;
    platform::SetMessageBoxHandler(
        [&asked](const std::string&, const std::string&, platform::MsgButtons buttons, platform::MsgIcon) {
            asked.push_back(buttons);
            return int(platform::MsgCancel);
        });
    // The file dialog, answered with the saved project.
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // Typed into the name field: selectFile leaves a field that has the focus as it is.
            const QString file = QString::fromStdString(path);
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(file);
            else
                dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept(); // the dialog's own Open
        }
    });
    chooser.start(20);
    EXPECT_FALSE(form.OpenProjectDialog(false));
    chooser.stop();
    platform::SetMessageBoxHandler(previousHandler_);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front(), platform::MsgButtons::YesNoCancel);
    EXPECT_EQ(CountProjectObjects(), objects);
    EXPECT_TRUE(IsProjectChanged());
    EXPECT_NE(form.CurrentProjectPath(), path);
    form.SetNoPrompt(true);
    form.close();
}

// Opened or imported, a project ends the dispensing of the board before it: its dots are no
// longer drawn in place of the paste layers and the tools measured for it start afresh.
TEST_F(ProjectFileTest, LoadingAProjectEndsDispensing) {
    const fs::path paste = work_ / "Board.GTP";
    {
        std::ofstream out(paste);
        out << "%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.0400X0.0300*%\nD10*\n"
               "X10000Y10000D03*\nX20000Y10000D03*\nM02*\n";
    }
    TFormCNC form;
    LayerImportSet set;
    set.stencilTop = paste.string();
    LayerImportResult imported;
    ASSERT_TRUE(ImportLayerSet(set, imported, {}));
    ASSERT_EQ(imported.created.size(), 1u);
    const std::string path = (work_ / "Paste.PNJ").string();
    ASSERT_TRUE(SaveProjectFile(path, false));
    for (const bool importing : {false, true}) {
        SCOPED_TRACE(importing ? "import" : "open");
        form.SetWorkMode(1, 'T');
        ASSERT_EQ(form.WorkMode(), 1);
        ASSERT_EQ(DispensingModeActive, 1);
        // The first needle measured and dispensed on the surface found.
        DispenserToolTable[0].diameter = 0.02;
        DispenserToolTable[0].processed = 1;
        DispenserWorkList[0] = DispenserToolTable[0];
        DispenserSetup.surfaceKnown = true;
        if (!importing)
            ClearProjectObjects();
        ASSERT_TRUE(form.LoadProject(path, importing, true));
        EXPECT_EQ(DispensingModeActive, 0);
        EXPECT_EQ(DispenserToolTable[0].diameter, 0);
        EXPECT_EQ(DispenserToolTable[0].processed, 0);
        EXPECT_EQ(DispenserWorkList[0].enabled, 0);
        EXPECT_FALSE(DispenserSetup.surfaceKnown);
    }
    // Picking and placing ends it as well.
    form.SetWorkMode(1, 'T');
    ASSERT_EQ(DispensingModeActive, 1);
    LayerImportSet board;
    board.top = std::string(VK_SOURCE_DIR) + "/data/demo/Demo.GTL";
    ASSERT_TRUE(ImportLayerSet(board, imported, {}));
    form.SetWorkMode(0, 'T');
    EXPECT_EQ(DispensingModeActive, 0);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(ProjectFileTest, ProfileNameIsABareMpfNameInTheDataFolder) {
    const struct {
        const char* name;
        bool safe;
    } names[] = {{"Default.mpf", true},    {"My board.MPF", true},  {"../evil.mpf", false},
                 {"/etc/evil.mpf", false}, {"sub/evil.mpf", false}, {"evil.ini", false},
                 {"..mpf", false},         {"a\\b.mpf", false},     {".mpf", false}};
    for (const auto& n : names)
        EXPECT_EQ(IsSafeProfileName(n.name), n.safe) << n.name;

    TFormCNC form;
    const std::string good = SavedDemo(form);
    std::vector<Record> records = Records(ReadBytes(good));
    const auto withProfile = [&](const char* name, const std::string& contents) {
        std::vector<Record> r = records;
        TaggedRecordStream h(0);
        h.PutString(ProjectTag::Description, "VkPNP v1.0.0.0 (project ver.1)");
        h.PutInt(ProjectTag::Version, 1);
        h.PutString(ProjectTag::ProfileName, name);
        h.PutPackedBlob(ProjectTag::ProfileData, contents.data(), int32_t(contents.size()));
        r[0].payload.assign(h.Data(), h.Data() + h.Length());
        return Join(r);
    };
    const std::string dataFolder = GetDataPath();
    // A hostile name: the project opens, nothing is written, the current profile stays.
    CurrentSettings.ConfigProfile = "Default.mpf";
    for (const char* name : {"../evil.mpf", "../../evil.mpf", "/tmp/../evil.mpf"}) {
        const std::string path = (work_ / "hostile.PNJ").string();
        WriteBytes(path, withProfile(name, "hostile"));
        EXPECT_TRUE(form.LoadProject(path, false, true)) << name;
        for (const auto& [file, info] : Snapshot(env_->Root()))
            EXPECT_EQ(file.find("evil"), std::string::npos) << name << ": " << file;
        EXPECT_EQ(CurrentSettings.ConfigProfile, "Default.mpf");
    }
    // A bare name is written into the data folder once and made current; an existing one is kept.
    const std::string path = (work_ / "profile.PNJ").string();
    WriteBytes(path, withProfile("Board.mpf", "first"));
    EXPECT_TRUE(form.LoadProject(path, false, true));
    EXPECT_EQ(CurrentSettings.ConfigProfile, "Board.mpf");
    const std::string written = JoinPath(dataFolder, "Board.mpf");
    EXPECT_EQ(ReadBytes(written), std::vector<uint8_t>({'f', 'i', 'r', 's', 't'}));
    WriteBytes(path, withProfile("Board.mpf", "second"));
    EXPECT_TRUE(form.LoadProject(path, false, true));
    EXPECT_EQ(ReadBytes(written), std::vector<uint8_t>({'f', 'i', 'r', 's', 't'}));
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(ProjectFileTest, ImportKeepsTheProjectAndEndFlagRoundTrips) {
    TFormCNC form;
    const std::string path = SavedDemo(form);
    CurrentSettings.RouteToolMil = 12.0;
    ASSERT_TRUE(form.LoadProject(path, true, true));
    EXPECT_EQ(CountProjectObjects(), 14);
    EXPECT_EQ(RegisteredObjectGroups().size(), 2u);
    EXPECT_EQ(CurrentSettings.RouteToolMil, 12.0);
    // An end record of 2 is written back as 2.
    std::vector<Record> records = Records(ReadBytes(path));
    ASSERT_EQ(records.back().tag, ProjectTag::End);
    const int32_t two = 2;
    records.back().payload.assign(reinterpret_cast<const uint8_t*>(&two),
                                  reinterpret_cast<const uint8_t*>(&two) + 4);
    const std::string flagged = (work_ / "flag.PNJ").string();
    WriteBytes(flagged, Join(records));
    ASSERT_TRUE(form.LoadProject(flagged, false, true));
    EXPECT_FALSE(ProjectEndFlag);
    const std::string again = (work_ / "flag2.PNJ").string();
    ASSERT_TRUE(SaveProjectFile(again, false));
    EXPECT_EQ(Records(ReadBytes(again)).back().payload, records.back().payload);
    ProjectEndFlag = true;
    // Saving only the selected objects with none selected writes the file but reports no save.
    EXPECT_FALSE(SaveProjectFile((work_ / "none.PNJ").string(), true));
    EXPECT_TRUE(FileExists((work_ / "none.PNJ").string()));
    form.SetNoPrompt(true);
    form.close();
}

} // namespace

// Every layer's frame, where clicks and the rubber band find it, lies on its drawing: a click on
// the empty desk around the board finds nothing, a click on the board finds a layer.
TEST_F(ProjectFileTest, EveryLayersFrameLiesWhereItIsDrawn) {
    // The origin marks sit at the layers' corners, off their drawings.
    const uint8_t showOrigin = ShowOrigin;
    ShowOrigin = 0;
    struct Restore {
        uint8_t v;
        ~Restore() { ShowOrigin = v; }
    } restore{showOrigin};
    TFormCNC form;
    Settle(form);
    ASSERT_TRUE(form.ImportLayerFiles(DemoFiles()));
    Settle(form);
    const auto draw = [&] {
        FinishLayouts();
        form.BoardView()->InvalidateDesk();
        form.BoardView()->repaint();
        Pump(50);
        return form.BoardView()->Picture().copy();
    };
    const std::vector<ProjectObject*> all(ProjectObjectList.begin(), ProjectObjectList.end());
    for (ProjectObject* o : all)
        o->visible = 0;
    const QImage empty = draw();
    QRect board;
    std::vector<QRect> drawings;
    for (ProjectObject* o : all) {
        o->visible = 1;
        const QImage picture = draw();
        o->visible = 0;
        QRect drawn;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixel(x, y) != empty.pixel(x, y))
                    drawn |= QRect(x, y, 1, 1);
        ASSERT_FALSE(drawn.isEmpty()) << o->fileName;
        board |= drawn;
        drawings.push_back(drawn);
    }
    int framed = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        ProjectObject* o = all[i];
        SCOPED_TRACE(o->fileName);
        const QRect drawn = drawings[i];
        ScreenRect r;
        if (!o->GetScreenRect(r, 0, 0, false))
            continue; // the side not shown
        ++framed;
        // The frame is what the layer draws, to a pixel or two of pen and rounding.
        const int grow = 2;
        const QRect frame(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
        EXPECT_TRUE(drawn.adjusted(-grow, -grow, grow, grow).contains(frame) &&
                    frame.adjusted(-grow, -grow, grow, grow).contains(drawn))
            << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
            << " drawn " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height();
    }
    EXPECT_GE(framed, 4);
    for (ProjectObject* o : all)
        o->visible = 1;
    DeskEditor& editor = form.BoardView()->Editor();
    const QPoint c = board.center();
    // A click on something drawn finds a layer.
    const QImage full = draw();
    QPoint onDrawing(-1, -1);
    for (int y = c.y(); y < board.bottom() && onDrawing.x() < 0; ++y)
        if (full.pixel(c.x(), y) != empty.pixel(c.x(), y))
            onDrawing = QPoint(c.x(), y);
    ASSERT_GE(onDrawing.x(), 0);
    EXPECT_NE(editor.HitTestTopObject({onDrawing.x(), onDrawing.y()}, -1, false), nullptr);
    const int dx = board.width(), dy = board.height();
    for (const QPoint away : {QPoint(0, dy), QPoint(0, -dy), QPoint(dx, 0), QPoint(-dx, 0), QPoint(dx, dy)}) {
        const QPoint p = c + away;
        EXPECT_EQ(editor.HitTestTopObject({p.x(), p.y()}, -1, false), nullptr) << p.x() << "," << p.y();
    }
    // Just past the click tolerance off the board's drawing, on each side, is empty desk too.
    const int off = DeskEditor::HitTolerance() + 2;
    for (const QPoint p : {QPoint(c.x(), board.bottom() + off), QPoint(c.x(), board.top() - off),
                           QPoint(board.left() - off, c.y()), QPoint(board.right() + off, c.y())})
        EXPECT_EQ(editor.HitTestTopObject({p.x(), p.y()}, -1, false), nullptr) << p.x() << "," << p.y();
    form.SetNoPrompt(true);
    form.close();
}

// A placement list imported with rows short of a position or rotation: their parts come in set as
// disabled, so no run places them unasked, and the import's message names each row and column. A
// refused list says which column it lacks.
TEST_F(ProjectFileTest, PlacementListWithIncompleteRows) {
    const fs::path list = work_ / "parts.csv";
    std::ofstream(list) << "Designator,Mid X,Mid Y,Layer,Rotation\nR1,1mm,2mm,T,90\nR2,12.5mm,5.0mm,B\n"
                           "R3,,7mm,T,0\n";
    TFormCNC form;
    LayerImportSet set;
    set.componentList = list.string();
    LayerImportResult imported;
    ASSERT_TRUE(ImportLayerSet(set, imported, {}));
    EXPECT_EQ(imported.componentsDisabled, 2);
    std::vector<int32_t> states;
    for (const ComponentRecord& r : GatherVisibleComponents(0))
        states.push_back(GetMountState(r));
    EXPECT_EQ(states, (std::vector<int32_t>{kMountNotMounted, kMountDisabled, kMountDisabled}));
    EXPECT_EQ(PlacementWarningText(set.componentList, imported),
              list.string() +
                  ":\n2 part(s) without a position or rotation are set as disabled."
                  "\nline 3: the row ends before the Rotation column\nline 4: the Mid X field is empty");
    EXPECT_EQ(PlacementWarningText(set.componentList, imported, 1),
              list.string() + ":\n2 part(s) without a position or rotation are set as disabled."
                              "\nline 3: the row ends before the Rotation column\n... and 1 more");

    const fs::path refused = work_ / "norot.csv";
    std::ofstream(refused) << "Designator,Mid X,Mid Y,Layer\nR1,1mm,2mm,T\n";
    set.componentList = refused.string();
    EXPECT_FALSE(ImportLayerSet(set, imported, {}));
    EXPECT_EQ(imported.componentListRefusal, "no rotation column");
}
