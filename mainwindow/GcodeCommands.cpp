// The G-code editor of the machine panel: compile with a run-time report, run (whole, from or to
// the caret line, or a text of the dispenser set-up), stop, and the editor's popup menu.
#include "mainwindow/GcodeCommands.h"
#include "mainwindow/DispenserSetup.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/ShellLaunch.h"
#include "base/Startup.h"
#include "base/Text.h"
#include "base/TextTime.h"
#include "base/WorkPaths.h"
#include "base/ui/TextLineMark.h"
#include "base/ui/WindowHelpers.h"
#include "board/DrawLayer.h"
#include "gcode/ExecutedLineQueue.h"
#include "gcode/run/GcodeProgram.h"
#include "gcode/run/MachineRunHost.h"
#include "gcode/run/ProgramRun.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/MachineApi.h"
#include "machine/link/SetupBlock.h"
#include "mainwindow/CloseQuery.h"
#include "mainwindow/MachineFacade.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/ToolUsage.h"
#include "mainwindow/VkCNCu.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "pnp/PnpRunState.h"
#include "pnp/PnpRuns.h"
#include "project/ProjectFacade.h"
#include "ui_TFormCNC.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <cmath>
#include <fstream>
#include <optional>

std::atomic<bool> DispenserRunActive{false};
std::atomic<bool> MachineButtonRefreshRequested{false};

std::function<bool(const std::string&)> OpenSavedGcodeProgram = [](const std::string& fileName) {
    return LaunchByAssociation(fileName.c_str());
};

std::function<std::string(const std::string&)> ChooseGcodeSaveFile = [](const std::string& folder) {
    QFileDialog dialog(MainForm, QStringLiteral("Save G file"), QString::fromStdString(folder),
                       QStringLiteral("G-code file (*.GNC *.NC *.G);;All Files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("G"));
    ShowFileColumnsWhole(dialog);
    BeginModalDialog();
    const bool ok = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    EndModalDialog();
    return ok ? dialog.selectedFiles().front().toStdString() : std::string();
};

namespace {

// Whether a key would change the text of an editable editor: a character, a line break, a
// deletion, or the clipboard and undo keys.
bool IsEditingKey(const QKeyEvent& key) {
    for (const QKeySequence::StandardKey k :
         {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo,
          QKeySequence::Delete, QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord})
        if (key.matches(k))
            return true;
    if (key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete)
        return true;
    if ((key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) != 0)
        return false;
    const QString text = key.text();
    return !text.isEmpty() &&
           (text.front() >= QLatin1Char(' ') || text.front() == QLatin1Char('\r') ||
            text.front() == QLatin1Char('\t')) &&
           text.front() != QChar(0x7F);
}

// Caret tracking of the editor: the line is taken before a key moves the caret. A key that would
// edit a program held by its run is answered with why nothing changes.
class MemoGWatcher : public QObject {
public:
    explicit MemoGWatcher(TFormCNC* form) : QObject(form), form_(form) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress)
            form_->TrackMemoGCaret();
        if (event->type() == QEvent::KeyPress && IsEditingKey(*static_cast<QKeyEvent*>(event)) &&
            form_->EditorHeldByRun())
            form_->SayEditorHeldByRun();
        return QObject::eventFilter(watched, event);
    }

private:
    TFormCNC* form_;
};

// The program model reads these settings through the machine host.
void HandGcodeSettingsToHost() {
    GcodeProgramSettings g;
    g.RunTimeInfo = CurrentSettings.RunTimeInfo;
    g.ESDD = CurrentSettings.EsddInch;
    g.DepthLimiter = CurrentSettings.DepthLimiter;
    SetMachineRunHostSettings(g);
}

bool StartRunThreadAndWait(std::string text) {
    ProgramRunFlags& f = RunFlags();
    f.started = false;
    f.finished = false;
    f.runThreadId = -1;
    const int32_t id = StartProgramRunThread(std::move(text));
    f.runThreadId = id;
    if (id == -1)
        return false;
    while (!f.started)
        platform::SleepMs(10);
    return true;
}

} // namespace

