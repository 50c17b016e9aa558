// The main window's close: the close query, the close sequence that stops the machine and saves
// what the next start reads, and a close asked for during a load.
#include "mainwindow/VkCNCu.h"

#include "base/Files.h"
#include "base/Language.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "base/StopFlag.h"
#include "base/ui/TtyConsole.h"
#include "formats/Excellon.h"
#include "forms/TFormProcess.h"
#include "machine/link/MachineApi.h"
#include "machine/link/NozzleChanger.h"
#include "machine/ui/Splash.h"
#include "machine/ui/TextWindows.h"
#include "mainwindow/CloseQuery.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "pnp/PickPlace.h"
#include "pnp/PnpMotion.h"
#include "project/ProjectFacade.h"
#include "vision/CameraFiles.h"
#include "vision/MaterialArea.h"

#include <QCloseEvent>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> g_lastCloseSteps;

} // namespace

// The project's question, then the program's; the project's changed flag follows the answers.
CloseQueryOutcome TFormCNC::AskCloseQuestions() {
    CloseQueryState state;
    state.openDialogs = OpenDialogCount();
    state.haveObjects = CountProjectObjects() > 0;
    state.changed = IsProjectChanged();
    state.noPrompt = noPrompt_;
    state.programEdited = ProgramEditedAndUnsaved();
    const CloseQueryOutcome out = DecideCloseQuery(
        state,
        [] {
            return AskSaveQuestion(TranslateText(
                "[S013]", "The current project was changed!\r\n\r\nDo you want to save the project?"));
        },
        [this] { return SaveProjectAsDialog(); }, ProgramQuestionAtClose());
    SetProjectChanged(out.changed);
    return out;
}

bool TFormCNC::CloseQuestionsDue() const {
    return !noPrompt_ && ((CountProjectObjects() > 0 && IsProjectChanged()) || ProgramEditedAndUnsaved());
}

const std::vector<std::string>& TFormCNC::LastCloseSteps() {
    return g_lastCloseSteps;
}

bool TFormCNC::FormCloseQuery() {
    // In machine mode the window closes only when no run or machine operation would be cut off;
    // asked before the project question, so that a refused Exit asks nothing.
    if (machineMode_ && !MachineModeExitAllowed())
        return false;
    const CloseQueryOutcome out = AskCloseQuestions();
    if (!out.allowClose)
        return false;
    noPrompt_ = false;
    // The machine stops and machine mode is left on the way out, as its button leaves it.
    return !machineMode_ || LeaveMachineModeToExit();
}

void TFormCNC::FormClose() {
    std::vector<std::string> steps;
    auto step = [&](const char* name) { steps.emplace_back(name); };
    closing_ = true;
    MainFormClosing = 1;
    if (Timer1 != nullptr)
        Timer1->stop();
    StopCapturedPageLayers();
    CloseProcessWindow();
    CloseCalculator();
    CloseTextSearch();
    CloseSplash();
    EndProgramRunAtClose();
    step("Closing");
    SaveTopCameraProfiles();
    step("CameraParameters");
    CloseVideoWindow();
    SaveMaterialArea(MaterialArea, GetDataPath("Default.MA"));
    step("MaterialArea");
    step("SetupBlockTransfer");
    if (IsMachineConnected())
        EmergencyStopMachine();
    step("MachineConnection");
    SaveRecentProjects();
    // The session closed: its autosave holds nothing the next one must offer.
    WriteIniInt(iniPath_, kAutoSaveSection, kAutoSaveUnclosed, 0);
    step("RecentFiles");
    ClearProjectObjects();
    step("ProjectObjects");
    StopMachineLink();
    RemoveMachineHooks();
    step("ControllerLink");
    trace_.Reset();
    step("TraceBuffer");
    SaveSettings();
    SaveNozzleHolders(iniPath_);
    step("Settings");
    {
        const MachinePositionGlobals& p = MachinePosition();
        SaveLastPosition(iniPath_, savedPosition_, p.x, p.y, p.z);
    }
    step("LastPosition");
    {
        WindowPlacement w;
        w.maximized = isMaximized();
        // The frame's corner, as the window is placed again; the size of the window's inside.
        w.left = pos().x();
        w.top = pos().y();
        w.width = width();
        w.height = height();
        SaveWindowPlacement(iniPath_, w);
    }
    step("WindowPlacement");
    step("Markers");
    PositionSamples().Clear();
    step("PositionReadoutQueue");
    {
        // The folders of opened projects' extracted sources and other scratch folders.
        std::string work;
        if (GetWorkFolderPath(work))
            DeleteSubfoldersMatching(work, "~*", 8, 0);
    }
    step("WorkSubfolders");
    UnwireSubsystems();
    step("Console");
    g_lastCloseSteps = steps;
}

void TFormCNC::closeEvent(QCloseEvent* event) {
    // A load or import dispatches events while it runs: the window closes once it has returned,
    // not under it. A project load, all or nothing, is stopped; an import runs to its end.
    if (!closing_ && busy_ > 0) {
        closeAfterBusy_ = true;
        if (loadingProject_)
            GlobalStopFlag = true;
        event->ignore();
        return;
    }
    if (closing_ || !FormCloseQuery()) {
        if (!closing_)
            event->ignore();
        return;
    }
    FormClose();
    QMainWindow::closeEvent(event);
}

void TFormCNC::EndBusy() {
    if (--busy_ > 0 || !std::exchange(closeAfterBusy_, false))
        return;
    QTimer::singleShot(0, this, &QWidget::close);
}
