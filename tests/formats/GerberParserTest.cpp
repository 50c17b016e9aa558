// The Gerber parser: coordinate formats, aperture definitions, primitive records, regions and the
// failures of outside input.
#include "formats/Gerber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {
constexpr double kDpi = 1000;

std::unique_ptr<Gerber> Parse(const std::string& text, double grow = 0, uint32_t options = 0) {
    return std::make_unique<Gerber>(text, kDpi, grow, false, false, false, options);
}

std::vector<PlotPrimitive> Records(const Gerber& g) {
    std::vector<PlotPrimitive> out;
    for (int32_t i = 0; i < g.Primitives().Count(); ++i)
        out.push_back(g.Primitives().At(i));
    return out;
}

const std::string kHead = "%FSLAX24Y24*%\n%MOIN*%\n";
} // namespace

TEST(GerberParser, CoordinateFormats) {
    struct Case {
        const char* format;
        const char* coords;
        double x, y; // stored dots
    } cases[] = {
        {"%FSLAX24Y24*%", "X15000Y-2500", 1500, 250},
        {"%FSTAX24Y24*%", "X15Y-25", 15000, 25000},
        // Only the digits before a decimal point count: 1.5 reads as the digit 1.
        {"%FSLAX24Y24*%", "X1.5Y0", 0.1, 0},
        // Too many digits for the format read as 0.
        {"%FSLAX24Y24*%", "X123456789Y0", 0, 0},
        // Digit counts that are not digits keep the defaults (2.3).
        {"%FSLAX?:Y2#*%", "X1500Y0", 1500, 0},
        {"%FSLAX2*%", "X1500Y0", 1500, 0},
        {"%FSLAX24Y24*MOMM*%", "X254000Y0", 1000, 0},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(c.format) + "\n%ADD10C,0.01*%\nD10*\n" + c.coords + "D03*\n";
        auto g = Parse(text);
        const auto r = Records(*g);
        ASSERT_EQ(r.size(), 1u) << c.format << " " << c.coords;
        EXPECT_NEAR(r[0].x, c.x, 1e-6) << c.format << " " << c.coords;
        EXPECT_NEAR(r[0].y, c.y, 1e-6) << c.format << " " << c.coords;
    }
}

TEST(GerberParser, ScaleOffsetMirrorAndIncremental) {
    auto g = Parse(kHead + "%SFA2B0.5*%\n%OFA0.1B0.2*%\n%ADD10C,0.01*%\nD10*\nX10000Y10000D03*\n");
    auto r = Records(*g);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].x, 2100, 1e-6);
    EXPECT_NEAR(r[0].y, -700, 1e-6);

    // Mirror A negates X after the offset; the option bits negate again.
    g = Parse(kHead + "%MIA1B0*%\n%OFA0.5B0*%\n%ADD10C,0.01*%\nD10*\nX10000Y0D03*\n");
    r = Records(*g);
    EXPECT_NEAR(r[0].x, -1500, 1e-6);
    g = Parse(kHead + "%ADD10C,0.01*%\nD10*\nX10000Y10000D03*\n", 0, kGerberMirrorX | kGerberMirrorY);
    r = Records(*g);
    EXPECT_NEAR(r[0].x, -1000, 1e-6);
    EXPECT_NEAR(r[0].y, 1000, 1e-6);

    // Incremental accumulators.
    g = Parse("%FSLIX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX1000Y1000D03*\nX1000D03*\nY-3000D03*\n");
    r = Records(*g);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[1].x, 200, 1e-6);
    EXPECT_NEAR(r[1].y, -100, 1e-6);
    EXPECT_NEAR(r[2].y, 200, 1e-6);
}

