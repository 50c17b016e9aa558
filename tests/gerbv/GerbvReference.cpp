/*
 * Runs gerbv as a child process, turns the PNG it writes into a raster of 0/1 bytes, and measures
 * how another raster differs from it. GerbvLitPixelsByArea asks GerbvLitPixelsTiled for a finer
 * picture, which in turn calls GerbvLitPixels once per tile; an empty vector means failure and is
 * passed up that chain. Rasters are stored row by row from the top and indexed through At.
 * ComparePixels finds the alignment (dx, dy) that CountHolesInCopper and SaveComparisonPictures
 * take to look up gerbv's pixel for one of ours.
 */
#include "GerbvReference.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this variable for the program to declare; RunQuietly passes it on so that the child
// gets our environment.
extern char** environ;

// Tries fixed places in order and does not search PATH.
std::string GerbvPath() {
    for (const char* p : {"/usr/bin/gerbv", "/usr/local/bin/gerbv"})
        if (access(p, X_OK) == 0)
            return p;
    return {};
}

namespace {

// args[0] must be a path, since posix_spawn does not search PATH. Blocks until the child ends; a
// child killed by a signal counts as a failure, like a non-zero exit status.
bool RunQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay alive and unchanged until the
    // spawn returns.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These redirections happen in the child only; the test's own output is untouched.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Fixed notation, never an exponent: 0.1 becomes "0.100000".
std::string Fmt(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// Both factors are widened before multiplying, so large rasters do not overflow int32_t. There is
// no range check: a negative x or y gives a wrong index, so callers test bounds first.
size_t At(int32_t x, int32_t y, int32_t w) {
    return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
}

} // namespace

std::vector<uint8_t> GerbvLitPixels(const std::string& path, double dpi, int32_t width, int32_t height,
                                    double originX, double originY) {
    const std::string gerbv = GerbvPath();
    if (gerbv.empty())
        return {};
    // The process id keeps test processes running side by side apart. Calls within one process
    // share the name, so they must not overlap.
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("vk-gerbv-" + std::to_string(getpid()) + ".png");
    QImage ref;
    // A zero border keeps the window's scale and position, and white drawing on black lets
    // LitPixels decide by brightness alone.
    if (RunQuietly({gerbv, "-x", "png", "-D", Fmt(dpi), "-w",
                    std::to_string(width) + "x" + std::to_string(height), "-O",
                    Fmt(originX) + "x" + Fmt(originY), "-B", "0", "-b", "#000000", "-f", "#FFFFFFFF", "-o",
                    out.string(), path}))
        ref.load(QString::fromStdString(out.string()));
    // The picture is already in memory here; removing a file that was never written is not an
    // error.
    std::filesystem::remove(out);
    if (ref.isNull() || ref.width() != width || ref.height() != height)
        return {};
    return LitPixels(ref.convertToFormat(QImage::Format_RGB32));
}

std::vector<uint8_t> GerbvLitPixelsTiled(const std::string& path, double dpi, int32_t width, int32_t height,
                                         double originX, double originY) {
    if (width <= kGerbvLargestWindow && height <= kGerbvLargestWindow)
        return GerbvLitPixels(path, dpi, width, height, originX, originY);
    std::vector<uint8_t> lit(size_t(width) * size_t(height));
    for (int32_t top = 0; top < height; top += kGerbvLargestWindow)
        for (int32_t left = 0; left < width; left += kGerbvLargestWindow) {
            // The last tile of a row or column takes what is left: a width of 4500 gives 2000,
            // 2000 and 500. For the origin, a height of 3000 at 1000 dpi puts the top tile (h =
            // 2000) 1 inch above originY and the bottom one (h = 1000) at originY.
            const int32_t w = std::min(kGerbvLargestWindow, width - left);
            const int32_t h = std::min(kGerbvLargestWindow, height - top);
            // Rows run from the top; gerbv's origin is the tile's lower-left corner.
            const std::vector<uint8_t> tile =
                GerbvLitPixels(path, dpi, w, h, originX + left / dpi, originY + (height - top - h) / dpi);
            // One failed tile fails the whole picture; left blank, it would look like an area
            // where gerbv draws nothing.
            if (tile.empty())
                return {};
            for (int32_t y = 0; y < h; ++y)
                std::copy_n(tile.begin() + ptrdiff_t(y) * w, w,
                            lit.begin() + ptrdiff_t(At(left, top + y, width)));
        }
    return lit;
}

std::vector<uint8_t> GerbvLitPixelsByArea(const std::string& path, double dpi, int32_t width, int32_t height,
                                          double originX, double originY, int32_t factor) {
    // Only the pixel counts and the dpi are scaled. The origin is in inches and stays, so the
    // window covers the same area.
    const int32_t fineWidth = width * factor;
    const std::vector<uint8_t> fine =
        GerbvLitPixelsTiled(path, dpi * factor, fineWidth, height * factor, originX, originY);
    if (fine.empty())
        return {};
    std::vector<uint8_t> lit(size_t(width) * size_t(height));
    // Rounded up for odd factors: 2 of 4 samples for factor 2, 5 of 9 for factor 3.
    const int32_t half = (factor * factor + 1) / 2;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            int32_t samples = 0;
            for (int32_t j = 0; j < factor; ++j)
                for (int32_t i = 0; i < factor; ++i)
                    samples += fine[At(x * factor + i, y * factor + j, fineWidth)];
            lit[At(x, y, width)] = samples >= half;
        }
    return lit;
}

