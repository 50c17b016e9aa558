// The main window's start-up wiring: the log console fed from several threads, the simulated
// cameras under --simulate seeing the loaded board, and a close that leaves no camera thread.
#include "tests/mainwindow/SimWindowFixture.h"

#include "base/ui/TtyConsole.h"
#include "board/BoardGlobals.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineHooks.h"
#include "machine/link/PreStartup.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/MachiningWindows.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Messages.h"
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"
#include "vision/FrameDemand.h"
#include "vision/SimulatedCamera.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

class StartupWiring : public SimWindowTest {
protected:
    void TearDown() override {
        SetSimulatedMachineRequested(false);
        DeleteAllProjectObjects();
        SimWindowTest::TearDown();
    }
};

// Pixels of a packed 24-bit frame that differ clearly from the plain desk's colour.
int CopperPixels(const std::vector<uint8_t>& frame, const std::array<int, 3>& desk) {
    int n = 0;
    for (size_t i = 0; i + 2 < frame.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            if (std::abs(frame[i + c] - desk[c]) > 60) {
                ++n;
                break;
            }
    return n;
}

} // namespace

TEST_F(StartupWiring, ConsoleShowsLinesPostedFromEveryThread) {
    TFormCNC form;
    TtyConsole* console = form.Console();
    ASSERT_NE(console, nullptr);
    form.show();
    // The window's own start-up lines reach the console.
    ASSERT_TRUE(PumpUntil([&] {
        console->DrainAll();
        return console->Buffer().Text().find("Controller link:") != std::string_view::npos;
    }));

    constexpr int kLines = 150;
    const std::vector<std::function<void(int)>> writers = {
        [](int i) { GetLinkHooks().ttyPost("link " + std::to_string(i) + "\n"); },
        [](int i) { TtyPrintf("api %d\n", i); },
        [&form](int i) { form.ConsoleLine("window " + std::to_string(i)); },
        [](int i) { ReportBoardMessage(("board " + std::to_string(i)).c_str()); },
        [](int i) { GetProgramRunHooks().tty("run " + std::to_string(i)); },
    };
    std::vector<std::thread> threads;
    for (const auto& write : writers)
        threads.emplace_back([&write] {
            for (int i = 0; i < kLines; ++i)
                write(i);
        });
    for (std::thread& t : threads)
        t.join();
    // The window's own start-up lines land there too, and a last line after the writers.
    form.ConsoleLine("last line");
    ASSERT_TRUE(PumpUntil([&] {
        console->DrainAll();
        return console->Buffer().Text().find("last line") != std::string_view::npos;
    }));
    EXPECT_NE(console->Buffer().Text().find("Settings: "), std::string_view::npos);
    const std::string text(console->Buffer().Text());
    for (const char* prefix : {"link ", "api ", "window ", "board ", "run "})
        for (int i = kLines - 20; i < kLines; ++i) {
            // Each line whole, on a line of its own (NUL ends a line in the buffer).
            const std::string line = std::string(1, '\0') + prefix + std::to_string(i) + '\0';
            EXPECT_NE(text.find(line), std::string::npos) << prefix << i;
        }
    // The console panel shows in machine mode.
    form.SetMachineMode(true, true);
    form.UpdateControlStates(true);
    PumpUntil([] { return false; }, 300);
    form.grab().save(QStringLiteral(VK_BUILD_DIR "/mainwindow_console_screenshot.png"));
    // The text it took while hidden shows once the panel has room: the last lines, not an empty view.
    const std::string_view shown = console->Buffer().Text().substr(size_t(console->Buffer().ViewStart()));
    EXPECT_NE(shown.find("last line"), std::string_view::npos);
    EXPECT_NE(shown.find("149"), std::string_view::npos);
    form.SetMachineMode(false, true);
    form.close();
}

