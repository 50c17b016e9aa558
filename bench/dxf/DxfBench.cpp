// The DXF import as the operator runs it, from a drawing file on disk: load, prepare, the preview
// and the files of Import. Each drawing is imported in a child process of its own, so its time and
// peak memory are the program's and not the benchmark's (which writes its drawings to /tmp as a
// stream and holds none of them); the memory the program charges against the budget is set beside
// the peak it reached. Also: refusals under the default budget (how soon, and the need they name),
// each writer alone on a drawing whose chains all meet at one point, and the chain join.
#include "base/Memory.h"
#include "bench/PeakMemory.h"
#include "import/dxf/DxfImportModel.h"
#include "import/dxf/DxfPaint.h"
#include "import/dxf/DxfTextScan.h"
#include "import/dxf/DxfWriters.h"
#include "platform/SystemMemory.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- drawings written to /tmp -----------------------------------------------------------------------

std::string TmpPath(const std::string& name) {
    return "/tmp/vk-dxf-bench-" + std::to_string(getpid()) + "-" + name + ".dxf";
}

// Removes the drawing when the benchmark ends.
struct TmpDrawing {
    std::string path;
    explicit TmpDrawing(std::string p) : path(std::move(p)) {}
    TmpDrawing(const TmpDrawing&) = delete;
    TmpDrawing& operator=(const TmpDrawing&) = delete;
    ~TmpDrawing() { std::filesystem::remove(path); }
    double MiB() const { return static_cast<double>(std::filesystem::file_size(path)) / (1 << 20); }
};

// The entities written by `body` between the ENTITIES section's head and tail, after what the file
// holds when `append`.
void WriteEntities(const std::string& path, bool append, const std::function<void(std::ostream&)>& body) {
    std::ofstream f(path, append ? std::ios::binary | std::ios::app : std::ios::binary);
    f << "0\nSECTION\n2\nENTITIES\n";
    body(f);
    f << "0\nENDSEC\n0\nEOF\n";
}

void WriteEntities(const std::string& path, const std::function<void(std::ostream&)>& body) {
    WriteEntities(path, false, body);
}

// Lines side by side in rows of a thousand, each a chain of its own, with no z (about 35 bytes a
// line).
void WriteCompactLines(const std::string& path, int64_t count) {
    WriteEntities(path, [count](std::ostream& f) {
        for (int64_t i = 0; i < count; ++i) {
            const int64_t row = i / 1000, column = i % 1000;
            f << "0\nLINE\n8\n0\n10\n"
              << column << "\n20\n"
              << row << "\n11\n"
              << column + 1 << "\n21\n"
              << row << ".5\n";
        }
    });
}

// Lines at random places and directions, none meeting another, with their z (about 55 bytes a line).
void WriteDistinctLines(const std::string& path, int64_t count) {
    WriteEntities(path, [count](std::ostream& f) {
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> at(0, 1000);
        char line[160];
        for (int64_t i = 0; i < count; ++i) {
            std::snprintf(line, sizeof line,
                          "0\nLINE\n8\n0\n10\n%.4f\n20\n%.4f\n30\n0\n11\n%.4f\n21\n%.4f\n31\n0\n", at(rng),
                          at(rng), at(rng), at(rng));
            f << line;
        }
    });
}

// Lines from one centre point out to a circle of radius 100, in turn round it: every chain end
// meets every other at the centre, so the join pairs them up into thin wedges whose boxes hold one
// another.
void WriteStar(const std::string& path, int64_t count) {
    WriteEntities(path, [count](std::ostream& f) {
        char line[160];
        for (int64_t i = 0; i < count; ++i) {
            const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count);
            std::snprintf(line, sizeof line, "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n%.9f\n21\n%.9f\n",
                          100 * std::cos(a), 100 * std::sin(a));
            f << line;
        }
    });
}

// Closed outlines of 20 segments each, their lines in random order and direction (the chain join
// is the hot part).
void WriteShuffledOutlines(const std::string& path, int64_t segments) {
    struct Seg {
        double x1, y1, x2, y2;
    };
    std::vector<Seg> segs;
    const int perOutline = 20;
    for (int64_t o = 0; o < segments / perOutline; ++o) {
        const double cx = (o % 40) * 10.0, cy = (o / 40) * 10.0;
        for (int i = 0; i < perOutline; ++i) {
            const double a1 = 2 * std::numbers::pi * i / perOutline,
                         a2 = 2 * std::numbers::pi * (i + 1) / perOutline;
            segs.push_back(
                {cx + 4 * std::cos(a1), cy + 4 * std::sin(a1), cx + 4 * std::cos(a2), cy + 4 * std::sin(a2)});
        }
    }
    std::mt19937 rng(7);
    std::shuffle(segs.begin(), segs.end(), rng);
    std::ofstream f(path, std::ios::binary);
    f.precision(12);
    f << "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n1\n0\nLAYER\n2\nA\n70\n0\n62\n7\n6\nCONTINUOUS\n0\n"
         "ENDTAB\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    for (Seg g : segs) {
        if (rng() & 1) {
            std::swap(g.x1, g.x2);
            std::swap(g.y1, g.y2);
        }
        f << "0\nLINE\n8\nA\n10\n"
          << g.x1 << "\n20\n"
          << g.y1 << "\n30\n0\n11\n"
          << g.x2 << "\n21\n"
          << g.y2 << "\n31\n0\n";
    }
    f << "0\nENDSEC\n0\nEOF\n";
}

// Rungs between x = 0 and x = 1 whose ends lie 1e-7 apart in y: every end meets thousands of
// others within the join tolerance.
void WriteCrowdedRungs(const std::string& path, int64_t n) {
    WriteEntities(path, [n](std::ostream& f) {
        char y[32];
        for (int64_t i = 0; i < n; ++i) {
            std::snprintf(y, sizeof y, "%.7f", static_cast<double>(i) * 1e-7);
            f << "0\nLINE\n8\n0\n10\n0\n20\n" << y << "\n11\n1\n21\n" << y << "\n";
        }
    });
}

