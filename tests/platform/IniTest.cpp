/*
 * Pins down how settings are looked up, parsed, written, batched, snapshotted and deleted in an
 * INI file. Every test runs on a fixture with a fresh temporary folder: it typically stores raw
 * bytes, calls the functions under test and compares the returned values or the whole file.
 * Comparing whole files also catches damage to comments, blank lines, line ends and neighbouring
 * sections.
 */
#include "platform/Ini.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

class IniTest : public ::testing::Test {
protected:
    // Only the folder is made here; the file does not exist until a test writes it, which the
    // missing-file and new-file cases rely on.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vkini-XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer it is given, so the string must be writable
        // and holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        file = folder + "/Test.INI";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Binary mode keeps \r\n and \n exactly as given. The temporary stream closes at the end of
    // the statement, so the bytes are in the file before the next call reads it.
    void Write(const std::string& text) const { std::ofstream(file, std::ios::binary) << text; }
    std::string Read() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string folder;
    std::string file;
};

TEST_F(IniTest, MissingFileSectionOrKeyGivesTheDefault) {
    EXPECT_EQ(platform::IniGetString(file, "Settings", "A", "dflt"), "dflt");
    EXPECT_EQ(platform::IniGetInt(file, "Settings", "A", 7), 7);
    EXPECT_FALSE(platform::IniHasKey(file, "Settings", "A"));
    Write("[Other]\nA=1\n");
    EXPECT_EQ(platform::IniGetString(file, "Settings", "A", "dflt"), "dflt");
    Write("[Settings]\nB=1\n");
    EXPECT_EQ(platform::IniGetString(file, "Settings", "A", "dflt"), "dflt");
    EXPECT_FALSE(std::filesystem::exists(folder + "/none.ini"));
}

TEST_F(IniTest, LookupIgnoresAsciiCaseAndBlanksAndTakesTheFirstMatch) {
    Write("; comment=1\r\nTop=ignored\r\n[ Settings ]\r\n  Mutex  =  A1B2  \r\nmutex=second\r\nEmpty=\r\n"
          "[settings]\r\nOther=x\r\n[Window]\r\nLeft=10\r\n");
    EXPECT_EQ(platform::IniGetString(file, "SETTINGS", "MUTEX", ""), "A1B2");
    // A key with nothing after the equals sign counts as present, so the empty value comes back
    // and not the default.
    EXPECT_EQ(platform::IniGetString(file, "settings", "Empty", "d"), "");
    EXPECT_TRUE(platform::IniHasKey(file, "Settings", "empty"));
    // Only the first section of a name is searched.
    EXPECT_EQ(platform::IniGetString(file, "Settings", "Other", "d"), "d");
    // Top stands before the first section header and so belongs to no section.
    EXPECT_EQ(platform::IniGetString(file, "Settings", "Top", "d"), "d");
    EXPECT_EQ(platform::IniGetInt(file, "window", "left", 0), 10);
    EXPECT_EQ(platform::IniGetSectionNames(file),
              (std::vector<std::string>{"Settings", "settings", "Window"}));
    // Listings keep the file's order, spelling and duplicates, although a lookup of mutex stops at
    // the first of the two.
    EXPECT_EQ(platform::IniGetSectionKeys(file, "Settings"),
              (std::vector<std::string>{"Mutex", "mutex", "Empty"}));
}

// Blanks are skipped, one sign is taken, and digits are read up to the first other character:
// "1.9" gives 1, "0x10" stops at the x and gives 0, "--3" has no digit after its sign and gives 0.
// Values beyond the int range stop at its ends, so 2147483648 becomes 2147483647.
TEST_F(IniTest, IntegersParseTheLeadingNumber) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"12abc", 12},
                 {" -7", -7},
                 {"abc", 0},
                 {"", 0},
                 {"+0012", 12},
                 {"\t3", 3},
                 {"--3", 0},
                 {"1.9", 1},
                 {"0x10", 0},
                 {"2147483647", 2147483647},
                 {"2147483648", 2147483647},
                 {"-2147483648", -2147483647 - 1},
                 {"-99999999999999999999", -2147483647 - 1}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::IniParseInt(c.text), c.value) << c.text;
}