TEST_F(StartupWiring, SimulatedCamerasDeliverFramesAndCloseEndsTheirThreads) {
    SetSimulatedMachineRequested(true);
    // The image library keeps a pool of workers once frames were analysed: the first run's
    // threads after its close are the baseline; a second run must end every thread it started.
    int threadsBefore = 0;
    for (int run = 0; run < 2; ++run) {
        {
            TFormCNC form;
            form.show();
            ASSERT_NE(SimulatedCameras(), nullptr);
            // They start once the window has painted.
            EXPECT_TRUE(PumpUntil([] { return HasActiveCamera(); }));
            // Frames arrive in the active camera's frame buffer and reach the window while someone
            // asks for them (the simulated camera makes none nobody looks at).
            ASSERT_TRUE(PumpUntil([&] {
                vision::WantFrames();
                return form.VideoFramesSeen() > 2;
            }));
            int32_t w = 0, h = 0;
            std::vector<uint8_t> frame;
            ASSERT_TRUE(CopyActiveFrame(&w, &h, &frame));
            EXPECT_GT(w, 0);
            EXPECT_GT(h, 0);
            if (run == 1) {
                EXPECT_GT(CountThreads(), threadsBefore) << "the camera runs a thread";
            }
            EXPECT_TRUE(form.close());
            EXPECT_FALSE(HasActiveCamera());
            EXPECT_EQ(SimulatedCameras(), nullptr);
        }
        if (run == 0) {
            PumpUntil([] { return false; }, 300);
            threadsBefore = CountThreads();
        }
    }
    EXPECT_TRUE(PumpUntil([&] { return CountThreads() <= threadsBefore; }))
        << ::testing::PrintToString(ThreadNames()) << ", " << threadsBefore << " before";
}

TEST_F(StartupWiring, SimulatedTopCameraSeesTheCopperOfALoadedBoard) {
    SetSimulatedMachineRequested(true);
    TFormCNC form;
    form.show();
    ASSERT_NE(SimulatedCameras(), nullptr);
    int32_t w = 0, h = 0;
    std::vector<uint8_t> frame;
    ASSERT_TRUE(PumpUntil([&] {
        vision::WantFrames();
        return CopyActiveFrame(&w, &h, &frame);
    }));
    const std::array<int, 3> desk = {frame[0], frame[1], frame[2]};
    EXPECT_EQ(CopperPixels(frame, desk), 0) << "an empty desk has no copper";

    // A board on the desk: a 0.6 inch copper square filling its layer.
    auto board = std::make_unique<ProjectObject>();
    ASSERT_EQ(board->LoadFile(std::string(VK_TEST_DATA_DIR) + "/mainwindow/copper_square.gbr", 64,
                              kLayerGerber, false),
              1);
    // Objects sit in dots from the top of the desk picture.
    const double dpi = LiveViewState.RasterDpi;
    board->SetPosition(2.0 * dpi, (LiveViewState.DeskHeight - 2.0) * dpi, false);
    ProjectObject* listed = AddProjectObject(std::move(board));
    ASSERT_NE(listed, nullptr);
    listed->Refresh(&LiveViewState);
    RefreshSimBoardPicture(false);
    const double centreX = (listed->plotX + listed->widthDots / 2) / dpi;
    const double centreY = LiveViewState.DeskHeight - (listed->plotY + listed->heightDots / 2) / dpi;

    const CameraSlotConfig& top = Cameras.slot[0];
    const auto lookAt = [&](double x, double y) {
        // The pose is read once a frame, on the camera's thread: after the third read the frame of
        // the second is published.
        auto reads = std::make_shared<std::atomic<int>>(0);
        SimulatedCameras()->SetPoseSource([x, y, &top, reads] {
            ++*reads;
            SimCameraPose pose;
            pose.xInch = x - top.offsetX;
            pose.yInch = y - top.offsetY;
            return pose;
        });
        EXPECT_TRUE(PumpUntil([&] {
            vision::WantFrames();
            return reads->load() >= 3;
        }));
        EXPECT_TRUE(CopyActiveFrame(&w, &h, &frame));
        return CopperPixels(frame, desk);
    };
    // Over the square: copper round the frame's centre; a tenth of the view at least.
    const int over = lookAt(centreX, centreY);
    EXPECT_GT(over, w * h / 10);
    const std::vector<uint8_t> centre(frame.begin() + (static_cast<ptrdiff_t>(h / 2) * w + w / 2) * 3,
                                      frame.begin() + (static_cast<ptrdiff_t>(h / 2) * w + w / 2) * 3 + 3);
    EXPECT_EQ(CopperPixels(centre, desk), 1);
    // Away from the board: the plain desk.
    EXPECT_EQ(lookAt(centreX + 3, centreY + 3), 0);

    // A copy on the underside an inch to the right: the picture covers both boards, not the
    // whole desk.
    const QSize one = SimBoardPictureSize();
    ASSERT_FALSE(one.isEmpty());
    auto under = std::make_unique<ProjectObject>(listed);
    under->SetSide(1);
    under->SetPosition(listed->x + dpi, listed->y, false);
    ProjectObject* underListed = AddProjectObject(std::move(under));
    ASSERT_NE(underListed, nullptr);
    underListed->Refresh(&LiveViewState);
    RefreshSimBoardPicture(false);
    const QSize both = SimBoardPictureSize();
    EXPECT_GT(both.width(), one.width());
    EXPECT_LT(both.width(), 3 * one.width()); // 1.8 inch of the 0.8 of one board
    EXPECT_EQ(both.height(), one.height());
    EXPECT_GT(lookAt(centreX, centreY), w * h / 10);
    // The board added here is no project to save.
    form.SetNoPrompt(true);
    form.close();
}

