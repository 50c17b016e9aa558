#include "GerberCompare.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

std::string GerbvPath() {
    for (const char* p : {"/usr/bin/gerbv", "/usr/local/bin/gerbv"})
        if (access(p, X_OK) == 0)
            return p;
    return {};
}

namespace {
bool RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Fmt(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}
} // namespace

constexpr int32_t kMaxReferenceSide = 2000;

GerberComparison CompareWithGerbv(const std::string& path, double dpi, const std::string& dumpPrefix) {
    GerberComparison c;
    GerberRaster raster;
    raster.Init(path, false);
    MonoRows rows;
    if (!raster.LoadAndRender(dpi, 0, &rows, false, false, 0))
        return c;
    c.rendered = true;
    // gerbv refuses windows much larger than 2000 pixels: lower the resolution to fit.
    const int32_t biggest = std::max(rows.width, rows.height);
    if (biggest > kMaxReferenceSide) {
        dpi = std::floor(dpi * kMaxReferenceSide / (biggest + 64.0));
        raster.Init(path, false);
        if (!raster.LoadAndRender(dpi, 0, &rows, false, false, 0))
            return c;
    }
    c.dpi = dpi;
    c.width = rows.width;
    c.height = rows.height;
    const std::string gerbv = GerbvPath();
    if (gerbv.empty())
        return c;
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("vk-gerbv-" + std::to_string(getpid()) + ".png");
    // gerbv's window starts at its lower-left corner in inches; it snaps the origin to whole
    // pixels, and the remaining offset is found below.
    const double ox = -raster.originShiftX / dpi;
    const double oy = (raster.originShiftY - rows.height) / dpi;
    const bool ok = RunProgram({gerbv, "-x", "png", "-D", Fmt(dpi), "-w",
                                std::to_string(rows.width) + "x" + std::to_string(rows.height), "-O",
                                Fmt(ox) + "x" + Fmt(oy), "-B", "0", "-b", "#000000", "-f", "#FFFFFFFF", "-o",
                                out.string(), path});
    QImage ref;
    if (ok)
        ref.load(QString::fromStdString(out.string()));
    std::filesystem::remove(out);
    if (ref.isNull() || ref.width() != rows.width || ref.height() != rows.height)
        return c;
    c.reference = true;
    const int32_t w = rows.width, h = rows.height;
    std::vector<uint8_t> mine(size_t(w) * size_t(h)), theirs(size_t(w) * size_t(h));
    const QImage refRgb = ref.convertToFormat(QImage::Format_RGB32);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = rows.bits.data() + size_t(y) * size_t(rows.stride);
        const QRgb* refRow = reinterpret_cast<const QRgb*>(refRgb.constScanLine(y));
        for (int32_t x = 0; x < w; ++x) {
            const bool bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
            // A 0 bit is dark (under a negative image, the background).
            mine[size_t(y) * size_t(w) + size_t(x)] = !bit;
            theirs[size_t(y) * size_t(w) + size_t(x)] = qGray(refRow[x]) > 127;
        }
    }
    // The two renderers place pixel centres differently; the window is aligned to the whole pixel
    // that fits best.
    auto theirsAt = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < w && y < h && theirs[size_t(y) * size_t(w) + size_t(x)];
    };
    int64_t best = -1;
    int32_t bestDx = 0, bestDy = 0;
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
            int64_t n = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    n += mine[size_t(y) * size_t(w) + size_t(x)] != theirsAt(x + dx, y + dy);
            if (best < 0 || n < best) {
                best = n;
                bestDx = dx;
                bestDy = dy;
            }
        }
    std::vector<uint8_t> diff(size_t(w) * size_t(h), 0);
    QImage ours(w, h, QImage::Format_RGB32), dimg(w, h, QImage::Format_RGB32);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool a = mine[size_t(y) * size_t(w) + size_t(x)] != 0;
            const bool b = theirsAt(x + bestDx, y + bestDy);
            if (a || b)
                ++c.drawn;
            if (a != b) {
                ++c.differing;
                diff[size_t(y) * size_t(w) + size_t(x)] = a ? 1 : 2;
            }
            if (!dumpPrefix.empty()) {
                ours.setPixel(x, y, a ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
                dimg.setPixel(x, y,
                              a == b ? (a ? qRgb(80, 80, 80) : qRgb(0, 0, 0))
                                     : (a ? qRgb(255, 0, 0) : qRgb(0, 255, 0)));
            }
        }
    // A pixel drawn by one renderer only is an edge placement when the other renderer drew a
    // neighbouring pixel (or left one free) the same way.
    auto near = [&](const std::vector<uint8_t>& img, int32_t x, int32_t y, bool shifted, bool value) {
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const int32_t px = x + dx, py = y + dy;
                bool v;
                if (shifted)
                    v = theirsAt(px + bestDx, py + bestDy);
                else
                    v = px >= 0 && py >= 0 && px < w && py < h && img[size_t(py) * size_t(w) + size_t(px)];
                if (v == value)
                    return true;
            }
        return false;
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (!diff[size_t(y) * size_t(w) + size_t(x)])
                continue;
            const bool a = mine[size_t(y) * size_t(w) + size_t(x)] != 0;
            // Ours drew it: gerbv must have drawn a neighbour; gerbv drew it: we must have.
            const bool edge = a ? near(theirs, x, y, true, true) : near(mine, x, y, false, true);
            if (!edge)
                ++c.beyondEdge;
        }
    for (int32_t y = 1; y + 1 < h; ++y)
        for (int32_t x = 1; x + 1 < w; ++x) {
            // A blob is drawn by the same renderer only: a 3 x 3 block of one sign.
            const uint8_t sign = diff[size_t(y) * size_t(w) + size_t(x)];
            bool all = sign != 0;
            for (int32_t dy = -1; dy <= 1 && all; ++dy)
                for (int32_t dx = -1; dx <= 1 && all; ++dx)
                    all = diff[size_t(y + dy) * size_t(w) + size_t(x + dx)] == sign;
            if (all)
                ++c.thickSpots;
        }
    if (!dumpPrefix.empty()) {
        ours.save(QString::fromStdString(dumpPrefix + "-ours.png"));
        ref.save(QString::fromStdString(dumpPrefix + "-gerbv.png"));
        dimg.save(QString::fromStdString(dumpPrefix + "-diff.png"));
    }
    return c;
}
