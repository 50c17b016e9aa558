// The corpus ODB++ jobs, unpacked and converted: Gerber layers against gerbv renders of the same
// board's Gerber files, drill files against its drill data, placement lists through the list
// reader with every footprint found, and surface areas against GEOS.
#include "GerbvReference.h"
#include "OdbTestJobs.h"
#include "formats/Excellon.h"
#include "import/odb/ArchiveExtract.h"
#include "import/odb/OdbConverter.h"
#include "import/odb/OdbFootprintData.h"
#include "pnp/ComponentList.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <regex>
#include <set>

using namespace odb;
namespace fs = std::filesystem;

namespace {

// The unpacked job and the converter's output share job's folder, so the tests read source
// features and converted files alike through job.Path().
struct Converted {
    TempJob job;
    bool ok = false;
    int files = 0;
    OdbConversion conversion;
};

// Unpacks a corpus archive and converts its step (empty: the first) once per test program.
const Converted& ConvertCorpus(const std::string& archive, const std::string& step = {}) {
    // The key is the archive alone: the step of the first call decides, and a later call with
    // another step gets that same result. Callers therefore have to use one step per archive.
    static std::map<std::string, std::unique_ptr<Converted>> done;
    auto& slot = done[archive];
    if (!slot) {
        slot = std::make_unique<Converted>();
        const std::string path = CorpusPath(archive);
        // A missing archive or a failed unpacking leaves ok false and files at 0. That outcome is
        // kept too, so later calls do not try again.
        if (fs::exists(path) && UnpackOdbArchive(path, slot->job.Root()))
            slot->ok = ODB2Gerber(slot->job.Root(), slot->job.Root(), step, slot->conversion);
        slot->files = static_cast<int>(slot->conversion.files.size());
    }
    return *slot;
}

// fab-3000 holds the steps orig, net and edit (in the matrix's order); edit is the finished board
// that the board's Gerber files show.
const Converted& ConvertFab3000() {
    return ConvertCorpus("odb/gerbonara/fab-3000/2340080a_p2.tgz", "edit");
}

// Bounds of the coordinates of a Gerber file written with %FSLAX26Y26 (inch).
std::array<double, 4> CoordinateBounds(const std::string& text) {
    // Order is min x, min y, max x, max y. The inverted start values are replaced by the first
    // coordinate of each axis; a text without coordinates returns them unchanged.
    std::array<double, 4> b{1e9, 1e9, -1e9, -1e9};
    static const std::regex xy("X(-?[0-9.]+)|Y(-?[0-9.]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), xy); it != std::sregex_iterator(); ++it) {
        const bool isX = (*it)[1].matched;
        const std::string number = isX ? (*it)[1].str() : (*it)[2].str();
        // Excellon files of ours write inch with a decimal point, Gerber files millionths.
        const double v = std::stod(number) / (number.find('.') == std::string::npos ? 1e6 : 1.0);
        b[isX ? 0 : 1] = std::min(b[isX ? 0 : 1], v);
        b[isX ? 2 : 3] = std::max(b[isX ? 2 : 3], v);
    }
    return b;
}

// Differing pixels with nothing of the other picture within two pixels, per drawn pixel.
double BeyondTwoPixelEdge(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
    int64_t drawn = 0, beyond = 0;
    // Looks for a lit pixel in the 5 by 5 square around (x, y), cut off at the picture's borders.
    const auto near = [&](const std::vector<uint8_t>& p, int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx >= 0 && yy >= 0 && xx < w && yy < h && p[size_t(yy) * w + xx])
                    return true;
            }
        return false;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            // Counts pixels lit in either picture once, so the result is a share of their union.
            // An edge shifted by two pixels adds to drawn but not to beyond.
            drawn += a[i] || b[i];
            if (a[i] && !b[i] && !near(b, x, y))
                ++beyond;
            else if (b[i] && !a[i] && !near(a, x, y))
                ++beyond;
        }
    // Two blank pictures give 0 instead of a division by zero.
    return drawn ? double(beyond) / double(drawn) : 0;
}