TEST(GerberParser, StandardApertureRecords) {
    auto g = Parse(kHead + "%ADD10C,0.5X0.2*%\n%ADD11O,0.1X0.05X0.02*%\n%ADD12R,0.3X0.2X0.1*%\n"
                           "%ADD13P,0.4X200*%\n%ADD14P,0.4X1X45*%\n%ADD15C,0.1X0.02X0.03*%\n"
                           "%ADD16R,0.3X0.2X0.1X0.05*%\n%ADD17P,0.4X6X0X0.1*%\n"
                           "D10*X0Y0D03*D11*X0Y0D03*D12*X0Y0D03*D13*X0Y0D03*D14*X0Y0D03*D15*X0Y0D03*\n"
                           "D16*X0Y0D03*D17*X0Y0D03*\n");
    const auto r = Records(*g);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0].kind, kApCircle);
    EXPECT_DOUBLE_EQ(r[0].sizeX, 500);
    EXPECT_EQ(r[0].holeType, 1);
    EXPECT_DOUBLE_EQ(r[0].holeX, 200);
    EXPECT_EQ(r[1].kind, kApObround);
    EXPECT_DOUBLE_EQ(r[1].sizeY, 50);
    EXPECT_EQ(r[1].holeType, 1);
    EXPECT_DOUBLE_EQ(r[1].holeX, 20);
    EXPECT_EQ(r[2].kind, kApRectangle);
    EXPECT_DOUBLE_EQ(r[2].sizeX, 300);
    EXPECT_DOUBLE_EQ(r[2].sizeY, 200);
    EXPECT_EQ(r[2].holeType, 1);
    EXPECT_DOUBLE_EQ(r[2].holeX, 100);
    EXPECT_EQ(r[3].count, 100);
    EXPECT_DOUBLE_EQ(r[3].radius, 400);
    EXPECT_EQ(r[4].count, 3);
    EXPECT_NEAR(r[4].angle, M_PI / 4, 1e-12);
    EXPECT_EQ(r[5].holeType, 2);
    EXPECT_DOUBLE_EQ(r[5].holeY, 30);
    // A rectangle with a rectangular hole keeps its own size.
    EXPECT_DOUBLE_EQ(r[6].sizeX, 300);
    EXPECT_DOUBLE_EQ(r[6].sizeY, 200);
    EXPECT_DOUBLE_EQ(r[6].offsetX, 0);
    EXPECT_EQ(r[6].holeType, 2);
    EXPECT_DOUBLE_EQ(r[6].holeX, 100);
    EXPECT_DOUBLE_EQ(r[6].holeY, 50);
    EXPECT_EQ(r[7].holeType, 1);
    EXPECT_DOUBLE_EQ(r[7].holeX, 100);
    // Every standard aperture has a clear twin, listed after it.
    ASSERT_GE(g->Apertures().size(), 12u);
    EXPECT_EQ(g->Apertures()[0]->dCode, 10);
    EXPECT_EQ(g->Apertures()[1]->dCode, -10);
}

TEST(GerberParser, ClearPolaritySelectsTwin) {
    auto g =
        Parse(kHead + "%ADD10C,0.1*%\n%AMM*1,1,0.1,0,0*%\n%ADD11M*%\n%LPC*%\nD10*X0Y0D03*D11*X0Y0D03*\n");
    const auto r = Records(*g);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].clear, 1);
    EXPECT_EQ(r[0].darkLayer, 0);
    ASSERT_EQ(g->DrawList().size(), 2u);
    EXPECT_EQ(g->DrawList()[0].aperture->dCode, -10);
    EXPECT_EQ(g->DrawList()[1].aperture->dCode, 11);
    EXPECT_EQ(g->DrawList()[1].clear, 1);
}

TEST(GerberParser, MacroInstancesAndExposure) {
    auto g = Parse(kHead + "%AMTWO*$2=$1x2*1,1,$1,0,0*1,2,$2,0.1,0*1,2,0.05,0,0*3,1,1*%\n"
                           "%ADD20TWO,0.1*%\nD20*\nX0Y0D03*\n");
    const auto r = Records(*g);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_DOUBLE_EQ(r[0].sizeX, 100);
    EXPECT_DOUBLE_EQ(r[1].sizeX, 200);
    EXPECT_DOUBLE_EQ(r[1].offsetX, 100);
    // Toggle exposure alternates after the dark first primitive.
    EXPECT_EQ(r[0].clear, 0);
    EXPECT_EQ(r[1].clear, 1);
    EXPECT_EQ(r[2].clear, 0);
    EXPECT_EQ(r[3].kind, kApUnknown);
    // D20 is the first primitive; the others carry -1 and are chained.
    const auto& aps = g->Apertures();
    ASSERT_EQ(aps.size(), 4u);
    EXPECT_EQ(aps[0]->dCode, 20);
    EXPECT_EQ(aps[1]->dCode, -1);
    EXPECT_EQ(aps[0]->nextPrimitive, aps[1]);
    EXPECT_EQ(aps[3]->status, 2u);
}

