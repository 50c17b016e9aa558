// The stroke font, the layout and file of a vector text and the reader that turns the file back
// into joined stroke paths.
#include "tests/Golden.h"
#include "tests/base/TempFolder.h"

#include "board/StrokeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Checks vector text from glyph strings through layout and file to strokes read back. Read parses
// text held in memory, and Paths unpacks the resulting byte elements into segments that the tests
// can compare. One golden file serves both the layout test and the dialog test near the end, so
// the two must produce the same bytes. The dialog test also changes global view state and
// parameters, which it puts back before it ends.
std::string Data(const char* name) {
    return std::string(VK_SOURCE_DIR) + "/tests/data/mainwindow/" + name;
}

// The file's strokes read back: a StrokeText over text in memory.
struct Read {
    // Must stay declared before ok: members are initialised in declaration order, and the
    // initialiser of ok already calls ParseText on this object.
    StrokeText text{""};
    bool ok;
    explicit Read(std::string_view content) : ok(text.ParseText(content)) {}
};

// Four doubles without padding, so Paths can copy a segment's coordinates into it in one go.
struct Seg {
    double x1, y1, x2, y2;
};

std::vector<std::vector<Seg>> Paths(const StrokeText& t) {
    std::vector<std::vector<Seg>> out;
    for (int32_t i = 0; i < t.PathCount(); ++i) {
        VectorTextPath p;
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(t.PathAt(i, p));
        std::vector<Seg> segs;
        for (int32_t k = 0; k < p.elementCount; ++k) {
            // An element is a 2-byte kind followed by four doubles. The doubles start at offset 2
            // and may be unaligned, hence memcpy instead of a cast.
            const uint8_t* e = p.elements + k * kStrokeSegmentBytes;
            uint16_t kind;
            std::memcpy(&kind, e, 2);
            EXPECT_EQ(kind, kStrokeSegmentKind);
            Seg s;
            std::memcpy(&s, e + 2, sizeof s);
            segs.push_back(s);
        }
        out.push_back(segs);
    }
    return out;
}

TEST(StrokeFont, TellingRowsAndCoverage) {
    EXPECT_STREQ(HersheyGlyph('!'), "MWRFRT RRYQZR[SZRY");
    EXPECT_STREQ(HersheyGlyph('A'), "I[RFJ[ RRFZ[ RMTWT");
    const char* space = HersheyGlyph(' ');
    // The first two characters of a glyph are its left and right edges, stored as offsets from 'R'
    // (82). Here 72 - 82 = -10 and 92 - 82 = 10, a width of 20 that the advance test below relies
    // on.
    EXPECT_EQ(space[0] - 82, -10);
    EXPECT_EQ(space[1] - 82, 10);
    EXPECT_EQ(std::strlen(space), 2u);
    // U+007F: vertical strokes side by side.
    const std::string block = HersheyGlyph(0x7F);
    EXPECT_GT(block.size(), 20u);
    // After the two edge characters a stroke takes six: x1 y1 x2 y2 and the pen-up pair. Equal
    // characters at i and i + 2 therefore mean equal x.
    for (size_t i = 2; i + 5 < block.size(); i += 6)
        EXPECT_EQ(block[i], block[i + 2]) << "stroke at " << i << " is not vertical";
    // Shared glyphs.
    EXPECT_STREQ(HersheyGlyph(0x0391), HersheyGlyph('A'));
    EXPECT_STREQ(HersheyGlyph('l'), HersheyGlyph('I'));
    EXPECT_STREQ(HersheyGlyph(0x2019), HersheyGlyph('\''));
    EXPECT_STREQ(HersheyGlyph(0x2217), HersheyGlyph('*'));
    // Uncovered units are blank; beyond the table nothing.
    EXPECT_STREQ(HersheyGlyph(0x4E00), "JZ");
    EXPECT_FALSE(HersheyGlyphCovered(0x4E00));
    // The table size is the first code past the end and gives null, unlike an uncovered code
    // inside the table, which gives a blank glyph.
    EXPECT_EQ(HersheyGlyph(kGlyphTableSize), nullptr);
    for (uint32_t c = 0x410; c <= 0x44F; ++c)
        EXPECT_TRUE(HersheyGlyphCovered(c)) << std::hex << c;
    for (uint32_t c = 0x20; c <= 0x7F; ++c)
        EXPECT_TRUE(HersheyGlyphCovered(c)) << std::hex << c;
}