// An array insert of a closed polyline with rounded sides, its copies all on one spot (small, so
// that the files stay small and the nesting is what is measured).
void WriteStackedRoundedSquares(const std::string& path, int64_t copies) {
    std::ofstream f(path, std::ios::binary);
    f << "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\nR\n70\n0\n10\n0\n20\n0\n30\n0\n"
         "0\nLWPOLYLINE\n8\n0\n90\n4\n70\n1\n10\n0\n20\n0\n42\n0.4\n10\n0.01\n20\n0\n42\n0.4\n"
         "10\n0.01\n20\n0.01\n42\n0.4\n10\n0\n20\n0.01\n42\n0.4\n0\nENDBLK\n8\n0\n0\nENDSEC\n"
         "0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\n0\n2\nR\n10\n0\n20\n0\n30\n0\n70\n"
      << copies << "\n71\n1\n44\n0\n45\n0\n0\nENDSEC\n0\nEOF\n";
}

// Unit squares each shifted a little from the last: distinct shapes that cross one another, so
// no copy is left out and the nesting must find its candidates by their boxes.
void WriteShiftedSquares(const std::string& path, int64_t count) {
    WriteEntities(path, [count](std::ostream& f) {
        f.precision(10);
        for (int64_t i = 0; i < count; ++i) {
            const double x = 1e-5 * static_cast<double>(i), y = 0.5e-5 * static_cast<double>(i);
            f << "0\nLWPOLYLINE\n8\n0\n90\n4\n70\n1\n10\n"
              << x << "\n20\n"
              << y << "\n10\n"
              << x + 1 << "\n20\n"
              << y << "\n10\n"
              << x + 1 << "\n20\n"
              << y + 1 << "\n10\n"
              << x << "\n20\n"
              << y + 1 << "\n";
        }
    });
}

// Lines all on one spot, each a chain of its own: stacked copies the writers leave out.
void WriteStackedLines(const std::string& path, int64_t count) {
    WriteEntities(path, [count](std::ostream& f) {
        for (int64_t i = 0; i < count; ++i)
            f << "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n";
    });
}

// A panel of rounded slots (two lines and two arcs each) with a drill hole in each: arcs and
// circles.
void WriteArcsWithHoles(const std::string& path, int64_t count) {
    WriteEntities(path, [count](std::ostream& f) {
        char text[600];
        for (int64_t i = 0; i < count; ++i) {
            const double x = static_cast<double>(i % 500) * 4, y = static_cast<double>(i / 500) * 4;
            std::snprintf(text, sizeof text,
                          "0\nLINE\n8\n0\n10\n%.3f\n20\n%.3f\n11\n%.3f\n21\n%.3f\n"
                          "0\nARC\n8\n0\n10\n%.3f\n20\n%.3f\n40\n1\n50\n270\n51\n90\n"
                          "0\nLINE\n8\n0\n10\n%.3f\n20\n%.3f\n11\n%.3f\n21\n%.3f\n"
                          "0\nARC\n8\n0\n10\n%.3f\n20\n%.3f\n40\n1\n50\n90\n51\n270\n"
                          "0\nCIRCLE\n8\n0\n10\n%.3f\n20\n%.3f\n40\n0.4\n",
                          x, y, x + 2, y, x + 2, y + 1, x + 2, y + 2, x, y + 2, x, y + 1, x + 1, y + 1);
            f << text;
        }
    });
}

// Closed polylines of 150 sides, each side bulging out a little, in millimetres (so that the
// engraving program stays within a few hundred megabytes).
void WriteBulgedPolylines(const std::string& path, int64_t count) {
    std::ofstream head(path, std::ios::binary);
    head << "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n";
    head.close();
    WriteEntities(path, true, [count](std::ostream& f) {
        constexpr int kSides = 150;
        char text[120];
        for (int64_t i = 0; i < count; ++i) {
            const double cx = static_cast<double>(i % 100) * 25, cy = static_cast<double>(i / 100) * 25;
            f << "0\nLWPOLYLINE\n8\n0\n90\n" << kSides << "\n70\n1\n";
            for (int k = 0; k < kSides; ++k) {
                const double a = 2 * std::numbers::pi * k / kSides;
                std::snprintf(text, sizeof text, "10\n%.4f\n20\n%.4f\n42\n0.05\n", cx + 10 * std::cos(a),
                              cy + 10 * std::sin(a));
                f << text;
            }
        }
    });
}

// A block of 24 lines (a closed outline of 24 sides) inserted as an array of n x n copies.
void WriteBlockArray(const std::string& path, int64_t n) {
    std::ofstream f(path, std::ios::binary);
    f << "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\nG\n70\n0\n10\n0\n20\n0\n30\n0\n";
    for (int k = 0; k < 24; ++k) {
        const double a1 = 2 * std::numbers::pi * k / 24, a2 = 2 * std::numbers::pi * (k + 1) / 24;
        f << "0\nLINE\n8\n0\n10\n"
          << std::cos(a1) << "\n20\n"
          << std::sin(a1) << "\n11\n"
          << std::cos(a2) << "\n21\n"
          << std::sin(a2) << "\n";
    }
    f << "0\nENDBLK\n8\n0\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\n0\n2\nG\n10\n0\n20\n0\n"
         "30\n0\n70\n"
      << n << "\n71\n"
      << n << "\n44\n3\n45\n3\n0\nENDSEC\n0\nEOF\n";
}

