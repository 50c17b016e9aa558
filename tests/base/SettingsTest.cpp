/*
 * Checks where settings live and how they are read and written: the per-user data folder, the
 * first-start copy of shipped files, the main INI file and the probes for writable folders. Each
 * test runs against a temporary home and a shipped folder of its own, so the user's real settings
 * stay untouched. The tests go through the public calls and then look at the files on disk.
 * Several depend on order, because files must be in place before the call that looks for them.
 */
#include "base/Settings.h"

#include "base/Memory.h"
#include "base/Startup.h"
#include "platform/Folders.h"
#include "platform/Ini.h"
#include "tests/base/TempHome.h"

#include <algorithm>
#include <clocale>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A temporary home and a shipped data folder of the test's own.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(home.Path().empty());
        platform::SetShippedDataFolderForTest(shipped.Path());
    }
    // The override is global, so it is dropped here before the temporary folder it names goes
    // away.
    void TearDown() override { platform::SetShippedDataFolderForTest({}); }

    std::string DataFolder() const { return home.DataFolder(); }

    TempHome home;
    TempFolder shipped;
};

TEST_F(SettingsTest, DataFolderIsPerUserUnderXdgDataHome) {
    EXPECT_EQ(GetDataPath(), DataFolder());
    EXPECT_EQ(GetDataPath("x.tbl"), DataFolder() + "/x.tbl");
    EXPECT_EQ(GetMainIniPath(), DataFolder() + "/VkPNP.INI");
    std::string work;
    ASSERT_TRUE(GetWorkFolderPath(work));
    EXPECT_EQ(work, DataFolder());
    // The folder exists although the test did not create it, and its mode 0700 keeps other users
    // out.
    struct stat st {};
    ASSERT_EQ(stat(DataFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsTest, DataFolderFallsBackToHomeWhenXdgIsUnsetOrRelative) {
    // The XDG rules allow absolute paths only, so a relative value is treated like an unset one.
    // The reset comes after each change of the variable and before the path is asked for again.
    for (const char* xdg : {static_cast<const char*>(nullptr), "relative/share"}) {
        if (xdg)
            setenv("XDG_DATA_HOME", xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        ResetSettingsPathsForTest();
        EXPECT_EQ(GetDataPath(), home / ".local/share/VkPNP");
    }
}

TEST_F(SettingsTest, FirstStartCopiesShippedFilesOnceWithoutOverwriting) {
    for (const char* name : {"Reels.INI", "a.tbl", "b.mpf", "c.cpf", "d.gmc", "lower.ini", "skip.txt"})
        WriteText(shipped / name, std::string("shipped ") + name);
    std::filesystem::create_directories(DataFolder());
    // Placed before the migration, so the shipped file of the same name meets one that already
    // exists and must leave it as it is.
    WriteText(DataFolder() + "/a.tbl", "user's own");

    EXPECT_TRUE(MigrateSettingsForUac());
    EXPECT_EQ(ReadText(DataFolder() + "/Reels.INI"), "shipped Reels.INI");
    EXPECT_EQ(ReadText(DataFolder() + "/lower.ini"), "shipped lower.ini");
    EXPECT_EQ(ReadText(DataFolder() + "/d.gmc"), "shipped d.gmc");
    EXPECT_EQ(ReadText(DataFolder() + "/a.tbl"), "user's own");
    EXPECT_FALSE(std::filesystem::exists(DataFolder() + "/skip.txt"));
    EXPECT_EQ(ReadIniInt(DataFolder() + "/VkPNP.INI", "UAC", "UAC", 0), 1);

    // Second start: nothing copied, the mode is written back.
    WriteText(shipped / "late.tbl", "late");
    // The stored 0 still counts as a start that has happened: late.tbl is not copied, the answer
    // is false, and the value goes back to 1.
    WriteIniInt(DataFolder() + "/VkPNP.INI", "UAC", "UAC", 0);
    EXPECT_FALSE(MigrateSettingsForUac());
    EXPECT_FALSE(std::filesystem::exists(DataFolder() + "/late.tbl"));
    EXPECT_EQ(ReadIniInt(DataFolder() + "/VkPNP.INI", "UAC", "UAC", 0), 1);
}

TEST_F(SettingsTest, ShippedVkpnpIniBecomesTheMainSettingsFile) {
    WriteText(shipped / "VkPNP.INI", "[Settings]\r\nMutex=NULL\r\n");
    EXPECT_TRUE(MigrateSettingsForUac());
    std::string mutex;
    EXPECT_TRUE(ReadSettingsString("Mutex", mutex));
    EXPECT_EQ(mutex, "NULL");
}

TEST_F(SettingsTest, MainIniReadsAndWritesEveryForm) {
    EXPECT_EQ(ReadMainIniInt("Window", "Left", 17), 17);
    EXPECT_TRUE(WriteMainIniInt("Window", "Left", -40));
    // Section and key names match in any letter case.
    EXPECT_EQ(ReadMainIniInt("window", "LEFT", 17), -40);

    EXPECT_DOUBLE_EQ(ReadMainIniDouble("LastPos", "X", 0.1), 0.1);
    // A default passes through the same six-decimal form as a stored value, so 1.23456789 comes
    // back as 1.234568.
    EXPECT_DOUBLE_EQ(ReadMainIniDouble("LastPos", "X", 1.23456789), 1.234568);
    EXPECT_TRUE(WriteMainIniDouble("LastPos", "X", 2.5));
    EXPECT_EQ(platform::IniGetString(GetMainIniPath(), "LastPos", "X", ""), "2.500000");

    std::string text;
    // With neither a stored value nor a default the answer is false and the text is emptied; a
    // default is enough to make it true.
    EXPECT_FALSE(ReadSettingsString("Name", text));
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(ReadSettingsString("Name", text, "def"));
    EXPECT_EQ(text, "def");
    EXPECT_TRUE(WriteSettingsString("Name", "board one"));
    EXPECT_TRUE(ReadSettingsString("Name", text, "def"));
    EXPECT_EQ(text, "board one");

    EXPECT_TRUE(WriteSettingsInt("DumpTTY", 1));
    EXPECT_EQ(ReadSettingsInt("DumpTTY", 0), 1);
    // The brackets in the key must not be taken for a section heading.
    EXPECT_TRUE(WriteSettingsDouble("angle[deg]", -0.25));
    EXPECT_DOUBLE_EQ(ReadSettingsDouble("angle[deg]", 0), -0.25);
}

TEST_F(SettingsTest, IntegersStopAtTheFirstOtherCharacter) {
    WriteSettingsString("a", "12abc");
    WriteSettingsString("b", " -7");
    WriteSettingsString("c", "abc");
    EXPECT_EQ(ReadSettingsInt("a", 99), 12);
    EXPECT_EQ(ReadSettingsInt("b", 99), -7);
    // A value that is present but has no digits gives 0, not the default of 99, which is meant for
    // a missing key.
    EXPECT_EQ(ReadSettingsInt("c", 99), 0);
}

TEST_F(SettingsTest, DoublesIgnoreTheLocale) {
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the text behind the returned pointer,
    // and the old locale is needed again at the end.
    const std::string saved = before ? before : "C";
    // A locale with a decimal comma, when the system has one.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        std::setlocale(LC_NUMERIC, "C");
    // With a decimal comma, printf would write 1,500000 and reading could stop at the comma. The
    // file has to use a point so that it reads the same under another locale.
    WriteSettingsDouble("d", 1.5);
    EXPECT_DOUBLE_EQ(ReadSettingsDouble("d", 0), 1.5);
    EXPECT_EQ(FormatIniDouble(0.1), "0.100000");
    EXPECT_DOUBLE_EQ(ParseIniDouble(" 3.25xyz"), 3.25);
    EXPECT_DOUBLE_EQ(ParseIniDouble("junk"), 0.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(SettingsTest, TextValuesKeepLineBreaksAsCodes) {
    EXPECT_EQ(WriteMainIniText("Notes", "Text", "one\r\ntwo\nthree"), 1);
    // An INI value ends at the line break, so a carriage return is stored as 0x1f and a line feed
    // as 0x1e, and reading turns them back.
    EXPECT_EQ(platform::IniGetString(GetMainIniPath(), "Notes", "Text", ""), "one\x1f\x1etwo\x1ethree");
    std::string text;
    EXPECT_TRUE(ReadMainIniText("Notes", "Text", text));
    EXPECT_EQ(text, "one\r\ntwo\nthree");
    WriteMainIniText("Notes", "Long", std::string(3000, 'x'));
    ReadMainIniText("Notes", "Long", text);
    // Reading back is capped: of 3000 characters 2046 arrive.
    EXPECT_EQ(text.size(), 2046u);
}

TEST_F(SettingsTest, ReadOnlyMainIniIsMadeWritable) {
    std::filesystem::create_directories(DataFolder());
    const std::string ini = DataFolder() + "/VkPNP.INI";
    WriteText(ini, "[Settings]\r\nA=1\r\n");
    chmod(ini.c_str(), 0444);
    // Asking for the path is what restores the write permission, so this call has to come before
    // the mode is checked. The mode is tested directly because root could write to the file
    // anyway.
    EXPECT_EQ(GetMainIniPath(), ini);
    struct stat st {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    EXPECT_TRUE(WriteSettingsInt("A", 2));
    EXPECT_EQ(ReadSettingsInt("A", 0), 2);
}

TEST_F(SettingsTest, UserSuppliedFilesAreFoundInAnyLetterCase) {
    std::filesystem::create_directories(DataFolder());
    WriteText(DataFolder() + "/lang_en.txt", "x");
    EXPECT_EQ(GetSettingsFilePath("LANG_EN.TXT"), DataFolder() + "/lang_en.txt");
    // With no file matching in any letter case, the name comes back as it was given.
    EXPECT_EQ(GetSettingsFilePath("COMPId.LANG"), DataFolder() + "/COMPId.LANG");
}

TEST_F(SettingsTest, WorkSubfoldersAreCreated) {
    std::string folder;
    ASSERT_TRUE(MakeWorkSubfolder(folder, "history"));
    EXPECT_EQ(folder, DataFolder() + "/history");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(SettingsTest, NoDataFolderGivesDefaultsAndFailures) {
    // A file where the data folder should be.
    WriteText(home / "share", "not a folder");
    EXPECT_EQ(GetDataPath(), "");
    std::string work = "unchanged";
    EXPECT_FALSE(GetWorkFolderPath(work));
    EXPECT_EQ(work, "unchanged");
    EXPECT_EQ(ReadMainIniInt("Settings", "X", 5), 5);
    // The answer is true although nothing can be stored, so the next read still gives the default
    // of 5 and not 6.
    EXPECT_TRUE(WriteMainIniInt("Settings", "X", 6));
    EXPECT_EQ(ReadMainIniInt("Settings", "X", 5), 5);
}

TEST_F(SettingsTest, WriteProbe) {
    EXPECT_FALSE(IsFolderNotWritable(home.Path()));
    EXPECT_TRUE(IsFolderNotWritable(""));
    EXPECT_FALSE(std::filesystem::exists(home / "testtest.WRTST"));
    // A leftover probe is replaced.
    WriteText(home / "x.WRTST", "old");
    // The probe file is the given path with .WRTST added, and it is gone again afterwards, even
    // when one was there before.
    EXPECT_FALSE(IsPathNotWritable(home / "x"));
    EXPECT_FALSE(std::filesystem::exists(home / "x.WRTST"));
    // Root ignores permission bits, so a folder with mode 0500 would still be writable for it and
    // the check would fail.
    if (!platform::IsAdministrator()) {
        std::filesystem::create_directories(home / "ro");
        chmod((home / "ro").c_str(), 0500);
        EXPECT_TRUE(IsFolderNotWritable(home / "ro"));
        chmod((home / "ro").c_str(), 0700);
    }
}

// Two instances started together probe their shared data folder at the same moment: neither may
// take the other's probe file for a sign that the folder cannot be written.
TEST_F(SettingsTest, WriteProbesOfProcessesAtOnceAllFindTheFolderWritable) {
    constexpr int kProcesses = 4;
    constexpr int kProbes = 3000;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int n = 0; n < kProbes; ++n)
                failed += IsFolderNotWritable(home.Path()) ? 1 : 0;
            // _exit leaves without running destructors or the rest of the test in the child, which
            // still shares the temporary home with the parent. The count is capped because an exit
            // status keeps 8 bits: 256 failures would otherwise look like 0.
            _exit(std::min(failed, 100));
        }
        children.push_back(pid);
    }
    // The folder is searched for leftovers once the children have ended; before that, a probe file
    // could belong to a probe still running.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "probes that found the folder not writable";
    }
    for (const auto& entry : std::filesystem::directory_iterator(home.Path()))
        EXPECT_NE(entry.path().extension(), ".WRTST") << entry.path();
}

TEST_F(SettingsTest, ProgramPathAndSystemLocations) {
    EXPECT_EQ(GetProgramPath(), platform::ProgramFolder());
    EXPECT_EQ(GetProgramPath("VkCNCTTY.FON"), platform::ProgramFolder() + "/VkCNCTTY.FON");
    EXPECT_TRUE(IsPathUnderProgramFiles("/usr/share/VkPNP/data"));
    EXPECT_TRUE(IsPathUnderProgramFiles("/OPT/x"));
    // The system folder has to stand at the start of the path; further along it does not count.
    EXPECT_FALSE(IsPathUnderProgramFiles("/home/u/usr/x"));
    // Starts as true so that, for an ordinary user, a value the call failed to set would be
    // noticed.
    bool elevated = true;
    EXPECT_TRUE(IsElevated(&elevated));
    EXPECT_EQ(elevated, platform::IsAdministrator());
    EXPECT_EQ(IsRunningUnelevated(), !elevated);
}

TEST_F(SettingsTest, MapToFileNameCharsKeepsLength) {
    std::string name = " a/b\\c?d ";
    MapToFileNameChars(name);
    // Slash and backslash become a hyphen, the question mark and the outer spaces an underscore.
    // One character replaces one, so the nine stay nine.
    EXPECT_EQ(name, "_a-b-c_d_");
}

} // namespace

TEST_F(SettingsTest, MemoryBudgetComesFromTheMainSettings) {
    struct Case {
        const char* stored; // nullptr: the key is missing
        int64_t megabytes;
    };
    // The missing key has to come first, because later cases store a value that stays. Zero,
    // negative and unreadable values fall back to 512.
    for (const Case& c : {Case{nullptr, 512}, Case{"64", 64}, Case{"4096", 4096}, Case{"0", 512},
                          Case{"-5", 512}, Case{"lots", 512}}) {
        SCOPED_TRACE(c.stored ? c.stored : "missing");
        if (c.stored)
            WriteSettingsString("MemoryBudgetMB", c.stored);
        LoadMemoryBudget();
        // Megabytes become bytes by a shift of 20. 4096 gives 4294967296, which no longer fits 32
        // bits, hence the 64-bit field.
        EXPECT_EQ(MemoryBudgetBytes(), c.megabytes << 20);
    }
    // The budget is global to the process, so the default is put back for tests that follow.
    SetMemoryBudgetMB(MemoryBudgetDefaultMB);
}