TEST(VectorTextLayout, FixedTextMatchesGoldenFile) {
    VectorTextParams p;
    const std::u16string text = u"VkPNP\r\n\u03A9 1";
    const std::string content = VectorTextFileContent(text, p, nullptr);
    const std::string golden = Data("vector_text.PNC");
    // When goldens are regenerated the comparison below passes trivially, so only the literal
    // checks after it still test anything.
    if (RegenerateGoldens())
        WriteText(golden, content);
    EXPECT_EQ(content, ReadText(golden));
    EXPECT_NE(content.find("#Text=0056006B0050004E0050000D000A03A900200031\r\n"), std::string::npos);
    EXPECT_NE(
        content.find("#VFIS.i=0\r\n#VFIS.w=100\r\n#VFIS.s=3\r\n#VFIS.ls=8\r\n#VFIS.fs=5.000000\r\n\r\n"),
        std::string::npos);
    EXPECT_EQ(content.substr(0, 8), "MI\r\nTI\r\n");
    // Every line ends in CR LF.
    for (size_t at = content.find('\n'); at != std::string::npos; at = content.find('\n', at + 1))
        ASSERT_EQ(content[at - 1], '\r') << "at " << at;
}

TEST(VectorTextLayout, WriteThenReadGivesTheSameStrokes) {
    VectorTextParams p;
    p.italic = 10;
    const std::u16string text = u"T\r\nL";
    const double scale = VectorTextScale(p.fontSize) / 10000.0;
    std::string file = "MI\r\nTI\r\n";
    const VectorTextLayout layout = LayoutVectorText(text, p, nullptr, &file);
    ASSERT_TRUE(layout.valid);
    Read r(file);
    ASSERT_TRUE(r.ok);
    // "T" and "L" have two strokes each; those of "L" meet at its corner and join.
    const auto before = Paths(r.text);
    EXPECT_EQ(before.size(), 4u);
    ASSERT_TRUE(r.text.JoinPaths());
    const auto paths = Paths(r.text);
    ASSERT_EQ(paths.size(), 3u);
    // The bounds of what was read equal the layout's, in inch with Y negated twice.
    double x1, x2, y1, y2;
    r.text.GetBounds(x1, x2, y1, y2);
    EXPECT_NEAR(x1, layout.xMin * scale, 1e-4);
    EXPECT_NEAR(x2, layout.xMax * scale, 1e-4);
    EXPECT_NEAR(y1, layout.yMin * scale, 1e-4);
    EXPECT_NEAR(y2, layout.yMax * scale, 1e-4);
    // The width is the difference of two bounds, each allowed to be off by 1e-4, so its tolerance
    // is doubled.
    EXPECT_NEAR(x2 - x1, layout.widthInch, 2e-4);
}