// Closed polylines of 200 straight sides in rows: the nesting's polygons are the largest stage.
void WriteManySidedPolygons(const std::string& path, int64_t count) {
    WriteEntities(path, [count](std::ostream& f) {
        constexpr int kSides = 200;
        char text[80];
        for (int64_t i = 0; i < count; ++i) {
            const double cx = static_cast<double>(i % 100) * 3, cy = static_cast<double>(i / 100) * 3;
            f << "0\nLWPOLYLINE\n8\n0\n90\n" << kSides << "\n70\n1\n";
            for (int k = 0; k < kSides; ++k) {
                const double a = 2 * std::numbers::pi * k / kSides;
                std::snprintf(text, sizeof text, "10\n%.5f\n20\n%.5f\n", cx + std::cos(a), cy + std::sin(a));
                f << text;
            }
        }
    });
}

// Solid hatches in rows: squares given as polyline paths, each with a round hole given as an
// edge path, and discs given as a circular edge path, each with a square hole given as a polyline
// path; every third one bulges its square's sides and has no hole.
void WriteSolidHatches(const std::string& path, int64_t count) {
    WriteEntities(path, [count](std::ostream& f) {
        char text[200];
        auto square = [&](double x, double y, double side, double bulge) {
            f << "92\n2\n72\n" << (bulge != 0 ? 1 : 0) << "\n73\n1\n93\n4\n";
            const double corners[4][2] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
            for (const auto& c : corners) {
                std::snprintf(text, sizeof text, "10\n%.4f\n20\n%.4f\n", c[0], c[1]);
                f << text;
                if (bulge != 0)
                    f << "42\n" << bulge << "\n";
            }
            f << "97\n0\n";
        };
        auto disc = [&](double cx, double cy, double r) {
            std::snprintf(text, sizeof text,
                          "92\n0\n93\n1\n72\n2\n10\n%.4f\n20\n%.4f\n40\n%g\n50\n0\n51\n360\n73\n1\n97\n0\n",
                          cx, cy, r);
            f << text;
        };
        for (int64_t i = 0; i < count; ++i) {
            const double x = static_cast<double>(i % 500) * 4, y = static_cast<double>(i / 500) * 4;
            const int kind = static_cast<int>(i % 3);
            f << "0\nHATCH\n8\n0\n10\n0\n20\n0\n30\n0\n210\n0\n220\n0\n230\n1\n2\nSOLID\n70\n1\n71\n0\n91\n"
              << (kind == 2 ? 1 : 2) << "\n";
            if (kind == 0) {
                square(x, y, 2, 0);
                disc(x + 1, y + 1, 0.5);
            } else if (kind == 1) {
                disc(x + 1, y + 1, 1.5);
                square(x + 0.5, y + 0.5, 1, 0);
            } else {
                square(x, y, 2, 0.2);
            }
            f << "75\n0\n76\n1\n98\n0\n";
        }
    });
}

// One solid hatch whose boundary is one edge path of `edges` line edges round a circle: the
// boundary, not the drawing, is what is held while it is read and filled.
void WriteLargeHatch(const std::string& path, int64_t edges) {
    WriteEntities(path, [edges](std::ostream& f) {
        f << "0\nHATCH\n8\n0\n10\n0\n20\n0\n30\n0\n210\n0\n220\n0\n230\n1\n2\nSOLID\n70\n1\n71\n0\n91\n1\n"
             "92\n0\n93\n"
          << edges << "\n";
        char text[160];
        auto at = [edges](int64_t k) {
            const double a =
                2 * std::numbers::pi * static_cast<double>(k % edges) / static_cast<double>(edges);
            return std::pair{1000 * std::cos(a), 1000 * std::sin(a)};
        };
        for (int64_t k = 0; k < edges; ++k) {
            const auto [x1, y1] = at(k);
            const auto [x2, y2] = at(k + 1);
            std::snprintf(text, sizeof text, "72\n1\n10\n%.4f\n20\n%.4f\n11\n%.4f\n21\n%.4f\n", x1, y1, x2,
                          y2);
            f << text;
        }
        f << "97\n0\n75\n0\n76\n1\n98\n0\n";
    });
}

// One solid hatch of a square with `islands` square islands in rows inside it, each a polyline
// path: the depth of each loop among all the others.
void WriteHatchIslands(const std::string& path, int64_t islands) {
    WriteEntities(path, [islands](std::ostream& f) {
        const int64_t side = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::sqrt(islands))));
        auto square = [&f](double x, double y, double s) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "92\n2\n72\n0\n73\n1\n93\n4\n10\n%.2f\n20\n%.2f\n10\n%.2f\n20\n%.2f\n10\n%.2f\n20\n"
                          "%.2f\n10\n%.2f\n20\n%.2f\n97\n0\n",
                          x, y, x + s, y, x + s, y + s, x, y + s);
            f << text;
        };
        f << "0\nHATCH\n8\n0\n10\n0\n20\n0\n30\n0\n210\n0\n220\n0\n230\n1\n2\nSOLID\n70\n1\n71\n0\n91\n"
          << islands + 1 << "\n";
        square(-1, -1, 2.0 * static_cast<double>(side) + 1);
        for (int64_t i = 0; i < islands; ++i)
            square(2.0 * static_cast<double>(i % side), 2.0 * static_cast<double>(i / side), 1);
        f << "75\n0\n76\n1\n98\n0\n";
    });
}

// One solid hatch of `count` loops given as polyline paths, `loop(i)` giving loop i's corners, in
// the style given ("outer", 1, by default: the depth of every loop decides whether it is filled).
void WriteHatchOfLoops(const std::string& path, int64_t count,
                       const std::function<std::array<double, 4>(int64_t)>& loop, int style = 1) {
    WriteEntities(path, [&](std::ostream& f) {
        f << "0\nHATCH\n8\n0\n10\n0\n20\n0\n30\n0\n210\n0\n220\n0\n230\n1\n2\nSOLID\n70\n1\n71\n0\n91\n"
          << count << "\n";
        char text[220];
        for (int64_t i = 0; i < count; ++i) {
            const auto [x0, y0, x1, y1] = loop(i);
            std::snprintf(text, sizeof text,
                          "92\n2\n72\n0\n73\n1\n93\n4\n10\n%.1f\n20\n%.1f\n10\n%.1f\n20\n%.1f\n10\n%.1f\n20\n"
                          "%.1f\n10\n%.1f\n20\n%.1f\n97\n0\n",
                          x0, y0, x1, y0, x1, y1, x0, y1);
            f << text;
        }
        f << "75\n" << style << "\n76\n1\n98\n0\n";
    });
}