TEST(GerberParser, OutlineVerticesBoundedByGivenParameters) {
    // Claims 1000 vertices but gives three points: only the given points are used.
    auto g = Parse(kHead + "%AMO*4,1,1000,0,0,0.1,0,0.1,0.1*%\n%ADD10O*%\nD10*X0Y0D03*\n"
                           "%AMN*4,1,-5,0,0,0.1,0,0.1,0.1,0*%\n%ADD11N*%\nD11*X0Y0D03*\n");
    const auto r = Records(*g);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kind, kApOutline);
    EXPECT_EQ(r[0].vertexCount, 3);
    ASSERT_NE(r[0].vertices, nullptr);
    EXPECT_DOUBLE_EQ(r[0].vertices[6], r[0].vertices[0]);
    EXPECT_EQ(r[1].vertexCount, 0);
    EXPECT_EQ(r[1].vertices, nullptr);
    // A regular outline with its rotation after the points.
    g = Parse(kHead + "%AMR*4,1,3,0,0,0.1,0,0.1,0.1,0,0,90*%\n%ADD10R*%\nD10*X0Y0D03*\n");
    const auto q = Records(*g);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].vertexCount, 4);
    EXPECT_NEAR(q[0].vertices[2], 0, 1e-9);    // (0.1, 0) turned by 90 degrees: (0, 0.1)
    EXPECT_NEAR(q[0].vertices[3], -100, 1e-9); // y down
}

TEST(GerberParser, MacroParametersStopAtTheirLimit) {
    std::string expr = "21,1";
    for (int i = 0; i < 3000; ++i)
        expr += ",1";
    auto g = Parse(kHead + "%AMBIG*" + expr + "*%\n%ADD10BIG*%\nD10*X0Y0D03*\n");
    ASSERT_EQ(g->Apertures().size(), 1u);
    EXPECT_EQ(g->Apertures()[0]->ParamCount(), kMaxApertureParameters);
}

TEST(GerberParser, RegionContoursBecomeRegions) {
    auto g = Parse(kHead + "G36*\nX0Y0D02*\nG01X1000Y0D01*\nX1000Y1000D01*\nX0Y0D01*\n"
                           "X2000Y0D02*\nX3000Y0D01*\nX3000Y1000D01*\nX2000Y0D01*\nG37*\n");
    const auto r = Records(*g);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].regionFlag, kRegionNewPolygon);
    EXPECT_EQ(r[1].regionFlag, 1);
    EXPECT_EQ(r[3].regionFlag, kRegionNewPolygon);
    EXPECT_EQ(r[4].regionFlag, 1);
    EXPECT_EQ(r[3].x, 200);
}

