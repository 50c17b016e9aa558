/*
 * Builds the inputs layer drawing reads, so that a test can state its geometry in a few calls.
 * Text paths and contours share one element byte format: an ElementStream is filled first, then
 * placed in FakeText's paths or copied into a plot by AddContour. Outlines and contours go into
 * the plot's keyed lists with memory from MemAlloc. AddOutline needs a plot whose outline list
 * exists already, while AddContour creates the contour list on first use.
 */
#pragma once
// Attached data for layer drawing tests: a G-code program and a vector text made in the test, a
// drill file written to a temporary folder, a component list, outline and contour records.
#include "base/KeyedArray.h"
#include "base/Memory.h"
#include "board/AttachedData.h"
#include "board/PlotContext.h"
#include "formats/Excellon.h"
#include "gcode/CanonRecord.h"
#include "pnp/ComponentList.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

class FakeGcode final : public GcodeSource {
public:
    void Add(int32_t op, double x, double y, double x2 = 0, double y2 = 0, double cx = 0, double cy = 0,
             int32_t turn = 0) {
        CanonRecord r{};
        r.Op = op;
        r.P0 = x;
        r.P1 = y;
        r.P2 = x2;
        r.P3 = y2;
        r.P4 = cx;
        r.P5 = cy;
        r.Direction = turn;
        list.Append(r);
    }
    const CanonList* CanonRecords() const override { return &list; }
    // The order is min X, max X, min Y, max Y, not corner by corner. The box is not computed from
    // the records, so a test that needs a tight box sets the four fields itself.
    void Extents(double& x0, double& x1, double& y0, double& y1) const override {
        x0 = minX;
        x1 = maxX;
        y0 = minY;
        y1 = maxY;
    }
    CanonList list;
    double minX = -100, maxX = 100, minY = -100, maxY = 100;
};

// Element streams in inch (text) or dots (contours): tag, then doubles, little-endian.
class ElementStream {
public:
    // totalBytes covers the 2-byte tag as well as the values and must be at least 2 + 8 for each
    // value, or the copies run past the buffer. Bytes beyond the values stay zero. A line is 2 + 5
    // x 8 = 42 bytes, a contour arc 2 + 11 x 8 = 90.
    void Run(uint16_t tag, std::initializer_list<double> values, size_t totalBytes) {
        const size_t at = bytes.size();
        bytes.resize(at + totalBytes, 0);
        std::memcpy(bytes.data() + at, &tag, 2);
        size_t o = at + 2;
        for (double v : values) {
            std::memcpy(bytes.data() + o, &v, 8);
            o += 8;
        }
        ++count;
    }
    void Line(double x1, double y1, double x2, double y2) { Run(0x28, {x1, y1, x2, y2, 0.0}, 42); }
    void ContourArc(double x1, double y1, double x2, double y2, double cx, double cy) {
        Run(0x58, {x1, y1, x2, y2, cx, cy, 0, 0, 0, 0, 0}, 90);
    }
    std::vector<uint8_t> bytes;
    int32_t count = 0;
};

class FakeText final : public VectorTextSource {
public:
    struct Path {
        int32_t kind;
        ElementStream stream;
        uint8_t closed;
    };
    void LockPaths() const override {}
    void UnlockPaths() const override {}
    int32_t PathCount() const override { return static_cast<int32_t>(paths.size()); }
    bool PathAt(int32_t i, VectorTextPath& out) const override {
        if (i < 0 || i >= PathCount())
            return false;
        // The data pointer belongs to the stored stream, so paths must not change while a caller
        // still reads it.
        out = {paths[i].kind, paths[i].stream.count, paths[i].stream.bytes.data(), paths[i].closed};
        return true;
    }
    double MinY() const override { return 0; }
    double MaxY() const override { return 1; }
    bool HasCodeList() const override { return false; }
    std::vector<Path> paths;
};

// A drill file in a temporary folder, read by the Excellon reader.
inline std::unique_ptr<ExcellonReader> ReadDrillText(const std::string& text) {
    // The process id keeps test programs running side by side off each other's file; calls within
    // one process share the name.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vk_layer_drill_" + std::to_string(getpid()) + ".drl"))
            .string();
    // The unnamed stream closes at the end of this statement, so the text is on disk before Load
    // opens the file.
    std::ofstream(path, std::ios::binary) << text;
    auto reader = std::make_unique<ExcellonReader>();
    reader->Init(path, 0);
    const bool ok = reader->Load();
    std::filesystem::remove(path);
    return ok ? std::move(reader) : nullptr;
}

inline ComponentRecord Component(const char* designator, double x, double y, char layer, double angle) {
    ComponentRecord r{};
    // One byte less than the array is copied, so the zero from r{} still ends a designator that is
    // too long.
    std::strncpy(r.designator, designator, sizeof r.designator - 1);
    r.midX = r.refX = r.padX = x;
    r.midY = r.refY = r.padY = y;
    r.layer = layer;
    r.rotation = angle;
    return r;
}

// An outline record made of the given points, stored in the plot's list.
inline void AddOutline(PlotContext& plot, const std::vector<int32_t>& xy, bool closed, uint64_t key = 1) {
    TracedOutline o;
    o.count = static_cast<int32_t>(xy.size() / 2);
    o.points = static_cast<int32_t*>(MemAlloc(static_cast<uint32_t>(xy.size() * 4 + 16)));
    std::memcpy(o.points, xy.data(), xy.size() * 4);
    // The first point seeds the box, so xy must hold at least one pair. Points (10, 5) and (-3, 8)
    // give X -3 to 10 and Y 5 to 8.
    o.minX = o.maxX = xy[0];
    o.minY = o.maxY = xy[1];
    for (size_t i = 0; i < xy.size(); i += 2) {
        o.minX = std::min(o.minX, xy[i]);
        o.maxX = std::max(o.maxX, xy[i]);
        o.minY = std::min(o.minY, xy[i + 1]);
        o.maxY = std::max(o.maxY, xy[i + 1]);
    }
    o.closed = closed ? 1 : 0;
    o.oriented = 1;
    plot.outlines->Insert(key, &o);
}

// A contour record owning a copy of the stream.
inline void AddContour(PlotContext& plot, const ElementStream& s, bool closed, int32_t box[4],
                       uint64_t key = 1) {
    if (!plot.contours)
        plot.contours = std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(PlotContour)), 1, 10);
    PlotContour c;
    c.elementCount = s.count;
    c.elements = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(s.bytes.size())));
    std::memcpy(c.elements, s.bytes.data(), s.bytes.size());
    c.elementBytes = static_cast<int32_t>(s.bytes.size());
    // The box is taken as given, in the order left, top, right, bottom, and is not checked against
    // the elements.
    c.boundsLeft = box[0];
    c.boundsTop = box[1];
    c.boundsRight = box[2];
    c.boundsBottom = box[3];
    c.closed = closed ? 1 : 0;
    plot.contours->Insert(key, &c);
}