// Concentric square rings: each loop holds all those inside it.
void WriteHatchRings(const std::string& path, int64_t rings) {
    WriteHatchOfLoops(path, rings, [](int64_t i) {
        const double h = static_cast<double>(i + 1);
        return std::array<double, 4>{-h, -h, h, h};
    });
}

// Long thin strips side by side, none inside another, each as tall as the row is wide.
void WriteHatchStrips(const std::string& path, int64_t strips) {
    WriteHatchOfLoops(path, strips, [strips](int64_t i) {
        const double x = 2.0 * static_cast<double>(i);
        return std::array<double, 4>{x, 0, x + 1, 2.0 * static_cast<double>(strips)};
    });
}

// Six levels of inserts, each ten copies of the one below, of a block of ten lines: ten million
// lines from a few kilobytes.
void WriteNestedInserts(const std::string& path, int64_t levels) {
    std::ofstream f(path, std::ios::binary);
    f << "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\nL0\n70\n0\n10\n0\n20\n0\n30\n0\n";
    for (int i = 0; i < 10; ++i)
        f << "0\nLINE\n8\n0\n10\n" << i << "\n20\n0\n11\n" << i << "\n21\n1\n";
    f << "0\nENDBLK\n8\n0\n";
    for (int64_t level = 1; level <= levels; ++level)
        f << "0\nBLOCK\n8\n0\n2\nL" << level << "\n70\n0\n10\n0\n20\n0\n30\n0\n0\nINSERT\n8\n0\n2\nL"
          << level - 1 << "\n10\n0\n20\n0\n30\n0\n70\n10\n71\n1\n44\n"
          << std::pow(10, level) << "\n45\n0\n0\nENDBLK\n8\n0\n";
    f << "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\n0\n2\nL" << levels
      << "\n10\n0\n20\n0\n30\n0\n0\nENDSEC\n0\nEOF\n";
}

// ---- the import in a child process ------------------------------------------------------------------

// What the child tells: fixed size, so it crosses the pipe in one write.
struct ChildReport {
    bool loaded = false;
    double loadSeconds = 0, importSeconds = 0;
    double needMiB = 0; // what the load charged against the budget
    double baseMiB = 0; // the resident set before the drawing was read
    // The peak resident set when the drawing was loaded, prepared, shown and written.
    double loadPeakMiB = 0, preparePeakMiB = 0, previewPeakMiB = 0, writePeakMiB = 0;
    int32_t chains = 0, written = 0;
    // The longest the writing went without telling its progress (and so without heeding a Cancel).
    double longestStepSeconds = 0;
    char error[600] = {};
};

struct ProgramCost {
    ChildReport report;
    double peakMiB = 0;    // the child's peak resident set
    double baseMiB = 0;    // the child's resident set before the drawing was read (its own report)
    double cpuSeconds = 0; // the child's processor time, the drawing's writing to /tmp not in it
    bool ran = false;
};

// Runs `work` in a child process; its peak resident set comes from wait4.
ProgramCost InChild(const std::function<void(ChildReport&)>& work) {
    ProgramCost cost;
    int fds[2];
    if (pipe(fds) != 0)
        return cost;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ChildReport report;
        work(report);
        const ssize_t w = write(fds[1], &report, sizeof report);
        _exit(w == static_cast<ssize_t>(sizeof report) ? 0 : 1);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return cost;
    }
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&cost.report);
    while (got < sizeof cost.report) {
        const ssize_t r = read(fds[0], bytes + got, sizeof cost.report - got);
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cost.ran = got == sizeof cost.report && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    cost.baseMiB = cost.report.baseMiB;
    return cost;
}

// The need a refusal names ("needs N MB"), 0 when it names none.
double NamedNeedMiB(const std::string& error) {
    const size_t at = error.find(" needs ");
    return at == std::string::npos ? 0 : std::atof(error.c_str() + at + 7);
}

// Import as the dialog runs it: the drawing loaded from its file, prepared and shown, then the cut,
// info and drill files and an engraving program of every layer written.
void ImportInChild(ChildReport& report, const std::string& dxfPath, int64_t budgetMB) {
    // The program lowers the allocator's bound for mapped blocks at its start: under glibc's
    // default (which rises with each large block freed) the peak is not the program's.
    KeepLargeBlocksSeparate();
    SetMemoryBudgetMB(budgetMB);
    report.baseMiB = ResidentMegabytes();
    const auto t0 = Clock::now();
    DxfLoadResult r = LoadDxfDrawing(dxfPath);
    report.needMiB = static_cast<double>(r.needBytes) / (1 << 20);
    std::snprintf(report.error, sizeof report.error, "%s", r.error.c_str());
    if (!r.drawing) {
        report.loadSeconds = SecondsSince(t0);
        return;
    }
    DXF_CClass& d = *r.drawing;
    report.loadPeakMiB = PeakResidentMegabytes();
    PrepareDxfShapes(d);
    ComputeDrawingExtents(d);
    report.preparePeakMiB = PeakResidentMegabytes();
    report.loaded = true;
    report.loadSeconds = SecondsSince(t0);
    const auto t1 = Clock::now();
    DxfLayerSet all{{-1, 0}};
    for (const DxfLayer& l : d.Layers)
        all[l.id] = 0;
    // The import window keeps its preview while the files are written, so the canvas lives
    // until the writes are done.
    QImage canvas(1000, 800, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        PaintDxfDrawing(d, &p, canvas.width(), canvas.height(), all, {}, {}, {}, false, &all);
    }
    report.previewPeakMiB = PeakResidentMegabytes();
    DxfMillPrograms programs;
    programs.AddPredefined();
    programs.currentDepth = 32.1; // "Engraving #1 (Top)"
    programs.currentSide = 1;
    programs.StoreCurrentProgram(false, all);
    DxfImportSets sets;
    sets.cut = sets.info = all;
    sets.programs = &programs.All();
    std::string folder = "/tmp/vk-dxf-bench-out-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return;
    auto told = Clock::now();
    const auto step = [&] {
        report.longestStepSeconds = std::max(report.longestStepSeconds, SecondsSince(told));
        told = Clock::now();
    };
    const DxfImportResult result = RunDxfImport(d, dxfPath, folder, sets, false, [&](int) {
        step();
        return true;
    });
    step();
    std::filesystem::remove_all(folder);
    report.writePeakMiB = PeakResidentMegabytes();
    report.written = result.written;
    report.chains = static_cast<int32_t>(d.Shapes.size());
    report.importSeconds = SecondsSince(t1);
    std::string problems;
    for (const std::string& p : result.problems)
        problems += p + " ";
    if (!problems.empty())
        std::snprintf(report.error, sizeof report.error, "%s", problems.c_str());
}

