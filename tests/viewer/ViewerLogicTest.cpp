// The viewer's zoom and readout arithmetic, the file list's order and recent folders, the editor
// command, and the mechanical merge of the hand-over.
#include "viewer/FileListing.h"
#include "viewer/GerberHandOver.h"
#include "viewer/GerberRoles.h"
#include "viewer/ViewerMath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(ViewerMath, ZoomTextStepsWheelAndFit) {
    EXPECT_EQ(ZoomFromText("15000 %"), 15000);
    // A zoom beyond the range gives 100, just like a text without a number; it is not cut to the
    // nearest limit.
    EXPECT_EQ(ZoomFromText("30000 %"), 100);
    EXPECT_EQ(ZoomFromText("abc"), 100);
    // The steps stop at 2000 and 10, while the wheel below has limits of its own, 3000 and 25. At
    // a limit the zoom stays as it is.
    EXPECT_EQ(ZoomStep(2000, true), 2000);
    EXPECT_EQ(ZoomStep(10, false), 10);
    EXPECT_EQ(ZoomStep(100, true), 150);
    EXPECT_EQ(WheelZoom(2500, true), 3000);
    EXPECT_EQ(WheelZoom(3000, true), 3000);
    EXPECT_EQ(WheelZoom(30, false), 25);
    EXPECT_EQ(WheelZoom(25, false), 25);
    // A 4 x 3 inch union padded by 5 % in a 400 x 300 pixel box at 96 dpi: 99 %.
    EXPECT_NEAR(FitZoom(420, 315, 400, 300, 96), 99.2, 0.01);
    // 420 hundredths of an inch at 96 dpi are 403.2 pixels, and 400 / 403.2 gives 99.2 %. The
    // height gives the same ratio, 300 / 302.4.
    EXPECT_EQ(std::round(FitZoom(420, 315, 400, 300, 96)), 99);
    // The number is padded to five places before the percent sign.
    EXPECT_EQ(ZoomText(99), "   99%");
}

TEST(ViewerMath, ReadoutsInBothUnits) {
    // The positions go in as inches. The last argument picks the unit of the first two lines, and
    // the third repeats the differences in the other unit: 1 inch on both axes is a distance of
    // 35.921 mm or 1.4142 inch.
    const auto mm = CursorReadouts(1, 1, 0, 0, true);
    EXPECT_EQ(mm[0], " X25.400, Y25.400 mm");
    EXPECT_EQ(mm[1], " dX25.400, dY25.400, d35.921 mm");
    EXPECT_EQ(mm[2], " dX1.0000, dY1.0000, d1.4142\"");
    const auto in = CursorReadouts(1, 1, 0, 0, false);
    EXPECT_EQ(in[0], " X1.0000, Y1.0000\"");
}

TEST(FileListing, FoldersFirstAndDescendingIsTheReverse) {
    std::vector<DirEntry> e = {{"b.GTL", false, 10, 5},
                               {"sub", true, 0, 1},
                               {"A.gbl", false, 20, 5},
                               {"..", true, 0, 0},
                               {"c-d.drl", false, 5, 9}};
    SortEntries(e, kSortName, true);
    EXPECT_EQ(e[0].name, "..");
    EXPECT_EQ(e[1].name, "sub");
    EXPECT_EQ(e[2].name, "A.gbl");
    std::vector<DirEntry> d = e;
    SortEntries(d, kSortName, false);
    // Descending is the exact mirror image, so here the folders come last and ".." is the very
    // last entry.
    EXPECT_TRUE(std::equal(d.begin(), d.end(), e.rbegin()));
    // Equal times: by name, in the direction of the time.
    SortEntries(e, kSortDate, true);
    EXPECT_EQ(e[2].name, "A.gbl");
    EXPECT_EQ(e[3].name, "b.GTL");
    SortEntries(e, kSortDate, false);
    // c-d.drl has the latest time, 9. A.gbl and b.GTL share time 5, and their order by name turns
    // round with the direction.
    EXPECT_EQ(e[0].name, "c-d.drl");
    EXPECT_EQ(e[1].name, "b.GTL");
    EXPECT_EQ(ParentFolder("/a/b"), "/a");
    EXPECT_EQ(ParentFolder("/a"), "/");
    // The root has no parent; the empty string says so.
    EXPECT_EQ(ParentFolder("/"), "");
}

TEST(FileListing, UnreadableFoldersAndRecentFolders) {
    const fs::path dir = fs::temp_directory_path() / ("vk-list-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A folder that cannot be read still lists "..", so there is a way out of it.
    const auto missing = ListDirectory((dir / "nothing").string());
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].name, "..");
    // The missing folder is replaced by its parent, which exists.
    EXPECT_EQ(EnterableFolder((dir / "nothing").string()), dir.string());
    const std::string file = (dir / "VkPNP.GP").string();
    {
        std::ofstream f(file, std::ios::binary);
        // Thirty lines are written, more than the 22 that loading returns.
        for (int i = 0; i < 30; ++i)
            f << "/f" << i << "\r\n";
    }
    std::vector<std::string> list = LoadRecentFolders(file);
    EXPECT_EQ(list.size(), 22u);
    // "/F0" matches the "/f0" at the front although the case differs. The next call is refused
    // because its path lies below "/data", the last argument.
    EXPECT_FALSE(AddRecentFolder(file, list, "/F0", "/data")); // already first
    EXPECT_FALSE(AddRecentFolder(file, list, "/data/x", "/data"));
    EXPECT_TRUE(AddRecentFolder(file, list, "/f5", "/data"));
    // Loading again shows that the move to the front was written to the file, and that the old
    // place of "/f5" was given up.
    list = LoadRecentFolders(file);
    EXPECT_EQ(list.front(), "/f5");
    EXPECT_EQ(std::count(list.begin(), list.end(), "/f5"), 1);
    fs::remove_all(dir);
}

