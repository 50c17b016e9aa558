/*
 * Runs the file helpers on real files in a temporary folder: opening with modes and sharing,
 * whole-file reads and writes, searches, copies, deletions and path text. HeldFile plays another
 * program that has a file locked, and FastClock replaces the tick source so that waiting opens run
 * into their deadline early. The tick source is global, so the fixture puts the real one back
 * after each test. The path tests at the end touch no files.
 */
#include "base/Files.h"

#include "base/Memory.h"
#include "tests/base/TempFolder.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Another holder of a file: an open description with an flock on it.
class HeldFile {
public:
    // An flock belongs to the open description, not to the process, so this lock stands in the way
    // of FileOpen even within the same program.
    HeldFile(const std::string& path, int lock) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ >= 0)
            flock(fd_, lock);
    }
    ~HeldFile() { Release(); }
    // Closing the only descriptor drops the lock. Setting fd_ to -1 lets the destructor call this
    // again without closing a number that may by then belong to another file.
    void Release() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class FilesTest : public ::testing::Test {
protected:
    // A test that installed FastClock would otherwise leave it to the tests after it.
    void TearDown() override { SetTickSourceForTest(nullptr); }
    TempFolder dir;
};

TEST_F(FilesTest, FileOpenOfAMissingFileReadsNothingButWritesCreate) {
    EXPECT_EQ(FileOpen(dir / "none.txt", FileModeRead), InvalidFileHandle);
    EXPECT_FALSE(fs::exists(dir / "none.txt"));
    // Both writing modes create a missing file, while reading leaves the folder as it was.
    for (const int mode : {FileModeWrite, FileModeReadWrite}) {
        const std::string path = dir / ("made" + std::to_string(mode));
        const FileHandle fd = FileOpen(path, mode);
        ASSERT_NE(fd, InvalidFileHandle);
        EXPECT_EQ(FileWrite(fd, "abc", 3), 3);
        EXPECT_EQ(FileClose(fd), 0);
        EXPECT_EQ(ReadText(path), "abc");
    }
    EXPECT_EQ(FileOpen(dir / "x", 3), InvalidFileHandle); // no such mode
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(FilesTest, FileOpenTakesFileUrlsAndBackslashes) {
    fs::create_directories(dir / "sub");
    WriteText(dir / "sub/a.txt", "hello");
    // The scheme is taken in either letter case, and a backslash counts as a separator.
    for (const std::string& path : {"file://" + (dir / "sub/a.txt"), "FILE://" + (dir / "sub\\a.txt")}) {
        const FileHandle fd = FileOpen(path, FileModeSequential | FileModeRead);
        ASSERT_NE(fd, InvalidFileHandle) << path;
        char buffer[8] = {};
        // Asks for 8 bytes and gets the 5 there are. The zeroed buffer supplies the end of the
        // string for the comparison below.
        EXPECT_EQ(FileRead(fd, buffer, sizeof buffer), 5);
        EXPECT_STREQ(buffer, "hello");
        // The result is the new position from the start: 5 - 2 = 3.
        EXPECT_EQ(FileSeek(fd, -2, FileSeekEnd), 3);
        EXPECT_EQ(FileRead(fd, buffer, 2), 2);
        FileClose(fd);
    }
}

TEST_F(FilesTest, ExistingFilesAreFoundInAnyLetterCase) {
    fs::create_directories(dir / "Job/Gerber");
    WriteText(dir / "Job/Gerber/Board.GBR", "G04*");
    // Differs from the stored path in the case of each part as well as in the separator.
    const std::string asStored = dir / "JOB\\gerber\\board.gbr";
    EXPECT_TRUE(FileExists(asStored));
    EXPECT_TRUE(FolderExists(dir / "job/GERBER"));
    EXPECT_EQ(GetFileSizeByName(asStored), 4);
    const FileHandle fd = FileOpen(asStored, FileModeRead);
    ASSERT_NE(fd, InvalidFileHandle);
    FileClose(fd);
    FindData data;
    ASSERT_TRUE(GetFileFindData(asStored, data));
    // The search reports the name as stored, not as asked for.
    EXPECT_EQ(data.name, "Board.GBR");
    EXPECT_FALSE(FileExists(dir / "job/gerber/other.gbr"));
    // What the program creates keeps the name it was given.
    EXPECT_TRUE(WriteFileBytes(dir / "Job/Gerber/board.gbr", "x", 1));
    // The write made a second file, board.gbr, and must not have gone into the one that differs
    // only in case.
    EXPECT_EQ(ReadText(dir / "Job/Gerber/Board.GBR"), "G04*");
}

TEST_F(FilesTest, WidePathsOpenWithoutRetries) {
    const std::string path = dir / "b\u00f6rd.txt";
    WriteText(path, "x");
    std::u16string wide;
    // Copies one byte to one unit, which is right as long as the temporary folder's path is ASCII.
    for (const char c : dir.Path())
        wide += static_cast<char16_t>(c);
    const FileHandle fd = FileOpenWide(wide + u"/b\u00f6rd.txt", FileModeRead);
    ASSERT_NE(fd, InvalidFileHandle);
    FileClose(fd);
    // Unlike FileOpen, the wide form does not create a missing file when writing.
    EXPECT_EQ(FileOpenWide(wide + u"/none.txt", FileModeWrite), InvalidFileHandle);
    EXPECT_FALSE(fs::exists(dir / "none.txt"));
    HeldFile other(path, LOCK_EX);
    EXPECT_EQ(FileOpenWide(wide + u"/b\u00f6rd.txt", FileModeRead), InvalidFileHandle);

    int64_t time = 0, size = 0;
    EXPECT_TRUE(GetFileTimeAndSize(path, &time, &size));
    EXPECT_EQ(size, 1);
    EXPECT_GT(time, 0);
    // Both results may be null when the caller only wants the answer.
    EXPECT_FALSE(GetFileTimeAndSize(dir / "none.txt", nullptr, nullptr));
}

TEST_F(FilesTest, InvalidHandleIsIgnored) {
    char b[4];
    EXPECT_EQ(FileRead(InvalidFileHandle, b, 4), -1);
    EXPECT_EQ(FileWrite(InvalidFileHandle, b, 4), -1);
    EXPECT_EQ(FileSeek(InvalidFileHandle, 0, FileSeekBegin), -1);
    // Setting the length and closing answer 0 for an invalid handle, where reading, writing and
    // seeking answer -1.
    EXPECT_EQ(SetFileLength(InvalidFileHandle, 0), 0);
    EXPECT_EQ(FileClose(InvalidFileHandle), 0);
}

TEST_F(FilesTest, FileOpenWaitsForAFileHeldByAnother) {
    const std::string path = dir / "held.txt";
    WriteText(path, "data");
    HeldFile other(path, LOCK_EX);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        other.Release();
    });
    const auto start = std::chrono::steady_clock::now();
    const FileHandle fd = FileOpen(path, FileModeRead);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Join before the first ASSERT: a failing one leaves the function, and destroying a thread
    // that is still joinable ends the program.
    releaser.join();
    ASSERT_NE(fd, InvalidFileHandle);
    // The lock is held for 500 ms, but the thread may begin its sleep before the start time is
    // taken, so the bound is lower.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    FileClose(fd);
}