// The need the first look names for the drawing file, as a refusal names it.
double FirstLookNeedMiB(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = f.tellg();
    f.seekg(0);
    return static_cast<double>(ScanDxfStream(f, static_cast<int64_t>(size)).NeedBytes()) / (1 << 20);
}

// One import of the drawing in a child process under the budget, its figures as counters. With
// `needWithinPeak`, need_fits_peak tells whether a drawing let through was charged at least its
// peak and at most 10 % above it (the peak less what the process held before the drawing); with
// `firstLookWithinPeak` too, whether the need its first look names (the need a refusal names) is.
void ReportImport(benchmark::State& state, const TmpDrawing& drawing, int64_t budgetMB, bool needWithinPeak,
                  bool firstLookWithinPeak = false) {
    ProgramCost cost;
    for (auto _ : state) {
        cost = InChild([&](ChildReport& report) { ImportInChild(report, drawing.path, budgetMB); });
        state.SetIterationTime(cost.report.loadSeconds + cost.report.importSeconds);
    }
    if (!cost.ran) {
        state.SkipWithError("the child process failed");
        return;
    }
    const ChildReport& r = cost.report;
    const double need = r.loaded ? r.needMiB : NamedNeedMiB(r.error);
    const double peak = cost.peakMiB - cost.baseMiB;
    state.counters["file_MiB"] = drawing.MiB();
    state.counters["budget_MiB"] = static_cast<double>(budgetMB);
    state.counters["loaded"] = r.loaded ? 1 : 0;
    state.counters["load_s"] = r.loadSeconds;
    state.counters["write_s"] = r.importSeconds;
    state.counters["need_MiB"] = need;
    state.counters["peak_MiB"] = peak;
    state.counters["child_peak_MiB"] = cost.peakMiB;
    if (r.loaded) {
        state.counters["load_peak_MiB"] = r.loadPeakMiB - cost.baseMiB;
        state.counters["prepare_peak_MiB"] = r.preparePeakMiB - cost.baseMiB;
        state.counters["preview_peak_MiB"] = r.previewPeakMiB - cost.baseMiB;
        state.counters["write_peak_MiB"] = r.writePeakMiB - cost.baseMiB;
    }
    state.counters["chains"] = r.chains;
    state.counters["written"] = r.written;
    if (r.error[0] != 0)
        std::fprintf(stderr, "%s\n", r.error);
    if (r.loaded && peak > 0)
        state.counters["need_per_peak"] = need / peak;
    // 1 when the need charged lies within 10 % above the peak.
    auto fits = [peak](double n) { return n >= peak && n <= 1.1 * peak; };
    if (needWithinPeak && r.loaded) {
        state.counters["goal_low"] = 1.0;
        state.counters["goal_high"] = 1.1;
        bool within = fits(need);
        if (firstLookWithinPeak) {
            const double named = FirstLookNeedMiB(drawing.path);
            state.counters["first_look_MiB"] = named;
            state.counters["first_look_per_peak"] = peak > 0 ? named / peak : 0;
            within = within && fits(named);
        }
        state.counters["need_fits_peak"] = within ? 1 : 0;
    }
}

constexpr int64_t kUnlimitedMB = 1 << 20;

// The drawing `write` makes (its count from the benchmark's first argument) imported under the
// budget.
void ImportOf(benchmark::State& state, const char* name, void (*write)(const std::string&, int64_t),
              int64_t budgetMB, bool needWithinPeak, bool firstLookWithinPeak = false) {
    const TmpDrawing drawing(TmpPath(name));
    write(drawing.path, state.range(0));
    ReportImport(state, drawing, budgetMB, needWithinPeak, firstLookWithinPeak);
}

// Drawings let through (the budget set out of the way): the need charged beside the peak reached.
void BM_ImportCompactLines(benchmark::State& state) {
    ImportOf(state, "compact", WriteCompactLines, kUnlimitedMB, true, true);
}

void BM_ImportDistinctLines(benchmark::State& state) {
    ImportOf(state, "distinct", WriteDistinctLines, kUnlimitedMB, true, true);
}

// The same drawings under a budget (MB): refused (how soon, naming what need) or let through.
void BM_ImportCompactLinesUnderBudget(benchmark::State& state) {
    ImportOf(state, "compact-budget", WriteCompactLines, state.range(1), false);
}

void BM_ImportDistinctLinesUnderBudget(benchmark::State& state) {
    ImportOf(state, "distinct-budget", WriteDistinctLines, state.range(1), false);
}

// Lines from one centre: the whole import, and below each writer alone.
void BM_ImportStar(benchmark::State& state) {
    ImportOf(state, "star", WriteStar, kUnlimitedMB, true);
}

