#pragma once
// Small DXF texts written by the tests: a layer table and entities, group code and value lines.
#include "import/dxf/DxfDrawing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DxfText {
public:
    DxfText& Header(const std::string& var, int code, const std::string& value) {
        header_ += "9\n" + var + "\n" + std::to_string(code) + "\n" + value + "\n";
        return *this;
    }
    // flags 1: frozen; a negative colour: off.
    DxfText& Layer(const std::string& name, int flags = 0, int colour = 7) {
        layers_ += "0\nLAYER\n2\n" + name + "\n70\n" + std::to_string(flags) + "\n62\n" +
                   std::to_string(colour) + "\n6\nCONTINUOUS\n";
        return *this;
    }
    // An entity: its type, layer and group pairs.
    DxfText& Entity(const std::string& type, const std::string& layer,
                    std::initializer_list<std::pair<int, double>> groups) {
        return Raw(entities_, type, layer, groups);
    }
    DxfText& BlockBegin(const std::string& name, double bx, double by) {
        blocks_ += "0\nBLOCK\n8\n0\n2\n" + name + "\n70\n0\n10\n" + Num(bx) + "\n20\n" + Num(by) +
                   "\n30\n0\n3\n" + name + "\n";
        inBlock_ = true;
        return *this;
    }
    DxfText& BlockEntity(const std::string& type, const std::string& layer,
                         std::initializer_list<std::pair<int, double>> groups) {
        return Raw(blocks_, type, layer, groups);
    }
    DxfText& BlockEnd() {
        blocks_ += "0\nENDBLK\n8\n0\n";
        return *this;
    }
    DxfText& Insert(const std::string& block, const std::string& layer,
                    std::initializer_list<std::pair<int, double>> groups) {
        entities_ += "0\nINSERT\n8\n" + layer + "\n2\n" + block + "\n";
        for (const auto& [code, value] : groups)
            entities_ += std::to_string(code) + "\n" + Num(value) + "\n";
        return *this;
    }
    // A closed unit square whose top side is a half circle bulging up (bulge 1 from (1, 1) to
    // (0, 1)): the arc's middle is (0.5, 1.5) and the area 1 + pi / 8.
    DxfText& HalfRoundSquare(const std::string& layer, bool inBlock) {
        return Raw(inBlock ? blocks_ : entities_, "LWPOLYLINE", layer,
                   {{90, 4},
                    {70, 1},
                    {10, 0},
                    {20, 0},
                    {10, 1},
                    {20, 0},
                    {10, 1},
                    {20, 1},
                    {42, 1},
                    {10, 0},
                    {20, 1}});
    }
    // Entities written out as group code and value lines.
    DxfText& RawEntities(const std::string& text) {
        entities_ += text;
        return *this;
    }
    DxfText& RawBlockEntities(const std::string& text) {
        blocks_ += text;
        return *this;
    }
    std::string Text() const {
        std::string s;
        if (!header_.empty())
            s += "0\nSECTION\n2\nHEADER\n" + header_ + "0\nENDSEC\n";
        s += "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n1\n" + layers_ + "0\nENDTAB\n0\nENDSEC\n";
        if (!blocks_.empty())
            s += "0\nSECTION\n2\nBLOCKS\n" + blocks_ + "0\nENDSEC\n";
        s += "0\nSECTION\n2\nENTITIES\n" + entities_ + "0\nENDSEC\n0\nEOF\n";
        return s;
    }
    static std::string Num(double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%.12g", v);
        return b;
    }

private:
    DxfText& Raw(std::string& to, const std::string& type, const std::string& layer,
                 std::initializer_list<std::pair<int, double>> groups) {
        to += "0\n" + type + "\n8\n" + layer + "\n";
        for (const auto& [code, value] : groups) {
            const bool integer = (code >= 60 && code <= 99);
            to += std::to_string(code) + "\n" +
                  (integer ? std::to_string(static_cast<int>(value)) : Num(value)) + "\n";
        }
        return *this;
    }
    std::string header_, layers_, blocks_, entities_;
    bool inBlock_ = false;
};

// The drawing loaded, prepared and measured, as the import dialog has it before writing.
inline std::unique_ptr<DXF_CClass> Prepared(DxfLoadResult r) {
    EXPECT_TRUE(r.drawing) << r.error;
    if (r.drawing) {
        PrepareDxfShapes(*r.drawing);
        ComputeDrawingExtents(*r.drawing);
    }
    return std::move(r.drawing);
}
inline std::unique_ptr<DXF_CClass> Prepared(const DxfText& t) {
    return Prepared(LoadDxfDrawingFromText(t.Text()));
}
// The same of the text written to the file, for a reference to read the same file.
inline std::unique_ptr<DXF_CClass> PreparedFromFile(const DxfText& t, const std::string& file) {
    std::ofstream(file) << t.Text();
    return Prepared(LoadDxfDrawing(file));
}

// What the independent reading (ezdxf, tests/dxf/dxf_reference.py) prints of the files: a JSON line
// a file; empty when it cannot run.
inline std::string RunDxfReference(const std::vector<std::string>& files) {
    std::string cmd = "/usr/bin/python3 '" + std::string(VK_SOURCE_DIR) + "/tests/dxf/dxf_reference.py'";
    for (const std::string& f : files)
        cmd += " '" + f + "'";
    cmd += " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        if (pclose(p) != 0)
            return {};
    }
    return out;
}