TEST(FileListing, EditorGetsThePathAsOneArgument) {
    // Spaces, quotes, a semicolon and $(x) must stay inside one element of the command, where no
    // shell would split or run them. A null or empty editor name falls back to xdg-open.
    const std::string hostile = "/tmp/a \"b\"; rm -rf ~ $(x).gbr";
    EXPECT_EQ(TextEditorCommand(hostile, nullptr), (std::vector<std::string>{"xdg-open", hostile}));
    EXPECT_EQ(TextEditorCommand(hostile, "gedit"), (std::vector<std::string>{"gedit", hostile}));
    EXPECT_EQ(TextEditorCommand(hostile, ""), (std::vector<std::string>{"xdg-open", hostile}));
}

// A small file is listed as 1 KB, not as an empty one.
TEST(FileListing, SizesRoundUpToWholeKilobytes) {
    // One byte past a full kilobyte starts the next, so 1025 gives 2 KB. Larger sizes stay in KB:
    // 10 MB are 10240.
    const std::pair<uint64_t, const char*> cases[] = {{0, "0 KB"},    {1, "1 KB"},
                                                      {1023, "1 KB"}, {1024, "1 KB"},
                                                      {1025, "2 KB"}, {10 * 1024 * 1024, "10240 KB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FileSizeKbText(bytes), text) << bytes;
}

TEST(FileListing, TypeAheadSearchesAfterTheSelectionThenFromTheTop) {
    const std::vector<DirEntry> entries = {
        {"..", true}, {"gerber", true}, {"board.GBL"}, {"Board.GTL"}, {"drill.txt"}};
    struct Case {
        int selected;
        const char* typed;
        int found;
    };
    // The search ignores case and starts behind the selection: from 3, "bo" runs past the end and
    // finds 2. The selected entry itself is no match, so "g" on 1 gives -1, as does an empty text.
    const Case cases[] = {{-1, "bo", 2}, {2, "BO", 3}, {3, "bo", 2}, {4, "g", 1},
                          {1, "g", -1},  {0, "", -1},  {0, "x", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(TypeAheadMatch(entries, c.selected, c.typed), c.found) << c.selected << " " << c.typed;
}

TEST(HandOver, TwoMechanicalFilesKeepOneEnd) {
    const std::string a = "G04 one*\r\nX0Y0D02*\r\nX100Y0D01*\r\nM02*\r\n";
    // This text has line feeds only and two ends, one of them the short lower-case m2*, so the
    // merge has to recognise both spellings.
    const std::string b = "G04 two*\nX0Y0D02*\nX0Y100D01*\nm2*\nM02*\n";
    const std::string merged = MergeMechanicalTexts({a, b, "short"});
    EXPECT_EQ(merged.find("M02*\r\n"), std::string::npos);
    EXPECT_EQ(merged.find("m2*"), std::string::npos);
    EXPECT_NE(merged.find("G04 one"), std::string::npos);
    // The last file keeps its end; a text of 10 characters or less is left out.
    const std::string two = MergeMechanicalTexts({a, b});
    EXPECT_EQ(two.substr(two.size() - 5), "M02*\n");
}

TEST(Roles, ToggleRules) {
    GerberRoleModel r;
    // Slot 9 is the only drill file; the other slots act as Gerber files.
    r.kindOf = [](int32_t s) { return s == 9 ? PreviewKind::Drill : PreviewKind::Gerber; };
    r.Toggle(1, kRoleBottom);
    // A slot holds one of the two sides at a time, so taking Top gives up Bottom.
    r.Toggle(1, kRoleTop); // Bottom to Top
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.bottom, -1);
    r.Toggle(1, kRoleTop); // again: all roles go
    EXPECT_FALSE(r.HasRole(1));
    r.Toggle(2, kRoleTop);
    r.Toggle(2, kRoleLayer + 5); // Top Overlay takes over
    EXPECT_EQ(r.top, -1);
    EXPECT_EQ(r.LayerRoleOf(2), 5);
    for (int s = 10; s < 20; ++s)
        r.Toggle(s, kRoleMechanical);
    EXPECT_EQ(r.mechanical.size(), 8u); // a ninth is not added
    r.drillSide = 1;
    // For a drill file, Top and Bottom choose the drill side: from side 1 it moves to 0 and the
    // file is taken in.
    r.Toggle(9, kRoleTop);
    EXPECT_TRUE(r.IsDrill(9));
    EXPECT_EQ(r.drillSide, 0);
    r.Toggle(9, kRoleTop); // same side again: off
    EXPECT_FALSE(r.IsDrill(9));
    // Deleting a slot moves the later ones down by one, so the overlay role of slot 2 is now found
    // at slot 1.
    r.DeleteSlot(0);
    EXPECT_EQ(r.LayerRoleOf(1), 5);
}
