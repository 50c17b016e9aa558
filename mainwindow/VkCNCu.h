#pragma once
// The main window: the desk view between the object tree and the machine panel, the toolbar with
// the popup main menu, the status-bar panels, the private message map and the 50 ms main timer.
// Logic lives in the plain modules beside it (MainSettings, ViewTransform, MessageMap,
// ControlStates, MachineStatus, CloseQuery); this class wires them to the widgets.
#include "board/ViewTransform.h"
#include "machine/link/MachineStatus.h"
#include "machine/ui/MachinePanelLogic.h"
#include "mainwindow/ControlStates.h"
#include "mainwindow/MessageMap.h"
#include "project/MainSettings.h"
#include "vision/CameraView.h"

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

enum class MachineJob;
namespace Ui {
class TFormCNC;
}
namespace odb {
struct OdbStepSummary;
}
namespace platform::qt {
class InstanceServer;
class MessageQueue;
} // namespace platform::qt
class QLabel;
class SleepGuard;
class UsbDeviceWatch;
class ReelStrip;
class QLineEdit;
class QAction;
class QMenu;
class QPainter;
class QRect;
class QSessionManager;
class QToolButton;
class QTimer;
class QFileSystemWatcher;
class QTreeWidgetItem;
class DeskView;
struct LayerImportSet;
struct InsertHost;
class TFormFilterPNP;
class TextLineMark;
class TtyConsole;
class TtyFeed;
class GcodeProgram;
struct ProgramCloseQuestion;
struct CloseQueryOutcome;
struct MachineStatusView;

// The INI value that is set while the session's autosave holds work a clean close has not ended.
inline constexpr const char* kAutoSaveSection = "AutoSave";
inline constexpr const char* kAutoSaveUnclosed = "Unclosed";

class TFormCNC : public QMainWindow {
    Q_OBJECT
public:
    // The docked component panel (null until the window is built).
    TFormFilterPNP* FormFilterPNP = nullptr;
    explicit TFormCNC(QWidget* parent = nullptr);
    ~TFormCNC() override;

    // Settings (section "Settings" and the others of "VkPNP.INI").
    void LoadSettings();
    void SaveSettings();
    // The private message map (UI thread).
    void HandleMessage(uint32_t message, intptr_t wParam, intptr_t lParam);
    // True while a long operation runs; an open request then only beeps.
    bool IsBusy() const { return busy_ > 0; }
    // True when the hand-over channel of this instance is served.
    bool ServesHandOver() const;

    void SetMachineMode(bool on, bool force);
    bool MachineMode() const { return machineMode_; }
    void UpdateControlStates(bool focus);
    void UpdateMachineButtons();
    void UpdatePositionReadouts(bool force);
    void UpdateVoltageTemperaturePanels(bool clear);
    void Timer1Timer();
    void ShowZoomPercent(double percent, bool apply);
    void ApplyComboZoom();
    void ZoomToFit();
    // Zooms and scrolls so the project's objects fill the view; the whole desk without objects.
    void ZoomToProject();
    // The desk's panel took a new size: outside machine mode a view as a fit left it is fitted
    // again, so the desk or the boards stay in view; a view the operator zoomed or panned stays.
    void DeskPanelResized();
    void UpdateScrollBars(bool force);
    void RotateScreen1Click();
    void ShowUnitsAndRotation();
    void ShowVersionInStatusBar();
    void SetUnits(int units, bool force);
    void ClearStatusHint();
    // Answers whether the window may close now (the close query).
    bool FormCloseQuery();

    // What the rules of the control states read, gathered from the window and the machine.
    ControlInputs GatherControlInputs() const;
    // The same from one machine-status reading that the caller keeps.
    ControlInputs GatherControlInputs(const MachineStatusView& m) const;
    // Whether the command an entry (an action, a button, a key's shortcut) reaches may run now, by
    // the control states' rules; an entry that may not is greyed saying why. Every entry asks as
    // its menu shows and as it triggers (the window's command gate sees the events).
    bool MayTrigger(QObject& entry);
    // The same for a key of a window without an entry of its own (the camera window's): when its
    // command may not run now the console says why (unless key is null), and the key does nothing.
    bool RefusesCommand(const char* command, const char* key);
    // Why the named command may not run now, asked of the rules afresh; none when it may.
    std::optional<std::string> CommandRefusal(const char* command);
    // The texts of the status-bar panels 0..10.
    QString StatusPanelText(int panel) const;
    DeskView* BoardView() const;
    // The steps of construction and close as they ran, and the last dispatched message (tests).
    const std::vector<std::string>& StartupSteps() const { return startupSteps_; }
    static const std::vector<std::string>& LastCloseSteps();
    MessageKind LastMessageKind() const { return lastKind_; }
    MainCommandKind LastMainCommand() const { return lastCommand_; }
    int ServiceLightsState() const { return serviceLights_; }
    // A close that needs no answer (end of session, tests).
    void SetNoPrompt(bool on) { noPrompt_ = on; }

