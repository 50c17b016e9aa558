// Import profiles: the file's keys and defaults, the ending rule, the common-prefix rule, and the
// shipped profiles applied to corpus boards against the role table a person wrote.
#include "viewer/ImportProfile.h"
#include "board/ViewState.h"
#include "viewer/FileListing.h"
#include "viewer/GerberRoles.h"
#include "viewer/LayerPreview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Checks how import profiles are read, written and applied. The first tests put small profile
// files into a TempDir, run ReadImportProfile or WriteImportProfile on them and compare the number
// format and pattern slots; the next two work on strings in memory. The last one links a board's
// files into one folder, lets ApplyImportProfile open them as previews through the host's
// callbacks, and compares the role RoleOf names for each file with the table from ReadRoleTable.
// There a file's slot is the index of its preview, so previews and slotOfFile must stay in step.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& tag) {
        // The process id keeps test programs running at the same time out of each other's folders;
        // the tag separates tests inside one program.
        path = fs::temp_directory_path() / ("vk-" + tag + "-" + std::to_string(::getpid()));
        // An earlier process with the same id may have left its folder behind, so the test starts
        // from an empty one.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        // The overload with an error code reports a failed removal without throwing; an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(ImportProfile, MissingKeysReadAsDefaultsAndValuesParseLikeTheirDigits) {
    TempDir dir("profile");
    const std::string path = (dir.path / "P.CGIC").string();
    // In the second body x1 has no leading digit and reads as 0, so inch is false; 4mm stops after
    // the 4, and TRAIL keeps its first letter. In the third, +7 after a space is not zero, so inch
    // is true, while the empty Abs and Int fall back to true and 2 just as the missing Dec falls
    // back to 3.
    struct Case {
        const char* body;
        bool inch, absolute;
        int integer, decimal;
        char zero;
    } cases[] = {
        {"[GerberImport]\nTop=.GTL\n", true, true, 2, 3, 'L'},
        {"[GerberImport]\nInch=x1\nAbs=0\nInt=4mm\nDec=-2\nZero=TRAIL\n", false, false, 4, -2, 'T'},
        {"[GerberImport]\nInch= +7\nAbs=\nInt=\nZero=Q\n", true, true, 2, 3, 'Q'},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the profile is read.
        std::ofstream(path, std::ios::trunc) << c.body;
        ImportProfilePatterns p;
        p.slot[5] = "kept";
        ImportNumberFormat f;
        ReadImportProfile(path, p, f);
        EXPECT_EQ(f.inch, c.inch) << c.body;
        EXPECT_EQ(f.absolute, c.absolute) << c.body;
        EXPECT_EQ(f.integerDigits, c.integer) << c.body;
        EXPECT_EQ(f.decimalDigits, c.decimal) << c.body;
        EXPECT_EQ(f.zero, c.zero) << c.body;
        EXPECT_TRUE(f.loaded);
        EXPECT_EQ(p.slot[5], "kept"); // slots a profile does not store stay as they were
    }
    // A file that does not exist reads as all keys missing.
    ImportProfilePatterns p;
    ImportNumberFormat f;
    // Starts away from the default of 2, which shows that the reader sets the field for a missing
    // file and does not merely leave it alone.
    f.integerDigits = 9;
    ReadImportProfile((dir.path / "absent.CGIC").string(), p, f);
    EXPECT_EQ(f.integerDigits, 2);
}