TEST_F(IniTest, WriteReplacesInPlaceAndKeepsEverythingElse) {
    const std::string before =
        "; shipped settings\r\n[Settings]\r\nA=1\r\n; note\r\nB=2\r\n\r\n[Window]\r\nLeft=5\r\n";
    Write(before);
    EXPECT_TRUE(platform::IniWriteString(file, "settings", "b", "22"));
    // The entry is found whatever its case but rewritten with the caller's spelling, so B=2
    // becomes b=22, while the section header stays as it was.
    EXPECT_EQ(Read(),
              "; shipped settings\r\n[Settings]\r\nA=1\r\n; note\r\nb=22\r\n\r\n[Window]\r\nLeft=5\r\n");
    // A new key goes after the section's last entry, before the blank separator line.
    EXPECT_TRUE(platform::IniWriteString(file, "Settings", "C", "3"));
    EXPECT_EQ(
        Read(),
        "; shipped settings\r\n[Settings]\r\nA=1\r\n; note\r\nb=22\r\nC=3\r\n\r\n[Window]\r\nLeft=5\r\n");
    // A new section goes to the end.
    EXPECT_TRUE(platform::IniWriteString(file, "GammaTop", "GammaR", "1.000000"));
    EXPECT_EQ(Read(),
              "; shipped settings\r\n[Settings]\r\nA=1\r\n; note\r\nb=22\r\nC=3\r\n\r\n[Window]\r\nLeft=5\r\n"
              "[GammaTop]\r\nGammaR=1.000000\r\n");
}

TEST_F(IniTest, LineEndsOfTheFileAreKept) {
    Write("[S]\nA=1\n");
    platform::IniWriteString(file, "S", "B", "2");
    EXPECT_EQ(Read(), "[S]\nA=1\nB=2\n");
    // No line end after the last line: the new section still starts on a line of its own.
    Write("[S]\nA=1");
    platform::IniWriteString(file, "T", "B", "2");
    // The added section follows an empty line here, and the last line again has no line end, just
    // as before the write.
    EXPECT_EQ(Read(), "[S]\nA=1\n\n[T]\nB=2");
    EXPECT_EQ(platform::IniGetString(file, "T", "B", ""), "2");
    // A byte-order mark stays in front.
    Write("\xEF\xBB\xBF[S]\r\nA=1\r\n");
    // The mark must be skipped when reading, or the first line would not be recognised as the
    // header of S.
    EXPECT_EQ(platform::IniGetString(file, "S", "A", ""), "1");
    platform::IniWriteString(file, "S", "A", "2");
    EXPECT_EQ(Read(), "\xEF\xBB\xBF[S]\r\nA=2\r\n");
}

TEST_F(IniTest, LineBreaksInAValueCannotAddEntries) {
    EXPECT_TRUE(platform::IniWriteString(file, "Recent", "File", "/tmp/a\r\n[Settings]\nMutex=NULL"));
    EXPECT_FALSE(platform::IniHasKey(file, "Settings", "Mutex"));
    // Each \r is stored as 0x1F and each \n as 0x1E, and they are read back that way. In these
    // literals a hex escape runs on through any hex digit, so the character after it must not be
    // one; [ and M are not.
    EXPECT_EQ(platform::IniGetString(file, "Recent", "File", ""), "/tmp/a\x1f\x1e[Settings]\x1eMutex=NULL");
}

TEST_F(IniTest, NewFileIsCreatedButNotItsFolder) {
    EXPECT_TRUE(platform::IniWriteString(file, "Settings", "Mutex", "1A2B"));
    // With no existing line ends to follow, a new file gets \r\n.
    EXPECT_EQ(Read(), "[Settings]\r\nMutex=1A2B\r\n");
    EXPECT_FALSE(platform::IniWriteString(folder + "/missing/x.ini", "S", "K", "V"));
}