    // ---- the project: commands, import, work modes, object tree (ProjectCommands.cpp) ----
    bool NewProject();
    bool OpenProjectDialog(bool importing);
    bool OpenRecentProject(int n);
    bool SaveProjectAsDialog();
    // The loading every command uses; a failure is reported once and leaves the project as it was.
    bool LoadProject(const std::string& path, bool importing, bool skipRecent);
    bool ClearProject();
    // Imports board files (Gerber, drill) sorted into roles by their names.
    bool ImportLayerFiles(const std::vector<std::string>& paths);
    // The file dialog (several files at once), then ImportLayerFiles on the chosen files.
    bool ImportLayerFilesDialog();
    // The Gerber browser, then its prepared files as project layers. odbFolder: open there (converted
    // ODB++ files) without changing the remembered Gerber folder.
    // presetRoles: files of odbFolder with the role each gets when the browser opens.
    bool ImportFromGerberBrowser(const std::string& odbFolder = {},
                                 std::vector<std::pair<std::string, int32_t>> presetRoles = {});
    // ODB++ import (OdbCommands.cpp): archive or folder converted, then the browser on the result.
    void ImportODBCompressed1Click();
    void ImportODBFolder1Click();
    bool ImportOdbArchive(const std::string& archivePath);
    // Asks which step of a job of several to convert.
    std::function<std::string(const std::vector<odb::OdbStepSummary>&)> ChooseOdbStep();
    // Tells the operator which layers of an ODB++ job were left out, and why.
    void ShowOdbProblems(const std::vector<std::string>& problems);
    // The CAM350 import dialog on an export, then its accepted files as project layers.
    bool ImportFromCAM350(const std::string& exportPath);
    void ImportCAM3501Click();
    void WireCam350Import();
    // The DXF import dialog on a drawing; its Import files load as project layers, its Export
    // Gerbers hands the folder to the Gerber browser.
    bool ImportFromDxf(const std::string& dxfPath);
    void ImportDXF1Click();
    void WireDxfImport();
    // askAboutNames: the operator's import commands ask before a file whose name a layer of the
    // project carries comes in again (replace it, add a numbered copy, or cancel).
    bool ImportClassifiedSet(LayerImportSet set, const std::vector<std::string>& paths,
                             bool askAboutNames = false);
    // After an import command: the view shows the boards when something was imported; passes it on.
    bool ShowImportedBoards(bool imported);
    bool SetWorkMode(int mode, char sideLetter);
    bool ShowLayersForWorkMode(bool stencil, int side);
    void RefreshObjectTree();
    void UpdateModeButtons();
    void AddRecentProject(const std::string& path, bool rebuild);
    bool RemoveRecentProject(const std::string& path);
    const std::vector<std::string>& RecentProjects() const { return recentProjects_; }
    // The recent list as saved (the autosave left out, as it is no project the operator opened);
    // when the last session did not close, its autosave is kept apart and offered by name.
    void LoadRecentProjects();
    // Written as the list changes: a session that does not close keeps what it opened.
    void SaveRecentProjects() const;
    // Opens the offered autosave as an unsaved project; false when none is offered or it failed.
    bool OpenAutoSaveOfLastSession();
    const std::string& AutoSaveOfLastSession() const { return lastSessionAutoSave_; }
    const std::string& CurrentProjectPath() const { return projectPath_; }
    // The window title and the status bar name the open project (none after New Project).
    void ShowProjectName();
    int WorkMode() const { return workMode_; }
    char WorkSide() const { return workSide_; }

    // ---- reel types (ReelTypeCommands.cpp) ----
    // "ReelType Setup ..." and the "Reel types ..." button: the reel-type dialog on "1206".
    void ReelTypeSetup1Click();
    void TntSpeedButtonRellTypeEditorClick();
    // Fills the reel-type box with the listed types and reselects the current one.
    void ReloadReelTypeBox();