TEST(ImportProfile, RoundTripKeepsInfoPatternsAndForeignKeys) {
    TempDir dir("profile-rt");
    const std::string path = (dir.path / "R.CGIC").string();
    std::ofstream(path) << "[GerberImport]\nMine=stays\n";
    ImportProfilePatterns p;
    // Slots without a key are not stored. They stay empty here, or the comparison of the whole
    // slot array after reading back would fail.
    for (int s = 0; s < ImportProfilePatterns::kSlots; ++s)
        if (ProfileSlotKey(s) != nullptr)
            p.slot[s] = ".S" + std::to_string(s);
    ImportNumberFormat f;
    // False and X differ from the defaults true and L, so a value lost on the way could not pass.
    f.inch = false;
    f.zero = 'X';
    ASSERT_TRUE(WriteImportProfile(path, p, f));
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("InfoLayer1=.S8"), std::string::npos);
    EXPECT_NE(text.find("Zero=X"), std::string::npos);
    EXPECT_NE(text.find("Mine=stays"), std::string::npos);
    ImportProfilePatterns back;
    ImportNumberFormat g;
    ReadImportProfile(path, back, g);
    EXPECT_EQ(back.slot, p.slot);
    EXPECT_FALSE(g.inch);
    EXPECT_EQ(g.zero, 'X');
    // Info patterns of files written under the old "Info%i" keys still load.
    std::ofstream(path, std::ios::trunc) << "[GerberImport]\nInfo2=.old\n";
    // back still holds .S9 in slot 9 from the read above, so .old must come from the Info2 key:
    // number n belongs to slot n + 7.
    ReadImportProfile(path, back, g);
    EXPECT_EQ(back.slot[9], ".old");
}