TEST(StrokeTextReader, GrammarCases) {
    struct Case {
        const char* name;
        const char* file;
        bool ok;
        size_t paths; // after the join
        int32_t mode;
    };
    // 29 digits and the point make a number of 30 characters; the X is not counted. Appending one
    // more digit further down gives 31.
    const std::string n30 = "X" + std::string(29, '1') + ".";
    const Case cases[] = {
        {"a line of X only keeps the previous Y", "U\nX0Y0\nX1\nY1\n", true, 1, 1},
        {"equal vertices add no segment", "U\nX0Y0\nX0Y0\n", false, 0, 1},
        {"MM reads inches all the same", "MM\nTI\nU\nX0Y0\nX1Y0\n", true, 1, 1},
        {"TC gives mode 2", "TC\nU\nX0Y0\nX1Y0\n", true, 1, 2},
        {"a bad letter pair fails", "MX\nU\nX0Y0\nX1Y0\n", false, 0, 1},
        {"an empty number fails", "U\nX\n", false, 0, 1},
        {"two strokes meeting at B join", "U\nX0Y0\nX1Y0\nU\nX2Y0\nX1Y0\n", true, 1, 1},
        {"strokes of other modes stay apart", "TI\nU\nX0Y0\nX1Y0\nU\nTC\nX1Y0\nX2Y0\n", true, 2, 1},
        // Ends beyond the join grid's cell numbers.
        {"far ends join like near ones",
         "U\nX0Y0\nX22000000000000000000Y0\nU\nX22000000000000000000Y0\nX0Y1\n", true, 1, 1},
        {"far ends below zero join", "U\nX0Y0\nX-22000000000000000000Y0\nU\nX0Y1\nX-22000000000000000000Y0\n",
         true, 1, 1},
        {"far ends in the outermost cell stay apart",
         "U\nX0Y0\nX30000000000000000000Y0\nU\nX40000000000000000000Y0\nX0Y1\n", true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r(c.file);
        EXPECT_EQ(r.ok, c.ok);
        // Also run after a failed read, where the path count must still be 0.
        r.text.JoinPaths();
        EXPECT_EQ(size_t(r.text.PathCount()), c.paths);
        // front() on an empty list is undefined, so the mode is compared only when a path exists.
        if (r.text.PathCount() > 0) {
            EXPECT_EQ(r.text.Paths().front().mode, c.mode);
        }
    }
    // A line of X only: the segment goes (0,0) -> (1,0) -> (1,-1).
    Read xOnly("U\nX0Y0\nX1\nY1\n");
    const auto p = Paths(xOnly.text);
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].size(), 2u);
    EXPECT_EQ(p[0][0].x2, 1.0);
    EXPECT_EQ(p[0][0].y2, 0.0);
    // The file says Y1 and the reader gives -1: Y is negated on reading.
    EXPECT_EQ(p[0][1].y2, -1.0);
    // A → B and C → B become A → B → C.
    Read join("U\nX0Y0\nX1Y0\nU\nX2Y0\nX1Y0\n");
    join.text.JoinPaths();
    const auto j = Paths(join.text);
    ASSERT_EQ(j.size(), 1u);
    ASSERT_EQ(j[0].size(), 2u);
    EXPECT_EQ(j[0][0].x1, 0.0);
    // This stroke was written from X2 to X1; the join turned it round so that it continues from 1
    // to 2.
    EXPECT_EQ(j[0][1].x1, 1.0);
    EXPECT_EQ(j[0][1].x2, 2.0);
    // Numbers of 30 characters are read, of 31 refused.
    EXPECT_TRUE(Read("U\nX0Y0\n" + n30 + "Y0\n").ok);
    EXPECT_FALSE(Read("U\nX0Y0\n" + n30 + "1Y0\n").ok);
}

TEST(StrokeTextReader, ParametersAndText) {
    Read r(
        "U\nX0Y0\nX1Y1\n#Text=0041000D000Axyz1\r\n#vfis.i=-4\r\n#VFIS.w=120\r\n#VFIS.s=7\r\n#VFIS.ls=10\r\n"
        "#VFIS.fs=12.5\r\n");
    ASSERT_TRUE(r.ok);
    // Each group of four hex digits is one code unit: 0041, 000D, 000A. The trailing xyz1 is not
    // hex and adds nothing. The lower-case #vfis.i in the same input shows that case in a key does
    // not matter.
    EXPECT_EQ(r.text.Text(), u"A\r\n");
    EXPECT_EQ(r.text.Params().italic, -4);
    EXPECT_EQ(r.text.Params().width, 120);
    EXPECT_EQ(r.text.Params().spacing, 7);
    EXPECT_EQ(r.text.Params().lineSpacing, 10);
    EXPECT_EQ(r.text.Params().fontSize, 12.5);
}

