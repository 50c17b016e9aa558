/*
 * Tests the helpers that build paths in the work folder, create its temporary folders and files,
 * and copy into it. Each test runs in a fixture that holds a temporary home and asks for the work
 * folder before the body starts. Generated names differ from run to run, so they are matched by
 * pattern, while the effects are checked on the real file system. Several helpers take a path
 * string and replace it with the new path, so the variable passed in means something else
 * afterwards.
 */
#include "base/WorkPaths.h"

#include "base/Files.h"
#include "base/Settings.h"
#include "tests/base/TempHome.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// regex_match must cover the whole text, so the patterns need no anchors and anything extra at
// either end fails.
bool Matches(const std::string& text, const char* pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// A work folder in a temporary home.
class WorkPathsTest : public ::testing::Test {
protected:
    // Runs after the members are built, so home already exists when the work folder is looked up.
    // A failed ASSERT here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(GetWorkFolderPath(work)); }

    TempHome home;
    std::string work;
};

TEST_F(WorkPathsTest, TempWorkPathIsInTheSharedTempFolder) {
    EXPECT_EQ(GetTempWorkPath("save.PNJ"), work + "/~Temp/save.PNJ");
    // Asking for the path also creates the folder.
    EXPECT_TRUE(fs::is_directory(work + "/~Temp"));
}

// The two calls follow each other directly, so the time alone could not tell the folders apart.
// Only the folder is created; the last part of the path is a name for the caller to use.
TEST_F(WorkPathsTest, UniqueTempFoldersDifferWithinOneMillisecond) {
    const std::string a = MakeUniqueWorkTempPath("x.gbr");
    const std::string b = MakeUniqueWorkTempPath("x.gbr");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(Matches(a, (work + "/~[0-9A-F]{12}/x\\.gbr").c_str())) << a;
    EXPECT_TRUE(fs::is_directory(fs::path(a).parent_path()));
    EXPECT_TRUE(fs::is_directory(fs::path(b).parent_path()));
}

TEST_F(WorkPathsTest, UniqueTempCopyPathKeepsTheFileName) {
    // Backslash paths, slash paths, a bare name and a file URL must all reduce to "b.gbr". The
    // string p is input and output at once.
    for (const char* path : {"C:\\a\\b.gbr", "/home/u/b.gbr", "b.gbr", "file:///x/b.gbr"}) {
        std::string p = path;
        EXPECT_TRUE(MakeUniqueTempCopyPath(p));
        EXPECT_TRUE(Matches(p, (work + "/~[0-9A-F]{12}/b\\.gbr").c_str())) << path << " -> " << p;
    }
}

TEST_F(WorkPathsTest, UniqueWorkAndSessionFolders) {
    std::string a, b;
    ASSERT_TRUE(MakeUniqueWorkFolder(a));
    ASSERT_TRUE(MakeUniqueWorkFolder(b));
    EXPECT_NE(a, b);
    EXPECT_TRUE(Matches(a, (work + "/~[0-9A-F]+").c_str())) << a;
    EXPECT_TRUE(fs::is_directory(a));
    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    // Only the owner may enter the folder; the mask drops the file type bits that st_mode also
    // carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string session = MakeSessionTempPath("job");
    EXPECT_TRUE(Matches(session, (work + "/~[0-9A-F]{8}/job").c_str())) << session;
    // Here the last part, "job", is itself a created folder, unlike the file name at the end of
    // MakeUniqueWorkTempPath.
    EXPECT_TRUE(fs::is_directory(session));
}

TEST_F(WorkPathsTest, IsPathInDataFolderComparesTheFolderText) {
    std::string upper = work;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {work, true},
        {work + "/history/a.PNJ", true},
        {upper + "/x", true},
        {work + "2/x", true},
        {"file://" + work + "/x", true},
        {"/elsewhere/x", false},
        {work.substr(0, 5), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPathInDataFolder(c.path), c.inside) << c.path;
}

TEST_F(WorkPathsTest, HistoryPathsAndStamps) {
    // The helper adds the folder and the extension, and creates the history folder on the way.
    EXPECT_EQ(GetHistoryFilePath("board"), work + "/history/board.PNJ");
    EXPECT_TRUE(fs::is_directory(work + "/history"));
    EXPECT_TRUE(
        Matches(MakeHistoryFilePath(""),
                (work + "/history/VkPNP \\{\\d\\d-\\d\\d-\\d{4} \\d\\d\\.\\d\\d\\.\\d\\d\\}\\.PNJ").c_str()));
    EXPECT_TRUE(Matches(MakeHistoryFilePath("job"), (work + "/history/job \\{.*\\}\\.PNJ").c_str()));
    const std::string stamp = FormatFileNameTimeStamp();
    // File name stamps write the time with dots, as in the pattern above; the bracketed stamps
    // below keep their colons.
    EXPECT_EQ(stamp.find(':'), std::string::npos);
    EXPECT_TRUE(Matches(FormatTimeStamp(true), "\\[\\d\\d:\\d\\d:\\d\\d\\]"));
    EXPECT_TRUE(Matches(FormatTimeStamp(false), "\\[\\d\\d:\\d\\d:\\d\\d / \\d\\d-\\d\\d-\\d{4}\\]"));
}

TEST_F(WorkPathsTest, CopyFolderTreeKeepsOrFailsOnExistingFiles) {
    const std::string source = home / "src";
    fs::create_directories(source + "/inner");
    WriteText(source + "/a.INI", "a");
    WriteText(source + "/inner/b.INI", "b");
    const std::string target = home / "dst";

    int folders = 0;
    // The result counts files, and the pointer receives the folders: here the target itself and
    // "inner".
    EXPECT_EQ(CopyFolderTree(source, "*", target, &folders, false), 2);
    EXPECT_EQ(folders, 2);
    EXPECT_EQ(ReadText(target + "/inner/b.INI"), "b");

    WriteText(target + "/a.INI", "user");
    WriteText(source + "/c.INI", "c");
    // All three files count although a.INI already exists and keeps the user's text. The folder
    // counter may be null.
    EXPECT_EQ(CopyFolderTree(source, "*", target, nullptr, false), 3);
    EXPECT_EQ(ReadText(target + "/a.INI"), "user");
    EXPECT_EQ(ReadText(target + "/c.INI"), "c");
    // Copy-all still never overwrites: the copy fails and is counted.
    EXPECT_EQ(CopyFolderTree(source, "*", target, nullptr, true), 3);
    EXPECT_EQ(ReadText(target + "/a.INI"), "user");
    EXPECT_EQ(CopyFolderTree(home / "none", "*", target, nullptr, true), 0);
}

TEST_F(WorkPathsTest, WriteBufferToFileReplaces) {
    const std::string path = home / "out.txt";
    WriteText(path, "old and long");
    // The new content is shorter than the old, so leftover bytes would show in the comparison. The
    // line end must arrive as given, without translation.
    EXPECT_TRUE(WriteBufferToFile(path, "a\r\nb", 4));
    EXPECT_EQ(ReadText(path), "a\r\nb");
    // Missing parent folders are not created; the write simply reports failure.
    EXPECT_FALSE(WriteBufferToFile(home / "no/such/file", "x", 1));
    FindData data;
    // 1 << 40 does not fit in 32 bits, so a size cut down on the way would fail.
    data.size = 1LL << 40;
    EXPECT_EQ(GetFindDataFileSize(&data), 1LL << 40);
    EXPECT_EQ(GetFindDataFileSize(nullptr), 0);
}

TEST_F(WorkPathsTest, UniqueTempFilesAreUnguessableAndPrivate) {
    std::string a, b;
    // The call returns an open descriptor that the caller must close, and stores the path in the
    // last argument. The file stays on disk after closing, so its mode can be read below.
    const int fa = CreateUniqueTempFile("tty", ".TXT", a);
    const int fb = CreateUniqueTempFile("tty", ".TXT", b);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    close(fa);
    close(fb);
    EXPECT_NE(a, b);
    EXPECT_TRUE(Matches(a, (work + "/~Temp/tty[A-Za-z0-9]{6}\\.TXT").c_str())) << a;
    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WorkPathsTest, CopyToUniqueWorkFolderMovesOnWhenTheNameIsTaken) {
    WriteText(home / "one.gbr", "first");
    fs::create_directories(home / "d");
    WriteText(home / "d/one.gbr", "second");
    WriteText(home / "two.gbr", "third");
    std::string a = home / "one.gbr";
    std::string b = home / "d/one.gbr";
    std::string c = home / "two.gbr";
    // Starts a new stamp for the folder name. The first file goes into that folder, the second has
    // the same name and forces a new stamp, and the third has a free name and joins the second.
    NewTempFolderStamp();
    ASSERT_TRUE(CopyToUniqueWorkFolder(a));
    ASSERT_TRUE(CopyToUniqueWorkFolder(b));
    ASSERT_TRUE(CopyToUniqueWorkFolder(c));
    EXPECT_TRUE(Matches(a, (work + "/~[0-9A-F]+/one\\.gbr").c_str())) << a;
    EXPECT_NE(fs::path(a).parent_path(), fs::path(b).parent_path());
    // The stamp lasts until a name collides.
    EXPECT_EQ(fs::path(b).parent_path(), fs::path(c).parent_path());
    EXPECT_EQ(ReadText(a), "first");
    EXPECT_EQ(ReadText(b), "second");
    std::string missing = home / "none.gbr";
    // On failure the path is left as it was, so the caller still holds the original name.
    EXPECT_FALSE(CopyToUniqueWorkFolder(missing));
    EXPECT_EQ(missing, home / "none.gbr");
}

} // namespace