// Flashes of a Gerber drill layer as (x, y, diameter) in inch.
std::vector<std::array<double, 3>> GerberFlashes(const std::string& text) {
    // Maps D codes to diameters. Only circular apertures match, which is enough for round holes.
    std::map<int, double> apertures;
    static const std::regex ad("%ADD([0-9]+)C,([0-9.]+)\\*%");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), ad); it != std::sregex_iterator(); ++it)
        apertures[std::stoi((*it)[1])] = std::stod((*it)[2]);
    std::vector<std::array<double, 3>> flashes;
    double x = 0, y = 0, d = 0;
    // The words are taken in file order, and x, y and d stand until replaced, as Gerber
    // coordinates are modal. After "X1000000Y500000D03", a following "X2000000D03" flashes at (2,
    // 0.5).
    static const std::regex word("G54D([0-9]+)|X(-?[0-9]+)|Y(-?[0-9]+)|D03");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
        if ((*it)[1].matched)
            d = apertures[std::stoi((*it)[1])];
        else if ((*it)[2].matched)
            x = std::stod((*it)[2]) / 1e6;
        else if ((*it)[3].matched)
            y = std::stod((*it)[3]) / 1e6;
        else
            flashes.push_back({x, y, d});
    }
    return flashes;
}

// Signed area of the regions of a Gerber file of ours: dark regions add, clear ones subtract.
double RegionArea(const std::string& text) {
    double area = 0;
    bool dark = true, inRegion = false;
    // Points of the region being read. The total equals the drawn area only if dark regions do not
    // overlap and clear ones lie within dark ones, since areas are simply added and subtracted.
    std::vector<std::pair<double, double>> ring;
    double x = 0, y = 0;
    std::istringstream lines(text);
    std::string line;
    static const std::regex xy("X(-?[0-9]+)|Y(-?[0-9]+)");
    // Shoelace formula over consecutive points; the ring has to end on its first point, as no
    // closing edge is added. (0,0), (2,0), (2,1), (0,1), (0,0) sums to 4 and gives area 2. The
    // absolute value makes the drawing direction irrelevant, so the sign comes from the polarity
    // alone.
    const auto close = [&] {
        double a = 0;
        for (size_t i = 0; i + 1 < ring.size(); ++i)
            a += ring[i].first * ring[i + 1].second - ring[i + 1].first * ring[i].second;
        area += (dark ? 1 : -1) * std::fabs(a) / 2;
        ring.clear();
    };
    while (std::getline(lines, line)) {
        if (line.rfind("%LPD", 0) == 0)
            dark = true;
        else if (line.rfind("%LPC", 0) == 0)
            dark = false;
        else if (line.rfind("G36", 0) == 0)
            inRegion = true;
        else if (line.rfind("G37", 0) == 0) {
            close();
            inRegion = false;
        } else if (inRegion) {
            // A line may name only one axis; the other keeps its last value.
            for (auto it = std::sregex_iterator(line.begin(), line.end(), xy); it != std::sregex_iterator();
                 ++it)
                ((*it)[1].matched ? x : y) =
                    std::stod((*it)[1].matched ? (*it)[1].str() : (*it)[2].str()) / 1e6;
            // The D02 move gives the first point and each D01 another. All points between G36 and
            // G37 form one ring, so a region must hold a single contour.
            if (line.find("D01") != std::string::npos || line.find("D02") != std::string::npos)
                ring.emplace_back(x, y);
        }
    }
    return area;
}

