/*
 * Turns the choices made for a DXF import into Gerber, drill and mill files. Layers picked by name
 * become hole trees, the nodes marked in them are collected into drill and countersink sets, and
 * after a toggle the sets are written back to the trees so that both agree. Mill programs sit in a
 * map under a key built from depth and side. RunDxfImport comes last: it takes the finished sets,
 * plans the whole list of files, then writes them in order with one progress scale and one cancel
 * state. Lengths are held in inches and converted only when text is read or shown.
 */
#include "import/dxf/DxfImportModel.h"

#include "base/Files.h"
#include "base/Settings.h"
#include "base/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

// The codes are the DXF $INSUNITS values. Rows follow the list order, not the code order, so
// moving an entry changes the row that DxfUnitRow gives for its unit.
const std::array<DxfUnitName, 12> DxfUnitNames = {{{"Inches", 1},
                                                   {"Millimeters", 4},
                                                   {"Centimeters", 5},
                                                   {"Meters", 6},
                                                   {"Mils", 9},
                                                   {"Microns", 13},
                                                   {"Nanometers", 12},
                                                   {"Microinches", 8},
                                                   {"Decimeters", 14},
                                                   {"Kilometers", 7},
                                                   {"Yards", 10},
                                                   {"Feet", 2}}};

// Gives a position in DxfUnitNames, not a code: code 4 gives row 1 and code 2 gives row 11. A code
// the table lacks, such as 3, gives -1, so test the result before indexing with it.
int DxfUnitRow(int32_t code) {
    for (size_t i = 0; i < DxfUnitNames.size(); ++i)
        if (DxfUnitNames[i].code == code)
            return static_cast<int>(i);
    return -1;
}

// Read when a hole set is collected, so a colour changed afterwards does not reach the marks
// already in a set until the next collection.
DxfRoleColourSet DxfRoleColours;

namespace {

constexpr const char* kColorSection = "DXFColorMap";

// Ties a settings key to a field through a pointer to member, so that loading and saving can walk
// one table and cannot disagree about which key belongs to which colour.
struct ColourKey {
    const char* key;
    int32_t DxfRoleColourSet::*field;
};
// A new colour needs only a row here to be both loaded and saved. Renaming a key cuts the link to
// values already stored under the old name.
constexpr ColourKey kColourKeys[] = {{"layers", &DxfRoleColourSet::layers},
                                     {"cut", &DxfRoleColourSet::cut},
                                     {"drill", &DxfRoleColourSet::drill},
                                     {"countersink", &DxfRoleColourSet::countersink},
                                     {"countersinkbot", &DxfRoleColourSet::countersinkBottom},
                                     {"mill", &DxfRoleColourSet::mill}};

} // namespace

// The value each field holds now goes in as the fallback, so the colours must have their defaults
// before this runs.
void LoadDxfColorMap() {
    for (const ColourKey& k : kColourKeys)
        DxfRoleColours.*k.field = ReadMainIniInt(kColorSection, k.key, DxfRoleColours.*k.field);
}

void SaveDxfColorMap() {
    for (const ColourKey& k : kColourKeys)
        WriteMainIniInt(kColorSection, k.key, DxfRoleColours.*k.field);
}

// ---- hole trees ----------------------------------------------------------------------------------