TEST(GerberParser, ArcsAndInertModes) {
    // Multi-quadrant full circle; an arc without offsets is a straight segment (in a region it
    // is the contour's edge); G10 stores nothing.
    auto g = Parse(kHead + "%ADD10C,0.01*%\nD10*\nG75*\nX1000Y0D02*\nG02X1000Y0I-1000J0D01*\n"
                           "G02X0Y1000D01*\nG01X5000Y5000D01*\nG10*\nX6000Y6000D01*\n");
    const auto r = Records(*g);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].drawType, kDrawArc);
    EXPECT_NEAR(r[0].y1 - r[0].x1, 2 * M_PI, 1e-9);
    EXPECT_NEAR(r[0].radius, 100, 1e-9);
    EXPECT_EQ(r[1].drawType, kDrawLine);
    EXPECT_NEAR(r[1].x, 100, 1e-9);
    EXPECT_NEAR(r[1].y, 0, 1e-9);
    EXPECT_NEAR(r[1].x1, 0, 1e-9);
    EXPECT_NEAR(r[1].y1, -100, 1e-9);
    EXPECT_EQ(r[2].drawType, kDrawLine);
    EXPECT_NEAR(r[2].x, 0, 1e-9);
    EXPECT_NEAR(r[2].y, -100, 1e-9);
    g = Parse(kHead + "G75*G36*X0Y0D02*G01X2000Y0D01*G03X2000Y2000I0J1000D01*X0Y2000D01*G37*\nM02*\n");
    const auto region = Records(*g);
    ASSERT_EQ(region.size(), 3u);
    EXPECT_EQ(region[2].drawType, kDrawLine);
    EXPECT_NEAR(region[2].x1, 0, 1e-9);
    EXPECT_NEAR(region[2].y1, -200, 1e-9);
}

TEST(GerberParser, SingleQuadrantArcDirection) {
    // A quarter from (0,0) clockwise to (1,1) about (1,0): the arc passes above the chord.
    auto g = Parse(kHead + "%ADD10C,0.01*%\nD10*\nG74*\nX0Y0D02*\nG02X10000Y10000I10000J0D01*\n");
    const auto r = Records(*g);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].x, 1000, 1e-6);
    EXPECT_NEAR(r[0].y, 0, 1e-6);
    EXPECT_NEAR(r[0].y1 - r[0].x1, M_PI / 2, 1e-9);
}

TEST(GerberParser, FailuresOfOutsideInput) {
    // Nothing drawn.
    EXPECT_EQ(Parse(kHead)->errorFlag, 1);
    // Undefined D-codes are recorded, their objects have no aperture.
    // Flashes without an aperture store nothing, lines store records without one.
    auto g = Parse(kHead + "D77*\nX0Y0D03*\nD77*\nD78*X100Y0D01*\n");
    EXPECT_TRUE(g->HasUndefinedApertures());
    EXPECT_EQ(g->UndefinedDCodes().size(), 2u);
    EXPECT_EQ(g->errorFlag, 0);
    ASSERT_EQ(Records(*g).size(), 1u);
    EXPECT_EQ(Records(*g)[0].kind, -1);
    EXPECT_EQ(Records(*g)[0].macroCode, -1);
    // M02 costs three unrecognised characters; numbered blocks fail past 50.
    g = Parse(kHead + "%ADD10C,0.01*%\nD10*X0Y0D03*\nM02*\n");
    EXPECT_EQ(g->UnrecognisedCount(), 3);
    std::string numbered = kHead + "%ADD10C,0.01*%\nD10*\n";
    for (int i = 10; i < 40; ++i)
        numbered += "N" + std::to_string(i) + "X" + std::to_string(i * 100) + "Y0D03*\n";
    g = Parse(numbered);
    EXPECT_EQ(g->errorFlag, 1);
    // A block longer than the block limit is cut and the rest parsed as the next block.
    std::string longBlock = kHead + "%ADD10C,0.01*%\nD10*\nG04 " + std::string(70000, 'a') + "*\nX0Y0D03*\n";
    g = Parse(longBlock);
    EXPECT_EQ(g->errorFlag, 1); // the cut comment's tail counts as unrecognised characters
    // Truncated files and stray bytes never crash.
    for (const char* text : {"%", "%AD", "%ADD", "%ADD10", "%AM", "%AMX*", "%AMX*1,", "%FS", "%FSLAX2", "X",
                             "G0", "%ADD10C,*%D10*X0Y0D03*", "%ADD10P,1X-5*%D10*X0Y0D03*", "%MIA", "%SFA"}) {
        auto t = Parse(text);
        EXPECT_NE(t, nullptr) << text;
    }
}