    // ---- G-code editor and program run (GcodeCommands.cpp) ----
    void TntSpeedButtonRunG0Click();
    void RunProgram();
    // The editor's program compiled and run, unless it would leave the travel; the command names the
    // control that started it.
    void StartProgramRun(const char* command);
    // Starts the run of the editor's program, compiled from text just before.
    void StartCompiledRun(std::string text);
    // False, the refusal said, when a run of text started now by the named command (from and to the
    // lines the run flags hold) would take the head outside the machine's travel.
    bool ProgramFitsTravel(const char* command, const std::string& text);
    // The Home-Z offer at the first point of the compiled program; false when the start is
    // cancelled.
    bool OfferHomeZBeforeRun();
    // The editor text, compiled into the editor's program.
    std::string CompileProgram();
    void ReportRunTime();
    QString RunTimeReportText() const;
    QString LastRunTimeReport() const { return lastRunTimeReport_; }
    void TntSpeedButtonGStopClick();
    void TntPopupMenuMemoGPopup();
    void TrackMemoGCaret();
    int32_t CaretLine() const { return caretLine_; }
    void RunfromLine1Click();
    void RuntoCursor1Click();
    void CompileGcode1Click();
    void SaveAs1Click();
    // The program to a G-code file the operator chooses; its name, or empty when cancelled or
    // failed (the failure is shown).
    std::string SaveProgramToChosenFile();
    // The editor's program was edited since it was put there or saved, and is not empty.
    bool ProgramEditedAndUnsaved() const;
    // The close query's question about that program.
    ProgramCloseQuestion ProgramQuestionAtClose();
    // The questions of a close about the project and the edited program, without closing; the
    // project's changed flag as the answers leave it.
    CloseQueryOutcome AskCloseQuestions();
    // A close would ask something.
    bool CloseQuestionsDue() const;
    // The editor's text replaced by a program the window made, after the question about an edited,
    // unsaved program in it; false when the operator keeps that program.
    bool ReplaceEditorProgram(const QString& text);
    void GotoLastExecutedLine1Click();
    // During a run: the progress bar, the editor on the executing line and the spindle indicator.
    void FollowProgramRun();
    // While a run of the editor's program goes on (also paused) the editor is read-only: what it
    // shows is what the run cuts.
    bool EditorHeldByRun();
    void SayEditorHeldByRun();
    void Copy1Click();
    void Paste1Click();
    void Cut1Click();
    void Del1Click();
    void SelectAll1Click();
    const GcodeProgram* EditorProgram() const;
    QMenu* TntPopupMenuMemoG = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Step(const char* name);
    // What waits for the desk's first paint, so that the window shows first: the project named
    // on the command line, the controller link (opening the device waits for it to settle), the
    // simulated cameras and the look for the capture printer's queue.
    void AfterFirstPaint();
    void BuildStatusBar();
    void BuildMenus();
    // Applies the states of the menus' items, as either menu opens.
    void RefreshMenuStates();
    // Opens the window at the placement fitted into its screen's available area.
    void PlaceWindow(const WindowPlacement& placement, int frameWidth, int frameHeight);
    // The popup main menu's copy of a menu bar menu: menus of its own holding the same commands,
    // less leaveOut. The popup's rules hide and disable whole submenus, which on shared menus
    // would reach into the menu bar.
    QMenu* CopyMenuForPopup(QMenu* bar, QWidget* parent, const std::vector<QAction*>& leaveOut);
    void ConnectHandlers();
    // Desk view: the object editing commands, undo and redo (DeskCommands.cpp).
    void ConnectDeskCommands();
    void RefreshUndoItems();
    void ApplyStates(const ControlStates& states);
    void ApplyStateList(const ControlStates& states);
    // The rules' setting of the command an entry reaches: the window's rules for the control they
    // name (the first of that name in the window, as the states are applied), the desk popup's
    // for its entries, and the rules of the commands a run holds for an entry of any window.
    struct GateRules {
        ControlStates window, popup, held;
    };
    GateRules ComputeGateRules() const;
    ControlSetting CommandSetting(const QObject& entry, const GateRules& rules);
    // Greys the entries of a menu whose commands may not run now, saying why, until it closes.
    void GateMenu(QMenu& menu);
    void UngateMenu(QMenu& menu);
    // The window's controls by object name as findChild finds them (an action first, then a
    // menu's action, then a widget): one walk of the object tree fills the table, walked again
    // only after a named control was added to the window or one of the table's was taken away.
    struct ControlRef {
        QPointer<QAction> action;
        QPointer<QWidget> widget;
        bool had = false; // it named a control when the table was made
    };
    std::unordered_map<std::string, ControlRef> controls_;
    bool controlsStale_ = true;
    std::vector<QPointer<QObject>> addedControls_; // since the last look-up
    const ControlRef* FindControl(const std::string& name);
    class CommandGate;
    friend class CommandGate;
    void InstallCommandGate();
    // Not a child of the window: it goes before the window's children do, whose removal it hears.
    std::unique_ptr<QObject> commandGate_;
    bool gateOpen_ = false; // the entries ask once the window is built
    void FillZoomCombo();
    void RebuildRecentMenu();
    // The Recent Projects item of the last session's autosave (made on first use, hidden when none).
    QAction* AutoSaveOfLastSessionItem();
    void PlaceJogButtons();
    void ResetViewState();
    void ApplySettingsToLibraries();
    void FormClose();
    void OnRestoreWindow();
    void OnOpenProjectRequest(uint32_t tick);
    // Opens the project a second start handed over (main timer).
    void OpenPendingProject();
    void OnMainCommand(intptr_t sub, intptr_t arg);
    void OnFirmwareUpdateEnd(bool success);
    void UpdateServiceLights();
    void UpdateSpindleMarker();
    void BusyPoll();
    void SetStatusPanel(int panel, const QString& text);
    void TntSpeedButtonMainMenuClick();
    void TntSpeedButtonCNCMachineClick();
    void ComboBoxView1Change(int index);
    void ComboBoxView2Change(int index);
    void ZoomStep(bool in);
    void OnDeskResized(int width, int height);
    DeskFrame Frame() const;
    // A steps-per-inch setting the machine can use: the file's value within 1 .. 1e6, else 10,000.
    static double UsableMachineRes(double stepsPerInch);
    // Names the project file to open in the status bar, or reports (log and status bar) that it
    // cannot be opened; false then.
    bool TakeProjectFileToOpen(const std::string& fileName);

    std::unique_ptr<Ui::TFormCNC> ui;
    platform::qt::MessageQueue* messages_;
    platform::qt::InstanceServer* instanceServer_;
    QTimer* Timer1 = nullptr;
    QMenu* TntPopupMenuMain = nullptr;
    QMenu* TntPopupMenuObjects = nullptr;
    QMenu* TntPopupMenuOptions = nullptr;
    std::vector<std::pair<QMenu*, QMenu*>> menuTwins_; // the popup's menu, the menu bar's
    std::array<QLabel*, 11> statusPanels_{};
    // The hint panel's whole text; the panel shows it shortened to its width.
    static constexpr int HintPanel = 7;
    QString hintText_;
    void ShowHintElided();
    int busy_ = 0;
    // Ends a load or import; a close asked for meanwhile follows.
    void EndBusy();
    bool closeAfterBusy_ = false;
    bool loadingProject_ = false;

    bool machineMode_ = false;
    int viewSideIndex_ = 0;
    int viewSides_ = 3;
    int viewSideOrder_ = 0;
    int viewLoading_ = 0;
    int refreshRequests_ = 0;
    int machineButtonRequests_ = 0;
    bool noPrompt_ = false;
    bool closing_ = false;
    SavedPosition savedPosition_;
    std::vector<std::string> recentProjects_;
    std::string lastSessionAutoSave_; // the autosave of a session that did not close, kept apart
    std::vector<double> zoomList_;
    DeskLimits deskLimits_;
    std::string iniPath_;
    std::vector<std::pair<int, int>> jogHome_; // grid places of X-, X+, Y-, Y+ as designed

    // Main timer state.
    PositionTrace trace_;
    std::array<int64_t, 4> shownReadout_{-99999999, -99999999, -99999999, -99999999};
    int shownUnits_ = -1;
    double shownVoltage_ = 0.0, shownTemperature_ = -300.0;
    bool shownConnected_ = false;
    int shownReplies_ = -1;
    int64_t nextPanelsMs_ = 0, nextBusyPollMs_ = 0, nextLightsMs_ = 0;
    int busyLevel_ = 0;
    int switchSummary_ = 0;
    // Where the placement lists' objects stood at the last tick (id, x, y, angle each): a move of
    // them is noted once the mouse lets go.
    std::vector<double> placementListPlaces_;
    void WatchPlacementListMoves();
    uint8_t closedLimits_ = 0; // limit switches closed at the last poll (bits as the inputs)
    int machineState_ = -1;
    int serviceLights_ = -1;
    int postedLights_ = -1;
    bool lightsRequest_ = true;