TEST(VectorTextLayout, ValuesAndAdvances) {
    const std::pair<const char*, double> sizes[] = {
        {"0.5", 1.0}, {"5000", 1000.0}, {"", 1.0}, {"12.0", 12.0}};
    // Sizes are held between 1 and 1000, and an empty string gives the minimum.
    for (const auto& [text, want] : sizes)
        EXPECT_EQ(ParseVectorTextFontSize(text), want) << text;
    VectorTextParams p{3, 101, 0, -3, 5.0};
    MakeVectorTextParamsEven(p);
    // Odd values move towards zero: 3 becomes 2, 101 becomes 100 and -3 becomes -2.
    EXPECT_EQ(p.italic, 2);
    EXPECT_EQ(p.width, 100);
    EXPECT_EQ(p.lineSpacing, -2);
    p.italic = -3;
    MakeVectorTextParamsEven(p);
    EXPECT_EQ(p.italic, -2);

    // The pen after one code unit, seen through the x of the following "!" bar.
    const auto barX = [](std::u16string prefix) {
        VectorTextParams q;
        double first = -1;
        StrokeSink sink;
        sink.moveTo = [&](double x, double) {
            // A negative value means no move seen yet, so only the first move counts. The prefix
            // must draw nothing itself, or its own stroke would be measured instead of the bar.
            if (first < 0)
                first = x;
        };
        LayoutVectorText(prefix + u"!", q, &sink, nullptr);
        return first;
    };
    const double base = barX(u"");
    const double xScale = 0.77;
    const double spacing = 3 * 32.0 / 100;
    // The blank glyph JZ is 8 + 8 = 16 wide. With spacing 0.96 this is 16.96 * 0.77 = 13.06, cut
    // to 13.
    EXPECT_EQ(barX(u"\u4E00") - base, int((16 + spacing) * xScale));
    EXPECT_EQ(barX(u"\uFB10") - base, 16);
    // The space is 20 wide: 20.96 * 0.77 = 16.14, cut to 16.
    EXPECT_EQ(barX(u" ") - base, int((20 + spacing) * xScale));
}

TEST(StrokeTextReader, FileRoundTripThroughTheFactory) {
    TempFolder folder;
    const std::string path = folder.Path() + "/t.PNC";
    ASSERT_TRUE(WriteVectorTextFile(path, u"Hi", VectorTextParams{}));
    InstallStrokeTextFactory();
    auto text = CreateLayerVectorText(path);
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->Load());
    EXPECT_GT(text->PathCount(), 0);
    EXPECT_FALSE(WriteVectorTextFile(path, u"", VectorTextParams{}));
    EXPECT_FALSE(WriteVectorTextFile(folder.Path() + "/no/such/folder/t.PNC", u"x", VectorTextParams{}));
    auto missing = CreateLayerVectorText(folder.Path() + "/missing.PNC");
    // A missing file still gives an object; the failure shows only in Load.
    EXPECT_FALSE(missing->Load());
}

} // namespace

#include "board/ViewState.h"
#include "mainwindow/TFormVectorText.h"
#include "tests/mainwindow/PumpEvents.h"

#include <QPlainTextEdit>
#include <QToolButton>

namespace {

TEST(TFormVectorText, TheDialogWritesWhatTheLayoutMakes) {
    EnsureTestApplication();
    TempFolder folder;
    const std::string path = folder.Path() + "/v.PNC";
    // The text has a bare LF while the golden was made from CR LF, so the dialog path must convert
    // line ends to match.
    ASSERT_TRUE(WriteVectorTextFileWithDialog(path, QStringLiteral("VkPNP\n\u03A9 1"), VectorTextParams{}));
    EXPECT_EQ(ReadText(path), ReadText(Data("vector_text.PNC")));

    // Without text OK stays off; the italic buttons stop at their limits.
    const ViewState saved = LiveViewState;
    LiveViewState.DeskWidth = LiveViewState.DeskHeight = 20;
    VectorTextParams p;
    p.italic = -80;
    TFormVectorText form(nullptr, path, &p, QString());
    form.RenderText(false);
    EXPECT_FALSE(form.TntSpeedButtonOK->isEnabled());
    EXPECT_FALSE(form.SpeedButtonItalicPlus->isEnabled());
    // The plus button leans towards negative values and stops at -80. A click on a disabled button
    // does nothing, so the value must stay.
    form.SpeedButtonItalicPlus->click();
    EXPECT_EQ(CurrentVectorTextParams().italic, -80);
    form.TntRichEditText->setPlainText("A");
    form.RenderText(false);
    EXPECT_TRUE(form.TntSpeedButtonOK->isEnabled());
    // Both globals are restored so that later tests in this process start from the usual values.
    CurrentVectorTextParams() = VectorTextParams{};
    LiveViewState = saved;
}

} // namespace
