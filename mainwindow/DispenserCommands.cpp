// The dispenser on the main window: the hooks through which the dot layout and the program writer
// (pnp/) reach the window, sub-commands 1 (rebuild the stencil layers' dots), 2 (rebuild both
// programs) and 44 (forget them), and the two program texts.
#include "mainwindow/VkCNCu.h"

#include "base/OutputText.h"
#include "base/TtyText.h"
#include "board/DeskGlobals.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "formats/GcodeProgramWriter.h"
#include "forms/TFormFilterPNP.h"
#include "forms/TFormProcess.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/DispenserSetup.h"
#include "mainwindow/MachiningWindows.h"
#include "pnp/DispenserLayout.h"
#include "pnp/DispenserProgram.h"
#include "pnp/DispenserTools.h"
#include "vision/VisionHost.h"

#include "ui_TFormCNC.h"

#include <array>
#include <string>

namespace {

// Both sides' programs, by side.
std::array<std::string, 2> DispenserProgramTexts;

} // namespace

const std::string& GetDispenserProgramText() {
    return DispenserProgramTexts[kDispenserSideTop];
}

const std::string& GetDispenserProgramText(int side) {
    return DispenserProgramTexts[side == kDispenserSideBottom ? kDispenserSideBottom : kDispenserSideTop];
}

bool DispenserOffered() {
    return CurrentSettings.Dispenser || DispenserPresent.load();
}

void TFormCNC::InstallDispenserHooks() {
    InstallDispenserLayout();
    DispenserProgress.openLine = [](const std::string& text) {
        const uint64_t line = NextSpecialTtyLineId();
        ProcessWindowProgress(line, 0);
        ProcessWindowPrintf("%s %s%s\n", text.c_str(), SpecialTtyMarker, FormatHex64(line).c_str());
        return line;
    };
    DispenserProgress.report = [](uint64_t line, int32_t percent) { ProcessWindowProgress(line, percent); };
    DispenserProgramHost.pointAllowed = [](double x, double y) {
        const MachiningWindows* windows = CurrentMachiningWindows();
        return windows == nullptr || windows->Count() == 0 || windows->Contains(x, y);
    };
    DispenserProgramHost.machineMode = [] { return MachineModeActive != 0; };
    connect(ui->TntSpeedButtonDispenserSetup2, &QAbstractButton::clicked, this, [this] {
        // The set-up block says whether a dispenser is fitted.
        if (!DispenserPresent.load())
            return;
        DispensingModeActive = 1;
        ShowDispenserSetup(this);
    });
    // Leaving machine mode ends the set-up.
    connect(ui->TntSpeedButtonCNCMachine, &QAbstractButton::toggled, this,
            [](bool) { CloseDispenserSetup(); });
}

void TFormCNC::RebuildDispenserStencils() {
    ShowProcessWindow(this);
    for (ProjectObject* o : ProjectObjectList)
        if (o != nullptr && o->IsStencilLayer()) {
            o->Refresh();
            o->PrepareToolPathPlot();
        }
    HideProcessWindow();
    ui->BoardView->InvalidateDesk();
}

bool TFormCNC::RebuildDispenserPrograms() {
    GcodeWriter.unitsMM = CurrentSettings.GCodeUnitsMm != 0; // "GCodeUnits[mm]"
    bool any = false;
    for (const int side : {kDispenserSideTop, kDispenserSideBottom}) {
        const bool written = BuildDispenserProgram(side);
        DispenserProgramTexts[side] = written && OutputTextBuffer != nullptr
                                          ? std::string(OutputTextBuffer, size_t(OutputTextLength))
                                          : "";
        any = any || written;
    }
    ClearOutputText();
    // The program view shows side 0's program, which the set-up wizard's Run starts (from its own
    // copy: an edited program the operator keeps in the view does not change the run).
    ReplaceEditorProgram(QString::fromStdString(GetDispenserProgramText()));
    return any;
}

void TFormCNC::EndDispensingMode() {
    DispensingModeActive = 0;
    ResetDispenserTools();
    UpdateDispenserVisionMode();
}

void TFormCNC::OnDispenserCommand(MainCommandKind kind) {
    switch (kind) {
    case MainCommandKind::RebuildDispenserAndPnpPanel:
        RebuildDispenserStencils();
        // The component panel follows the objects: hidden while dispensing work is shown.
        if (ShowPnpPanel())
            FormFilterPNP->RefreshComponentList();
        break;
    case MainCommandKind::RebuildDispenserPrograms:
        RebuildDispenserPrograms();
        break;
    case MainCommandKind::ClearProgramMemo:
        for (std::string& text : DispenserProgramTexts)
            text.clear();
        ReplaceEditorProgram({});
        break;
    default:
        break;
    }
}

void TFormCNC::UpdateDispenserVisionMode() {
    VisionFlags().dispenserMode = DispensingModeActive != 0;
}
