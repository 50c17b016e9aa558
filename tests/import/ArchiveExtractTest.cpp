// Archive extraction against unzip and GNU tar, and hostile archives.
#include "import/odb/ArchiveExtract.h"
#include "OdbTestJobs.h"
#include "base/Memory.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <map>

using namespace odb;
namespace fs = std::filesystem;

namespace {

// What Tree records for one path: data stays empty for anything but a regular file, and mtime is
// in whole seconds.
struct EntryState {
    bool folder = false;
    unsigned mode = 0;
    int64_t mtime = 0;
    std::string data;
};

// Keys are paths relative to root, so trees unpacked into different folders can be compared key by
// key. The root folder itself gets no entry.
std::map<std::string, EntryState> Tree(const std::string& root) {
    std::map<std::string, EntryState> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // lstat describes the entry itself; stat would follow a symbolic link and report its
        // target instead.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        EntryState s;
        s.folder = S_ISDIR(st.st_mode);
        // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
        // becomes 0644.
        s.mode = st.st_mode & 07777;
        s.mtime = st.st_mtime;
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(e.path(), std::ios::binary);
            s.data.assign(std::istreambuf_iterator<char>(in), {});
        }
        tree[fs::relative(e.path(), root).string()] = s;
    }
    return tree;
}

// Equal sizes plus every path of theirs found in ours make the two sets of paths identical, so
// walking one side is enough.
void ExpectSameTree(const std::string& ours, const std::string& theirs) {
    const auto a = Tree(ours), b = Tree(theirs);
    // Without this, two empty folders would count as equal and the comparison would prove nothing.
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(a.size(), b.size()) << ours;
    for (const auto& [path, s] : b) {
        const auto found = a.find(path);
        ASSERT_NE(found, a.end()) << path;
        EXPECT_EQ(found->second.folder, s.folder) << path;
        EXPECT_EQ(found->second.mode, s.mode) << path;
        // Folders the archive does not list are made now: their times are the extraction's.
        if (!(s.folder && s.mtime > std::time(nullptr) - 3600)) {
            // The reference's time decides: a folder stamped ten minutes ago is passed over, one
            // stamped last year is compared. Files are compared whatever their time.
            EXPECT_EQ(found->second.mtime, s.mtime) << path;
        }
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole file contents, as
        // EXPECT_EQ would.
        EXPECT_TRUE(found->second.data == s.data) << path;
    }
}

bool ToolsPresent() {
    return RunCommand(
               "command -v unzip >/dev/null && command -v tar >/dev/null && command -v python3 >/dev/null") ==
           0;
}

// GoogleTest builds a new fixture object for each test, so every test has its own job and a newly
// made set of archives.
class ArchiveExtract : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ToolsPresent())
            GTEST_SKIP() << "unzip, tar or python3 missing";
        // The script gets the job's folder as its argument, and the tests then look for the
        // archives there through A(). A fatal failure here keeps the test body from running.
        ASSERT_EQ(RunCommand("python3 " VK_SOURCE_DIR "/tests/import/make_archives.py '" + job.Root() + "'"),
                  0);
    }
    std::string A(const std::string& name) const { return job.Path(name); }
    TempJob job;
};

} // namespace

