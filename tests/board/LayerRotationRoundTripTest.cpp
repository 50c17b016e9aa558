// Layer rotation round trips: a layer point taken to the screen (turn, placement mapping with its
// rounding, screen rotation) comes back through ScreenToLayer within one screen pixel in all four
// screen rotations, mirrored or not; copper-clearing paths turn about the integer centre in place.
#include "board/DrawLayer.h"
#include "board/PlotContext.h"
#include "geometry/CopperClearing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

TEST(LayerRotationRoundTrip, ScreenToLayerInvertsTheForwardMappingInEveryScreenRotation) {
    const int32_t savedMode = ScreenRotationMode, savedW = ScreenRotationWidth, savedH = ScreenRotationHeight;
    ScreenRotationWidth = 1920;
    ScreenRotationHeight = 1080;
    PlotContext plot;
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    for (int32_t mode = 0; mode < 4; ++mode)
        for (uint8_t mirror : {0, 1})
            for (double angle : {0.0, 0.3, std::numbers::pi / 2, 4.0}) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << " mirror " << int(mirror) << " angle " << angle);
                ScreenRotationMode = mode;
                plot.view.ScaleX = plot.view.ScaleY = 0.37;
                plot.screenFarX = 211.25;
                plot.screenFarY = -40.5;
                plot.screenFarYMirrored = 990.75;
                plot.mirrorY = mirror;
                plot.SetRotation(angle, 0, 0);
                for (double lx : {-300.0, 0.0, 812.0, 1500.5})
                    for (double ly : {-120.0, 431.0, 2000.0}) {
                        double tx = lx, ty = ly;
                        plot.Rotate(tx, ty); // the drawing turns by minus the angle
                        const ScreenPoint s = RotateScreenPoint(plot.Place(tx, ty));
                        double x = s.x, y = s.y;
                        plot.ScreenToLayer(x, y);
                        const double pixel = 1.0 / plot.view.ScaleX;
                        EXPECT_LE(std::hypot(x - lx, y - ly), pixel) << lx << "," << ly;
                    }
            }
    ScreenRotationMode = savedMode;
    ScreenRotationWidth = savedW;
    ScreenRotationHeight = savedH;
}

TEST(LayerRotationRoundTrip, RubOutPathsTurnAboutTheIntegerCentre) {
    TRubOutClass rubOut(nullptr, 0, 0, 0);
    PlotContext plot;
    plot.Init(kPlotPlain, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plot.RotateRubOutPaths(&rubOut, 0, 0); // no pass: nothing to do
    rubOut.AddPass(10);
    RubOutPath path;
    path.points = {110, 20, 130, 20, 130, 45};
    rubOut.passPaths[0].push_back(path);
    plot.SetRotation(std::numbers::pi / 2, 100.4, 20.6); // integer centre (100, 21)
    plot.RotateRubOutPaths(&rubOut, 5, -3);
    const std::vector<int32_t> once = rubOut.passPaths[0][0].points;
    // A quarter turn about (100, 21) of the points moved by the offset, moved back.
    double x = 110 + 5, y = 20 - 3;
    plot.TurnAboutIntCentre(x, y);
    EXPECT_EQ(once[0], int32_t(std::floor(x - 5 + 0.5)));
    EXPECT_EQ(once[1], int32_t(std::floor(y + 3 + 0.5)));
    for (int i = 0; i < 3; ++i)
        plot.RotateRubOutPaths(&rubOut, 5, -3);
    EXPECT_EQ(rubOut.passPaths[0][0].points, path.points) << "four quarter turns";
    plot.SetRotation(0, 0, 0);
    plot.RotateRubOutPaths(&rubOut, 5, -3);
    EXPECT_EQ(rubOut.passPaths[0][0].points, path.points) << "unturned plot";
}

} // namespace
