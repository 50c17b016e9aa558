// The machine set-up commands of the main window: the settings dialog, the set-up block editor,
// the material expansion settings and the squareness calibration, with the skin and the material
// settings taken over at start.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/ui/SkinStore.h"
#include "forms/TFormFR4.h"
#include "forms/TFormSV7Setup.h"
#include "forms/TFormSetup.h"
#include "forms/TFormSquareFix.h"
#include "machine/link/MachineApi.h"
#include "machine/link/SetupBlock.h"
#include "machine/ui/MaterialThermal.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/MainWindowServices.h"
#include "project/MainSettings.h"

#include <QAction>
#include <QMenu>

// Needs CurrentSettings loaded and the form's menus built. Call it once: a second call would
// insert both added items again and connect each handler twice.
void TFormCNC::WireMachineSetupCommands() {
    SetSkinTarget(this);
    SelectSkin(CurrentSettings.Skin2);
    LoadMaterialThermalSettings();
    connect(ui->Setup1, &QAction::triggered, this, [this] {
        // The dialog gets this local copy, filled by position, so the values must stand in the
        // order of the struct's members. They are written back below whatever exec returns.
        SetupDialogSettings s{CurrentSettings.ScreenDpi,           CurrentSettings.Skin2,
                              CurrentSettings.ColorProfile,        CurrentSettings.EnableSystemSleep,
                              CurrentSettings.EnableSystemRestart, CurrentSettings.DisplayOn,
                              CurrentSettings.ScreensaverOff};
        BeginModalDialog();
        // Declared outside the inner block because the form is destroyed at its end, before
        // EndModalDialog runs.
        int colourChanges = 0;
        {
            TFormSetup form(this, s);
            form.exec();
            colourChanges = form.ColorChangeCount();
        }
        EndModalDialog();
        CurrentSettings.ScreenDpi = s.screenDpi;
        CurrentSettings.Skin2 = s.skin;
        CurrentSettings.ColorProfile = s.colorProfile;
        CurrentSettings.EnableSystemSleep = s.enableSystemSleep;
        CurrentSettings.EnableSystemRestart = s.enableSystemRestart;
        CurrentSettings.DisplayOn = s.displayOn;
        CurrentSettings.ScreensaverOff = s.screensaverOff;
        // Without a colour change the window and desk keep their present picture, which spares a
        // full redraw.
        if (colourChanges > 0) {
            update();
            ui->BoardView->InvalidateDesk();
        }
    });
    connect(ui->SV7Setup1, &QAction::triggered, this, [this] {
        BeginModalDialog();
        bool saved = false;
        {
            TFormSV7Setup form(this);
            form.exec();
            saved = form.Saved();
        }
        EndModalDialog();
        // The block is read again even when nothing was saved; only the refresh of the controls
        // depends on saved.
        ReadSetupBlockFromController();
        WaitForMachine(2000, false);
        if (saved)
            UpdateControlStates(false);
    });
    QMenu* cnc = ui->MenuCNC;
    auto* material = new QAction(QStringLiteral("Material Thermal Settings ..."), this);
    material->setObjectName(QStringLiteral("MaterialThermalSettings1"));
    // Both added items go in directly before SV7Setup1, so the menu reads material, squareness,
    // SV7Setup1.
    cnc->insertAction(ui->SV7Setup1, material);
    connect(material, &QAction::triggered, this, [this] {
        BeginModalDialog();
        ShowMaterialThermalSettings(this, CurrentSettings.Temperature);
        EndModalDialog();
    });
    auto* square = new QAction(QStringLiteral("Squareness Calibration"), this);
    square->setObjectName(QStringLiteral("SquarenessCalibration"));
    // Visibility is taken from ServiceMode once, here; a later change of that setting does not
    // reach the item through this code.
    square->setVisible(CurrentSettings.ServiceMode);
    cnc->insertAction(ui->SV7Setup1, square);
    connect(square, &QAction::triggered, this, [this] {
        // The unit is set before the window opens and on each opening, so it follows the current
        // choice; any nonzero UnitsMm counts as metric.
        TFormSquareFix::Metric() = CurrentSettings.UnitsMm != 0;
        ShowSquarenessCalibration(this);
    });
}