// Runs on from test to test, so only differences between readings mean anything.
std::atomic<uint32_t> fakeMs{0};
uint32_t FastClock() {
    return fakeMs += 2000;
}

TEST_F(FilesTest, FileOpenGivesUpAfterItsDeadline) {
    const std::string path = dir / "held.txt";
    WriteText(path, "data");
    HeldFile other(path, LOCK_EX);
    // Each clock reading moves 2 s on, so the 4.9 s deadline passes after two pauses.
    SetTickSourceForTest(FastClock);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FileOpen(path, FileModeRead), InvalidFileHandle);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2 * 300));
    // Far below the real 4.9 s: the deadline follows the tick clock, not the pauses.
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
}

TEST_F(FilesTest, SharingFollowsTheModes) {
    const std::string path = dir / "shared.txt";
    WriteText(path, "keep");
    // The refused open that retries below would otherwise wait for the real deadline.
    SetTickSourceForTest(FastClock);
    {
        // Readers share with readers and writers.
        HeldFile reader(path, LOCK_SH);
        const FileHandle r = FileOpen(path, FileModeRead);
        const FileHandle w = FileOpen(path, FileModeWrite);
        EXPECT_NE(r, InvalidFileHandle);
        EXPECT_NE(w, InvalidFileHandle);
        FileClose(r);
        FileClose(w);
        // Exclusive and create modes share with nobody; create does not retry and must not truncate.
        EXPECT_EQ(FileOpen(path, FileModeExclusive | FileModeRead), InvalidFileHandle);
        EXPECT_EQ(FileOpen(path, FileModeCreate | FileModeWrite), InvalidFileHandle);
        // The refused create must leave the content alone, so emptying the file has to wait until
        // the lock is won.
        EXPECT_EQ(ReadText(path), "keep");
    }
    // The reader is gone with its block, so the same call now succeeds.
    const FileHandle created = FileOpen(path, FileModeCreate | FileModeWrite);
    ASSERT_NE(created, InvalidFileHandle);
    // A created file is held exclusively until its handle is closed, even against a reader in the
    // same program.
    EXPECT_EQ(FileOpen(path, FileModeRead), InvalidFileHandle);
    FileClose(created);
    EXPECT_EQ(ReadText(path), "");
}