void TFormCNC::BuildGcodeCommands() {
    InstallMachineRunHost();
    HandGcodeSettingsToHost();
    InstallExecutedLineHooks();
    ExecutedLineQueue::Init();
    ProgramRunHooks& h = GetProgramRunHooks();
    h.postMainMessage = [](uint32_t m, intptr_t w, intptr_t l) { return platform::PostMainMessage(m, w, l); };
    h.isMainFormClosing = [] { return MainFormClosing != 0; };
    h.unitsMm = [] { return CurrentSettings.GCodeUnitsMm == 1; };
    h.runEnded = [] { DispenserRunActive = false; };
    h.requestButtonRefresh = [] { MachineButtonRefreshRequested = true; };
    h.resumeToolUsage = [] { ResumeToolUsageCounting(); };
    h.suspendToolUsage = [] { SuspendToolUsageCounting(); };
    h.pushToolUsage = [](int32_t line, double length, int plunge, int tool) {
        if (ToolUsage::Enabled())
            ToolUsage::Queue(uint32_t(line), length, plunge, tool);
    };

    ui->MemoG->setReadOnly(false);
    ui->MemoG->installEventFilter(new MemoGWatcher(this));
    ui->MemoG->setContextMenuPolicy(Qt::CustomContextMenu);
    TntPopupMenuMemoG = new QMenu(this);
    const auto add = [this](const char* name, const QString& caption, void (TFormCNC::*handler)()) {
        QAction* a = TntPopupMenuMemoG->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        if (handler)
            connect(a, &QAction::triggered, this, handler);
        return a;
    };
    add("Copy1", QStringLiteral("Copy"), &TFormCNC::Copy1Click);
    add("Paste1", QStringLiteral("Paste"), &TFormCNC::Paste1Click);
    add("Cut1", QStringLiteral("Cut"), &TFormCNC::Cut1Click);
    add("Del1", QStringLiteral("Del"), &TFormCNC::Del1Click);
    add("SelectAll1", QStringLiteral("Select All"), &TFormCNC::SelectAll1Click);
    add("SaveAs1", QStringLiteral("Save As ..."), &TFormCNC::SaveAs1Click);
    add("RunfromLine1", QStringLiteral("Run from Cursor"), &TFormCNC::RunfromLine1Click);
    add("RuntoCursor1", QStringLiteral("Run to Cursor"), &TFormCNC::RuntoCursor1Click);
    add("CompileGcode1", QStringLiteral("Compile G code"), &TFormCNC::CompileGcode1Click);
    add("GotoFirstLine1", QStringLiteral("Goto First Line"), nullptr);
    add("GotoLastExecutedLine1", QStringLiteral("Goto Last Executed Line"),
        &TFormCNC::GotoLastExecutedLine1Click);
    add("GotoLastLine1", QStringLiteral("Goto Last Line"), nullptr);
    add("Search1", QStringLiteral("Search ..."), nullptr);
    add("RunTimeInfo1", QStringLiteral("Run time info"), nullptr);
    connect(ui->MemoG, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        TntPopupMenuMemoGPopup();
        TntPopupMenuMemoG->exec(ui->MemoG->mapToGlobal(at));
    });
    executedMark_ = new TextLineMark(ui->MemoG->document());
    executedMark_->changed = [this](int from, int to) { OnExecutedMarkChanged(from, to); };
    // A new or edited program has not run: the bar does not keep the last run's share.
    connect(ui->MemoG, &QPlainTextEdit::textChanged, this, [this] {
        if (!followingRun_ && !IsProgramRunning() && ui->ProgressBar->value() != 0)
            ui->ProgressBar->setValue(0);
        // A program put into the editor is the job at hand.
        if (!ui->MemoG->document()->isEmpty() && lastJob_ != MachineJob::Milling) {
            lastJob_ = MachineJob::Milling;
            UpdatePnpWarnings();
        }
    });
    connect(ui->TntSpeedButtonRunG0, &QAbstractButton::clicked, this, &TFormCNC::TntSpeedButtonRunG0Click);
    connect(ui->TntSpeedButtonGStop, &QAbstractButton::clicked, this, &TFormCNC::TntSpeedButtonGStopClick);
}

void TFormCNC::TntSpeedButtonRunG0Click() {
    RunProgram();
}

