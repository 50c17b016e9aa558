// The first look reads a file in pieces of 4 MB: a drawing larger than that reads whole wherever
// a piece ends.
#include "import/dxf/DxfDrawing.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace {

constexpr size_t kPiece = size_t(4) << 20;

// About 4.9 MB: comments, a band of lines with their numbers in full about the first piece's end,
// comments again; lines ending in `eol`.
std::string Lines(int count, const std::string& eol) {
    std::string s = "0" + eol + "SECTION" + eol + "2" + eol + "ENTITIES" + eol;
    const std::string comment = "999" + eol + std::string(1000, 'c') + eol;
    while (s.size() < kPiece - 100000)
        s += comment;
    char buf[64];
    for (int i = 0; i < count; ++i) {
        s += "0" + eol + "LINE" + eol + "8" + eol + "A" + eol;
        const double x = 0.001 * i;
        for (const auto& [code, v] : {std::pair{10, x}, {20, 1.0}, {11, x + 0.5}, {21, 2.0}}) {
            std::snprintf(buf, sizeof buf, "%.12f", v);
            s += std::to_string(code) + eol + buf + eol;
        }
        // Heights as some writers give small numbers.
        s += "30" + eol + "1e-05" + eol + "31" + eol + "1e-05" + eol;
    }
    while (s.size() < kPiece + 700000)
        s += comment;
    return s + "0" + eol + "ENDSEC" + eol + "0" + eol + "EOF" + eol;
}

} // namespace

TEST(DxfFirstLook, DrawingsOverFourMegabytesReadFromAFileWhereverAPieceEnds) {
    constexpr int kLines = 2000;
    // Where the first piece ends: the byte the second piece begins with.
    struct Case {
        const char* name;
        const char* eol;
        std::function<bool(const std::string&, size_t)> at;
    };
    const Case cases[] = {
        {"inside a group code", "\n",
         [](const std::string& s, size_t i) { return s.compare(i - 2, 4, "\n10\n") == 0; }},
        {"at the start of a value", "\n",
         [](const std::string& s, size_t i) { return s.compare(i - 4, 4, "\n20\n") == 0; }},
        {"inside a number", "\n",
         [](const std::string& s, size_t i) { return s[i - 1] == '.' && s[i - 2] == '1'; }},
        {"inside a number with an exponent", "\n",
         [](const std::string& s, size_t i) { return s[i - 1] == 'e' && s[i - 2] == '1'; }},
        {"before a line end", "\n",
         [](const std::string& s, size_t i) { return s[i] == '\n' && s[i - 1] == '0'; }},
        {"between CR and LF", "\r\n",
         [](const std::string& s, size_t i) { return s[i] == '\n' && s[i - 1] == '\r'; }},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = Lines(kLines, c.eol);
        ASSERT_GT(body.size(), kPiece + 500000);
        // A comment in front moves the spot to the piece's end.
        size_t spot = 0;
        for (size_t i = kPiece - 2000; i < kPiece - 10 && spot == 0; ++i)
            if (c.at(body, i))
                spot = i;
        ASSERT_NE(spot, 0u);
        const std::string comment = "999" + std::string(c.eol);
        const size_t pad = kPiece - spot - comment.size() - std::string(c.eol).size();
        const std::string text = comment + std::string(pad, 'x') + c.eol + body;
        ASSERT_EQ(text.compare(kPiece, 8, body, spot, 8), 0);
        const std::string file = dir.path().toStdString() + "/big.dxf";
        std::ofstream(file, std::ios::binary) << text;
        DxfLoadResult r = LoadDxfDrawing(file);
        ASSERT_TRUE(r.drawing) << r.error;
        EXPECT_EQ(r.drawing->Counts.lines, kLines);
        EXPECT_EQ(r.drawing->SkippedEntities, 0);
    }
}
