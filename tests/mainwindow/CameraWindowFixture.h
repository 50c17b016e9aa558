#pragma once
// The main window on the simulated machine and cameras with the demo board open, homed, the top
// camera over U1 and the camera window open: the fixture of the camera window's tests.
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "forms/TFormFilterPNP.h"
#include "machine/link/MachineApi.h"
#include "machine/link/PreStartup.h"
#include "machine/sim/SimController.h"
#include "machine/ui/MachineMessageBox.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "pnp/PnpMotion.h"
#include "vision/CameraConfig.h"
#include "vision/CameraView.h"
#include "vision/FrameDemand.h"
#include "vision/VisionHost.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QWidget>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The frame pipeline's published frames (its header's message number clashes with the main
// window's message map).
bool PublishedFramePosition(MachinePositionSteps* position);
int32_t PublishedFrameCount();

namespace camera_window_test {

namespace fs = std::filesystem;
inline const std::string DemoProject = VK_BUILD_DIR "/data/demo/Demo.PNJ";

inline void ClickButtonWhenEnabled(TFormCNC& form, const char* name) {
    auto* b = form.findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(PumpEventsUntil([&] { return b->isEnabled(); })) << name;
    b->click();
}

// The simulated machine in real time, the machine mode on, out of the emergency stop and homed.
inline void HomeMachine(TFormCNC& form, sim::SimController& controller) {
    controller.SetRealTime(true, 20.0);
    ASSERT_TRUE(PumpEventsUntil([] { return IsMachineConnected(); }));
    ASSERT_NO_FATAL_FAILURE(ClickButtonWhenEnabled(form, "TntSpeedButtonCNCMachine"));
    ASSERT_TRUE(form.MachineMode());
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(1)->click(); });
    auto* stop = form.findChild<QAbstractButton*>(QStringLiteral("TntSpeedButtonEmStop"));
    ASSERT_NE(stop, nullptr);
    stop->click();
    SetMachineBoxAnswerer([](TFormMsgBoxNC& box) { box.Button(0)->click(); });
    ASSERT_TRUE(PumpEventsUntil([] { return !IsEmStop(); }));
    ASSERT_NO_FATAL_FAILURE(ClickButtonWhenEnabled(form, "TntSpeedButtonHomeXY"));
    ASSERT_TRUE(PumpEventsUntil(
        [&] { return !controller.Snapshot().moving && Machine().homed && Machine().zReferenceKnown; }));
}

// The top camera over a component's pads, then a little lower than the safe height.
inline void TopCameraOver(TFormCNC& form, sim::SimController& controller, const char* designator) {
    ASSERT_TRUE(form.FormFilterPNP->FindDesignator(designator));
    ASSERT_TRUE(form.FormFilterPNP->PrepareSelectedComponent(true));
    ASSERT_TRUE(PumpEventsUntil([&] { return !controller.Snapshot().moving && !Machine().busy; }));
    ASSERT_TRUE(MoveRelativeAndWait(0, 0, -2000, 0, MachineMaximumRate()));
}

class CameraWindow : public ProjectWindowTest {
protected:
    void SetUp() override {
        if (!fs::exists(DemoProject))
            GTEST_SKIP() << "the demo project is not built";
        ProjectWindowTest::SetUp();
        SetSimulatedMachineRequested(true);
        CameraView().zoom = 1.0;
        CameraView().screenRotation = 0;
        CameraView().componentAlpha = 0.5;
        CameraView().lastBottomViewZ = kNoPosition;
    }
    void TearDown() override {
        SetMachineBoxAnswerer(nullptr);
        SetSimulatedMachineRequested(false);
        ProjectWindowTest::TearDown();
    }
    bool SimIdle() { return !machine_.controller->Snapshot().moving; }

    // Demo open, machine mode homed, the top camera over a part, the camera window open.
    void Prepare(TFormCNC& form) {
        form.resize(1440, 900);
        form.show();
        ASSERT_TRUE(form.LoadProject(DemoProject, false, false));
        ASSERT_NO_FATAL_FAILURE(HomeMachine(form, *machine_.controller));
        ASSERT_NO_FATAL_FAILURE(TopCameraOver(form, *machine_.controller, "U1"));
        ClickWhenEnabled(form, "TntSpeedButtonVideoMode");
        ASSERT_TRUE(VideoWindow);
        ASSERT_TRUE(Find<QWidget>(form, "PanelVideoArea")->isVisible());
        ASSERT_TRUE(PumpUntil([] { return VideoWindow && VideoWindow->PaintVideoView(); }));
    }

    // The published frame was taken where the machine stands.
    static bool PublishedFrameAtRest() {
        MachinePositionSteps at;
        const auto now = ::GetMachinePosition();
        return PublishedFramePosition(&at) && at.x == now.x && at.y == now.y && at.z == now.z;
    }

    // The published frames, asking for more as a viewer's wait does: the simulated cameras hand a
    // window alone no new frame of a scene at rest.
    static int32_t AskedFrameCount() {
        vision::WantFrames();
        return PublishedFrameCount();
    }

    // A frame published after the machine came to rest: the frame under way when the wait begins
    // may show the move, so the second one after it, taken where the machine stands. Fails the
    // test when none comes.
    static bool FreshFrame(int32_t* w, int32_t* h, std::vector<uint8_t>* pixels) {
        const int32_t before = PublishedFrameCount();
        const bool published =
            PumpUntil([&] { return AskedFrameCount() >= before + 2 && PublishedFrameAtRest(); });
        EXPECT_TRUE(published) << "no frame taken at rest was published after frame " << before;
        return published && CopyActiveFrame(w, h, pixels);
    }

    // Where the patch of `before` round (px, py) lies in `after`, searched within +-r pixels of
    // (qx, qy): the offset of the best match.
    static std::pair<int, int> FindPatch(const std::vector<uint8_t>& before,
                                         const std::vector<uint8_t>& after, int w, int px, int py, int qx,
                                         int qy, int r) {
        constexpr int half = 24;
        int64_t best = -1;
        std::pair<int, int> at{0, 0};
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                int64_t sad = 0;
                for (int y = -half; y <= half; ++y)
                    for (int x = -half; x <= half; ++x) {
                        const uint8_t* a = &before[(size_t(py + y) * size_t(w) + size_t(px + x)) * 3];
                        const uint8_t* b =
                            &after[(size_t(qy + dy + y) * size_t(w) + size_t(qx + dx + x)) * 3];
                        for (int c = 0; c < 3; ++c)
                            sad += std::abs(a[c] - b[c]);
                    }
                if (best < 0 || sad < best) {
                    best = sad;
                    at = {dx, dy};
                }
            }
        return at;
    }
};

} // namespace camera_window_test