// GEOS union of the surfaces of an ODB++ feature file (arcs as the converter flattens them).
double GeosSurfaceArea(const std::string& featuresText) {
    // Every _r call works on this context, so it is finished only after the last geometry has been
    // destroyed.
    GEOSContextHandle_t g = GEOS_init_r();
    std::vector<GEOSGeometry*> surfaces;
    // Islands and holes of the current surface, each merged as its rings end, and combined at SE.
    GEOSGeometry* islands = nullptr;
    GEOSGeometry* holes = nullptr;
    std::vector<std::pair<double, double>> ring;
    bool island = true;
    // Takes ownership of p: the first polygon becomes the accumulator, and later ones are merged
    // into a new geometry while both inputs are freed.
    const auto add = [&](GEOSGeometry*& acc, GEOSGeometry* p) {
        if (!acc) {
            acc = p;
            return;
        }
        GEOSGeometry* u = GEOSUnion_r(g, acc, p);
        GEOSGeom_destroy_r(g, acc);
        GEOSGeom_destroy_r(g, p);
        acc = u;
    };
    const auto finishRing = [&] {
        // Fewer than three points enclose no area. The leftover points do no harm, because the
        // next OB replaces the ring.
        if (ring.size() < 3)
            return;
        // GEOS accepts a linear ring only if its last point repeats the first.
        if (ring.front() != ring.back())
            ring.push_back(ring.front());
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(g, static_cast<unsigned>(ring.size()), 2);
        for (size_t i = 0; i < ring.size(); ++i)
            GEOSCoordSeq_setXY_r(g, seq, static_cast<unsigned>(i), ring[i].first, ring[i].second);
        // The ring takes over the coordinate sequence and the polygon takes over the ring, so
        // destroying poly frees all three.
        GEOSGeometry* poly = GEOSGeom_createPolygon_r(g, GEOSGeom_createLinearRing_r(g, seq), nullptr, 0);
        // Union and difference need valid input, and a flattened outline may touch or cross
        // itself. The result is a new geometry, which add() then owns.
        GEOSGeometry* valid = GEOSMakeValid_r(g, poly);
        GEOSGeom_destroy_r(g, poly);
        add(island ? islands : holes, valid);
        ring.clear();
    };
    std::istringstream lines(featuresText);
    std::string line;
    while (std::getline(lines, line)) {
        // Files with CRLF line ends would otherwise keep the carriage return in the line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream t(line);
        std::string rec;
        t >> rec;
        if (rec == "OB") {
            double x, y;
            std::string kind;
            t >> x >> y >> kind;
            island = kind == "I";
            ring = {{x, y}};
        } else if (rec == "OS") {
            double x, y;
            t >> x >> y;
            ring.emplace_back(x, y);
        } else if (rec == "OC") {
            double xe, ye, xc, yc;
            std::string cw;
            t >> xe >> ye >> xc >> yc >> cw;
            // An arc record holds only its end and centre; it starts at the last point, so an OB
            // must have come before it.
            const double xs = ring.back().first, ys = ring.back().second;
            const double r = std::hypot(xs - xc, ys - yc);
            // Segments are about 0.002 long on a full circle: radius 0.1 gives 314, radius 0.01
            // gives 31 and is raised to 32, radius 1 gives 3141 and is cut to 1024. A shorter arc
            // gets the same number. A different count from the converter's would shift the area by
            // more than rounding.
            const int n = int(std::clamp(std::floor(r * 2 * M_PI / 0.002), 32.0, 1024.0));
            double a0 = std::atan2(ys - yc, xs - xc), a1 = std::atan2(ye - yc, xe - xc);
            if (a0 < 0)
                a0 += 2 * M_PI;
            if (a1 < 0)
                a1 += 2 * M_PI;
            // Both angles now lie between 0 and a full turn, and the direction decides which one
            // gets another turn. Counterclockwise from 270 to 90 degrees, the end becomes 450, a
            // sweep of +180; clockwise from 90 to 270, the start becomes 450, a sweep of -180.
            // Equal angles thus make a full circle, not an empty arc.
            const bool ccw = cw[0] != 'Y';
            if (ccw && a1 <= a0)
                a1 += 2 * M_PI;
            if (!ccw && a1 >= a0)
                a0 += 2 * M_PI;
            // Point 0 repeats the arc's start, which adds no area.
            for (int i = 0; i <= n; ++i)
                ring.emplace_back(xc + r * std::cos(a0 + i * (a1 - a0) / n),
                                  yc + r * std::sin(a0 + i * (a1 - a0) / n));
        } else if (rec == "OE") {
            finishRing();
        } else if (rec == "SE") {
            // Holes are subtracted only after all rings of the surface are read, so their order in
            // the file does not matter. A surface without an island adds nothing, but its holes
            // are still freed.
            if (islands) {
                if (holes) {
                    GEOSGeometry* d = GEOSDifference_r(g, islands, holes);
                    GEOSGeom_destroy_r(g, islands);
                    islands = d;
                }
                surfaces.push_back(islands);
            }
            if (holes)
                GEOSGeom_destroy_r(g, holes);
            // The islands now belong to surfaces and the holes are gone; clearing both lets the
            // next surface start empty.
            islands = holes = nullptr;
        }
    }
    double area = 0;
    if (!surfaces.empty()) {
        // The collection takes ownership of the surfaces, so destroying it below frees them as
        // well.
        GEOSGeometry* all = GEOSGeom_createCollection_r(g, GEOS_GEOMETRYCOLLECTION, surfaces.data(),
                                                        static_cast<unsigned>(surfaces.size()));
        // The union counts ground covered by several surfaces once, where adding their areas would
        // count it repeatedly.
        GEOSGeometry* u = GEOSUnaryUnion_r(g, all);
        GEOSArea_r(g, u, &area);
        GEOSGeom_destroy_r(g, u);
        GEOSGeom_destroy_r(g, all);
    }
    GEOS_finish_r(g);
    return area;
}