// Each writer alone on the prepared star: 0 cut Gerber, 1 info Gerber (open chains), 2 insulation
// Gerber (regions), 3 drill file, 4 engraving program (refused: its 10^8 inches of cutting are
// counted first; `written` tells).
void BM_StarWriter(benchmark::State& state) {
    const TmpDrawing drawing(TmpPath("star-writer"));
    WriteStar(drawing.path, state.range(0));
    DxfLoadResult r = LoadDxfDrawing(drawing.path);
    if (!r.drawing) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    DXF_CClass& d = *r.drawing;
    PrepareDxfShapes(d);
    ComputeDrawingExtents(d);
    DxfLayerSet all{{-1, 0}};
    for (const DxfLayer& l : d.Layers)
        all[l.id] = 0;
    const std::string out = TmpPath("star-writer-out");
    bool written = false;
    for (auto _ : state) {
        switch (state.range(1)) {
        case 0:
            written = WriteDxfGerber(d, out, all, {}, {}, false, false, false, {});
            break;
        case 1:
            written = WriteDxfGerber(d, out, all, {}, {}, false, false, true, {});
            break;
        case 2:
            written = WriteDxfGerber(d, out, all, {}, {}, true, false, false, {});
            break;
        case 3:
            written = WriteDxfDrill(d, out, {}, 0, {});
            break;
        default:
            written = WriteDxfMillProgram(d, out, all, {}, {}, true, {});
            break;
        }
    }
    std::filesystem::remove(out);
    state.counters["chains"] = static_cast<double>(d.Shapes.size());
    state.counters["written"] = written ? 1 : 0;
}

// The chain join alone on crowded ends, from the file.
void BM_JoinCrowdedRungs(benchmark::State& state) {
    const TmpDrawing drawing(TmpPath("rungs"));
    WriteCrowdedRungs(drawing.path, state.range(0));
    size_t chains = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DxfLoadResult r = LoadDxfDrawing(drawing.path);
        if (!r.drawing) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        state.ResumeTiming();
        PrepareDxfShapes(*r.drawing);
        chains = r.drawing->Shapes.size();
    }
    state.counters["chains"] = static_cast<double>(chains);
}

// Ten million lines under the default budget: refused from the first look, naming the need.
void BM_TenMillionLinesRefused(benchmark::State& state) {
    const TmpDrawing drawing(TmpPath("ten-million"));
    WriteCrowdedRungs(drawing.path, 10'000'000);
    ReportImport(state, drawing, MemoryBudgetDefaultMB, false);
}

void BM_ImportStackedRoundedSquares(benchmark::State& state) {
    ImportOf(state, "stacked", WriteStackedRoundedSquares, kUnlimitedMB, false);
}

void BM_ImportShiftedSquares(benchmark::State& state) {
    ImportOf(state, "shifted", WriteShiftedSquares, kUnlimitedMB, true);
}

// The need charged beside the peak reached, for drawings of every kind of element; for lines, the
// need their first look names too.
void BM_ImportStackedLines(benchmark::State& state) {
    ImportOf(state, "stacked-lines", WriteStackedLines, kUnlimitedMB, true, true);
}

// Stacked lines under a budget (MB): let through when they fit, or refused naming their need.
void BM_ImportStackedLinesUnderBudget(benchmark::State& state) {
    ImportOf(state, "stacked-lines-budget", WriteStackedLines, state.range(1), false);
}

void BM_ImportArcsWithHoles(benchmark::State& state) {
    ImportOf(state, "arcs-holes", WriteArcsWithHoles, kUnlimitedMB, true);
}

void BM_ImportBulgedPolylines(benchmark::State& state) {
    ImportOf(state, "bulged", WriteBulgedPolylines, kUnlimitedMB, true);
}

void BM_ImportBlockArray(benchmark::State& state) {
    ImportOf(state, "block-array", WriteBlockArray, kUnlimitedMB, true);
}

void BM_ImportSolidHatches(benchmark::State& state) {
    ImportOf(state, "hatches", WriteSolidHatches, kUnlimitedMB, true);
}

void BM_ImportManySidedPolygons(benchmark::State& state) {
    ImportOf(state, "many-sided", WriteManySidedPolygons, kUnlimitedMB, true);
}

void BM_ImportLargeHatch(benchmark::State& state) {
    ImportOf(state, "large-hatch", WriteLargeHatch, kUnlimitedMB, true, true);
}

// The large hatch under a budget (MB): refused before its boundary is held, naming its need.
void BM_ImportLargeHatchUnderBudget(benchmark::State& state) {
    ImportOf(state, "large-hatch-budget", WriteLargeHatch, state.range(1), false);
}

void BM_ImportHatchIslands(benchmark::State& state) {
    ImportOf(state, "hatch-islands", WriteHatchIslands, kUnlimitedMB, true, true);
}

// Islands of a hatch under a budget (MB) a megabyte or two above their need: read (goal: loaded
// wherever need_MiB is within budget_MiB; a refusal names the need charged, not one ahead of it).
void BM_ImportHatchIslandsUnderBudget(benchmark::State& state) {
    ImportOf(state, "hatch-islands-budget", WriteHatchIslands, state.range(1), false);
    state.counters["goal_loaded"] = 1;
}

// The nesting of a hatch's loops, whose boxes hold one another or span the drawing: the load's time
// a loop beside its goal (it grows linearly, 10^5 loops within a few seconds).
void ReportNestingGoal(benchmark::State& state) {
    const double loops = static_cast<double>(state.range(0));
    if (state.counters.count("load_s") != 0)
        state.counters["load_us_per_loop"] = state.counters["load_s"] * 1e6 / loops;
    state.counters["goal_us_per_loop"] = 30;
}