TEST_F(ArchiveExtract, EqualsUnzipAndGnuTar) {
    // The arguments are laid out like argv, with the first element in the place of a program name.
    ASSERT_EQ(ExtractZipArchive({"", "-x", A("good.zip"), "-d", A("ours-zip")}), 0) << LastExtractionError();
    ASSERT_EQ(RunCommand("unzip -q '" + A("good.zip") + "' -d '" + A("ref-zip") + "'"), 0);
    ExpectSameTree(A("ours-zip"), A("ref-zip"));
    // Pins the size itself, independent of what unzip produced.
    EXPECT_EQ(job.Read("ours-zip/nofolderentry/deep/file.txt").size(), 70000u);

    struct TarCase {
        const char* archive;
        // "good" has no extension although the file on disk is good.tgz, so that case also covers
        // finding the archive from a bare name.
        std::string given; // the name the routine is called with
    } cases[] = {{"good.tgz", A("good")}, {"pax.tgz", A("pax.tgz")}, {"plain.tar", A("plain.tar")}};
    for (const TarCase& c : cases) {
        const std::string ours = A(std::string("ours-") + c.archive),
                          ref = A(std::string("ref-") + c.archive);
        ASSERT_EQ(ExtractTarGzArchive({"", c.given}, ours), 0) << c.archive << ": " << LastExtractionError();
        // tar -C needs an existing folder, whereas the routine under test is given one that was
        // not made here.
        fs::create_directories(ref);
        // -p restores the stored modes without applying the umask, which the mode comparison
        // relies on; --no-same-owner leaves the files to the current user even when run as root.
        ASSERT_EQ(RunCommand("tar --no-same-owner -xpf '" + A(c.archive) + "' -C '" + ref + "'"), 0);
        ExpectSameTree(ours, ref);
    }
    // The fallback order by extension; a tar archive named .zip still unpacks.
    fs::copy_file(A("good.tgz"), A("renamed.ZIP"));
    EXPECT_TRUE(UnpackOdbArchive(A("renamed.ZIP"), A("ours-renamed")));
    EXPECT_TRUE(UnpackOdbArchive(A("good.zip"), A("ours-zip2")));
}