// A file that cannot be opened gives an empty string, which callers have to check where it
// matters.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(OdbCorpus, Fab3000LayersMatchTheBoardsGerbers) {
    const Converted& c = ConvertFab3000();
    if (!fs::exists(CorpusPath("odb/gerbonara/fab-3000/2340080a_p2.tgz")))
        GTEST_SKIP() << "corpus absent";
    ASSERT_TRUE(c.ok);
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv missing";
    const std::string screens = std::string(VK_BINARY_DIR) + "/screens/odb";
    fs::create_directories(screens);
    for (const char* layer : {"tl", "bl", "ts", "bs", "to", "bo", "ko"}) {
        // The keep-out layer comes with a tool list: it is converted as a drill layer of slots.
        const std::string ours = c.job.Path(std::string(layer) == "ko" ? "ko_non_plated" : layer);
        const std::string ref = CorpusPath(std::string("gerber/gerbonara/fab-3000/") + layer);
        ASSERT_TRUE(fs::exists(ours)) << layer;
        const auto b1 = CoordinateBounds(ReadFile(ours)), b2 = CoordinateBounds(ReadFile(ref));
        // Both files are drawn in one frame, the union of their bounds plus 0.1 inch on each side,
        // so equal pixel indexes mean equal places on the board.
        const double x0 = std::min(b1[0], b2[0]) - 0.1, y0 = std::min(b1[1], b2[1]) - 0.1;
        const double x1 = std::max(b1[2], b2[2]) + 0.1, y1 = std::max(b1[3], b2[3]) + 0.1;
        // One pixel is 0.001 inch, which makes the two-pixel tolerance of the comparison 0.002
        // inch.
        const double dpi = 1000;
        const int w = int((x1 - x0) * dpi), h = int((y1 - y0) * dpi);
        auto a = GerbvLitPixelsTiled(ours, dpi, w, h, x0, y0);
        auto b = GerbvLitPixelsTiled(ref, dpi, w, h, x0, y0);
        // Text records are not converted: their boxes are left out of the comparison.
        const std::string features =
            ReadFile(c.job.Path(std::string("2340080a_p2/steps/edit/layers/") + layer + "/features"));
        static const std::regex text(
            "(^|\n)T ([-0-9.]+) ([-0-9.]+) \\S+ \\S+ \\S+ ([0-9.]+) ([0-9.]+) \\S+ '([^']*)'");
        for (auto it = std::sregex_iterator(features.begin(), features.end(), text);
             it != std::sregex_iterator(); ++it) {
            const double tx = std::stod((*it)[2]), ty = std::stod((*it)[3]);
            const double sx = std::stod((*it)[4]), sy = std::stod((*it)[5]);
            // The box runs right and up from the text's origin, one character width per character,
            // with 0.02 inch to spare: ten characters of 0.05 inch reach 0.52 inch to the right.
            const double right = tx + sx * double((*it)[6].length()) + 0.02, top = ty + sy + 0.02;
            for (int row = 0; row < h; ++row)
                for (int col = 0; col < w; ++col) {
                    // Row 0 is the top of the picture while y grows upwards, so rows are counted
                    // back from h.
                    const double px = x0 + col / dpi, py = y0 + (h - row) / dpi;
                    // Clearing both pictures also takes these pixels out of the drawn count, not
                    // just out of the differences.
                    if (px >= tx - 0.02 && px <= right && py >= ty - 0.02 && py <= top)
                        a[size_t(row) * w + col] = b[size_t(row) * w + col] = 0;
                }
        }
        ASSERT_EQ(a.size(), size_t(w) * h) << layer;
        ASSERT_EQ(b.size(), size_t(w) * h) << layer;
        const double beyond = BeyondTwoPixelEdge(a, b, w, h);
        // At most one drawn pixel in two hundred may lie beyond the tolerance.
        EXPECT_LE(beyond, 0.005) << layer;
        PixelComparison pc = ComparePixels(a, b, w, h);
        SaveComparisonPictures(screens + "/fab3000-" + layer, a, b, w, h, pc);
    }
}

