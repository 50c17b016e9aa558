// Reel-type files: what a save writes and a load gives back, the keys a file may lack, pocket
// counts a file may exaggerate, names that are not plain file names, and the listing of a folder.
#include "pnp/ReelType.h"
#include "tests/base/TempFolder.h"
#include "tests/base/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The default type's dimensions under another name, so a refusal in the name test comes from the
// name and not from a missing dimension.
ReelType Typed(const char* name) {
    ReelType t = DefaultReelType();
    t.Name = name;
    return t;
}

} // namespace

TEST(ReelTypeFile, SaveWritesEveryKeyButTheCountAndLoadGivesThemBack) {
    TempFolder folder;
    ReelType t = Typed("0805  ");
    t.x1 = 1.25;
    t.y1 = -2.5;
    t.n1 = 3;
    // Saving writes six decimals, so 1.4074803 goes to the file as 1.407480 and comes back 3e-7
    // smaller. That is why x2 is compared with 1.40748 below and not with t.x2.
    t.x2 = 1.4074803;
    t.y2 = -2.5;
    t.n2 = 4;
    t.n = 250; // never written
    ASSERT_TRUE(SaveReelType(t, folder.Path()));
    EXPECT_EQ(t.Name, "0805"); // trailing blanks go before the name becomes a file name

    const std::string text = ReadText(folder / "0805.RT");
    const char* const order[] = {"Name=0805",    "P0=4.000000", "P1=4.000000", "P2=2.000000",  "E=1.750000",
                                 "F=5.250000",   "W=8.000000",  "A=1.650000",  "B=3.300000",   "x1=1.250000",
                                 "y1=-2.500000", "n1=3",        "x2=1.407480", "y2=-2.500000", "n2=4"};
    std::size_t at = text.find("[Params]");
    ASSERT_NE(at, std::string::npos) << text;
    // Each search starts where the previous key was found, so a key that is present but written
    // too early fails just like a missing one.
    for (const char* line : order) {
        const std::size_t next = text.find(line, at);
        ASSERT_NE(next, std::string::npos) << line << " missing or out of order in\n" << text;
        at = next;
    }
    // The leading newline ties the match to a key at the start of a line.
    EXPECT_EQ(text.find("\nn="), std::string::npos) << text;

    ReelType back;
    // The name is all a load needs beforehand: it picks the file, and the rest is filled from
    // there.
    back.Name = "0805";
    ASSERT_TRUE(LoadReelType(back, folder.Path()));
    EXPECT_EQ(back.P1, 4);
    EXPECT_EQ(back.F, 5.25);
    EXPECT_EQ(back.n1, 3);
    EXPECT_NEAR(back.x2, 1.40748, 1e-9);
    EXPECT_EQ(back.y2, -2.5);
    EXPECT_EQ(back.n2, 4);
    EXPECT_EQ(back.n, 100); // the file has no count

    // A count the file holds survives a save, which leaves it alone.
    WriteText(folder / "0805.RT", ReadText(folder / "0805.RT") + "n=40\r\n");
    // In memory back.n is 100 while the file says 40. Getting 40 back shows that a save updates
    // its own keys inside the existing file and neither drops n nor overwrites it with the 100.
    ASSERT_TRUE(SaveReelType(back, folder.Path()));
    ASSERT_TRUE(LoadReelType(back, folder.Path()));
    EXPECT_EQ(back.n, 40);
}