TEST(GerberParser, CommentsDoNotDisturbTheParse) {
    // A comment whose text starts with digits, and attribute comments holding '%'.
    auto g = Parse("G04 73e50abd1ea448babbb0d4c805b7eb3a*\nG04 #@! %TF.FileFunction,Copper*\n"
                   "G04 #@! %TF.Part,Single*\n" +
                   kHead + "%ADD10C,0.01*%\nD10*\nX1000Y0D03*\n");
    EXPECT_EQ(g->errorFlag, 0);
    EXPECT_EQ(g->UnrecognisedCount(), 0);
    const auto r = Records(*g);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].x, 100, 1e-9);
}

TEST(GerberParser, OnlyG01ToG03ChangeTheInterpolationMode) {
    // G75, G74, G54, G90 and G36/G37 between two arcs leave circular interpolation in force.
    for (const char* between : {"G75*", "G74*", "G54D10*", "G90*", "G70*", "G36*G37*"}) {
        auto g = Parse(kHead + "%ADD10C,0.01*%\nD10*\nG75*\nX0Y0D02*\nG03X10000Y0I5000J0D01*\n" + between +
                       "\nG75*X20000Y0I5000J0D01*\n");
        const auto r = Records(*g);
        ASSERT_GE(r.size(), 2u) << between;
        EXPECT_EQ(r.back().drawType, kDrawArc) << between;
        EXPECT_NEAR(r.back().radius, 500, 1e-6) << between;
    }
    // G01 does.
    auto g = Parse(kHead + "%ADD10C,0.01*%\nD10*\nG75*\nX0Y0D02*\nG03X10000Y0I5000J0D01*\nG01*\n"
                           "X20000Y0D01*\n");
    EXPECT_EQ(Records(*g).back().drawType, kDrawLine);
}

TEST(GerberParser, M02EndsTheFile) {
    // NUL padding (and anything else) after M02 is not read; M02 itself costs as before.
    const std::string body = kHead + "%ADD10C,0.01*%\nD10*X0Y0D03*\nM02*\n";
    auto g = Parse(body + std::string(4096, '\0') + "X1000Y0D03*\n");
    EXPECT_EQ(g->errorFlag, 0);
    EXPECT_TRUE(g->EndedByM02());
    EXPECT_EQ(g->UnrecognisedCount(), 3);
    EXPECT_EQ(Records(*g).size(), 1u);
    EXPECT_TRUE(g->loadMessages.empty());
    // M020 is not M02.
    g = Parse(kHead + "%ADD10C,0.01*%\nD10*X0Y0D03*\nM020*\nX1000Y0D03*\nM02*\n");
    EXPECT_EQ(Records(*g).size(), 2u);
}

TEST(GerberParser, NothingIsDroppedSilently) {
    // A file that ends without M02 loads with a warning.
    auto g = Parse(kHead + "%ADD10C,0.01*%\nD10*X0Y0D03*\n");
    EXPECT_EQ(g->errorFlag, 0);
    ASSERT_EQ(g->loadMessages.size(), 1u);
    EXPECT_NE(g->loadMessages[0].find("truncated"), std::string::npos);
    // Macro parameters that do not evaluate, or are cut at their length limit, read as 0 with a
    // warning each.
    g = Parse(kHead + "%AMBAD*1,1,0.05,(1+*%\n%AMLONG*1,1,0.05," + std::string(300, '0') +
              "*%\n%ADD10BAD*%\n%ADD11LONG*%\nD10*X0Y0D03*D11*X1000Y0D03*\nM02*\n");
    EXPECT_EQ(g->errorFlag, 0);
    ASSERT_EQ(g->loadMessages.size(), 2u);
    EXPECT_NE(g->loadMessages[0].find("BAD"), std::string::npos);
    EXPECT_NE(g->loadMessages[0].find("reads as 0"), std::string::npos);
    EXPECT_NE(g->loadMessages[1].find("LONG"), std::string::npos);
    EXPECT_NE(g->loadMessages[1].find("cut"), std::string::npos);
    // A primitive the primitive list refuses fails the load with its reason.
    Gerber::LimitPrimitivesForTests(2);
    g = Parse(kHead + "%ADD10C,0.01*%\nD10*X0Y0D03*X100Y0D03*X200Y0D03*X300Y0D03*\nM02*\n");
    Gerber::LimitPrimitivesForTests(0);
    EXPECT_EQ(g->errorFlag, 1);
    EXPECT_NE(g->errorText.find("primitive list"), std::string::npos) << g->errorText;
    EXPECT_EQ(Records(*g).size(), 2u);
    // Every failed load has its text.
    for (const std::string& text : {kHead, kHead + std::string(60, 'N') + "*\n"}) {
        g = Parse(text);
        EXPECT_EQ(g->errorFlag, 1);
        EXPECT_FALSE(g->errorText.empty()) << text;
    }
}