TEST_F(IniTest, ReadOnlyFileIsMadeWritable) {
    Write("[S]\nA=1\n");
    chmod(file.c_str(), 0444);
    EXPECT_TRUE(platform::IniWriteString(file, "S", "A", "2"));
    EXPECT_EQ(platform::IniGetString(file, "S", "A", ""), "2");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mode is checked as well because root could write to the file even if it had stayed
    // read-only.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(IniTest, EveryCallSeesTheFileAsItIsNow) {
    Write("[S]\nA=1\n");
    EXPECT_EQ(platform::IniGetInt(file, "S", "A", 0), 1);
    // The new text has the same length as the old and follows at once, so a cache that compared
    // only size and a coarse time stamp could still answer 1.
    Write("[S]\nA=2\n");
    EXPECT_EQ(platform::IniGetInt(file, "S", "A", 0), 2);
}

TEST_F(IniTest, OneBatchWritesWhatSingleWritesWould) {
    const std::vector<platform::IniEntry> entries = {
        {"Settings", "A", "1"},     // unchanged
        {"settings", "b", "22"},    // replaced in place
        {"Settings", "New", "x"},   // added after the section's last entry
        {"Fresh", "K", "1"},        // a new section at the end
        {"Fresh", "L", "2\r\nM=3"}, // into the section the batch made, line breaks kept in
        {"Other", "K", "v"},        // a second new section
        {"Settings", "New", "y"},   // a later entry of the batch wins
    };
    // The starting texts are an empty file, a \r\n file with a blank separator, a file without a
    // final line end, and one with a byte-order mark where Fresh already exists and its K is
    // replaced.
    const char* const starts[] = {
        "",
        "; shipped\r\n[Settings]\r\nA=1\r\nB=2\r\n\r\n[Window]\r\nLeft=5\r\n",
        "[Settings]\nA=1",
        "\xEF\xBB\xBF[Fresh]\nK=0\n",
    };
    for (const char* start : starts) {
        SCOPED_TRACE(start);
        Write(start);
        for (const platform::IniEntry& e : entries)
            platform::IniWriteString(file, e.section, e.key, e.value);
        // The result of the single writes is the expected text; the start is then restored so that
        // the batch works from the same bytes.
        const std::string one = Read();
        Write(start);
        EXPECT_TRUE(platform::IniWriteStrings(file, entries));
        EXPECT_EQ(Read(), one);
    }
    EXPECT_FALSE(platform::IniWriteStrings(folder + "/missing/x.ini", entries));
}

TEST_F(IniTest, SnapshotReadsTheFileOnce) {
    Write("[S]\nA=1\n");
    const platform::IniSnapshot snapshot(file);
    Write("[S]\nA=2\nB=3\n");
    EXPECT_EQ(snapshot.Find("s", "a"), "1");
    // B was added after the snapshot was taken, so it is not found, and A keeps its earlier value.
    EXPECT_EQ(snapshot.Find("S", "B"), std::nullopt);
    EXPECT_EQ(platform::IniSnapshot(folder + "/none.ini").Find("S", "A"), std::nullopt);
}

TEST_F(IniTest, DeleteKeyAndSection) {
    Write("[S]\nA=1\nB=2\n[T]\nC=3\n[U]\nD=4\n");
    EXPECT_TRUE(platform::IniDeleteKey(file, "s", "a"));
    // The header goes together with its entries, up to the next header.
    EXPECT_TRUE(platform::IniDeleteSection(file, "T"));
    EXPECT_EQ(Read(), "[S]\nB=2\n[U]\nD=4\n");
    // Deleting what is not there counts as success, and a missing file is not created for it.
    EXPECT_TRUE(platform::IniDeleteKey(file, "S", "missing"));
    EXPECT_TRUE(platform::IniDeleteSection(folder + "/none.ini", "S"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/none.ini"));
}

TEST_F(IniTest, WritesFromManyThreadsAreNotLost) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            // The threads write 4 x 25 = 100 different keys, K0_0 to K3_24, into one section. If
            // two writes overlapped, each starting from the same old text, the later one would
            // drop the other's key and the count would fall below 100.
            for (int i = 0; i < 25; ++i)
                platform::IniWriteString(file, "S", "K" + std::to_string(t) + "_" + std::to_string(i), "v");
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(platform::IniGetSectionKeys(file, "S").size(), 100u);
}

} // namespace