bool GerbvExport(const std::string& input, const std::string& format, const std::string& output) {
    const std::string gerbv = GerbvPath();
    return !gerbv.empty() && RunQuietly({gerbv, "-x", format, "-o", output, input});
}

// For 1000 dpi and a side of 3936 pixels: 1000 * 2000 / 4000 = 500 dpi, which makes that side 1968
// pixels. Rounding down keeps it within the window. For sides under 1936 pixels the result is not
// lower than dpi.
double DpiToFitGerbv(double dpi, double biggestSide) {
    return std::floor(dpi * kGerbvLargestWindow / (biggestSide + 64.0));
}

std::vector<uint8_t> LitPixels(const QImage& picture) {
    const int32_t w = picture.width(), h = picture.height();
    std::vector<uint8_t> lit(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
        // Reads four bytes per pixel, so a picture in another format has to be converted first, as
        // GerbvLitPixels does.
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int32_t x = 0; x < w; ++x)
            lit[At(x, y, w)] = qGray(row[x]) > 127;
    }
    return lit;
}

// The first matching entry wins, so a longer ending must stand before a shorter one that it
// contains.
const char* KnownReason(const std::string& path, std::span<const KnownDifference> known) {
    for (const KnownDifference& k : known)
        if (path.ends_with(k.path))
            return k.reason;
    return nullptr;
}

// Border pixels are skipped because they lack a neighbour. A hole of two adjacent pixels counts as
// none, since each has an unlit neighbour.
int64_t CountPinholes(std::span<const uint8_t> lit, int32_t w, int32_t h) {
    int64_t n = 0;
    for (int32_t y = 1; y + 1 < h; ++y)
        for (int32_t x = 1; x + 1 < w; ++x)
            n += !lit[At(x, y, w)] && lit[At(x - 1, y, w)] && lit[At(x + 1, y, w)] && lit[At(x, y - 1, w)] &&
                 lit[At(x, y + 1, w)];
    return n;
}

int64_t CountHolesInCopper(std::span<const uint8_t> mine, std::span<const uint8_t> theirs, int32_t w,
                           int32_t h, int32_t dx, int32_t dy) {
    std::vector<uint8_t> seen(mine.size());
    std::vector<std::pair<int32_t, int32_t>> island;
    int64_t holes = 0;
    for (int32_t y0 = 0; y0 < h; ++y0)
        for (int32_t x0 = 0; x0 < w; ++x0) {
            if (mine[At(x0, y0, w)] || seen[At(x0, y0, w)])
                continue;
            // The unlit island of (x0, y0), followed no further than one pixel past the hole size.
            island.assign(1, {x0, y0});
            seen[At(x0, y0, w)] = 1;
            bool open = false;
            // The list is both queue and result: neighbours appended here are visited later by
            // index, which stays valid when the vector reallocates.
            for (size_t i = 0; i < island.size(); ++i) {
                const auto [x, y] = island[i];
                open = open || x == 0 || y == 0 || x == w - 1 || y == h - 1;
                for (const auto& [nx, ny] : {std::pair{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}})
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h && !mine[At(nx, ny, w)] &&
                        !seen[At(nx, ny, w)]) {
                        // Marked when queued, not when visited, so a pixel reached from two sides
                        // is listed once and island.size() stays a true pixel count.
                        seen[At(nx, ny, w)] = 1;
                        island.emplace_back(nx, ny);
                    }
            }
            if (open || island.size() > size_t(kLargestHole))
                continue;
            // A single pixel that gerbv leaves bare, or that the alignment moves outside the
            // picture, rejects the whole island.
            const bool copper = std::all_of(island.begin(), island.end(), [&](const auto& p) {
                const int32_t rx = p.first + dx, ry = p.second + dy;
                return rx >= 0 && ry >= 0 && rx < w && ry < h && theirs[At(rx, ry, w)];
            });
            // Adds pixels, not islands: a hole of three pixels counts 3.
            holes += copper ? int64_t(island.size()) : 0;
        }
    return holes;
}