// libarchive stays out of a fresh process (a program start) until the first archive, which then
// unpacks as one after a start with it loaded would.
TEST_F(ArchiveExtract, LibraryLoadsWithTheFirstArchive) {
    // The threadsafe style starts the test program anew for the child instead of only forking, so
    // a library loaded by an earlier test is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // RTLD_NOLOAD yields a handle only if the library is already loaded and never loads it. Exit
    // code 2 means it was loaded too early, 3 that extraction failed or gave the wrong size, 4
    // that it was still not loaded afterwards.
    EXPECT_EXIT(
        {
            if (dlopen(VK_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_NOLOAD) != nullptr)
                std::_Exit(2);
            if (ExtractZipArchive({"", "-x", A("good.zip"), "-d", A("first-zip")}) != 0 ||
                job.Read("first-zip/nofolderentry/deep/file.txt").size() != 70000u)
                std::_Exit(3);
            std::exit(dlopen(VK_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_NOLOAD) != nullptr ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ArchiveExtract, CorpusJobsEqualGnuTar) {
    for (const char* path :
         {"odb/gerbonara/fab-3000/2340080a_p2.tgz", "odb/odbdesign-testdata/sample_design.tgz"}) {
        const std::string archive = CorpusPath(path);
        if (!fs::exists(archive))
            GTEST_SKIP() << "corpus absent";
        const std::string ours = A("ours-corpus"), ref = A("ref-corpus");
        // Both archives use the same two folder names; leftovers of the first would show up as
        // extra entries of the second.
        fs::remove_all(ours);
        fs::remove_all(ref);
        ASSERT_TRUE(UnpackOdbArchive(archive, ours)) << LastExtractionError();
        fs::create_directories(ref);
        ASSERT_EQ(RunCommand("tar --no-same-owner -xpf '" + archive + "' -C '" + ref + "'"), 0);
        ExpectSameTree(ours, ref);
    }
}

TEST_F(ArchiveExtract, HostileArchivesWriteNothingOutsideAndFail) {
    SetMemoryBudgetMB(1);
    std::vector<std::string> hostile = {"links.tgz", "hardlink.tgz", "fifo.tgz",     "device.tgz",
                                        "bomb.tgz",  "bomb.zip",     "truncated.tgz"};
    for (const auto& e : fs::directory_iterator(job.Root()))
        if (e.path().filename().string().rfind("slip", 0) == 0)
            hostile.push_back(e.path().filename().string());
    // Seven names are listed above, so at least ten must come from the "slip" prefix. The check
    // notices when the script makes fewer.
    ASSERT_GE(hostile.size(), 17u);
    for (const std::string& name : hostile) {
        // The target lies two levels below the job's folder: an entry "../evil.txt" would land at
        // t/evil.txt and "../../evil.txt" at evil.txt, the places looked at below.
        const std::string target = A("t/" + name);
        EXPECT_FALSE(UnpackOdbArchive(A(name), target)) << name;
        EXPECT_FALSE(LastExtractionError().empty()) << name;
        // Nothing beside the target, nothing through a link, nothing absolute.
        EXPECT_FALSE(fs::exists(A("t/evil.txt"))) << name;
        EXPECT_FALSE(fs::exists(A("evil.txt"))) << name;
        EXPECT_FALSE(fs::exists("/tmp/odb-evil-abs.txt")) << name;
        EXPECT_FALSE(fs::exists("/tmp/evil.txt")) << name;
        // An archive refused before its folder was made leaves nothing to walk, and the iterator
        // would throw on a missing folder.
        if (!fs::exists(target))
            continue;
        // Regular files unpacked before the failure are accepted; links, pipes and character
        // devices are not. symlink_status looks at the entry without following it.
        for (const auto& e : fs::recursive_directory_iterator(target)) {
            EXPECT_FALSE(fs::is_symlink(e.symlink_status()) || fs::is_fifo(e.symlink_status()) ||
                         fs::is_character_file(e.symlink_status()))
                << name << ": " << e.path();
        }
    }
    // The budget is not part of the fixture, so the default is put back for the tests that follow.
    SetMemoryBudgetMB(MemoryBudgetDefaultMB);
}

TEST_F(ArchiveExtract, ArgumentsAndNames) {
    EXPECT_EQ(ExtractZipArchive({""}), 0);
    EXPECT_EQ(ExtractZipArchive({"", "-x"}), 1);
    EXPECT_EQ(ExtractZipArchive({"", "-x", A("missing"), "-d", A("x")}), 1);
    EXPECT_EQ(ExtractZipArchive({"", A("good"), "not/there"}), 2); // ".zip" appended; no such entry
    EXPECT_EQ(ExtractZipArchive({"", "-x", A("good.zip"), "-d", A("one"), "-l"}), 0);
    EXPECT_EQ(ExtractTarGzArchive({""}, A("x")), 1);
    EXPECT_EQ(ExtractTarGzArchive({"", "-h"}, A("x")), 1);
    EXPECT_EQ(ExtractTarGzArchive({"", "-l"}, A("x")), 1);
    EXPECT_EQ(ExtractTarGzArchive({"", A("good.zip")}, A("x")), 1); // not a tar archive
    // Matching ignores case and accepts a shortened extension (".zi") but not a longer one
    // (".zipx"). A dot in a folder name, as in "a.zip/job", does not count.
    struct {
        const char* path;
        bool zip;
    } names[] = {{"job.ZIP", true},  {"job.zip", true},     {"job.zi", true},  {"job.zipx", false},
                 {"job.tgz", false}, {"job.tar.gz", false}, {"job.gz", false}, {"a.zip/job", false}};
    for (const auto& n : names)
        EXPECT_EQ(HasExtension(n.path, ".Zip"), n.zip) << n.path;
}

// A sparse entry is stored in a few blocks; its unpacked size is what the budget holds against,
// before anything is written.
TEST_F(ArchiveExtract, SparseEntryCountsItsUnpackedSize) {
    if (RunCommand("command -v truncate >/dev/null") != 0)
        GTEST_SKIP() << "truncate missing";
    fs::create_directories(A("sparse/job/layers/top"));
    // truncate makes a 64 MB file without data blocks, and tar's -S stores its holes as a map,
    // which is why the archive stays below 4096 bytes.
    ASSERT_EQ(RunCommand("truncate -s 64M '" + A("sparse/job/layers/top/features") + "' && tar -C '" +
                         A("sparse") + "' -czSf '" + A("sparse.tgz") + "' job"),
              0);
    ASSERT_LT(fs::file_size(A("sparse.tgz")), 4096u);
    SetMemoryBudgetMB(8);
    EXPECT_FALSE(UnpackOdbArchive(A("sparse.tgz"), A("over")));
    EXPECT_NE(LastExtractionError().find("needs 64 MB, more than the memory budget of 8 MB"),
              std::string::npos)
        << LastExtractionError();
    EXPECT_FALSE(fs::exists(A("over/job/layers/top/features")));
    // 64 MB fits into 128 MB, so the same archive now unpacks, with the hole restored to its full
    // 67108864 bytes.
    SetMemoryBudgetMB(128);
    ASSERT_TRUE(UnpackOdbArchive(A("sparse.tgz"), A("within"))) << LastExtractionError();
    EXPECT_EQ(fs::file_size(A("within/job/layers/top/features")), 64u << 20);
    SetMemoryBudgetMB(MemoryBudgetDefaultMB);
}
