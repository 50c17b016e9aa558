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
#include "board/DrawLayer.h"
#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "machine/link/UsbBackend.h"
#include "machine/sim/SimUsbBackend.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/LayerImport.h"
#include "mainwindow/MainSettings.h"
#include "mainwindow/ProjectFacade.h"
#include "mainwindow/ProjectFile.h"
#include "mainwindow/VkCNCu.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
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
        form.ZoomToFit();
        form.BoardView()->UpdatePicture();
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
    // The outline (60 x 40 mm board) is about 2362 x 1575 dots and fits the copper.
    WorldRect outline, copper;
    ASSERT_TRUE(ProjectObjectList.At(0)->GetBounds(outline));
    ASSERT_TRUE(ProjectObjectList.At(1)->GetBounds(copper));
    // Rasters are grown by the Gerber border on every side.
    const double border = 2 * GerberBorderInch * 1000;
    EXPECT_NEAR(outline.x2 - outline.x1 - border, 60 / 25.4 * 1000, 20);
    EXPECT_NEAR(outline.y2 - outline.y1 - border, 40 / 25.4 * 1000, 20);
    EXPECT_LE(outline.x1, copper.x1 + 1);
    EXPECT_GE(outline.x2, copper.x2 - 1);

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
            char expected[64];
            std::snprintf(expected, sizeof expected, "VkPNP -> Error!: Out of memory (#%04i)", c.error);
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