void TFormCNC::RunProgram() {
    if (IsProgramRunning())
        return; // the run thread owns the interpreter
    if (RefusedOutsideMachineMode("Run") || !ConfirmRunStart("Run"))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    RunFlags().runToLine = -1;
    RunFlags().runFromLine = -1;
    // One compile serves the Home-Z offer's first point and the run.
    std::string text = CompileProgram();
    if (!ProgramFitsTravel("Run", text)) {
        QApplication::restoreOverrideCursor();
        return;
    }
    if (!homeZDeclined_ && !CurrentSettings.AutoHomeZ && !OfferHomeZBeforeRun()) {
        QApplication::restoreOverrideCursor();
        return;
    }
    StartCompiledRun(std::move(text));
    QApplication::restoreOverrideCursor();
}

bool TFormCNC::OfferHomeZBeforeRun() {
    std::optional<StepPoint> first;
    if (HasZHomeOption() && editorProgram_ && editorProgram_->Records)
        first = FirstProgramPoint(*editorProgram_->Records, AxisStepsPerInch(0), AxisStepsPerInch(1),
                                  AxisStepsPerInch(2));
    // The offer's own moves must not stop on a stop request left from before.
    const bool stopRequested = Machine().stopRequested.exchange(false);
    int code = 0;
    OfferHomeZAtProgramStart(first.has_value(), first ? first->x : 0, first ? first->y : 0, code);
    Machine().stopRequested = stopRequested;
    return code == 0;
}

void TFormCNC::StartProgramRun(const char* command) {
    if (IsProgramRunning())
        return;
    std::string text = CompileProgram();
    if (ProgramFitsTravel(command, text))
        StartCompiledRun(std::move(text));
}

bool TFormCNC::ProgramFitsTravel(const char* command, const std::string& text) {
    // As a controller's soft limits: refused before the first move, not stopped at the switch.
    const std::string refusal = ProgramTravelRefusal(command, text, RunFlags().runFromLine,
                                                     RunFlags().runToLine, CurrentSettings.UnitsMm == 1);
    if (refusal.empty())
        return true;
    RefuseMachineCommand(refusal);
    return false;
}

void TFormCNC::StartCompiledRun(std::string text) {
    lastJob_ = MachineJob::Milling;
    ExecutedLineQueue::Reset();
    Machine().abortLine = false;
    ToolUsage::Reset();
    ResumeToolUsageCounting();
    RunFlags().lastExecutedLine = 0;
    executedMark_->Clear();
    followedLine_ = -1;
    followingDispenser_ = false;
    ui->ProgressBar->setValue(0);
    // Until the run thread clears them, `finished` and `completed` are the last run's.
    RunFlags().completed = false;
    followingRun_ = true;
    // Appended: GCC 12 warns falsely (-Wrestrict) on "\n" + string.
    std::string stamp = "\n";
    stamp += FormatTimeStamp(true);
    ConsoleLine(stamp);
    // What the run cuts is this text: the editor holds it until the run has ended.
    HoldEditorForRun(true);
    if (!StartRunThreadAndWait(std::move(text)))
        HoldEditorForRun(false);
    UpdateMachineButtons();
}