    // Project state (ProjectCommands.cpp).
    void ConnectProjectHandlers();
    void OnTreeItemChanged(QTreeWidgetItem* item, int column);
    std::string projectPath_;
    int workMode_ = 0;
    char workSide_ = 'T';
    int dispenserView_ = 0;
    bool fillingTree_ = false;

    // G-code editor (GcodeCommands.cpp).
    void BuildGcodeCommands();
    std::unique_ptr<GcodeProgram> editorProgram_;
    int32_t caretCharPos_ = 0, caretLine_ = 0;
    int32_t followedLine_ = -1;
    // The last executed line of the last run, held through edits of the program.
    TextLineMark* executedMark_ = nullptr;
    bool executedMarkStopped_ = false; // the run stopped before its end
    void OnExecutedMarkChanged(int from, int to);
    bool followingRun_ = false;       // a run started or seen going and its end not yet shown
    bool followingDispenser_ = false; // that run is a dispenser program's, not the editor's
    // Selects the editor text up to the start of the line after `line`; false without that line.
    bool SelectUpToLineAfter(int32_t line);
    // The editor's caret at the start of the run's resume line, when that changed.
    void FollowResumeLine();
    void HoldEditorForRun(bool hold);
    QString lastRunTimeReport_;

    std::vector<std::string> startupSteps_;
    MessageKind lastKind_ = MessageKind::Default;
    MainCommandKind lastCommand_ = MainCommandKind::None;
    // ---- machine panel, machine mode, link events and machine menus (MachinePanel.cpp,
    // MachineMenus.cpp) ----
public:
    void ToggleMachineMode();
    bool SwitchMachineMode(bool& retry);
    void InitMachineModeUi(bool freshConnection);
    void CloseMachineConnection(bool emergencyStop);
    void UpdateMessagePanel();
    void ApplyEmStop(bool on);
    // The homing question (after `lead`, when given); on Yes the machine is homed. True when it is.
    bool OfferHoming(const QString& lead);
    // Every run that drives the machine asks this first: false (said in the console and a popup)
    // in emergency stop, and on a machine that is not homed unless the operator lets it home.
    bool ConfirmRunStart(const char* run);
    // Every move to a point the operator or the program chose (steps of the head) asks this first:
    // the run-start question above, then whether the point lies within the machine's travel.
    bool ConfirmDeskMove(const char* command, int32_t x, int32_t y);
    bool ConfirmTravelReach(const char* command, int32_t x, int32_t y);
    // A refused machine command: said in the console and a popup.
    void RefuseMachineCommand(const std::string& refusal);
    void JogStep(int code);
    void JogRelease();
    void SetJogDistance(double steps, bool updateEdit);
    void UpdateJogDistanceButtons();
    void UpdateJogDistanceCaptions();
    void UpdateJogStepCaption();
    double JogDistanceInch() const { return jogDistanceInch_; }
    bool HomeXY();
    bool HomeX();
    bool HomeY();
    bool DoHomeZ();
    bool RunXYHomingSequence();
    void SetWorkZero(int axis);
    void SetA0Click();
    void TntSpeedButtonParkClick();
    void Reinitializemachine1Click();
    void Resetcoordinatesystem1Click();
    void OnLinkEvent(intptr_t code, intptr_t value);
    void OnDeferredHome(intptr_t which);
    // A controller plugged in (or found again by the rescan): start the link.
    void OnDeviceArrival();
    void OnFlashParamsLoaded(intptr_t wParam, intptr_t lParam);
    void ApplyDeskSize(double width, double height, double z, double rx, double ry, double rz, bool infoOnly);
    // Before a program run: the Home-Z offer at the program's first point (steps); a non-zero code
    // cancels the start.
    bool OfferHomeZAtProgramStart(bool haveFirstPoint, int32_t x, int32_t y, int& code);
    bool IsMachineOrJobBusy() const;
    std::array<int32_t, 3> WorkZero() const { return workZero_; }
    const QString& LastPopup() const { return lastPopup_; }
    uint32_t MessagePanelKinds() const { return messageKinds_; }
    void ShowPopupMessage(int icon, int ms, const QString& text);
    // The message panel over the board view (MessagePanel.cpp): shown in machine mode only; a
    // click on it hides it until the kind changes.
    void ShowStatusMessage(const QString& text, int32_t kind);
    void ClearMessagePanel();
    bool IsMessagePanelVisible() const;
    int PopupsShown() const { return popupsShown_; }
    // Power and session (PowerEvents.cpp). The busy rule negated: true when sleep or the end of
    // the session may go ahead without asking.
    bool IsMachineBusyForSession();
    // logind announces a suspend: a running machine is paused first.
    void OnPowerSuspend();
    // The session manager asks whether the session may end.
    bool OnQueryEndSession();
    // The session manager's request to save before the session ends: a busy machine refuses it,
    // and the close's questions are asked while the operator can answer.
    void AnswerSessionEnd(QSessionManager& manager);
    // Holds the sleep block exactly while the machine is busy and "EnableSystemSleep" is 0.
    void UpdateSleepInhibitor();
    // The start-up check of the controller's device node ("inf_installed6").
    void EnsureDriverInfInstalled();
    void OnDriverCheckResult(bool ok);
    // Small handlers (SmallHandlers.cpp).
    void Measure1Click();
    int MouseInfoState() const;
    // "Mouse Info": the label shows the cursor's position (not while a camera window exists).
    void MouseInfoMode1Click();
    void AddContoursandHoles1Click();
    void ClearContoursandHolesAll1Click();
    bool RegionSelectionMode() const { return regionSelection_; }
    // Sub-command 9: out of the emergency stop; true when no failure came back meanwhile.
    bool LeaveEmergencyStop();
    // Sub-command 6: every object refreshed with the view and the desk drawn again.
    void RefreshObjectsAndPnpLists();
    // Sub-command 16: the board side shown, top or bottom; always true.
    bool ShowBoardSide(bool top);
    // The footprint overlay's first pin at desk (x, y) inch (y from the top when flip is set),
    // measured from the camera; cleared and false unless 0.001 to 2 inch away.
    bool UpdateFootprintOverlayAt(double x, double y, bool flip);
    // The component panel's drag-resize of its left edge (only while a camera window exists).
    void PanelFormFilterPNPMouseDown(int x, int y);
    void PanelFormFilterPNPMouseUp(int x);
    bool PanelFormFilterPNPDragging() const { return pnpPanelDrag_.active; }
    // The component panel shown unless dispensing work is, its reel types refilled; false when the
    // panel does not exist or a placing run holds it.
    bool ShowPnpPanel();
    // The component panel rebuilt from the objects, shown when they hold components. A placing run
    // takes its designators from the panel's selection: while one is on, the rebuild waits for
    // its end (PnpTimerTick serves it).
    void RefreshPnpPanel();
    bool PnpPanelHeldByRun();
    bool pnpPanelRefreshHeld_ = false;
    // A double click on a shown component list shows the component panel.
    void TreeViewObjectsDblClick(QTreeWidgetItem* item);
    // The machine panel's page shown: only that page sets the tabs' height, and on the pick-and-place
    // page the component panel sits under the run buttons (elsewhere under the tabs).
    void FollowMachinePanelPage(int index);
    // The machine panel's fixed head: the stops, the checklist in a band of its own height (its
    // lines come and go without moving a button), the readouts and the page tabs stand above the
    // scrolling page; a wheel over a list inside scrolls that list alone.
    void ArrangeMachineDock();
    // The checklist band: as many whole lines of its label's font as it shows.
    void FitChecklistBand();
    // The console at (2, 2) in its panel, filling the rest.
    void PanelTTYResize();
    // The camera window fills the video panel.
    void PanelVideoResize();
    // The video panel remembers where a press started (and its width then) until the release.
    void PanelVideoMouseDown(int x, int y);
    void PanelVideoMouseUp();
    struct VideoPanelDrag {
        bool active = false;
        int x = 0, y = 0, width = 0;
    };
    const VideoPanelDrag& VideoPanelDragState() const { return videoPanelDrag_; }

private:
    void SetupMessagePanel();
    void PlaceMessagePanel();
    void PanelMessageResize();
    void PaintBoxMessagePaint();
    void HideMessagePanelByClick();
    QLabel* PaintBoxMessage = nullptr;
    QLabel* ImageMessageClose = nullptr;
    bool messageDismissed_ = false;
    int popupsShown_ = 0;
    bool regionSelection_ = false;
    bool regionOutlineShown_ = false;
    void BuildRegionMenu();
    void WireSmallPanels();
    struct PanelDrag {
        bool active = false;
        int x = 0, y = 0;
    } pnpPanelDrag_;
    VideoPanelDrag videoPanelDrag_;
    int lastBusyLevel_ = 0;
    SleepGuard* sleepGuard_ = nullptr;
    UsbDeviceWatch* usbWatch_ = nullptr;
    void StartPowerAndDeviceWatch();
    void BuildMachinePanel();
    void ApplyMachineSettings();
    bool MachineHeld() const;
    // Outside CNC mode a command that moves the machine is refused with a message box; true then.
    bool RefusedOutsideMachineMode(const char* command);
    // Exit in machine mode: refused and said why while a run or machine operation is on; else left.
    bool MachineModeExitAllowed();
    bool LeaveMachineModeToExit();
    // True when the homing `which` (0 X, 1 Y, 2 XY) was posted to run later instead.
    bool DeferHomeOnShift(int which);
    // X or Y alone: `which` as for the deferred homing, `findLimit` the axis's limit search.
    bool HomeSingleAxis(int which, bool (*findLimit)());
    // Z homing with its limit switch overridden for the search; true when homed.
    bool HomeZOverridingSwitch();
    // Says that an emergency stop ended the homing `what` when it came while it ran.
    void SayHomingEmStopped(const char* what, bool emStopBefore);
    void PostJog(int code);
    void ReconnectionDialog(bool& ok);