DxfHoleTree FillHoleTree(const DXF_CClass& d, const std::vector<std::string>& checkedVisibleLayers) {
    // Root nodes follow the order of the given names. A root's data is the layer id and a child's
    // data is the radius part of the hole key; HoleKey joins the two again when sets are collected
    // or synced.
    DxfHoleTree tree;
    for (const std::string& name : checkedVisibleLayers) {
        int32_t id = 0;
        for (const DxfLayer& l : d.Layers)
            if (l.name == name) {
                id = l.id;
                break;
            }
        // Zero stands for "no layer of that name", so a layer whose own id is 0 is passed over as
        // well.
        if (id == 0)
            continue;
        DxfHoleNode* root = nullptr;
        for (const auto& [key, size] : d.HoleSizesByLayer) {
            if (size.layer != id)
                continue;
            // The root is made at the first matching size, so a layer without holes gets no node.
            // The pointer stays good because nothing more is added to the tree until this layer is
            // done.
            if (root == nullptr) {
                tree.push_back({name, static_cast<uint64_t>(id), 0, {}});
                root = &tree.back();
            }
            // Rounds the diameter to three decimals for the label only: radius 0.0197 gives 39.4,
            // then 39, shown as 0.039. The exact key part is kept in the child's data, so rounding
            // never merges two sizes.
            const double diameter = std::floor(2 * size.radius * 1000 + 0.5) / 1000;
            root->children.push_back(
                {FormatText("%.3f (%i items)", diameter, size.count), HoleKeyRadius(key), 0, {}});
        }
    }
    return tree;
}

// A root counts as marked as soon as one child is marked, not when all are. A root without
// children ends up unmarked.
void UpdateHoleTreeParents(DxfHoleTree& tree) {
    for (DxfHoleNode& root : tree)
        root.image = std::any_of(root.children.begin(), root.children.end(),
                                 [](const DxfHoleNode& c) { return c.image == 1; })
                         ? 1
                         : 0;
}

// A negative child means the root itself was toggled. The result tells the caller whether hole
// marks changed and the sets must be collected again.
bool ToggleHoleNode(DxfHoleTree& tree, int root, int child) {
    if (root < 0 || root >= static_cast<int>(tree.size()))
        return false;
    DxfHoleNode& r = tree[root];
    if (child >= 0) {
        if (child >= static_cast<int>(r.children.size()))
            return false;
        DxfHoleNode& c = r.children[child];
        c.image = c.image == 1 ? 0 : 1;
        UpdateHoleTreeParents(tree);
        return true;
    }
    // Because a root is marked when any child is, toggling a root with one of three children
    // marked clears all three; a second toggle then marks all three.
    const int image = r.image == 1 ? 0 : 1;
    r.image = image;
    for (DxfHoleNode& c : r.children)
        c.image = image;
    // With no children there are no holes to collect, so the caller is told that nothing changed
    // even though the root's own image did.
    if (r.children.empty())
        return false;
    UpdateHoleTreeParents(tree);
    return true;
}

// Builds a set from the marked children of one or two trees. Marks from the first tree carry side
// 1 and those from the second carry side 2. Parents are refreshed first, but only the children
// decide what goes in.
DxfHoleSet CollectHoleRole(DxfHoleTree& tree, int32_t colour, DxfHoleTree* second, int32_t colour2) {
    DxfHoleSet set;
    UpdateHoleTreeParents(tree);
    if (second != nullptr)
        UpdateHoleTreeParents(*second);
    auto collect = [&set](const DxfHoleTree& t, int32_t c, uint8_t side) {
        for (const DxfHoleNode& root : t)
            for (const DxfHoleNode& child : root.children) {
                if (child.image != 1)
                    continue;
                const uint64_t key = HoleKey(static_cast<int32_t>(root.data), child.data);
                DxfHoleMark mark{c, side};
                // A hole marked in both trees keeps one entry: its sides become 1 | 2 = 3 and its
                // colour the XOR of the two colours, which differs from either one as long as both
                // are nonzero and unequal.
                if (const auto it = set.find(key); it != set.end())
                    mark = {it->second.colour ^ c, static_cast<uint8_t>(it->second.sides | side)};
                set[key] = mark;
            }
    };
    collect(tree, colour, 1);
    if (second != nullptr)
        collect(*second, colour2, 2);
    return set;
}

// The reverse of CollectHoleRole: a child is marked only if its key is in the set and the mark
// shares a side bit with the mask. A mark with sides 3 therefore shows under mask 1 and under mask
// 2.
void SyncHoleTreeFromSet(DxfHoleTree& tree, const DxfHoleSet& set, uint8_t sides) {
    for (DxfHoleNode& root : tree)
        for (DxfHoleNode& child : root.children) {
            const auto it = set.find(HoleKey(static_cast<int32_t>(root.data), child.data));
            child.image = it != set.end() && (it->second.sides & sides) != 0 ? 1 : 0;
        }
    UpdateHoleTreeParents(tree);
}

