// The simulated cameras of the program look at the simulated controller's desk: parts lying there
// from above, the part on the nozzle from below.
#include "tests/mainwindow/PumpEvents.h"

#include "machine/link/UsbBackend.h"
#include "machine/link/WireProtocol.h"
#include "machine/sim/SimUsbBackend.h"
#include "mainwindow/CameraWiring.h"
#include "vision/SimulatedCamera.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <vector>

namespace {

constexpr double Ppi = 500.0;

class SimCameraWiring : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTestApplication();
        machine_ = sim::UseSimulatedMachine();
    }
    void TearDown() override { SetUsbBackend(nullptr); }

    // Both vacuum outputs on or off, as the link sends them.
    void Vacuum(bool on) {
        const uint8_t v = on ? 1 : 0;
        const std::vector<uint8_t> payload = {10, wire::CmdAuxOutputs, 0, 0, 0, 0, v, 0, v, v};
        std::vector<uint8_t> frame(payload.size() + 3);
        ASSERT_GT(wire::EncodeFrame(frame, payload, counter_++), 0);
        machine_.controller->BulkWrite(frame.data(), int(frame.size()));
    }
    // The camera's picture centred on a desk point; whether the pixel at desk offset (dx, dy) inch
    // from there shows the light part rather than the dark desk or sky.
    static bool PartAt(const QImage& image, double dx, double dy) {
        SimCameraView view;
        view.pixelsPerInchX = view.pixelsPerInchY = Ppi;
        const QPointF at = SimPicturePoint(view, image, dx, dy);
        return qGray(image.pixel(int(std::floor(at.x())), int(std::floor(at.y())))) > 100;
    }
    static QImage Picture(bool bottom, double x, double y) {
        SimCameraView view;
        view.bottomCamera = bottom;
        view.deskX = x;
        view.deskY = y;
        view.pixelsPerInchX = view.pixelsPerInchY = Ppi;
        QImage image(400, 300, QImage::Format_RGB32);
        RenderSimCamera(view, image);
        return image;
    }

    sim::SimulatedMachine machine_;
    uint16_t counter_ = 1;
};

} // namespace

TEST_F(SimCameraWiring, TopCameraSeesLyingPartsAndBottomCameraTheHeldOne) {
    sim::SimPartSpec spec;
    spec.xInch = 2.0;
    spec.yInch = 1.0;
    spec.angleDeg = 90; // length along Y
    spec.terminalInch = 0.02;
    const int32_t id = machine_.controller->AddPart(spec);
    // From above: the part at its place, its length along Y; from below nothing is on the nozzle.
    QImage top = Picture(false, 2.0, 1.0);
    EXPECT_TRUE(PartAt(top, 0, 0));
    EXPECT_TRUE(PartAt(top, 0, 0.05));
    EXPECT_FALSE(PartAt(top, 0.05, 0));
    EXPECT_FALSE(PartAt(top, 0, 0.07));
    EXPECT_FALSE(PartAt(Picture(true, 2.0, 1.0), 0, 0));

    // The nozzle on the part's top, 0.01 inch off its centre, takes it: it leaves the desk and
    // shows from below at its offset from the nozzle.
    machine_.controller->SetPosition(20100, 10000, machine_.controller->DeskRegisterZ() + 394, 0);
    Vacuum(true);
    ASSERT_EQ(machine_.controller->HeldPart(), id);
    EXPECT_FALSE(PartAt(Picture(false, 2.0, 1.0), 0, 0));
    const QImage below = Picture(true, 2.01, 1.0);
    EXPECT_TRUE(PartAt(below, -0.01, 0.05));
    EXPECT_FALSE(PartAt(below, -0.01, 0.07));
    EXPECT_FALSE(PartAt(below, 0.025, 0)) << "0.03 inch half width round -0.01";
    EXPECT_TRUE(PartAt(below, -0.035, 0));
    Vacuum(false);
    EXPECT_TRUE(PartAt(Picture(false, 2.0, 1.0), 0, 0));
}