// 0: concentric rings, 1: strips side by side.
void BM_ImportHatchNesting(benchmark::State& state) {
    if (state.range(1) == 0)
        ImportOf(state, "hatch-rings", WriteHatchRings, kUnlimitedMB, true, true);
    else
        ImportOf(state, "hatch-strips", WriteHatchStrips, kUnlimitedMB, true, true);
    ReportNestingGoal(state);
}

// ---- the nesting of the whole Import, from 10^3 loops up ------------------------------------------

// Loops that nest, `scale` inches a step, so that an engraving program of all of them stays within
// a day of cutting and is written: 0 one solid hatch of concentric square rings filled at every
// level (each ring a chain), 1 one of strips side by side, 2 nested squares as closed LWPOLYLINEs,
// 3 concentric diamonds (squares on a corner) as closed LWPOLYLINEs.
void WriteNestingCase(const std::string& path, int kind, int64_t count, double scale) {
    std::ofstream f(path, std::ios::binary);
    f << "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n1\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    char text[320];
    if (kind <= 1) {
        f << "0\nHATCH\n8\n0\n10\n0\n20\n0\n30\n0\n210\n0\n220\n0\n230\n1\n2\nSOLID\n70\n1\n71\n0\n91\n"
          << count << "\n";
        for (int64_t i = 0; i < count; ++i) {
            const double h = scale * static_cast<double>(i + 1), x = 2 * scale * static_cast<double>(i);
            const std::array<double, 4> b =
                kind == 0 ? std::array<double, 4>{-h, -h, h, h}
                          : std::array<double, 4>{x, 0, x + scale, 2 * scale * static_cast<double>(count)};
            std::snprintf(text, sizeof text,
                          "92\n2\n72\n0\n73\n1\n93\n4\n10\n%.8f\n20\n%.8f\n10\n%.8f\n20\n%.8f\n10\n%.8f\n20\n"
                          "%.8f\n10\n%.8f\n20\n%.8f\n97\n0\n",
                          b[0], b[1], b[2], b[1], b[2], b[3], b[0], b[3]);
            f << text;
        }
        f << "75\n0\n76\n1\n98\n0\n";
    } else {
        for (int64_t i = 0; i < count; ++i) {
            const double h = scale * static_cast<double>(i + 1);
            if (kind == 2)
                std::snprintf(
                    text, sizeof text,
                    "0\nLWPOLYLINE\n8\n0\n90\n4\n70\n1\n10\n%.8f\n20\n%.8f\n10\n%.8f\n20\n%.8f\n10\n%.8f\n"
                    "20\n%.8f\n10\n%.8f\n20\n%.8f\n",
                    -h, -h, h, -h, h, h, -h, h);
            else
                std::snprintf(
                    text, sizeof text,
                    "0\nLWPOLYLINE\n8\n0\n90\n4\n70\n1\n10\n%.8f\n20\n0\n10\n0\n20\n%.8f\n10\n%.8f\n20\n0\n"
                    "10\n0\n20\n%.8f\n",
                    -h, -h, h, h);
            f << text;
        }
    }
    f << "0\nENDSEC\n0\nEOF\n";
}