// All three trees start as copies of the same one, so the same root and child indexes name the
// same hole in each until the next fill. The sets are left alone here; Collect rebuilds them.
void DxfHoleRoles::Fill(const DXF_CClass& d, const std::vector<std::string>& checkedVisibleLayers) {
    drill = FillHoleTree(d, checkedVisibleLayers);
    top = drill;
    bottom = drill;
}

void DxfHoleRoles::Collect() {
    drillSet = CollectHoleRole(drill, DxfRoleColours.drill);
    countersinkSet =
        CollectHoleRole(top, DxfRoleColours.countersink, &bottom, DxfRoleColours.countersinkBottom);
}

// Tree 0 is drill, 1 is countersink top and 2 is countersink bottom. The role toggled last wins:
// its set is rebuilt from its trees, its holes are taken out of the other role's set, and the
// other role's trees are redrawn to match. Unmarking a hole does not give it back to the role it
// was taken from.
bool DxfHoleRoles::Toggle(int tree, int root, int child) {
    DxfHoleTree* trees[] = {&drill, &top, &bottom};
    if (tree < 0 || tree > 2 || !ToggleHoleNode(*trees[tree], root, child))
        return false;
    if (tree == 0) {
        drillSet = CollectHoleRole(drill, DxfRoleColours.drill);
        for (const auto& [key, mark] : drillSet)
            countersinkSet.erase(key);
        // Each countersink tree shows only its own side of a mark.
        SyncHoleTreeFromSet(top, countersinkSet, 1);
        SyncHoleTreeFromSet(bottom, countersinkSet, 2);
    } else {
        // Both countersink trees are read even if one was toggled, since a mark combines the two
        // sides.
        countersinkSet =
            CollectHoleRole(top, DxfRoleColours.countersink, &bottom, DxfRoleColours.countersinkBottom);
        for (const auto& [key, mark] : countersinkSet)
            drillSet.erase(key);
        SyncHoleTreeFromSet(drill, drillSet);
    }
    return true;
}

// ---- mill programs -------------------------------------------------------------------------------

uint64_t MillProgramKey(double depth, int side) {
    // Counts the depth in steps of 0.00001 and adds the side: 0.015 on side 2 gives 1500 + 2 =
    // 1502. Depths that round to the same step share a key on the same side.
    const double k = std::floor(depth * 100000 + 0.5);
    // Zero means "no key", and callers refuse it. The negated test also catches NaN, and the upper
    // limit keeps the cast to an integer within range.
    if (!(k > 0) || k > 1e15)
        return 0;
    return static_cast<uint64_t>(k) + static_cast<uint64_t>(side);
}

// Any side other than 1 is named Bottom. Below kEngravingDepth, a depth of 0.015 on side 2 gives
// "Mill 0.0150 (Bottom)".
std::string MakeMillProgramName(double depth, int side) {
    const char* sideName = side == 1 ? "Top" : "Bottom";
    if (depth >= kEngravingDepth)
        return FormatText("Engraving %.4f (%s)", depth, sideName);
    return FormatText("Mill %.4f (%s)", depth, sideName);
}