void TFormCNC::HoldEditorForRun(bool hold) {
    if (ui->MemoG->isReadOnly() == hold)
        return;
    ui->MemoG->setReadOnly(hold);
    // Held, the caret still moves by keys and the text can be selected and copied.
    if (hold)
        ui->MemoG->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

bool TFormCNC::EditorHeldByRun() {
    // A run that ended while the timer did not follow it (outside machine mode) lets go here.
    if (ui->MemoG->isReadOnly() && !IsProgramRunning())
        HoldEditorForRun(false);
    return ui->MemoG->isReadOnly();
}

void TFormCNC::SayEditorHeldByRun() {
    const QString text =
        QStringLiteral("The program is running: it cannot be edited until the run ends (Stop ends it).");
    // Once while it stands in the status bar, not once a key.
    if (StatusPanelText(HintPanel) != text)
        ShowPopupMessage(13001, 4000, text);
}

std::string TFormCNC::CompileProgram() {
    std::string text = ui->MemoG->toPlainText().toStdString();
    editorProgram_.reset();
    HandGcodeSettingsToHost();
    editorProgram_ = std::make_unique<GcodeProgram>();
    LoadGcodeProgram(*editorProgram_, text);
    ReportRunTime();
    return text;
}

QString TFormCNC::RunTimeReportText() const {
    const GcodeProgram* p = editorProgram_.get();
    if (!p || !p->Estimated || !p->Records || p->Records->Count() == 0)
        return {};
    const QString path = CurrentSettings.UnitsMm == 1 ? QString::asprintf("%.3f mm", p->PathFeed * 25.4)
                                                      : QString::asprintf("%.3f\"", p->PathFeed);
    const int32_t secs = int32_t(std::floor(p->Duration + 0.5));
    return QString::asprintf("Run time: %s (%is)\nTool paths: %s (#%i)\nTools: %i",
                             FormatDuration(uint32_t(std::max(secs, 0))).c_str(), secs,
                             path.toUtf8().constData(), p->PlungeCount, p->ToolChanges);
}

void TFormCNC::ReportRunTime() {
    lastRunTimeReport_ = RunTimeReportText();
    if (!lastRunTimeReport_.isEmpty())
        SetStatusPanel(9, lastRunTimeReport_.section('\n', 0, 0));
}

void TFormCNC::TntSpeedButtonGStopClick() {
    // The wizard's calibration stops through its own Stop, whichever phase it is in.
    if (DispenserWizardWorking()) {
        StopDispenserWizardWork();
        UpdateControlStates(false);
        return;
    }
    if (IsProgramRunning()) {
        StopProgramRun();
        platform::SleepMs(100);
        return;
    }
    Machine().stopRequested = false; // a stale request from before
    // A placing run ends as with "Stop P&P", and says that Stop ended it.
    if (StopFirstRunningRun("Stop"))
        UpdateControlStates(false);
}

void TFormCNC::TrackMemoGCaret() {
    const QTextCursor c = ui->MemoG->textCursor();
    const int p = c.selectionEnd();
    if (p == caretCharPos_)
        return;
    caretCharPos_ = p;
    caretLine_ = ui->MemoG->document()->findBlock(p).blockNumber();
}

void TFormCNC::TntPopupMenuMemoGPopup() {
    TrackMemoGCaret();
    const QTextCursor c = ui->MemoG->textCursor();
    const bool sel = c.hasSelection();
    const int len = int(ui->MemoG->toPlainText().size());
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    const bool clip = mime && mime->hasText();
    const bool runnable = !IsProgramRunning() && !IsEmStop() && !Machine().paused;
    // A grey entry says why (the first reason that holds).
    const auto set = [this](const char* name, std::initializer_list<std::pair<bool, const char*>> needs) {
        QAction* a = TntPopupMenuMemoG->findChild<QAction*>(QString::fromLatin1(name));
        if (a == nullptr)
            return;
        const char* why = "";
        for (const auto& [holds, reason] : needs)
            if (!holds) {
                why = reason;
                break;
            }
        a->setEnabled(*why == '\0');
        ShowGreyReason(*a, QString::fromLatin1(why));
    };
    const bool editable = !EditorHeldByRun();
    const std::pair<bool, const char*> text{len > 0, "the editor holds no program"};
    const std::pair<bool, const char*> selection{sel, "no text selected"};
    const std::pair<bool, const char*> free{editable, "a program run holds the program: Stop ends it"};
    const std::pair<bool, const char*> run{runnable, IsProgramRunning() ? "a program run is on"
                                                                        : "the machine is stopped or held"};
    set("Copy1", {selection});
    set("Cut1", {selection, free});
    set("Del1", {selection, free});
    set("Paste1", {{clip, "the clipboard holds no text"}, free});
    for (const char* n : {"SelectAll1", "SaveAs1", "GotoFirstLine1", "GotoLastLine1"})
        set(n, {text});
    for (const char* n : {"RunfromLine1", "RuntoCursor1", "CompileGcode1"})
        set(n, {text, run});
    set("GotoLastExecutedLine1", {text, {RunFlags().lastExecutedLine > 0, "no line of it has run"}});
    set("Search1", {text, {machineMode_, "outside CNC Mode"}});
    if (QAction* a = TntPopupMenuMemoG->findChild<QAction*>(QStringLiteral("RunTimeInfo1"))) {
        a->setVisible(CurrentSettings.RunTimeInfo);
        a->setEnabled(len > 2);
    }
}

void TFormCNC::RunfromLine1Click() {
    if (RefusedOutsideMachineMode("Run from Cursor") || !ConfirmRunStart("Run from Cursor"))
        return;
    RunFlags().runToLine = -1;
    RunFlags().runFromLine = caretLine_;
    StartProgramRun("Run from Cursor");
}

void TFormCNC::RuntoCursor1Click() {
    if (RefusedOutsideMachineMode("Run to Cursor") || !ConfirmRunStart("Run to Cursor"))
        return;
    // Up to and including the caret line, nothing beyond it.
    RunFlags().runToLine = caretLine_;
    RunFlags().runFromLine = -1;
    StartProgramRun("Run to Cursor");
}

void TFormCNC::CompileGcode1Click() {
    if (IsProgramRunning())
        return; // the run thread owns the interpreter
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CompileProgram();
    QApplication::restoreOverrideCursor();
}

void TFormCNC::SaveAs1Click() {
    const std::string fileName = SaveProgramToChosenFile();
    if (!fileName.empty() && OpenSavedGcodeProgram)
        OpenSavedGcodeProgram(fileName);
}

std::string TFormCNC::SaveProgramToChosenFile() {
    const std::string folder = DialogStartFolder(CurrentSettings.OpenPathG);
    const std::string fileName = ChooseGcodeSaveFile ? ChooseGcodeSaveFile(folder) : std::string();
    if (fileName.empty())
        return {};
    const size_t slash = fileName.find_last_of('/');
    if (slash != std::string::npos)
        CurrentSettings.OpenPathG = fileName.substr(0, slash + 1);
    const std::string text = ui->MemoG->toPlainText().toStdString();
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    if (!out.good()) {
        platform::ShowMessageBox("VkPNP -> Write error!", fileName, platform::MsgButtons::Ok,
                                 platform::MsgIcon::Error);
        return {};
    }
    ui->MemoG->document()->setModified(false);
    return fileName;
}

bool TFormCNC::ProgramEditedAndUnsaved() const {
    const QTextDocument* doc = ui->MemoG->document();
    return doc->isModified() && !doc->toPlainText().trimmed().isEmpty();
}

ProgramCloseQuestion TFormCNC::ProgramQuestionAtClose() {
    ProgramCloseQuestion q;
    q.ask = [] {
        return AskSaveQuestion("The program in the Program tab was changed and is not saved!\r\n\r\n"
                               "Do you want to save the program?");
    };
    q.save = [this] { return !SaveProgramToChosenFile().empty(); };
    return q;
}

bool TFormCNC::ReplaceEditorProgram(const QString& text) {
    if (ProgramEditedAndUnsaved() && !MayDropProgram(ProgramQuestionAtClose()))
        return false;
    ui->MemoG->setPlainText(text);
    return true;
}

void TFormCNC::OnExecutedMarkChanged(int from, int to) {
    // Only a run that has ended leaves a mark; a run going on owns the line flags.
    if (IsProgramRunning()) {
        executedMark_->Clear();
        return;
    }
    if (to >= 0) {
        RunFlags().lastExecutedLine = to;
        RunFlags().resumeLine = to + 1;
        return;
    }
    // An edit of the line itself: no line is known to be the last one cut.
    RunFlags().lastExecutedLine = 0;
    RunFlags().resumeLine = 0;
    if (executedMarkStopped_)
        ConsoleLine(
            FormatText("Line %i, the last line the run executed, was edited: \"Goto Last Executed Line\" "
                       "has no line now; put the caret where the run is to go on.",
                       from + 1));
}

void TFormCNC::GotoLastExecutedLine1Click() {
    SelectUpToLineAfter(RunFlags().lastExecutedLine);
}

bool TFormCNC::SelectUpToLineAfter(int32_t line) {
    const QTextBlock next = ui->MemoG->document()->findBlockByNumber(line + 1);
    if (!next.isValid())
        return false;
    QTextCursor c = ui->MemoG->textCursor();
    c.setPosition(0);
    c.setPosition(next.position(), QTextCursor::KeepAnchor);
    ui->MemoG->setTextCursor(c);
    return true;
}

void TFormCNC::FollowProgramRun() {
    const QString spindle = QString::fromLatin1(SpindleStateText(ShownSpindleOp()));
    if (LabelSpindle && LabelSpindle->text() != spindle)
        LabelSpindle->setText(spindle);
    if (!IsProgramRunning() || Machine().paused) {
        if (!ui->PanelGcode->isEnabled())
            ui->PanelGcode->setEnabled(true);
        if (!IsProgramRunning())
            HoldEditorForRun(false);
        // A paused run shows where it will go on; a run that has ended, where it stopped.
        if (Machine().paused && IsProgramRunning())
            FollowResumeLine();
        // The executed line's share stops short of the end; a run that went through shows it did.
        // Only once at the run's end: the layer loaders use the bar too.
        if (followingRun_ && RunFlags().finished) {
            followingRun_ = false;
            // A stopped run is taken up again from its mark; a completed one's mark only serves
            // "Goto Last Executed Line".
            executedMark_->Set(RunFlags().lastExecutedLine > 0 ? RunFlags().lastExecutedLine.load() : -1);
            executedMarkStopped_ = !RunFlags().completed;
            if (RunFlags().completed)
                ui->ProgressBar->setValue(100);
            else
                FollowResumeLine();
        }
        return;
    }
    followingRun_ = true;
    followingDispenser_ = followingDispenser_ || DispenserRunActive;
    const int percent = RunProgressPercent(RunFlags().lastExecutedLine, RunFlags().lineCount);
    if (ui->ProgressBar->value() != percent)
        ui->ProgressBar->setValue(percent);
    if (ui->PanelGcode->isEnabled())
        ui->PanelGcode->setEnabled(false);
    FollowResumeLine();
}

void TFormCNC::FollowResumeLine() {
    // A dispenser program is not the editor's text.
    const int32_t line = RunFlags().resumeLine;
    if (DispenserRunActive || followingDispenser_ || line == followedLine_)
        return;
    followedLine_ = line;
    if (SelectUpToLineAfter(line - 1))
        ui->MemoG->ensureCursorVisible();
}

void TFormCNC::Copy1Click() {
    ui->MemoG->copy();
}
void TFormCNC::Paste1Click() {
    ui->MemoG->paste();
}
void TFormCNC::Cut1Click() {
    ui->MemoG->cut();
}
void TFormCNC::Del1Click() {
    if (!EditorHeldByRun())
        ui->MemoG->textCursor().removeSelectedText();
}
void TFormCNC::SelectAll1Click() {
    ui->MemoG->selectAll();
}

const GcodeProgram* TFormCNC::EditorProgram() const {
    return editorProgram_.get();
}

bool RunGcodeText(const std::string& text) {
    if (!MainForm)
        return false; // nobody would hear of the run's end
    if (IsProgramRunning() || DispenserRunActive || !MainForm->ConfirmRunStart("Dispense"))
        return false;
    RunFlags().runToLine = -1;
    RunFlags().runFromLine = -1;
    if (!MainForm->ProgramFitsTravel("Dispense", text))
        return false;
    DispenserRunActive = true;
    const bool started = StartRunThreadAndWait(text);
    if (!started)
        DispenserRunActive = false;
    MainForm->UpdateMachineButtons();
    return started;
}

bool TriggerRunButton() {
    // The rules decide as the click comes, not the Run button's state at its last refresh; a
    // refusal says why.
    if (!MainForm || MainForm->RefusesCommand("TntSpeedButtonRunG0", "Run (G0)"))
        return false;
    MainForm->RunProgram();
    return true;
}

void GetDeskFarCorner(double& x, double& y) {
    x = GetDeskUsableWidth();
    y = GetDeskUsableHeight();
}

void EndProgramRunAtClose() {
    // A paused run would wait for its machine for ever.
    if (IsProgramRunning())
        StopProgramRun();
    JoinProgramRunThread();
}