// The parsed list stays with the layer for its life: it holds no room beyond its records, however
// many steps it grew in.
TEST(GerberParser, ParsedListKeepsNoRoomBeyondItsRecords) {
    for (const int flashes : {3, 25000, 70000}) {
        std::string text = kHead + "%ADD10C,0.01*%\nD10*\n";
        for (int i = 0; i < flashes; ++i)
            text += "X" + std::to_string(i) + "Y0D03*\n";
        text += "M02*\n";
        const auto g = Parse(text);
        ASSERT_EQ(g->Primitives().Count(), flashes);
        // One aperture: every flash shares one shape.
        EXPECT_EQ(g->Primitives().ShapeCount(), 1);
        EXPECT_EQ(g->Primitives().Bytes(), flashes * sizeof(PrimitiveList::Record) + sizeof(PlotPrimitive));
        EXPECT_DOUBLE_EQ(g->Primitives().At(flashes - 1).x, (flashes - 1) / 10.0);
    }
}

TEST(GerberParser, StepAndRepeatCopiesItsBlock) {
    // A 3 by 2 grid, 0.5 inch by 0.4 inch apart, of a flash, a stroke and a region; what follows
    // the closing statement is drawn once.
    const std::string block = "%SRX3Y2I0.5J0.4*%\nD10*X0Y0D03*\nX1000Y0D02*X2000Y0D01*\n"
                              "G36*X0Y1000D02*X1000Y1000D01*X1000Y2000D01*X0Y1000D01*G37*\n";
    struct Case {
        const char* name;
        std::string text;
        size_t records;
    } cases[] = {
        {"closed", kHead + "%ADD10C,0.01*%\n" + block + "%SR*%\nD10*X9000Y9000D03*\nM02*\n", 6 * 5 + 1},
        // A new statement closes the block before it.
        {"replaced", kHead + "%ADD10C,0.01*%\n" + block + "%SRX1Y1I0J0*%\nD10*X9000Y9000D03*\nM02*\n",
         6 * 5 + 1},
        {"open at the end", kHead + "%ADD10C,0.01*%\n" + block + "M02*\n", 6 * 5},
    };
    for (const Case& c : cases) {
        auto g = Parse(c.text);
        ASSERT_EQ(g->errorFlag, 0) << c.name << ": " << g->errorText;
        const auto r = Records(*g);
        ASSERT_EQ(r.size(), c.records) << c.name;
        ASSERT_EQ(g->DrawList().size(), c.records) << c.name;
        for (int32_t row = 0; row < 2; ++row)
            for (int32_t col = 0; col < 3; ++col) {
                const size_t k = size_t(row * 3 + col) * 5;
                const double dx = col * 500, dy = -row * 400; // dots, Y down
                EXPECT_DOUBLE_EQ(r[k].x, dx) << c.name << " " << k;
                EXPECT_DOUBLE_EQ(r[k].y, dy) << c.name << " " << k;
                EXPECT_DOUBLE_EQ(r[k + 1].x1, 200 + dx) << c.name << " " << k;
                EXPECT_DOUBLE_EQ(r[k + 1].y1, dy) << c.name << " " << k;
                EXPECT_DOUBLE_EQ(g->DrawList()[k + 1].c, 200 + dx) << c.name << " " << k;
                EXPECT_DOUBLE_EQ(r[k + 3].y1, -200 + dy) << c.name << " " << k;
                // Each copy of the region starts a contour of its own.
                EXPECT_EQ(r[k + 2].regionFlag, r[2].regionFlag) << c.name << " " << k;
            }
        if (c.records % 5 == 1)
            EXPECT_DOUBLE_EQ(r.back().x, 900) << c.name;
        // The last column's stroke end bounds the layer.
        EXPECT_GE(g->maxX, 1200 - 1e-6) << c.name;
        EXPECT_LT(g->maxX, 1300) << c.name;
    }
    // Arcs move by their centres; their angles stay.
    auto g = Parse(kHead +
                   "%ADD10C,0.01*%\n%SRX2Y1I1J0*%\nD10*G75*X1000Y0D02*G03X1000Y0I-1000J0D01*%SR*%\nM02*\n");
    auto r = Records(*g);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_DOUBLE_EQ(r[1].x, r[0].x + 1000);
    EXPECT_DOUBLE_EQ(r[1].x1, r[0].x1);
    EXPECT_DOUBLE_EQ(r[1].y1, r[0].y1);
    // Outline flashes own their points in every copy.
    g = Parse(kHead + "%AMO*4,1,3,0,0,0.1,0,0,0.1,0,0,0*%\n%ADD10O*%\n%SRX2Y2I1J1*%\nD10*X0Y0D03*\nM02*\n");
    r = Records(*g);
    ASSERT_EQ(r.size(), 4u);
    for (const PlotPrimitive& p : r) {
        ASSERT_EQ(p.vertexCount, 4);
        EXPECT_DOUBLE_EQ(p.vertices[2], 100);
    }
    EXPECT_NE(r[1].vertices, r[0].vertices);
    EXPECT_NE(r[3].vertices, r[2].vertices);
    // A grid too large for memory is refused with its reason; an empty one copies nothing.
    g = Parse(kHead + "%ADD10C,0.01*%\n%SRX2000000000Y2000000000I0.1J0.1*%\nD10*X0Y0D03*\n%SR*%\nM02*\n");
    EXPECT_EQ(g->errorFlag, 1);
    EXPECT_NE(g->errorText.find("step and repeat"), std::string::npos) << g->errorText;
    g = Parse(kHead + "%ADD10C,0.01*%\n%SRX2000000000Y2000000000I0.1J0.1*%\n%SR*%\nD10*X0Y0D03*\nM02*\n");
    EXPECT_EQ(g->errorFlag, 0) << g->errorText;
    EXPECT_EQ(Records(*g).size(), 1u);
}