TEST(OdbCorpus, Fab3000DrillHoles) {
    const Converted& c = ConvertFab3000();
    if (!c.ok)
        GTEST_SKIP() << "corpus absent";
    auto reference = GerberFlashes(ReadFile(CorpusPath("drill/gerbonara/fab-3000/drl")));
    ASSERT_EQ(reference.size(), 26u);
    std::vector<std::array<double, 3>> ours;
    for (const char* file : {"drl_plated", "drl_non_plated"}) {
        ExcellonReader reader;
        reader.Init(c.job.Path(file), 0);
        ASSERT_TRUE(reader.Load()) << file;
        const KeyedArray* hits = reader.hits();
        for (int32_t i = 0; i < hits->Count(); ++i) {
            DrillHit hit;
            hits->GetAt(i, &hit);
            // The reader's y has the opposite sign of the Gerber file's, so it is turned back
            // before matching.
            ours.push_back({hit.startX, -hit.startY, hit.diameter});
        }
        // gerbv reads it as well.
        if (!GerbvPath().empty()) {
            const std::string exported = c.job.Path(std::string(file) + ".gbx");
            ASSERT_TRUE(GerbvExport(c.job.Path(file), "rs274x", exported)) << file;
            const auto flashes = GerberFlashes(ReadFile(exported));
            // 2 plated and 24 non-plated holes make up the 26 of the reference.
            EXPECT_EQ(flashes.size(), std::string(file) == "drl_plated" ? 2u : 24u) << file;
        }
    }
    ASSERT_EQ(ours.size(), 26u);
    for (const auto& r : reference) {
        // The two files order their holes differently from the reference, so each reference hole
        // is searched for by position and diameter, all within 0.00001 inch.
        const auto match = std::find_if(ours.begin(), ours.end(), [&](const auto& o) {
            return std::fabs(o[0] - r[0]) <= 1e-5 && std::fabs(o[1] - r[1]) <= 1e-5 &&
                   std::fabs(o[2] - r[2]) <= 1e-5;
        });
        EXPECT_NE(match, ours.end()) << r[0] << " " << r[1] << " " << r[2];
    }
}

// The steps come in the matrix's order; every file of a board layer carries its role.
TEST(OdbCorpus, StepsAndRoles) {
    const Converted& c = ConvertFab3000();
    if (!c.ok)
        GTEST_SKIP() << "corpus absent";
    EXPECT_EQ(OdbJobSteps(c.job.Root()), (std::vector<std::string>{"orig", "net", "edit"}));
    const Converted& s = ConvertCorpus("odb/odbdesign-testdata/sample_design.tgz");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(OdbJobSteps(s.job.Root()), std::vector<std::string>{"step"});
    std::map<std::string, OdbFileRole> roles;
    // Keyed by bare file name, because the paths contain the job's folder.
    for (const OdbWrittenFile& f : s.conversion.files)
        roles[fs::path(f.path).filename().string()] = f.role;
    const std::map<std::string, OdbFileRole> expected = {
        {"comp_+_top_Pick&Place.CSV", OdbFileRole::Placement},
        {"comp_+_bot_Pick&Place.CSV", OdbFileRole::BottomPlacement},
        {"pastemask-top", OdbFileRole::TopPaste},
        {"pastemask-bottom", OdbFileRole::BottomPaste},
        {"silkscreen-top", OdbFileRole::TopSilk},
        {"silkscreen-bottom", OdbFileRole::BottomSilk},
        {"soldermask-top", OdbFileRole::TopMask},
        {"soldermask-bottom", OdbFileRole::BottomMask},
        {"layer-1", OdbFileRole::TopCopper},
        {"layer-8", OdbFileRole::BottomCopper},
        {"drill_plated.TXT", OdbFileRole::Drill},
        {"drill_non_plated.TXT", OdbFileRole::Drill},
    };
    for (const auto& [name, role] : expected) {
        const auto found = roles.find(name);
        ASSERT_NE(found, roles.end()) << name;
        EXPECT_EQ(found->second, role) << name;
    }
    // Inner copper, a document layer, and the rout layer, which has tools and comes out as Excellon.
    for (const char* none : {"layer-2", "layer-7", "board-outline.doc", "rout_non_plated"}) {
        // Checked first because operator[] below would insert a missing name with a default role.
        ASSERT_TRUE(roles.count(none)) << none;
        EXPECT_EQ(roles[none], OdbFileRole::None) << none;
    }
}