PixelComparison ComparePixels(std::span<const uint8_t> mine, std::span<const uint8_t> theirs, int32_t w,
                              int32_t h) {
    PixelComparison c;
    auto theirsAt = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < w && y < h && theirs[At(x, y, w)];
    };
    int64_t best = -1;
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
            int64_t n = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    n += (mine[At(x, y, w)] != 0) != theirsAt(x + dx, y + dy);
            // On a tie the first alignment tried stays, so two blank pictures report dx = dy = -1,
            // not 0.
            if (best < 0 || n < best) {
                best = n;
                c.dx = dx;
                c.dy = dy;
            }
        }
    // Reads c.dx and c.dy at each call, so it is usable only once the search above has settled
    // them.
    auto ref = [&](int32_t x, int32_t y) { return theirsAt(x + c.dx, y + c.dy); };
    auto ours = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h && mine[At(x, y, w)]; };
    // 1: ours only, 2: gerbv only.
    std::vector<uint8_t> diff(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool a = ours(x, y);
            const bool b = ref(x, y);
            c.referenceLit += b;
            c.drawn += a || b;
            if (a == b)
                continue;
            ++c.differing;
            diff[At(x, y, w)] = a ? 1 : 2;
            // An edge placement when the other side drew a neighbouring pixel.
            bool edge = false;
            // Diagonal neighbours count too. If our bar is one column wider than gerbv's, that
            // column differs but touches gerbv's bar, so it is not beyond the edge.
            for (int32_t ny = -1; ny <= 1 && !edge; ++ny)
                for (int32_t nx = -1; nx <= 1 && !edge; ++nx)
                    edge = a ? ref(x + nx, y + ny) : ours(x + nx, y + ny);
            c.beyondEdge += edge ? 0 : 1;
        }
    for (int32_t y = 1; y + 1 < h; ++y)
        for (int32_t x = 1; x + 1 < w; ++x) {
            // Counts block centres, so an extra pad of 5 x 5 pixels gives 9, while a strip two
            // pixels wide gives none.
            const uint8_t sign = diff[At(x, y, w)];
            bool all = sign != 0;
            for (int32_t ny = -1; ny <= 1 && all; ++ny)
                for (int32_t nx = -1; nx <= 1 && all; ++nx)
                    all = diff[At(x + nx, y + ny, w)] == sign;
            c.thickSpots += all ? 1 : 0;
        }
    return c;
}

void SaveComparisonPictures(const std::string& prefix, std::span<const uint8_t> mine,
                            std::span<const uint8_t> theirs, int32_t w, int32_t h, const PixelComparison& c) {
    QImage ours(w, h, QImage::Format_RGB32), ref(w, h, QImage::Format_RGB32),
        both(w, h, QImage::Format_RGB32);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool a = mine[At(x, y, w)] != 0;
            // The same lookup as in ComparePixels, so the colours show the pixels that were
            // counted there.
            const int32_t rx = x + c.dx, ry = y + c.dy;
            const bool b = rx >= 0 && ry >= 0 && rx < w && ry < h && theirs[At(rx, ry, w)];
            ours.setPixel(x, y, a ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
            ref.setPixel(x, y, b ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
            both.setPixel(x, y,
                          a == b ? (a ? qRgb(90, 90, 90) : qRgb(0, 0, 0))
                                 : (a ? qRgb(255, 0, 0) : qRgb(0, 255, 0)));
        }
    ours.save(QString::fromStdString(prefix + "-ours.png"));
    ref.save(QString::fromStdString(prefix + "-gerbv.png"));
    both.save(QString::fromStdString(prefix + "-diff.png"));
}