TEST_F(FilesTest, WholeFiles) {
    // Both start with values that a failed load has to overwrite with null and 0.
    char* block = reinterpret_cast<char*>(1);
    int32_t length = -1;
    EXPECT_FALSE(LoadFileToMemory(dir / "none", &block, &length));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0);

    WriteText(dir / "empty", "");
    ASSERT_TRUE(LoadFileToMemory(dir / "empty", &block, &length));
    EXPECT_EQ(length, 0);
    // An empty file still yields a block, holding only the terminator, and the caller has to free
    // it.
    EXPECT_EQ(block[0], '\0');
    MemFreeAndNull(&block);

    // Here 0 means success and 1 failure, the reverse of WriteFileBytes.
    EXPECT_EQ(WriteFileBytesEx(dir / "w.bin", "a\0b", 3), 0);
    ASSERT_TRUE(LoadFileToMemory("file://" + (dir / "w.bin"), &block, &length));
    EXPECT_EQ(length, 3);
    // Compares four bytes: the three from the file, with a zero among them, and the terminator
    // added behind them.
    EXPECT_EQ(std::string(block, 4), std::string("a\0b\0", 4));
    MemFreeAndNull(&block);
    EXPECT_EQ(GetFileSizeByName(dir / "w.bin"), 3);
    EXPECT_EQ(GetFileSizeByName(dir / "none"), -1);

    EXPECT_EQ(WriteFileBytesEx(dir / "no/such/folder.bin", "x", 1), 1);
    EXPECT_TRUE(WriteFileBytes(dir / "w.bin", "z", 1));
    // Three bytes were there before, so a write has to replace the old content and not just its
    // beginning.
    EXPECT_EQ(ReadText(dir / "w.bin"), "z");
}