// The simulated top camera's board picture: a loaded board is not drawn for it while no camera
// looks; the top camera's first look has it drawn (before that camera's first frame), and drawn a
// band of rows at a time it is the picture drawn whole, whatever the band.
TEST_F(StartupWiring, BoardPictureIsDrawnWhenTheCameraFirstLooksAndItsBandsMakeTheWhole) {
    const std::string demo = VK_BUILD_DIR "/data/demo/Demo.PNJ";
    if (!std::filesystem::exists(demo))
        GTEST_SKIP() << "no demo project";
    SetSimulatedMachineRequested(true);
    TFormCNC form;
    form.show();
    // Frames an earlier wait wished for are wished for a second more.
    ASSERT_TRUE(PumpUntil([] { return !vision::FramesWanted(); }));
    ASSERT_TRUE(form.LoadProject(demo, false, false));
    // Some of the window's one-second camera ticks pass without a look.
    Pump(2500);
    EXPECT_TRUE(SimBoardPicturePixels().isNull()) << "drawn though no camera looked";

    int32_t w = 0, h = 0;
    std::vector<uint8_t> frame;
    ASSERT_TRUE(PumpUntil([&] {
        vision::WantFrames();
        return CopyActiveFrame(&w, &h, &frame);
    }));
    const QImage banded = SimBoardPicturePixels();
    ASSERT_FALSE(banded.isNull()) << "a frame came before the board was drawn";
    EXPECT_GT(banded.height(), 256) << "a picture of several bands";

    for (const int32_t rows : {1 << 20, 7}) {
        SCOPED_TRACE(rows);
        SetSimBoardPictureBandRows(rows);
        RefreshSimBoardPicture(true);
        EXPECT_TRUE(SimBoardPicturePixels().isNull());
        ASSERT_EQ(SimBoardPictureSize(), banded.size());
        const QImage other = SimBoardPicturePixels();
        int differing = 0;
        for (int y = 0; y < other.height(); ++y)
            for (int x = 0; x < other.width(); ++x)
                differing += other.pixel(x, y) != banded.pixel(x, y) ? 1 : 0;
        // The layer engine places a stroke's end from the view's scroll in floating point: a band's
        // scroll may move a lone end pixel, no more.
        EXPECT_LE(differing, other.width() * other.height() / 10000);
    }
    SetSimBoardPictureBandRows(0);
    form.SetNoPrompt(true);
    form.close();
}

TEST_F(StartupWiring, MachiningWindowsAndStaleVideoErrorsWhileTheWindowRuns) {
    SetSimulatedMachineRequested(true);
    {
        TFormCNC form;
        // The board model asks the window's machining windows (inch).
        EXPECT_FALSE(MachiningWindowsContains(1.5, 1.5)) << "no windows yet";
        CreateMachiningWindows(LiveViewState.RasterDpi).Add(1, 1, 2, 2);
        EXPECT_TRUE(MachiningWindowsContains(1.5, 1.5));
        EXPECT_FALSE(MachiningWindowsContains(2.5, 1.5));
        DestroyMachiningWindows();

        // An error posted by a camera destroyed since, and one of a camera without errors, leave
        // the cameras running (they start once the window has painted).
        form.show();
        const auto framesSeen = [&] {
            vision::WantFrames();
            return form.VideoFramesSeen();
        };
        ASSERT_TRUE(PumpUntil([&] { return framesSeen() > 0; }));
        int gone = 0;
        platform::PostMainMessage(UM_VIDEO_ERROR, reinterpret_cast<intptr_t>(&gone), 0);
        platform::PostMainMessage(UM_VIDEO_ERROR, reinterpret_cast<intptr_t>(ActiveCapture.load()), 0);
        platform::PostMainMessage(UM_VIDEO_ERROR, 0, 0);
        const int seen = form.VideoFramesSeen();
        ASSERT_TRUE(PumpUntil([&] { return framesSeen() > seen + 1; }));
        EXPECT_TRUE(HasActiveCamera());
        form.close();
    }
    EXPECT_FALSE(MachiningWindowsContains(1.5, 1.5));
}