TEST(OdbCorpus, SampleDesignPlacementFootprintsAndSurfaces) {
    const Converted& c = ConvertCorpus("odb/odbdesign-testdata/sample_design.tgz");
    if (!c.ok)
        GTEST_SKIP() << "corpus absent";
    struct Side {
        const char* list;
        size_t count;
        char layer;
    } sides[] = {{"comp_+_top_Pick&Place.CSV", 440, 'T'}, {"comp_+_bot_Pick&Place.CSV", 373, 'B'}};
    InstallOdbFootprintLoader();
    for (const Side& s : sides) {
        ComponentListReader reader(c.job.Path(s.list), 0, 1);
        ASSERT_TRUE(reader.Load()) << s.list << ": " << reader.refusal;
        // The list found its ".eda" companion (written in lower case) and knows every footprint.
        ASSERT_TRUE(reader.footprintData) << s.list;
        EXPECT_TRUE(reader.footprintFileName.ends_with(".EDA")) << reader.footprintFileName;
        for (const ComponentRecord& r : reader.records) {
            FootprintGeometry g;
            EXPECT_GE(reader.footprintData->FindPackage(r.footprint, g), 0) << r.footprint;
            EXPECT_LT(g.minX, g.maxX) << r.footprint;
        }
        EXPECT_EQ(reader.records.size(), s.count) << s.list;
        std::string eda = c.job.Path(s.list);
        eda.replace(eda.size() - 4, 4, ".eda");
        // Reads the same package file directly, apart from the list reader, so names are resolved
        // by both routes.
        auto packages = OdbConverter::CreateFromPackageFile(eda);
        ASSERT_TRUE(packages) << eda;
        for (const ComponentRecord& r : reader.records) {
            EXPECT_EQ(r.layer, s.layer) << r.designator;
            EXPECT_GE(packages->FindPackage(r.footprint), 0) << r.designator << " " << r.footprint;
        }
        // One footprint drawn for a person to look at.
        const std::string screens = std::string(VK_BINARY_DIR) + "/screens/odb";
        fs::create_directories(screens);
        const int index = packages->FindPackage(reader.records.front().footprint);
        // A negative index means not found and would turn into a huge one in the size_t cast
        // below.
        ASSERT_GE(index, 0);
        QImage image(240, 240, QImage::Format_RGB32);
        QPainter painter(&image);
        PackageDrawRequest request;
        request.target = image.rect();
        request.fill = true;
        request.cross = true;
        request.origin = QPointF(120, 120);
        DrawOdbPackage(painter, packages->Packages()[size_t(index)], request);
        // Ends painting before the image is saved, while the painter still refers to it.
        painter.end();
        image.save(QString::fromStdString(screens + "/footprint-" + s.layer + ".png"));
    }
    // Copper regions: dark minus clear equals the union of the layer's surfaces.
    for (const char* layer : {"layer-1", "layer-2"}) {
        const std::string features =
            ReadFile(c.job.Path(std::string("sample_design/steps/step/layers/") + layer + "/features"));
        // Also catches a missing feature file, which ReadFile returns as an empty string.
        ASSERT_FALSE(features.empty()) << layer;
        const double geos = GeosSurfaceArea(features);
        const double ours = RegionArea(ReadFile(c.job.Path(layer)));
        ASSERT_GT(geos, 0) << layer;
        // The tolerance is one millionth of the area, but not below 0.000001: an area of 20 may
        // differ by 0.00002, one of 0.5 by 0.000001.
        EXPECT_NEAR(ours, geos, 1e-6 * std::max(1.0, geos)) << layer;
    }
}