TEST_F(FilesTest, ExistenceAndMasks) {
    fs::create_directories(dir / "Sub");
    WriteText(dir / "Board.GBR", "");
    WriteText(dir / "drill.drl", "");
    // Brackets in a mask are plain characters. Read as a set, "[V]*.TXT" would ask for a name
    // starting with v, and there is none, so a match proves the literal reading.
    WriteText(dir / "[v]a\\b.txt", "");
    const struct {
        const char* mask;
        bool exists;
    } cases[] = {{"Board.GBR", true}, {"*.gbr", true}, {"dr?ll.*", true}, {"Sub", true}, {"*.apt", false},
                 {"[V]*.TXT", true},  {"[x]*", false}, {"*.*", true},     {"B*", true},  {"B?", false}};
    for (const auto& c : cases)
        EXPECT_EQ(FileExists(dir / c.mask), c.exists) << c.mask;
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(FolderExists(dir / "Sub/"));
    EXPECT_TRUE(FolderExists("file://" + (dir / "Sub")));
    EXPECT_FALSE(FolderExists(dir / "Board.GBR"));
    // The result carries the stored spelling. No match gives an empty text.
    EXPECT_EQ(FindFileNoCase(dir.Path(), "board.gbr"), dir / "Board.GBR");
    EXPECT_EQ(FindFileNoCase(dir.Path(), "none"), "");
}

TEST_F(FilesTest, FindRefusesWebAndNetworkPaths) {
    FindData data;
    for (const char* path : {"http://example.com/x", "HTTP://x", "//server/share/x", "\\\\server\\share"})
        EXPECT_EQ(FindFirstFileSafe(path, data), nullptr) << path;
}

TEST_F(FilesTest, FindAndListFiles) {
    fs::create_directories(dir / "b.gbr.d");
    WriteText(dir / "b.gbr", "12345");
    WriteText(dir / "a.GBR", "");
    FindData data;
    FindHandle find = FindFirstFileSafe(dir / "*.gbr*", data);
    ASSERT_NE(find, nullptr);
    // The first call already fills in an entry, so the list starts with it and the loop adds the
    // rest.
    std::vector<std::string> names{data.name};
    while (FindNextFileSafe(find, data))
        names.push_back(data.name);
    FindCloseSafe(find);
    // The entries come in name order, and a folder that fits the mask is among them.
    EXPECT_EQ(names, (std::vector<std::string>{"a.GBR", "b.gbr", "b.gbr.d"}));
    EXPECT_FALSE(FindNextFileSafe(find, data));

    ASSERT_TRUE(GetFileFindData(dir / "b.gbr", data));
    EXPECT_EQ(data.size, 5);
    EXPECT_FALSE(data.isFolder);

    char* paths = nullptr;
    char* list = nullptr;
    // Only files are listed: b.gbr.d fits the mask but is a folder, so the count is 2. Each line
    // ends in CR LF, the last one too.
    EXPECT_EQ(ListFiles(dir / "*.gbr*", &paths, &list), 2);
    EXPECT_STREQ(list, "a.GBR\r\nb.gbr\r\n");
    EXPECT_EQ(std::string(paths), (dir / "a.GBR") + "\r\n" + (dir / "b.gbr") + "\r\n");
    MemFreeAndNull(&paths);
    MemFreeAndNull(&list);
    // Both lists may be null.
    EXPECT_EQ(ListFiles("*.gbr", nullptr, nullptr), 0); // no folder part
}

TEST_F(FilesTest, FoldersRenameAndDelete) {
    EXPECT_TRUE(CreateFolder(dir / "one"));
    // A folder that is already there counts as success, with or without a slash at the end.
    EXPECT_TRUE(CreateFolder(dir / "one/"));
    EXPECT_FALSE(CreateFolder(dir / "two/three")); // one level only
    EXPECT_TRUE(RemoveFolder(dir / "one"));

    WriteText(dir / "a", "x");
    EXPECT_TRUE(RenameFileLogged(dir / "a", dir / "b"));
    // The source went away with the first rename.
    EXPECT_FALSE(RenameFileLogged(dir / "a", dir / "c"));

    // A write-protected file has to go as well.
    chmod((dir / "b").c_str(), 0444);
    EXPECT_TRUE(DeleteFileForced(dir / "b"));
    EXPECT_FALSE(fs::exists(dir / "b"));
    // A file that is already gone counts as deleted, but an empty path is an error.
    EXPECT_TRUE(DeleteFileForced(dir / "b"));
    EXPECT_FALSE(DeleteFileForced(""));
}