TEST(GerberParser, LayerTransformsItCannotHonourAreRefused) {
    struct Case {
        const char* statement;
        const char* refused; // words of the reason; nullptr: read as without the statement
    } cases[] = {
        {"%LMX*%", "mirrored apertures"},
        {"%LMXY*%", "mirrored apertures"},
        {"%LR45*%", "rotated apertures"},
        {"%LS2.0*%", "scaled apertures"},
        {"%ABD12*%", "not closed"},
        {"%ASAYBX*%", "swapped axes"},
        {"%IR90*%", "rotated image"},
        {"%LMN*%", nullptr},
        {"%LR0*%", nullptr},
        {"%LR360*%", nullptr},
        {"%LS1.0*%", nullptr},
        {"%ASAXBY*%", nullptr},
        {"%IR0*%", nullptr},
        {"%RO45*%", "rotated layer"},
        {"%RO0*%", nullptr},
        {"%IOA-2.0B-1.0*%", "image offset"},
        {"%IOA0B0*%", nullptr},
        {"%IJB.5*%", "justification"},
        {"%IJACBC*%", "justification"},
        {"%IJA0B0*%", nullptr},
        {"%KOCX-1.5Y-1.5I3J3*%", "knockout"},
        {"%KO*%", nullptr},
    };
    for (const Case& c : cases) {
        auto g = Parse(kHead + "%ADD10R,0.02X0.01*%\n" + c.statement + "\nD10*X1000Y0D03*\nM02*\n");
        if (c.refused) {
            EXPECT_EQ(g->errorFlag, 1) << c.statement;
            EXPECT_NE(g->errorText.find(c.refused), std::string::npos) << c.statement << ": " << g->errorText;
        } else {
            EXPECT_EQ(g->errorFlag, 0) << c.statement << ": " << g->errorText;
            ASSERT_EQ(Records(*g).size(), 1u) << c.statement;
            EXPECT_DOUBLE_EQ(Records(*g)[0].x, 100) << c.statement;
        }
    }
}

