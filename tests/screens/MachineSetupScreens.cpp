/*
 * Opens the machine set-up windows one at a time and passes each to the caller's shoot function.
 * The set-up block editor runs on a simulated capture backend, which is removed before the other
 * windows open. Windows reached through Show functions are closed through their matching calls,
 * while the rest end with their block.
 */
#include "tests/screens/MachineSetupScreens.h"

#include "forms/MachineSmallDialogs.h"
#include "forms/TFormFR4.h"
#include "forms/TFormSV7Setup.h"
#include "forms/TFormSetup.h"
#include "forms/TFormSquareFix.h"
#include "vision/CaptureCamera.h"
#include "vision/SimulatedCamera.h"

#include <QComboBox>
#include <QLineEdit>

void ShootMachineSetupForms(const std::function<void(QWidget& form, const std::string& name)>& shoot) {
    SetCaptureBackend(std::make_shared<SimCameraBackend>());
    {
        TFormSV7Setup editor(nullptr);
        if (auto* camera = editor.findChild<QComboBox*>(QStringLiteral("ComboBoxCam1Cam"))) {
            camera->setCurrentIndex(0);
            // The camera is chosen before its format, and the last format in the list is taken. An
            // empty list gives index -1, which Qt reads as no selection.
            if (auto* formats = editor.findChild<QComboBox*>(QStringLiteral("ComboBoxCam1Formats")))
                formats->setCurrentIndex(formats->count() - 1);
        }
        shoot(editor, "dialog-sv7-setup");
    }
    // The device list was gathered while the simulated backend was set, so it is cleared together
    // with that backend.
    ClearVideoDeviceList();
    SetCaptureBackend(nullptr);
    if (ShowSquarenessCalibration(nullptr)) {
        TFormSquareFix* form = SquarenessCalibrationWindow();
        const char* const values[8] = {"0", "0", "1.01", "1", "0", "1", "1", "0"};
        for (int i = 0; i < 8; ++i)
            form->Edit(i)->setText(QLatin1String(values[i]));
        shoot(*form, "dialog-squareness");
        CloseSquarenessCalibration();
        // The measured points live outside the window, so closing it is not relied on to clear
        // them.
        MeasuredSquarenessPoints() = {};
    }
    {
        SetupDialogSettings settings;
        TFormSetup setup(nullptr, settings);
        setup.ShowPage(0);
        shoot(setup, "dialog-setup-display");
        setup.ShowPage(1);
        shoot(setup, "dialog-setup-system");
        setup.hide();
    }
    for (const char unit : {'C', 'F'}) {
        TFormFR4 form(nullptr, unit);
        shoot(form, unit == 'C' ? "dialog-material-celsius" : "dialog-material-fahrenheit");
    }
    {
        TFormDepthControlKX4938 depth(nullptr, 30, 0.04, 2, nullptr, "Top copper, V-bit 30 degree", false);
        shoot(depth, "dialog-depth-control");
    }
    {
        TFormMachineMaintenance maintenance(nullptr);
        shoot(maintenance, "dialog-maintenance");
    }
    ShowCabinet(true);
    if (TFormCabinet* cabinet = CabinetPanel())
        shoot(*cabinet, "dialog-cabinet");
    ShowCabinet(false);
    if (TFormCalDataProgress* progress = ShowCalDataProgress(nullptr, QStringLiteral("Calibration data"))) {
        SetCalDataProgress(40);
        shoot(*progress, "dialog-caldata-progress");
        CloseCalDataProgress();
    }
}