TEST_F(FilesTest, CopyFileLogged) {
    WriteText(dir / "src", "source");
    // A mode that a new file does not get by default, so finding it on the copy shows that it was
    // carried over.
    chmod((dir / "src").c_str(), 0640);
    EXPECT_TRUE(CopyFileLogged(dir / "src", dir / "dst", true));
    EXPECT_EQ(ReadText(dir / "dst"), "source");
    struct stat st {};
    stat((dir / "dst").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    WriteText(dir / "src", "changed");
    // The last argument true refuses to replace an existing target, and false allows it.
    EXPECT_FALSE(CopyFileLogged(dir / "src", dir / "dst", true));
    EXPECT_EQ(ReadText(dir / "dst"), "source");
    EXPECT_TRUE(CopyFileLogged(dir / "src", dir / "dst", false));
    EXPECT_EQ(ReadText(dir / "dst"), "changed");
    // The same text in another letter case counts as the same file.
    EXPECT_TRUE(CopyFileLogged(dir / "src", dir / "SRC", true));
    // Success here means that nothing was copied: no second file appears.
    EXPECT_FALSE(fs::exists(dir / "SRC"));
    EXPECT_FALSE(CopyFileLogged(dir / "none", dir / "x", false));
    // A missing source must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(FilesTest, DeleteFolderTreeNeverFollowsLinks) {
    TempFolder outside;
    WriteText(outside / "precious", "keep");
    fs::create_directories(dir / "~1/deep/er");
    WriteText(dir / "~1/a", "");
    WriteText(dir / "~1/deep/b", "");
    WriteText(dir / "~1/deep/er/c", "");
    fs::create_directory_symlink(outside.Path(), dir / "~1/deep/link");
    fs::create_symlink(outside / "precious", dir / "~1/filelink");
    fs::create_directory_symlink(outside.Path(), dir / "~2");
    fs::create_directories(dir / "keep/~3");

    // Counts the files a, b and c and the two links inside ~1, which makes 5. The folders do not
    // count, nor does ~2, a link that is itself the match. The last argument 0 sets no deadline.
    EXPECT_EQ(DeleteSubfoldersMatching(dir.Path(), "~*", 0, 0), 5);
    EXPECT_FALSE(fs::exists(dir / "~1"));
    // Asks for the link itself, as exists() would follow it and answer for the folder outside.
    EXPECT_FALSE(fs::is_symlink(dir / "~2"));
    // Only direct subfolders are compared with the mask, so a match one level down stays.
    EXPECT_TRUE(fs::exists(dir / "keep/~3"));
    EXPECT_EQ(ReadText(outside / "precious"), "keep");

    // A link handed over as the folder itself is removed, not followed.
    fs::create_directory_symlink(outside.Path(), dir / "top");
    EXPECT_EQ(DeleteFolderTree(dir / "top", 0, 0), 0);
    EXPECT_FALSE(fs::is_symlink(dir / "top"));
    EXPECT_TRUE(fs::exists(outside / "precious"));
}

TEST_F(FilesTest, DeleteFolderTreeStopsAtItsDeadline) {
    fs::create_directories(dir / "t");
    WriteText(dir / "t/a", "");
    // The deadline is a tick value that has already passed, so nothing is deleted and the count is
    // 0.
    EXPECT_EQ(DeleteFolderTree(dir / "t", 0, GetTicks2ms() - 10), 0);
    EXPECT_TRUE(fs::exists(dir / "t/a"));
    // The file counts, the folder itself does not.
    EXPECT_EQ(DeleteFolderTree(dir / "t", 0, GetTicks2ms() + 5000), 1);
    EXPECT_FALSE(fs::exists(dir / "t"));
}

TEST(PathTextTest, FolderNameBaseAndExtension) {
    const struct {
        const char* path;
        const char* folder;
        const char* name;
        const char* base;
        const char* ext;
    } cases[] = {
        {"C:\\d\\e.f.g", "C:\\d", "e.f.g", "e.f", ".g"},
        {"C:\\d\\.x", "C:\\d", ".x", "", ".x"},
        {"\\\\srv\\\\a\\\\b.txt", "\\\\srv\\a", "b.txt", "b", ".txt"},
        {"b.txt", "", "b.txt", "b", ".txt"},
        {"/home/u/board.GBR", "/home/u", "board.GBR", "board", ".GBR"},
        {"/home//u///x", "/home/u", "x", "x", ""},
        {"file:///home/u/a.b/c", "/home/u/a.b", "c", "c", ""},
        {"a.b\\c", "a.b", "c", "c", ""},
        {"C:x.drl", "C", "x.drl", "x", ".drl"},
        {"/tmp/12:30.gbr", "/tmp", "12:30.gbr", "12:30", ".gbr"},
        {"mixed\\dir/name.Txt", "mixed\\dir", "name.Txt", "name", ".Txt"},
    };
    // A colon separates only where there is no slash: "C:x.drl" gives the folder "C", but
    // "/tmp/12:30.gbr" keeps "12:30.gbr" as its name. Runs of separators before the name shrink to
    // one or vanish.
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFolderFromPath(c.path), c.folder) << c.path;
        EXPECT_EQ(ExtractNameFromPath(c.path), c.name) << c.path;
        EXPECT_EQ(ExtractBaseNameFromPath(c.path), c.base) << c.path;
        // ExtractExtension gets the path without its scheme, so the dot position counts from
        // there.
        const std::string plain(StripFileUrl(c.path));
        std::size_t dot = 0;
        EXPECT_EQ(ExtractExtension(plain, &dot), c.ext) << c.path;
        // For "b.txt" the dot is at 5 - 4 = 1. Without an extension the position is the length of
        // the text.
        EXPECT_EQ(dot, plain.size() - std::string(c.ext).size()) << c.path;
    }
    EXPECT_EQ(ExtractUpperExtFromPath("x/a.gbr"), ".GBR");
    // An extension is cut to 127 characters, the dot included.
    EXPECT_EQ(ExtractExtension("a." + std::string(200, 'e')).size(), 127u);
}