void DxfMillPrograms::AddPredefined() {
    struct Predefined {
        const char* name;
        double depth;
        int side;
    };
    static constexpr Predefined kList[] = {
        {"Insulation #1 (Top)", 0.01, 1}, {"Insulation #1 (Bottom)", 0.015, 2},
        {"Insulation #2 (Top)", 0.02, 1}, {"Insulation #2 (Bottom)", 0.025, 2},
        {"Insulation #3 (Top)", 0.03, 1}, {"Insulation #3 (Bottom)", 0.035, 2},
        {"Insulation #4 (Top)", 0.04, 1}, {"Insulation #4 (Bottom)", 0.045, 2},
        {"Engraving #1 (Top)", 32.1, 1},  {"Engraving #1 (Bottom)", 32.1, 2},
        {"Engraving #2 (Top)", 32.2, 1},  {"Engraving #2 (Bottom)", 32.2, 2},
        {"Engraving #3 (Top)", 32.3, 1},  {"Engraving #3 (Bottom)", 32.3, 2},
        {"Engraving #4 (Top)", 32.4, 1},  {"Engraving #4 (Bottom)", 32.4, 2}};
    // Each entry passes through AddNamedProgram, which replaces a program already under the same
    // key, its layers included, and moves the current depth and side. Afterwards those stand at
    // the last entry, 32.4 on side 2.
    DxfLayerSet none;
    for (const Predefined& p : kList)
        AddNamedProgram(p.name, p.side, p.depth, none);
}

bool DxfMillPrograms::AddNamedProgram(const std::string& name, int side, double depth,
                                      const DxfLayerSet& selection) {
    // The current depth and side are set before the key is checked, so they change even when the
    // call returns false.
    currentDepth = depth;
    currentSide = side;
    const uint64_t key = CurrentKey();
    if (key == 0)
        return false;
    // Replaces the whole record at the key, name included. The selection is stored only if the key
    // was already there; a new program keeps its default layers.
    DxfMillProgram p;
    if (const auto it = programs_.find(key); it != programs_.end())
        p.layers = selection;
    p.name = name.substr(0, 127);
    p.depth = depth;
    p.side = static_cast<uint8_t>(side);
    programs_[key] = std::move(p);
    return true;
}

bool DxfMillPrograms::StoreCurrentProgram(bool create, const DxfLayerSet& selection) {
    const uint64_t key = CurrentKey();
    if (key == 0)
        return false;
    if (const auto it = programs_.find(key); it != programs_.end()) {
        // The name is kept, so a program named earlier stays findable. The depth is stored again
        // because a slightly different one can round to the same key.
        it->second.layers = selection;
        it->second.depth = currentDepth;
        it->second.side = static_cast<uint8_t>(currentSide);
        return true;
    }
    if (!create)
        return false;
    DxfMillProgram p;
    p.depth = currentDepth;
    p.side = static_cast<uint8_t>(currentSide);
    // Each program needs a name of its own: the list, selection by name and the file names use it.
    p.name = MakeMillProgramName(currentDepth, currentSide);
    programs_[key] = std::move(p);
    return true;
}

bool DxfMillPrograms::DeleteProgramByKey(uint64_t key) {
    return programs_.erase(key) != 0;
}

// The pointer leads into programs_, so do not use it after that program is deleted. If names
// repeat, the first in map order is returned.
const DxfMillProgram* DxfMillPrograms::FindByName(const std::string& name) const {
    for (const auto& [key, p] : programs_)
        if (p.name == name)
            return &p;
    return nullptr;
}

uint64_t DxfMillPrograms::KeyOfName(const std::string& name) const {
    for (const auto& [key, p] : programs_)
        if (p.name == name)
            return key;
    // Zero can mean "not found" because the methods that add programs refuse a zero key.
    return 0;
}

DxfDepthEntry ReadDepthEntry(const std::string& text, bool topSide, bool millimetres) {
    DxfDepthEntry e;
    e.side = topSide ? 1 : 2;
    if (text == "Engraving") {
        e.depth = kEngravingDepth;
    } else {
        // Parsing stops at the first character that is not part of the number, so a suffix such as
        // " mm" does no harm: "0.2540 mm" gives 0.254 / 25.4 = 0.01. Text without a number gives
        // 0, which fails the range test below.
        e.depth = std::strtod(text.c_str(), nullptr);
        if (millimetres)
            e.depth /= 25.4;
    }
    // The exact comparison works because the engraving depth is assigned from the same constant
    // and is not divided by 25.4.
    e.valid = (e.depth >= 0.0001 && e.depth <= 1.0) || e.depth == kEngravingDepth;
    return e;
}