TEST(ReelTypeFile, LoadTakesTheNameKeyAndNeedsEveryDimension) {
    TempFolder folder;
    // The name and the eight dimensions are the least a file can hold. The taught pockets (x1 to
    // n2) and the count are left out and the load still succeeds.
    const std::string full = "[Params]\nName=SOT23\nP0=4\nP1=4\nP2=2\nE=1.75\nF=5.25\nW=8\nA=3.15\nB=2.77\n";
    WriteText(folder / "alias.RT", full);
    ReelType t;
    t.Name = "alias";
    ASSERT_TRUE(LoadReelType(t, folder.Path()));
    // The name key wins over the name used to find the file, so saving this type now would go to
    // SOT23.RT and not to alias.RT.
    EXPECT_EQ(t.Name, "SOT23");
    EXPECT_EQ(t.A, 3.15);

    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"no name", "[Params]\nP0=4\nP1=4\nP2=2\nE=1.75\nF=5.25\nW=8\nA=3.15\nB=2.77\n"},
        {"no B", "[Params]\nName=x\nP0=4\nP1=4\nP2=2\nE=1.75\nF=5.25\nW=8\nA=3.15\n"},
        {"no P2", "[Params]\nName=x\nP0=4\nP1=4\nE=1.75\nF=5.25\nW=8\nA=3.15\nB=2.77\n"},
        {"other section", "[Other]\nName=x\nP0=4\nP1=4\nP2=2\nE=1.75\nF=5.25\nW=8\nA=3.15\nB=2.77\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(folder / "bad.RT", c.text);
        // A new object for each case, so nothing read in an earlier round can stand in for the
        // missing key.
        ReelType bad;
        bad.Name = "bad";
        EXPECT_FALSE(LoadReelType(bad, folder.Path()));
    }
    ReelType missing;
    missing.Name = "missing";
    EXPECT_FALSE(LoadReelType(missing, folder.Path()));
}

// The strip holds 1000 pockets: a file cannot ask for more, nor for none.
TEST(ReelTypeFile, PocketCountsAreLimitedOnLoad) {
    TempFolder folder;
    const std::string base = "[Params]\nName=big\nP0=4\nP1=4\nP2=2\nE=1.75\nF=5.25\nW=8\nA=1\nB=1\n";
    // A negative count gives the same 100 as an absent one, while 0 is raised to 1. Larger counts
    // stop at 1000, even 99999999999, which does not fit an int32_t.
    const struct {
        const char* line;
        int32_t n;
    } cases[] = {{"", 100},          {"n=-3\n", 100},          {"n=0\n", 1}, {"n=1\n", 1}, {"n=1000\n", 1000},
                 {"n=1001\n", 1000}, {"n=99999999999\n", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteText(folder / "big.RT", base + c.line);
        ReelType t;
        t.Name = "big";
        ASSERT_TRUE(LoadReelType(t, folder.Path()));
        EXPECT_EQ(t.n, c.n);
    }
}

TEST(ReelTypeFile, NamesThatAreNoPlainFileNameAreRefused) {
    TempFolder folder;
    fs::create_directories(folder / "inner");
    WriteText(folder / "inner/x.RT", "[Params]\nName=x\nP0=4\nP1=4\nP2=2\nE=1.75\nF=5.25\nW=8\nA=1\nB=1\n");
    // Blanks inside a name are refused, unlike trailing ones, which a save trims. Two dots are
    // refused anywhere, even in "a..b".
    for (const char* name : {"", "   ", "../escape", "..", "inner/x", "a\\b", "with blank", "x*", "a..b"}) {
        SCOPED_TRACE(name);
        ReelType t = Typed(name);
        std::string refusal;
        // Saving into "inner" gives "../escape" a real place to land, the outer folder, where the
        // entry count after the loop would show it.
        EXPECT_FALSE(SaveReelType(t, folder / "inner", &refusal));
        EXPECT_FALSE(refusal.empty());
        refusal.clear();
        // Saving may have trimmed the name in place, so it is set again to give the load the
        // original text.
        t.Name = name;
        // From the outer folder "inner/x" leads to an existing, complete file, so only the check
        // of the name can make this load fail.
        EXPECT_FALSE(LoadReelType(t, folder.Path(), &refusal));
        EXPECT_FALSE(refusal.empty());
        EXPECT_FALSE(DeleteReelTypeFile(name, folder.Path()));
    }
    EXPECT_TRUE(fs::exists(folder / "inner/x.RT"));
    // The iterator does not descend into subfolders, so x.RT is not counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()),
              1); // only "inner"

    // Without a settings folder nothing lands in the working folder.
    ReelType t = DefaultReelType();
    EXPECT_FALSE(SaveReelType(t, ""));
    EXPECT_FALSE(fs::exists("1206.RT"));

    // A file whose name key would lead elsewhere does not load.
    WriteText(folder / "trap.RT",
              "[Params]\nName=../trap\nP0=4\nP1=4\nP2=2\nE=1.75\nF=5.25\nW=8\nA=1\nB=1\n");
    t.Name = "trap";
    // "trap" itself is a plain name. The name read from the file must pass the same check, because
    // it replaces the type's name and a later save would build a path from it.
    EXPECT_FALSE(LoadReelType(t, folder.Path()));
}