    JogOverride jogOverride_;
    bool jogStopping_ = false;
    double jogDistanceInch_ = 0.1;
    std::array<int32_t, 3> workZero_{};
    bool connecting_ = false;
    bool linkEventActive_ = false;
    bool firstPaintSeen_ = false;
    std::string projectToOpen_;
    // The project given at start-up is open; its first paint on the desk is logged.
    bool projectPaintPending_ = false;
    bool zPlusFound_ = false;
    bool homeZDeclined_ = false;
    bool lastPositionSaved_ = false;
    int machineOperation_ = 0;
    uint32_t messageKinds_ = 0;
    QString lastPopup_;
    std::array<QToolButton*, 6> jogDistanceButtons_{};
    QLineEdit* EditJogDistance = nullptr;
    QLabel* LabelSpindle = nullptr;
    QLineEdit* EditAngleStep = nullptr;
    // ---- end of the machine panel ----

    // ---- the pick-and-place job on the window: PNP modes, runs, checklist (PnpWiring.cpp) ----
public:
    // Switches the PNP panels to mode 0 set-up, 1 free style, 2 reel type or 3 manual.
    void SetPnpMode(int mode);
    // Rebuilds the readiness checklist and shows or hides its panel.
    void UpdatePnpWarnings();
    // Status-bar panel 10: the placement rate, when it changed or with force.
    void ShowPlacementRate(bool force);
    void ShowCameraView(bool on);
    bool CameraViewShown() const { return cameraViewShown_; }
    // The next main-timer tick tests the camera position against the material area and sends the
    // light selection again.
    void ResetCameraAreaCache();
    int CameraAreaCacheResets() const { return cameraAreaResets_; }
    // Saves the project into the work folder's "AutoSave" subfolder as "<name>.PNJ"; nothing
    // without objects.
    bool AutoSaveProject(const std::string& name);
    // Set by the fiducial registration once it has registered the board (the checklist asks for it).
    void MarkFiducialsRegistered(bool on) { fiducialsRegistered_ = on; }
    // The reel strip's part of the mode switch: on loads the selected reel type and lays a strip at
    // the camera position, off frees the strip. Set by the reel-strip code; empty until then.
    std::function<void(bool on)> OnReelTypeDrawing;
    bool ReelTypeDrawing() const { return reelTypeDrawing_; }
    // The readiness checklist's warning sign in its blink: drawn or not.
    bool WarningSignLit() const { return warningSignLit_; }
    // Loads the reel type selected in the combo box and lays the strip with its first pocket under
    // the top camera, direction -90 degrees; false (strip as it was) without a selection or file.
    bool SelectReelType();
    // The current reel strip; null until a reel type was selected, and again once the reel-type
    // drawing went off.
    ReelStrip* CurrentReelStrip() { return reelStrip_.get(); }
    // "Export BOM": writes "BOM Top.TXT", "BOM Bottom.TXT" or "BOM All.TXT" (side 'T', 'B', 0) in
    // the work folder's temporary folder, replacing an older one, and opens it; its path, or empty
    // when there was nothing to write.
    std::string ExportBom(char side);