// In millimetres 0.01 gives "0.2540 mm", which ReadDepthEntry turns back into 0.01 when called
// with the same unit.
std::string FormatDepthEntry(double depth, bool millimetres) {
    if (depth == kEngravingDepth)
        return "Engraving";
    if (millimetres)
        return FormatText("%.4f mm", std::floor(depth * 25.4 * 10000 + 0.5) / 10000);
    return FormatText("%.4f\"", std::floor(depth * 10000 + 0.5) / 10000);
}

std::vector<std::string> DepthChoices(bool millimetres) {
    std::vector<std::string> out{"Engraving"};
    for (double v = 0.01; v <= 0.1; v += 0.01)
        out.push_back(FormatDepthEntry(v, millimetres));
    return out;
}

// ---- size ---------------------------------------------------------------------------------------

bool DxfDrawingFits(double width, double height, const DxfDeskSize& desk) {
    // The drawing may lie either way round. On a 12 by 9 area, 8 by 10 fits because 10 < 12 and 8
    // < 9. A side equal to the limit does not fit, nor does a drawing of zero width and height.
    const double w = desk.usableWidth + desk.extendedDesk, h = desk.usableHeight + desk.extendedDeskY;
    const bool fits = (width < w && height < h) || (height < w && width < h);
    return fits && !(width == 0 && height == 0);
}

std::string FormatDxfSize(double width, double height, bool millimetres) {
    if (millimetres)
        return FormatText("%.3f x %.3f mm", std::floor(width * 25.4 * 1000 + 0.5) / 1000,
                          std::floor(height * 25.4 * 1000 + 0.5) / 1000);
    return FormatText("%.3f\" x %.3f\"", width, height);
}

// ---- Import and Export Gerbers -------------------------------------------------------------------

