// Start-up wiring of the main window to the libraries below it: the log console's writers, the
// popups, the board model's hooks and settings, the G-code writer's options and the cameras.
#include "mainwindow/VkCNCu.h"

#include "base/ui/Popups.h"
#include "base/ui/TtyConsole.h"
#include "board/BoardGlobals.h"
#include "board/DeskGlobals.h"
#include "formats/GcodeProgramWriter.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineHooks.h"
#include "machine/link/PreStartup.h"
#include "machine/link/SetupBlock.h"
#include "mainwindow/CameraWiring.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MachiningWindows.h"
#include "mainwindow/Registration.h"
#include "platform/Clock.h"
#include "pnp/ComponentListLink.h"
#include "vision/VisionHost.h"

#include <QPointer>
#include <QTimer>

namespace {

// The board model's messages for the user go to the log console of the live window.
std::shared_ptr<TtyFeed> g_boardMessageFeed;

void PostBoardMessage(const char* text) {
    if (text != nullptr && *text != '\0')
        PostConsoleLine(g_boardMessageFeed, text);
}

bool InsideMachiningWindows(double x, double y) {
    const MachiningWindows* windows = CurrentMachiningWindows();
    return windows != nullptr && windows->Contains(x, y);
}

} // namespace

void TFormCNC::WireSubsystems() {
    BuildConsole();
    // The machine API writes from its threads through the console's feed (the link's hook is set
    // with the other machine hooks at construction).
    GetMachineHooks().ttyPrint = [feed = consoleFeed_](const std::string& text) { TtyPostText(feed, text); };
    // The program run reports whole lines.
    GetProgramRunHooks().tty = [feed = consoleFeed_](const std::string& text) {
        PostConsoleLine(feed, text);
    };
    SetTtyMouseWheelThreshold(CurrentSettings.MouseWheel);
    SetPopupMainWindow(this);
    LoadGcodeOutputOptions();
    WireReelTypeCommands();
    WireOdbCommands();
    WireMachineSetupCommands();
    WireInsertCommands();
    WirePrintCapture();
    WireSmallWindows();
    WirePrintCommands();

    // The board model: component lists, the desk's text face, messages for the user.
    InstallComponentListLink();
    LoadDeskFontSetting();
    g_boardMessageFeed = consoleFeed_;
    BoardMessageHook = &PostBoardMessage;
    MachiningWindowsContainsHook = &InsideMachiningWindows;

    SetSimBoardPictureDrawable([this] { return viewLoading_ == 0; });
    StartVision(SimulatedMachineRequested());
    visionStarted_ = true;
    connect(Timer1, &QTimer::timeout, this, &TFormCNC::VisionTick);
}

void TFormCNC::UnwireSubsystems() {
    if (visionStarted_) {
        visionStarted_ = false;
        CloseVideoWindow();
        StopVision();
        SetSimBoardPictureDrawable(nullptr);
    }
    if (BoardMessageHook == &PostBoardMessage) {
        BoardMessageHook = nullptr;
        g_boardMessageFeed.reset();
    }
    if (MachiningWindowsContainsHook == &InsideMachiningWindows)
        MachiningWindowsContainsHook = nullptr;
    GetMachineHooks().ttyPrint = nullptr;
    GetProgramRunHooks().tty = nullptr;
    SetPopupMainWindow(nullptr);
}

void TFormCNC::VisionTick() {
    const int64_t now = platform::SteadyMs();
    // A project half loaded (its progress lets timers run) is no board to draw for the camera.
    if (!visionStarted_ || viewLoading_ > 0)
        return;
    // The top camera waits for the board picture: drawn at the next tick.
    if (SimBoardPictureAsked())
        DrawSimBoardPicture();
    if (now < nextVisionTickMs_)
        return;
    nextVisionTickMs_ = now + 1000;
    // Steps per inch as the controller reports them, once it has and whenever they change: a
    // measured resolution the operator kept without storing it stays in use meanwhile.
    if (IsMachineConnected()) {
        int32_t x = 0, y = 0, z = 0;
        double rx = 0, ry = 0, rz = 0;
        if (GetMachineTravelSteps(x, y, z, rx, ry, rz) &&
            (rx != visionResolutionSeen_[0] || ry != visionResolutionSeen_[1])) {
            visionResolutionSeen_[0] = rx;
            visionResolutionSeen_[1] = ry;
            SetVisionMachineResolution(rx, ry);
        }
    }
    // The board a run works from lies as it lay when the run began: a layer ticked meanwhile
    // changes only what the desk shows. The picture follows the project again once the run is over.
    if (!IsOccupied(GatherControlInputs()) && !IsRegistrationRunOn())
        RefreshSimBoardPicture(false);
}

void TFormCNC::OnVideoFrame() {
    if (!TakeVideoFrame())
        return;
    ++videoFrames_;
    // The camera window's timer follows the frames (focus tracking, frame rate).
    if (VideoWindow)
        VideoWindow->WakeTimer();
    // One paint per frame message, at most every 6 ms.
    const int64_t now = platform::SteadyMs();
    if (VideoWindow && now - lastVideoPaintMs_ >= 6 && VideoWindow->PaintVideoView())
        lastVideoPaintMs_ = now;
    // With the video panel hidden the picture shows in the camera's rectangle on the desk.
    if (VideoWindow && !cameraViewShown_ && CameraMarkerValid()) {
        InvalidateCameraViewRect();
        VisionFlags().framePainted = true;
    }
}

void TFormCNC::HandleVideoError(intptr_t capture) {
    const int32_t code = TakeVideoError(capture);
    if (code != 0) {
        ConsoleLine("Video error 0x" +
                    QString::number(static_cast<uint32_t>(code), 16).toUpper().toStdString() + "!");
        ::ShowPopupMessage(13000, 5000, L"Video error 0x%X!", static_cast<unsigned>(code));
    }
}