    // ---- PNP panel commands and reel teaching (PnpPanelCommands.cpp) ----
    // "Pick Component" / "Place Component": refused while a machine operation runs. A place
    // that succeeded marks the selected component mounted and selects the next.
    bool TntSpeedButtonPickComponentClick();
    bool TntSpeedButtonPlaceComponentClick();
    // Marks the designator at whose place a hand Place set its part down and says so; (x, y) is the
    // nozzle's point.
    void MarkDesignatorOfHandPlace(double x, double y);
    // A quarter turn of the nozzle, while its jog button is enabled.
    bool RotateComponentQuarter(bool clockwise);
    // "Set Component [1]": the strip's first pocket to the camera point, every pocket full again (a
    // new strip); true when it moved.
    bool SetComponent11Click();
    // "Set Component [n]": the pocket nearest the camera point taught there as the last one.
    bool SetComponentn1Click();
    // "Toggles Component State": flips the pocket under the camera and says which pocket the next
    // pick takes; true when one was hit.
    bool TogglesComponentState1Click();
    // The top camera over the k-th free pocket, the nozzle along the strip; false ("ERR=1..4" in the
    // log) without a strip or pocket, for a refused move, or when the machine did not get there.
    bool ReelTypeMoveToComponent(int32_t pocket);
    bool FirstPocketReached() const { return firstPocketReached_; }
    // The run buttons' inputs: whether the component and reel-type runs can start, and why not.
    void GatherRunReadiness(ControlInputs& in) const;

    // ---- the dispenser on the window (DispenserCommands.cpp) ----
    // Sub-command 1: the stencil layers' plots and dots again; 2: both sides' programs (true when
    // one was written); 44 forgets them.
    void RebuildDispenserStencils();
    bool RebuildDispenserPrograms();
    // A project load or a layer import: the dots of the old board go, the tools start afresh.
    void EndDispensingMode();
    void OnDispenserCommand(MainCommandKind kind);

private:
    void InstallDispenserHooks();
    // The camera detection follows the dispensing mode: there it keeps objects only while the
    // set-up wizard shows, and takes objects as small as dispensed dots.
    void UpdateDispenserVisionMode();
    void ConnectPnpPanelCommands();
    void ConnectPnpHandlers();
    void InstallPnpHooks();
    void RemovePnpHooks();
    // The nozzle changer: menu, holder table, hooks and the nozzle calibration button.
    void InstallNozzleChanger();
    void RemoveNozzleChanger();
    // After the homing that follows an emergency stop: all nozzle holders are tested when the
    // "Auto Nozzle Holders Check" option is on and the changer's table is known.
    void CheckNozzleHoldersAfterHoming();
    // Main timer: the three runs, the warning sign's blink and the controls the runs asked for.
    void PnpTimerTick();
    // Saves to the path, keeps the recent list (unless listRecent is false) and logs; the save
    // commands share it.
    bool SaveProjectTo(const std::string& path, bool listRecent = true);
    bool reelTypeDrawing_ = false;
    std::unique_ptr<ReelStrip> reelStrip_;
    // The last Set 1 on this strip taught nothing (the camera saw no part): the reel-type run waits
    // for one that does, or for a strip laid afresh.
    bool stripUntaught_ = false;
    // Draws the strip onto the desk canvas (XOR).
    void DrawReelStrip(uint32_t colour);
    bool firstPocketReached_ = false;
    bool cameraViewShown_ = false;
    bool fiducialsRegistered_ = false;
    // The job loaded or started last and the placement components shown at the last look: the
    // checklist lists what that job needs, whichever pages are in front.
    std::optional<MachineJob> lastJob_;
    int32_t shownComponents_ = 0;
    bool registrationMode_ = false;
    int32_t shownPlacementRate_ = -1;
    int64_t warningsBlinkMs_ = 0;
    bool warningSignLit_ = true; // the warning sign's blink: drawn or not
    int cameraAreaResets_ = 0;
    // The camera position last tested against the material area, the result and the light sent.
    struct CameraAreaCache {
        int32_t x = int32_t(0xC0000000u), y = int32_t(0xC0000000u);
        int result = -1, light = -1;
    } cameraArea_;