DxfImportResult RunDxfImport(DXF_CClass& d, const std::string& dxfPath, const std::string& folder,
                             const DxfImportSets& sets, bool exportGerbers,
                             const std::function<bool(int percent)>& progress) {
    DxfImportResult r;
    r.folder = folder;
    const std::string base = ExtractBaseNameFromPath(dxfPath);
    // Each writer tells its share of the whole run (set below for the file it writes); the drawing's
    // stacked copies and the nesting of its outlines are found once for all of them.
    DxfWriteOptions o = sets.options;
    DxfWriterShare share;
    o.share = &share;
    // The files in the order they are written: each names itself and writes to a path.
    struct Planned {
        std::string name;
        std::function<bool(const std::string& path, std::string* problem)> write;
        std::string* result = nullptr; // the path kept when written
        const DxfMillProgram* program = nullptr;
    };
    std::vector<Planned> planned;
    // The layers are captured by reference and read only when the file is written, so pass a set
    // that lives in the caller's sets, not a temporary. The options are captured by reference too,
    // which lets the write loop change the progress callback for each file.
    auto gerber = [&](std::string* result, const std::string& name, const DxfLayerSet& layers, bool regions,
                      bool positive, bool open, const DxfMillProgram* program = nullptr) {
        planned.push_back({base + " " + name,
                           [&d, &sets, &o, &layers, regions, positive, open](const std::string& path,
                                                                             std::string* problem) {
                               return WriteDxfGerber(d, path, layers, sets.drill, sets.countersink, regions,
                                                     positive, open, o, problem);
                           },
                           result, program});
    };
    auto drill = [&](std::string* result, const std::string& name, const DxfHoleSet& holes, int side) {
        planned.push_back({base + " " + name,
                           [&d, &o, &holes, side](const std::string& path, std::string* problem) {
                               return WriteDxfDrill(d, path, holes, side, o, problem);
                           },
                           result});
    };
    // Info is written first when exporting and after the drill files otherwise; the order of
    // planning is the order of writing.
    auto info = [&] { gerber(&r.infoPath, "Info.GBR", sets.info, false, false, true); };
    if (exportGerbers)
        info();
    gerber(&r.cutPath, "Cut.GBR", sets.cut, false, false, false);
    drill(&r.drillPath, "Drill.DRL", sets.drill, 0);
    drill(&r.countersinkTopPath, "Countersink (Top).DRL", sets.countersink, 1);
    drill(&r.countersinkBottomPath, "Countersink (Bottom).DRL", sets.countersink, 2);
    if (!exportGerbers)
        info();
    if (sets.programs != nullptr) {
        for (const auto& entry : *sets.programs) {
            // A named reference, not a structured binding: lambdas below capture it.
            const DxfMillProgram& p = entry.second;
            if (!p.layers || p.layers->empty())
                continue;
            // An engraving program gives one PNC file on import and nothing on export. Other
            // programs give one Gerber on import and a negative and positive pair on export.
            if (!exportGerbers && p.Engraving()) {
                planned.push_back({base + " " + p.name + ".PNC",
                                   [&d, &sets, &o, &p](const std::string& path, std::string* problem) {
                                       return WriteDxfMillProgram(d, path, *p.layers, sets.drill,
                                                                  sets.countersink, true, o, problem);
                                   },
                                   nullptr, &p});
            } else if (!exportGerbers) {
                gerber(nullptr, p.name + ".GBR", *p.layers, true, false, false, &p);
            } else if (!p.Engraving()) {
                for (const bool positive : {false, true})
                    gerber(nullptr, p.name + (positive ? " Pos.GBR" : " Neg.GBR"), *p.layers, true, positive,
                           false, &p);
            }
        }
    }

    // A coordinate no Gerber file can hold is in every file: none is written.
    if (const std::string range = DxfGerberRangeProblem(d, o); !range.empty()) {
        std::string names;
        for (const Planned& f : planned)
            names += (names.empty() ? "" : ", ") + f.name;
        r.problems.push_back(range + " Not written: " + names + ".");
        return r;
    }
    bool stopped = false;
    std::vector<std::string> made;
    for (size_t k = 0; k < planned.size() && !stopped; ++k) {
        const Planned& f = planned[k];
        const double files = static_cast<double>(planned.size());
        // Maps one file's progress onto the whole run: with five files, the third one half done
        // gives 100 * (2 + 0.5) / 5 = 50. Once the callback has returned false it is not called
        // again, and the writer keeps getting false.
        const auto share = [&](double done) {
            const auto percent = static_cast<int>(100 * (static_cast<double>(k) + done) / files);
            stopped = stopped || (progress && !progress(std::clamp(percent, 0, 100)));
            return !stopped;
        };
        if (!share(0))
            break;
        o.progress = share;
        const std::string path = folder + "/" + f.name;
        std::string problem;
        const bool wrote = f.write(path, &problem);
        // The callback refers to variables of this loop pass, so it must not stay in the options
        // after the write.
        o.progress = nullptr;
        if (stopped)
            break;
        // One failed file does not end the run. Without a problem text the file is passed over
        // silently, and its result path stays unset.
        if (!wrote) {
            if (!problem.empty())
                r.problems.push_back(f.name + " was not written: " + problem + ".");
            continue;
        }
        ++r.written;
        made.push_back(path);
        if (f.result != nullptr)
            *f.result = path;
        if (f.program != nullptr)
            r.millFiles.push_back({path, f.program->depth, f.program->side});
    }
    if (!share.crossing.empty())
        r.notes.push_back(share.crossing);
    // Even a refusal at 100 percent cancels the run, so finished files are deleted then too.
    stopped = stopped || (progress && !progress(100));
    if (stopped) {
        // A run stopped leaves none of its files.
        for (const std::string& path : made)
            DeleteFileForced(path);
        // Clears the paths, counts, problems and notes gathered so far, since they describe files
        // that have just been deleted.
        r = {};
        r.folder = folder;
        r.cancelled = true;
    }
    return r;
}