// The whole Import (load, preview, and every file the dialog writes: cut, drill and countersink,
// info and an engraving program of every layer) of each case at 10^3, 10^4 and 10^5 loops (and
// 250,000 nested squares), each in a child process: its processor seconds at each count (the
// import runs on one thread, so on a machine that is not busy its time is that; the wall time of
// the largest beside it), and the growth of the time a loop from 10^4 to the largest count beside
// the goal (within 5 s at 10^5 loops and 250,000 squares, a loop's time at most twice what it takes
// at 10^4: linear, or n log n).
void BM_ImportNestingGrowth(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    std::vector<int64_t> counts = {1'000, 10'000, 100'000};
    if (kind == 2)
        counts.push_back(250'000);
    const double scale = kind == 2 ? 4e-6 : 1e-5;
    std::vector<double> seconds;
    double wallSeconds = 0, loadSeconds = 0, longestStep = 0; // of the largest count
    int32_t chains = 0, written = 0;
    bool ran = true;
    for (auto _ : state) {
        seconds.clear();
        for (const int64_t n : counts) {
            const TmpDrawing drawing(TmpPath("nesting-growth"));
            WriteNestingCase(drawing.path, kind, n, scale);
            const ProgramCost cost =
                InChild([&](ChildReport& report) { ImportInChild(report, drawing.path, kUnlimitedMB); });
            ran = ran && cost.ran && cost.report.loaded;
            seconds.push_back(cost.cpuSeconds);
            wallSeconds = cost.report.loadSeconds + cost.report.importSeconds;
            loadSeconds = cost.report.loadSeconds;
            longestStep = cost.report.longestStepSeconds;
            chains = cost.report.chains;
            written = cost.report.written;
            if (cost.report.error[0] != 0)
                std::fprintf(stderr, "%lld: %s\n", static_cast<long long>(n), cost.report.error);
        }
        state.SetIterationTime(seconds.back());
    }
    if (!ran) {
        state.SkipWithError("an import failed");
        return;
    }
    for (size_t k = 0; k < counts.size(); ++k)
        state.counters["cpu_s_" + std::to_string(counts[k])] = seconds[k];
    const double perLoopGrowth = (seconds.back() / static_cast<double>(counts.back())) / (seconds[1] / 1e4);
    state.counters["chains"] = chains;
    state.counters["written"] = written;
    state.counters["wall_s"] = wallSeconds;
    state.counters["wall_load_s"] = loadSeconds;
    state.counters["longest_step_s"] = longestStep;
    state.counters["loop_time_growth"] = perLoopGrowth;
    state.counters["goal_growth"] = 2;
    state.counters["goal_s"] = 5;
    state.counters["meets_goal"] = perLoopGrowth <= 2 && seconds.back() <= 5 && seconds[2] <= 5 ? 1 : 0;
    std::fprintf(
        stderr,
        "nesting case %d (processor seconds): %s; a loop's time grows %.2fx from 10^4 to %lld (goal 2x), "
        "%.2f s at the most (goal 5 s; %.2f s wall, %.2f s of it the load; a Cancel waits %.2f s at most)\n",
        kind,
        [&] {
            std::string t;
            for (size_t k = 0; k < counts.size(); ++k)
                t += (k ? ", " : "") + std::to_string(counts[k]) + ": " + std::to_string(seconds[k]) + " s";
            return t;
        }()
            .c_str(),
        perLoopGrowth, static_cast<long long>(counts.back()), seconds.back(), wallSeconds, loadSeconds,
        longestStep);
}

// Nested inserts under a budget (MB): refused from the first look, at once, naming their need; let
// through under a large one, that need (the first look's) and the one charged beside the peak.
void BM_NestedInsertsUnderBudget(benchmark::State& state) {
    ImportOf(state, "nested", WriteNestedInserts, state.range(1), true, true);
}

// An engraving program of a million circles of an inch, apart: refused once its count passes the
// budget, not after counting its five billion points.
void BM_MillProgramRefusal(benchmark::State& state) {
    const TmpDrawing drawing(TmpPath("mill-refusal"));
    WriteEntities(drawing.path, [](std::ostream& f) {
        f << "0\nINSERT\n8\n0\n2\nC\n10\n0\n20\n0\n30\n0\n70\n1000\n71\n1000\n44\n3\n45\n3\n";
    });
    {
        std::ifstream in(drawing.path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(drawing.path, std::ios::binary);
        out << "0\nSECTION\n2\nHEADER\n9\n$"
               "INSUNITS\n70\n1\n0\nENDSEC\n0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\n"
               "C\n70\n0\n10\n0\n20\n0\n30\n0\n0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\n1\n0\nENDBLK\n8\n0\n0\nENDS"
               "EC\n"
            << text;
    }
    // Its nesting (64 points a circle) needs more than the default budget.
    SetMemoryBudgetMB(1024);
    DxfLoadResult r = LoadDxfDrawing(drawing.path);
    if (!r.drawing) {
        SetMemoryBudgetMB(MemoryBudgetDefaultMB);
        state.SkipWithError(r.error.c_str());
        return;
    }
    DXF_CClass& d = *r.drawing;
    PrepareDxfShapes(d);
    ComputeDrawingExtents(d);
    const DxfLayerSet all{{1, 0}, {-1, 0}};
    DxfMillEstimate counted;
    for (auto _ : state)
        counted = EstimateDxfMillProgram(d, all, {}, {}, true, {});
    state.counters["chains"] = static_cast<double>(d.Shapes.size());
    state.counters["points_counted"] = static_cast<double>(counted.points);
    state.counters["refused"] = counted.complete ? 0 : 1;
    SetMemoryBudgetMB(MemoryBudgetDefaultMB);
}

void BM_ImportShuffledOutlines(benchmark::State& state) {
    ImportOf(state, "shuffled", WriteShuffledOutlines, kUnlimitedMB, false);
}

// Two million lines shown and imported under the default memory budget.
void BM_ImportLinesWithinDefaultBudget(benchmark::State& state) {
    ImportOf(state, "within-default", WriteCompactLines, MemoryBudgetDefaultMB, true);
}

void BM_CorpusA4Sheet(benchmark::State& state) {
    const std::string path = std::string(VK_CORPUS_DIR) + "/dxf/librecad/A4H.dxf";
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("corpus A4H.dxf is absent");
        return;
    }
    ProgramCost cost;
    for (auto _ : state) {
        cost = InChild([&](ChildReport& report) { ImportInChild(report, path, MemoryBudgetDefaultMB); });
        state.SetIterationTime(cost.report.loadSeconds + cost.report.importSeconds);
    }
    state.counters["peak_MiB"] = cost.peakMiB - cost.baseMiB;
    state.counters["written"] = cost.report.written;
}

} // namespace

BENCHMARK(BM_ImportCompactLines)
    ->Arg(700'000)
    ->Arg(2'500'000)
    ->Arg(10'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportDistinctLines)
    ->Arg(2'400'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportCompactLinesUnderBudget)
    ->Args({2'500'000, MemoryBudgetDefaultMB})
    ->Args({10'000'000, MemoryBudgetDefaultMB})
    ->Args({10'000'000, 2048})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportDistinctLinesUnderBudget)
    ->Args({2'400'000, MemoryBudgetDefaultMB})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportLinesWithinDefaultBudget)
    ->Arg(2'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_TenMillionLinesRefused)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportStar)
    ->Arg(250'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_StarWriter)
    ->ArgsProduct({{250'000, 500'000, 1'000'000}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportShiftedSquares)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportStackedLines)
    ->Arg(2'000'000)
    ->Arg(2'800'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportStackedLinesUnderBudget)
    ->Args({2'800'000, MemoryBudgetDefaultMB})
    ->Args({2'800'000, 400})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportArcsWithHoles)
    ->Arg(200'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportBulgedPolylines)
    ->Arg(5'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportBlockArray)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportManySidedPolygons)
    ->Arg(5'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportSolidHatches)->Arg(150'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportLargeHatch)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportLargeHatchUnderBudget)
    ->Args({1'000'000, MemoryBudgetDefaultMB})
    ->Args({1'000'000, 150})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportHatchIslands)
    ->Arg(10'000)
    ->Arg(40'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportHatchIslandsUnderBudget)
    ->Args({100, 10})
    ->Args({10'000, 12})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportHatchNesting)
    ->ArgsProduct({{1'000, 10'000, 100'000}, {0, 1}})
    ->Args({250'000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ImportNestingGrowth)
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_NestedInsertsUnderBudget)
    ->Args({6, MemoryBudgetDefaultMB})
    ->Args({6, 700})
    ->Args({6, 1400})
    ->Args({6, 8000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_MillProgramRefusal)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportStackedRoundedSquares)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_JoinCrowdedRungs)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_CorpusA4Sheet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportShuffledOutlines)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