    // ---- the camera window, the camera panel and the material area (CameraCommands.cpp) ----
public:
    // "Camera ON/OFF": opens or closes the camera window in the video panel.
    bool OpenCameraWindow(bool on);
    void TntSpeedButtonVideoModeClick();
    void TntSpeedButtonViewCameraModeClick();
    // "Top Camera" (0) / "Bottom Camera" (1): the switch with the matching move.
    void TntSpeedButtonCAMClick(int slot);
    void TntSpeedButtonRotateVideoClick();
    void UpdateCameraButtons();
    void UpdateComponentDisplayButtons();
    void UpdateCameraFilterButtons();
    void UpdateBottomCameraCheckBoxes();
    void UpdateEdgeModeButtons();
    // The green filter and edge mode now, and setting them (kept per camera by the camera window).
    CameraViewState::Settings CameraViewSettingsNow() const;
    void ApplyCameraViewSettings(const CameraViewState::Settings& settings);
    bool ShowComponentBodyNow() const;
    int ComponentImageChoice() const;
    // Services of the machine panel for the camera window.
    bool MoveRelativeFromVideo(int32_t dx, int32_t dy, int32_t dz, int32_t da);
    void OverrideLimitsForJog(uint8_t mask);
    void EndJogLimitOverride();
    // The camera over a machine position (steps) against the material area; switches the top
    // camera's profile when the answer changes.
    bool CheckMaterialArea(int32_t xSteps, int32_t ySteps);
    bool AddMaterialAreaPointAtCamera();
    bool AddMaterialAreaPointAt(double x, double y);
    void ClearMaterialArea();
    bool CanOpenCameraSettings() const;
    bool ShowCameraSettingsForm();
    // Sub-command 25: a step of the camera settings form.
    void CameraSettingsStep(intptr_t step);
    // "Save to Flash" of the camera settings form; false when nothing was written.
    bool SaveCameraSettingsToFlash();
    const std::array<int32_t, 4>& LastJogTarget() const { return lastJogTarget_; }

private:
    void ConnectCameraHandlers();
    void OnCameraCommand(MainCommandKind kind, intptr_t arg);
    void CameraTimerTick();
    bool cameraSwitchBusy_ = false;
    bool videoModeBusy_ = false;
    std::array<int32_t, 4> lastJogTarget_{};
    int64_t lastVideoPaintMs_ = 0;
    QPointer<QWidget> cameraSettings_;
    struct MaterialCheck {
        int32_t x = int32_t(0xC0000000u), y = int32_t(0xC0000000u);
        int state = -1; // 1 inside, 0 outside, -1 not tested
    } materialCheck_;

    // Start-up wiring of the log console, the cameras and the board model's hooks
    // (StartupWiring.cpp, ConsoleWiring.cpp).
public:
    TtyConsole* Console() const { return console_; }
    // Appends a line to the log console; any thread.
    void ConsoleLine(std::string_view text) const;
    // UM_VIDEO_FRAME messages that found a published frame (tests).
    int VideoFramesSeen() const { return videoFrames_; }

private:
    void BuildConsole();
    void WireSubsystems();
    void FillMainPopup();
    void WireReelTypeCommands();
    void WireOdbCommands();
    // "Print ..." and the Gerber export.
    void WirePrintCommands();
    bool Print1Click();
    bool GerberExport1Click();
    void WireMachineSetupCommands();
    void WirePrintCapture();
    // Takes printed pages as layers when the capture printer is installed (asks CUPS).
    void StartCaptureIfPrinterInstalled();
    // Asks StartCaptureIfPrinterInstalled once a page printed to the capture printer lies in the
    // capture folder (at once when one lies there already): the program that prints nothing never
    // asks CUPS.
    void WatchForPrintedPages();
    QFileSystemWatcher* printWatch_ = nullptr;
    void StartCapturedPageLayers();
    void StopCapturedPageLayers();
    QTimer* printCaptureTimer_ = nullptr;
    int printedPages_ = 0;

public:
    // Loads the pages the print capture has queued as image layers; how many were added.
    int TakeCapturedPages();

private:
    void WireSmallWindows();
    void UnwireSubsystems();
    // Insert commands, panelization and the rotate-and-move dialog (InsertWiring.cpp).
    void WireInsertCommands();
    InsertHost MakeInsertHost();
    void AfterInsert();
    bool AddStencilCaption(const std::string& caption, const std::string& file, double x, double y,
                           int camera);
    double insertX_ = 0, insertYRaw_ = 0;
    QPoint insertScreen_;
    // The pick-and-place job's hooks into this window and its component panel.
    void VisionTick();
    void OnVideoFrame();
    void HandleVideoError(intptr_t capture);
    TtyConsole* console_ = nullptr;
    std::shared_ptr<TtyFeed> consoleFeed_;
    bool visionStarted_ = false;
    int videoFrames_ = 0;
    int64_t nextVisionTickMs_ = 0;
    double visionResolutionSeen_[2] = {0, 0}; // the controller's steps per inch last taken

    // ---- the desk view's machine popup, the fiducial registration commands and the machine
    // menu commands behind it (DeskPopup.cpp) ----
public:
    QMenu* TntPopupMenuCNC2 = nullptr;
    QMenu* TntPopupMenuMachineSpeed = nullptr;
    // The popup's item states for a popup opened at the client point (the popup point).
    void TntPopupMenuCNC2Popup(QPoint client);
    // Ctrl + right-click with a chase mode on: the camera (or the spindle) over the desk point at
    // the highest rate. True when a chase mode took the click, moved or refused.
    bool ChaseToDeskPoint(const DeskPoint& at);
    void SetFiducialRegistrationMode(bool on);
    bool FiducialRegistrationMode() const { return registrationMode_; }
    // The popup point in desk inch: X, and Y from the desk top.
    double PopupX() const { return popupX_; }
    double PopupYRaw() const { return popupYRaw_; }
    void MoveToCameraPosition1Click();
    void RotateToCameraPositionFudicalPoint21Click();
    void Showpossiblefiducialpoint2positions1Click();
    void addthumbtackcameraposition1Click();
    void AddTumbtackspindleposition1Click();
    void AddTumbtackmouseposition1Click();
    void Edittacks1Click();
    void AfrMenuCommand(int command, int parameter);
    void AssistedAFRClick();
    void Add4PointsCalibration1Click();
    void DisableSoftwareLimits2Click();
    void HomeZandAutoFocus1Click();
    void GotoCameraFocusPosition1Click();
    void SetMachineSpeed(int mode);
    // "Set 1st Pin": the footprint overlay's first pin at the popup point, seen from the camera.
    void SetFirstPinAtPopupPoint();
    // Ctrl+F anywhere in the window: the first pin at the mouse, in the camera picture or, in
    // machine mode, on the desk where the desk's popup would set it. False when neither takes it.
    bool SetFirstPinByKey();
    bool CanGoToCameraFocusPosition(bool busy) const;
    bool SoftLimitsOverride() const { return softLimitsOff_; }
    bool GuideLineShown() const { return guideLineShown_; }
    bool InsideDeskLimits(int32_t xSteps, int32_t ySteps) const;

private:
    void BuildDeskPopup();
    void DrawRegistrationOverlays();
    void SetGuideLine(bool shown);
    bool TakeFiducialSide();
    QPoint popupClient_;
    // The desk popup's registration items as it last opened, for the gate between openings.
    DeskPopupStates deskPopup_;
    bool cameraFocusKnown_ = false;
    double popupX_ = 0, popupYRaw_ = 0;
    bool guideLineWanted_ = false, guideLineShown_ = false;
    double guideX_ = 0, guideY_ = 0;
    bool softLimitsOff_ = false;
    bool autoHolderCheck_ = false;