TEST(ReelTypeFile, ListingNamesTheTypeFilesOfTheFolder) {
    TempFolder folder;
    for (const char* file : {"0603.RT", "0201.rt", "1206.RT", "notes.txt", ".RT", "RT"})
        WriteText(folder / file, "");
    fs::create_directories(folder / "folder.RT");
    // The extension matches in either case, a file needs a name before it, and a folder does not
    // count. The files are empty, so listing does not depend on their contents. The result is
    // sorted, although 0603 was written first.
    EXPECT_EQ(ListReelTypeFiles(folder.Path()), (std::vector<std::string>{"0201", "0603", "1206"}));
    EXPECT_TRUE(ListReelTypeFiles(folder / "absent").empty());

    // A type listed from a lower-case file loads.
    WriteText(folder / "0201.rt",
              "[Params]\nName=0201\nP0=4\nP1=2\nP2=2\nE=1.75\nF=5.25\nW=8\nA=0.38\nB=0.68\n");
    ReelType t;
    t.Name = "0201";
    EXPECT_TRUE(LoadReelType(t, folder.Path()));

    // 0201 exists only as 0201.rt, so deleting has to find the lower-case extension as well.
    for (const char* name : {"1206", "0201"})
        EXPECT_TRUE(DeleteReelTypeFile(name, folder.Path())) << name;
    EXPECT_EQ(ListReelTypeFiles(folder.Path()), std::vector<std::string>{"0603"});
}

// Without a folder the files live beside the main settings file.
TEST(ReelTypeFile, TheDefaultFolderIsTheMainSettingsFolder) {
    TempHome home;
    fs::create_directories(home.DataFolder());
    ReelType t = DefaultReelType();
    // With the folder argument left out, saving, listing and loading must all settle on
    // home.DataFolder().
    ASSERT_TRUE(SaveReelType(t));
    EXPECT_TRUE(fs::exists(home.DataFolder() + "/1206.RT"));
    EXPECT_EQ(ListReelTypeFiles(), std::vector<std::string>{"1206"});
    ReelType back;
    back.Name = "1206";
    EXPECT_TRUE(LoadReelType(back));
}

TEST(ReelTypeDialogLogic, DimensionBoxesGiveTheirLeadingNumber) {
    // A unit after the number and blanks before it are ignored. Text without a number gives 0, so
    // the result alone cannot tell "mm" from a typed 0.
    const struct {
        const char* text;
        double value;
    } cases[] = {{"4mm", 4}, {"1.75mm", 1.75}, {" 2mm", 2}, {"0.825", 0.825}, {"mm", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(LeadingNumber(c.text), c.value) << c.text;
}

TEST(ReelTypeDialogLogic, PreviewGeometryPutsTheFirstPocketInsideTheBox) {
    ReelType t = DefaultReelType();
    SetPreviewGeometry(t);
    // Half the pocket's length A plus a margin of 0.01 inch: 0.03248 + 0.01 = 0.04248 inch, which
    // leaves the pocket's left edge 0.01 inch inside the box.
    EXPECT_NEAR(t.x1, 1.65 / 25.4 / 2 + 0.01, 1e-12);
    // W - F + 2 mm = 4.75 mm, or 0.18701 inch, measured upwards. In a box of W + 4 = 12 mm that is
    // 7.25 mm below the top.
    EXPECT_NEAR(t.y1, (8 - 5.25) / 25.4 + 2 / 25.4, 1e-6);
    // Pockets 0 and 1 are one P1 apart, so the strip's pitch comes out as 4 mm, or 0.15748 inch.
    EXPECT_NEAR(t.x2 - t.x1, 4 / 25.4, 1e-12);
    EXPECT_EQ(t.y2, t.y1);
    EXPECT_EQ(t.n1, 0);
    EXPECT_EQ(t.n2, 1);
    EXPECT_EQ(t.n, 100);
}