TEST(GerberParser, ParameterBlocksWithSeveralStatements) {
    auto g = Parse("%FSLAX24Y24*MOIN*%\n%IR0*IPNEG*OFA0.1B0*MIA0B0*SFA1.0B1.0*%\n"
                   "%ADD10C,0.01*ADD11R,0.02X0.03*%\nD11*X1000Y0D03*\nM02*\n");
    EXPECT_EQ(g->errorFlag, 0) << g->errorText;
    EXPECT_EQ(g->positiveImage, 0);
    const auto r = Records(*g);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_DOUBLE_EQ(r[0].x, 200);
    EXPECT_DOUBLE_EQ(r[0].sizeY, 30);
}

TEST(GerberParser, BlockAperturesAreDrawnWhereTheyAreFlashed) {
    // D12: a stroke from (0,0) to (0.1,0), a flash at (0,0.1) and a nested block D13 (a flash at
    // (0.05,0)) flashed at (0,0.2); then D12 is flashed at (1,1) and (2,1).
    const std::string text =
        kHead + "%ADD10C,0.01*%\n%ADD11R,0.02X0.02*%\n%ABD12*%\n%ABD13*%\nD11*X500Y0D03*\n%AB*%\n"
                "D10*X0Y0D02*X1000Y0D01*\nD11*X0Y1000D03*\nD13*X0Y2000D03*\n%AB*%\n"
                "D12*\nX10000Y10000D03*\nX20000Y10000D03*\nD11*X30000Y0D03*\nM02*\n";
    auto g = Parse(text);
    ASSERT_EQ(g->errorFlag, 0) << g->errorText;
    const auto r = Records(*g);
    ASSERT_EQ(r.size(), 7u);
    ASSERT_EQ(g->DrawList().size(), 7u);
    for (int32_t k = 0; k < 2; ++k) {
        const double x = 1000 + k * 1000, y = -1000;
        EXPECT_EQ(r[size_t(k * 3)].drawType, kDrawLine);
        EXPECT_DOUBLE_EQ(r[size_t(k * 3)].x, x);
        EXPECT_DOUBLE_EQ(r[size_t(k * 3)].x1, x + 100);
        EXPECT_DOUBLE_EQ(r[size_t(k * 3)].y1, y);
        EXPECT_DOUBLE_EQ(r[size_t(k * 3 + 1)].y, y - 100);
        EXPECT_DOUBLE_EQ(r[size_t(k * 3 + 2)].x, x + 50);
        EXPECT_DOUBLE_EQ(r[size_t(k * 3 + 2)].y, y - 200);
        EXPECT_DOUBLE_EQ(g->DrawList()[size_t(k * 3 + 2)].a, x + 50);
    }
    EXPECT_DOUBLE_EQ(r[6].x, 3000);
    EXPECT_FALSE(g->HasUndefinedApertures());
    // What cannot be drawn right is refused with its reason.
    const struct {
        const char* text;
        const char* refused;
    } bad[] = {
        {"%ABD12*%\nD10*X0Y0D03*\nM02*\n", "not closed"},
        {"%AB*%\nM02*\n", "closes no block"},
        {"%ABD12*%\nD10*X0Y0D03*\n%AB*%\n%LPC*%\nD12*X0Y0D03*\nM02*\n", "flashed clear"},
    };
    for (const auto& c : bad) {
        g = Parse(kHead + "%ADD10C,0.01*%\n" + c.text);
        EXPECT_EQ(g->errorFlag, 1) << c.text;
        EXPECT_NE(g->errorText.find(c.refused), std::string::npos) << c.text << ": " << g->errorText;
    }
}