    // ---- camera procedures: autofocus, calibration runs, profiles and their commands
    // (CameraProcedures.cpp) ----
public:
    // The autofocus over the whole Z range or near the current Z; whether one ran.
    bool RunAutoFocus();
    bool RunAutoFocusNearZ();
    // UM_AUTOFOCUS: 1 the whole range, 2 near Z.
    void OnAutofocus(intptr_t mode);
    // The resolution run of the active camera when it is idle; false without a camera window.
    bool StartCameraResolutionCalibration();
    // A resolution run of either camera is under way.
    bool ResolutionCalibrationRunning() const;
    bool CalibrateCameraDistortions();
    bool CalibrateMachineResolutionXY();
    bool CreateCameraCalibrationStencils();
    bool GotoCameraFocusPosition();
    bool HomeZAndAutoFocus();
    // The camera setup form, modal, with the main window disabled meanwhile; its result.
    int RunCameraSetupDialog(QWidget* owner);
    // The camera property form of the active capture.
    bool ShowVideoSettings();
    // "Save bottom camera profile": captures the bottom camera's settings into "Default.BCP".
    bool SaveBottomCameraProfileClick();
    // The nozzle calibration's bottom-camera step (BottomCameraCalibration.cpp): picks the
    // component, switches to the bottom camera and runs the bottom-camera calibration form until
    // it closes; true when the form saved the profile.
    bool RunBottomCameraCalibration();
    // The form's Save: the bottom camera's settings into "Default.BCP" (machine mode only).
    bool SaveBottomCameraCalibration();
    void InstallBottomCalibrationHooks();
    void RemoveBottomCalibrationHooks();

    // The camera's field of view on the desk view (client pixels), for a machine position in
    // steps; true when it moved. Invalid without a camera window or while the camera view shows.
    bool TrackCameraView(int32_t xSteps, int32_t ySteps);
    void InvalidateCameraViewRect();
    bool CameraMarkerValid() const { return cameraMarker_.valid; }
    QRect CameraMarkerRect() const;

private:
    // The live picture inside the camera's rectangle of the desk view (DeskCameraPicture.cpp).
    void PaintCameraPicture(QPainter& painter, const QRect& clip);
    void PaintComponentBodyInRect(QPainter& painter, const QRect& rect, double viewAngle);
    bool bottomProfileSaved_ = false; // by the bottom-camera calibration form's Save
    struct CameraMarker {
        bool valid = false;
        int left = 0, top = 0, right = 0, bottom = 0; // client pixels, normalised
    } cameraMarker_;
    std::vector<uint8_t> markerTurnBuffer_;
    void InstallCameraProcedures();
    void RemoveCameraProcedures();
    void UpdateCameraProcedureMenu();

    // ---- the machine in view and the service lights' state (MachineInViewWindow.cpp) ----
public:
    // Scrolls the desk view after the spindle, the needle while it dispenses, or the camera (centred
    // when `centre`, or in chase-camera mode); true when the view scrolled.
    bool ScrollMachineIntoView(bool centre);
    // Scrolls the desk view to a desk point (inch) when it lies outside or at an edge (to the
    // centre when `toCentre`); true when the view scrolled.
    bool ScrollDeskPointIntoView(double x, double y, bool toCentre);
    // Stores the service-lights state as computed elsewhere (the dispenser set-up's readiness).
    void StoreServiceLightsState(int state);
    // The control states are refreshed on the next timer tick.
    void RequestControlStateRefresh() { ++refreshRequests_; }
    // The request that the timer keep the machine in the desk view ("In view", "Scroll in View");
    // a mouse press on the desk view ends it.
    void SetKeepMachineInView(bool on);
    bool KeepMachineInView() const { return keepInView_; }

private:
    void ShowServiceLights(int state);
    void WireMachineInView();
    // The timer's step: while requested and due, scroll after the machine; due again 400 ms later
    // when the view scrolled, else 200 ms.
    void KeepMachineInViewTick();
    bool keepInView_ = false;
    int64_t keepInViewDueMs_ = 0;
    // The fit the view last took; the operator's own zoom or pan ends it.
    enum class FitKind { None, Desk, Boards };
    FitKind viewFit_ = FitKind::None;
    // Entering machine mode, a fitted view scrolls to the machine when it lies outside.
    void ShowMachineInFittedView();
};

// Posts `text` to a console feed as one line, adding the newline it lacks; any thread.
void PostConsoleLine(const std::shared_ptr<TtyFeed>& feed, std::string_view text);

// The dispenser programs the main window keeps: side 0 (top) or 1 (bottom); empty when none. Without
// a side, side 0.
const std::string& GetDispenserProgramText();
const std::string& GetDispenserProgramText(int side);
// The holder geometry, holder positions and soft-limit zones of a set-up block; UI thread.
struct MachineSetupBlock;
void ApplySetupBlockNozzleHolders(const MachineSetupBlock& block);
// The main window's ScrollMachineIntoView when the window exists.
bool ScrollMachineIntoViewIfOpen(bool centre);