TEST(ImportProfile, EndingsMatchWithoutCaseOrWildcards) {
    // The star in *.GTL is compared as a plain character, so it finds no match. An ending longer
    // than the path must be refused, and ;; holds no item at all; taken as an empty ending it
    // would match whatever path is given.
    struct Case {
        const char* list;
        const char* path;
        bool match;
    } cases[] = {
        {" .GBL ;; .gbl ", "/b/board.gbl", true},
        {".gtl", "/b/BOARD.GTL", true},
        {".GTL", "/b/board.GTS", false},
        {"*.GTL", "/b/board.GTL", false},
        {"averyverylongending.gtl", "a.gtl", false},
        {";;", "a.gtl", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PatternListMatches(c.list, c.path), c.match) << c.list << " / " << c.path;
    // pos carries the place in the list from call to call and has to start at 0. Items come out
    // trimmed and without the empty ones, but with their case and repeats kept.
    size_t pos = 0;
    std::string item;
    std::vector<std::string> items;
    while (NextExtensionPattern(" .GBL ;; .gbl ", pos, item))
        items.push_back(item);
    EXPECT_EQ(items, (std::vector<std::string>{".GBL", ".gbl"}));
}

TEST(ImportProfile, CommonPrefixOfAssignedNamesIsRemoved) {
    ImportProfilePatterns p;
    p.slot[0] = "board.GTL";
    p.slot[1] = "board.GBL";
    p.slot[18] = "board.DRL";
    // Without the drill name the shared start is "board.G", which leaves TL and BL; with board.DRL
    // it is "board.", which leaves GTL and DRL. Empty slots take no part, or nothing would be
    // shared.
    ImportProfilePatterns two = p;
    two.slot[18].clear();
    RemoveCommonPrefix(two);
    EXPECT_EQ(two.slot[0], "TL");
    EXPECT_EQ(two.slot[1], "BL");
    RemoveCommonPrefix(p);
    EXPECT_EQ(p.slot[0], "GTL");
    EXPECT_EQ(p.slot[18], "DRL");
    ImportProfilePatterns q;
    q.slot[0] = "a.GTL";
    q.slot[1] = "b.GBL";
    RemoveCommonPrefix(q);
    EXPECT_EQ(q.slot[0], "a.GTL");
}

namespace {

// Puts a slot's role into the words of the role table; the first match wins. A negative slot
// stands for a file that was not opened.
std::string RoleOf(const GerberRoleModel& r, int32_t slot) {
    if (slot < 0)
        return "none";
    if (r.top == slot)
        return "Top";
    if (r.bottom == slot)
        return "Bottom";
    if (r.MechanicalIndex(slot) >= 0)
        return "Mech";
    if (r.stencilTop == slot)
        return "StencilTop";
    if (r.stencilBottom == slot)
        return "StencilBottom";
    if (r.IsDrill(slot))
        return "Drill";
    if (r.placement == slot)
        return "PnP";
    static const std::map<int, std::string> layers = {
        {5, "SilkTop"}, {6, "SilkBottom"}, {7, "MaskTop"}, {8, "MaskBottom"}};
    const auto it = layers.find(r.LayerRoleOf(slot));
    return it == layers.end() ? "none" : it->second;
}

struct Board {
    std::string folder, profile;
    std::map<std::string, std::string> roles;
};

// Each "board" line starts a new entry, and the file lines after it belong to that entry. A table
// that cannot be opened gives an empty list, which the caller refuses.
std::vector<Board> ReadRoleTable() {
    std::vector<Board> boards;
    std::ifstream in(std::string(VK_TEST_DATA_DIR) + "/viewer/corpus-roles.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("board ", 0) == 0) {
            Board b;
            const std::string rest = line.substr(6);
            const size_t space = rest.find(' ');
            // The folder ends at the first space, so a profile name may contain spaces itself.
            b.folder = rest.substr(0, space);
            b.profile = space == std::string::npos ? "Default" : rest.substr(space + 1);
            boards.push_back(b);
        } else if (!boards.empty()) {
            // Splitting at the last space lets file names contain spaces; the role must be one
            // word.
            const size_t space = line.rfind(' ');
            boards.back().roles[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    return boards;
}

} // namespace

TEST(ImportProfile, ShippedProfilesGiveCorpusBoardsTheirRoles) {
    const fs::path corpus(VK_CORPUS_DIR);
    if (!fs::is_directory(corpus / "gerber"))
        GTEST_SKIP() << "no corpus";
    const std::vector<Board> boards = ReadRoleTable();
    ASSERT_FALSE(boards.empty());
    for (const Board& b : boards) {
        SCOPED_TRACE(b.folder);
        TempDir dir("roles");
        for (const char* kind : {"gerber", "drill", "pnp"}) {
            std::error_code ec;
            // A board without a folder of this kind gives an empty loop through the error code.
            // When two kinds hold the same file name, the first one linked stays.
            for (const auto& e : fs::directory_iterator(corpus / kind / b.folder, ec))
                if (e.is_regular_file() && !fs::exists(dir.path / e.path().filename()))
                    fs::create_symlink(e.path(), dir.path / e.path().filename());
        }
        std::vector<DirEntry> entries = ListDirectory(dir.path.string());
        // Directory order is not fixed, so sorting makes the order in which the profile sees the
        // files repeatable.
        SortEntries(entries, kSortName, true);
        std::vector<std::string> files;
        for (const DirEntry& e : entries)
            if (!e.isDir)
                files.push_back((dir.path / e.name).string());
        ImportProfilePatterns patterns;
        ImportNumberFormat format;
        ReadImportProfile(std::string(VK_SOURCE_DIR) + "/data/" + b.profile + ".CGIC", patterns, format);
        std::vector<std::unique_ptr<LayerPreview>> previews;
        std::map<size_t, int32_t> slotOfFile;
        GerberRoleModel roles;
        roles.kindOf = [&](int32_t s) {
            const LayerPreview& p = *previews[s];
            return p.isDrill       ? PreviewKind::Drill
                   : p.isPlacement ? PreviewKind::Placement
                                   : PreviewKind::Gerber;
        };
        ProfileApplyHost host;
        // Tries the file as Gerber, then drill, then placement. A file that loads as none of them
        // returns -1 and gets no entry in slotOfFile.
        host.open = [&](size_t i) -> int32_t {
            auto p = std::make_unique<LayerPreview>();
            if (!p->LoadGerber(files[i], 0) && !p->LoadDrill(files[i], nullptr, 0) &&
                !p->LoadPlacement(files[i], nullptr, 0, 2))
                return -1;
            previews.push_back(std::move(p));
            slotOfFile[i] = static_cast<int32_t>(previews.size() - 1);
            return slotOfFile[i];
        };
        // count comes first because operator[] would add a missing file with slot 0, which belongs
        // to another file.
        host.listed = [&](size_t i) { return slotOfFile.count(i) && roles.HasRole(slotOfFile[i]); };
        ApplyImportProfile(patterns, files, host, roles);
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string name = fs::path(files[i]).filename().string();
            const auto want = b.roles.find(name);
            ASSERT_NE(want, b.roles.end()) << name << " is not in the table";
            EXPECT_EQ(RoleOf(roles, slotOfFile.count(i) ? slotOfFile[i] : -1), want->second) << name;
        }
        // The loop finds files missing from the table; the equal count also finds table rows
        // without a file.
        EXPECT_EQ(files.size(), b.roles.size());
    }
}