// The new extension may come with or without its dot, and an empty one removes the old. A dot in a
// folder name does not count. A name that starts with its only dot is kept whole, so ".cfg"
// becomes ".cfg.txt", although the extraction above takes ".x" as an extension.
TEST(PathTextTest, ReplacePathExtension) {
    const struct {
        const char* path;
        const char* ext;
        const char* result;
    } cases[] = {
        {"a.b\\c", ".gbr", "a.b\\c.gbr"}, {"x.txt", "gbr", "x.gbr"},       {"x.txt", "", "x"},
        {".cfg", "txt", ".cfg.txt"},      {"d/.cfg", "txt", "d/.cfg.txt"}, {"/a.b/c.d.e", ".f", "/a.b/c.d.f"},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        EXPECT_TRUE(ReplacePathExtension(path, c.ext));
        EXPECT_EQ(path, c.result) << c.path << " + " << c.ext;
    }
}

TEST(PathTextTest, JoinAndCollapse) {
    // One separator stands between the parts, whichever side brings it, and an empty name adds
    // none.
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a", "/b"), "/a/b");
    EXPECT_EQ(JoinPath("/a", ""), "/a");
    // The pair at the very start marks a network path and stays, while later pairs of either slash
    // shrink to one.
    std::string text = "\\\\srv\\\\a//b";
    CollapseDoubleBackslashes(text);
    EXPECT_EQ(text, "\\\\srv\\a/b");
    EXPECT_EQ(StripFileUrl("File://x"), "x");
    // Without the two slashes it is not taken as a scheme, and the text stays as it is.
    EXPECT_EQ(StripFileUrl("file:/x"), "file:/x");
}

} // namespace
