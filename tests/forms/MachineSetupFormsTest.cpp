// The machine set-up windows offscreen on the simulated controller and camera: the set-up block
// editor's Save and its flash error, the squareness dialog's worked example, the settings
// dialog's colour rules, the material dialog and the small machine dialogs.
#include "forms/MachineSmallDialogs.h"
#include "forms/TFormFR4.h"
#include "forms/TFormSV7Setup.h"
#include "forms/TFormSetup.h"
#include "forms/TFormSquareFix.h"

#include "tests/base/ui/TestApp.h"
#include "tests/board/BoardTestEnv.h"
#include "tests/machine/MachineFixture.h"

#include "base/ColorMap.h"
#include "base/Files.h"
#include "base/Settings.h"
#include "machine/sim/SimController.h"
#include "platform/MessageBox.h"
#include "vision/CaptureCamera.h"
#include "vision/SimulatedCamera.h"

#include "base/ui/TtyConsole.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Message boxes answered and recorded.
struct Boxes {
    std::vector<std::string> texts;
    platform::MessageBoxHandler saved;
    // The handler captures this, so the object has to stay at its address while installed.
    // Answering OK at once keeps a message box from blocking the test, and the recorded texts let
    // a test check that there was exactly one box, or none.
    Boxes() {
        saved = platform::SetMessageBoxHandler(
            [this](const std::string& text, const std::string&, platform::MsgButtons, platform::MsgIcon) {
                texts.push_back(text);
                return int(platform::MsgOk);
            });
    }
    ~Boxes() { platform::SetMessageBoxHandler(saved); }
};

class MachineFormsTest : public MachineFixture {
protected:
    TempSettingsEnv env;
    Boxes boxes;

    // The block is changed in the simulated controller first and read into the program afterwards,
    // so both sides start with the same serial. The capture backend is in place before a test
    // builds the editor, which lists its cameras.
    void SetUp() override {
        TestApp();
        MachineFixture::SetUp();
        if (HasFatalFailure())
            return;
        auto block = sim::DefaultSetupBlock();
        // Seven bytes are six characters and the terminating zero, which ends the text even if the
        // default block held a longer one.
        std::memcpy(&block[1], "SV7014", 7);
        machine.controller->SetSetupBlock(block);
        ASSERT_TRUE(ReadSetupBlockFromController());
        SetCaptureBackend(std::make_shared<SimCameraBackend>());
    }
    void TearDown() override {
        ClearVideoDeviceList();
        SetCaptureBackend(nullptr);
        MachineFixture::TearDown();
    }
};

// Gives null when the form has no child of that name and type, so a misspelt name or a wrong
// widget class crashes the test at its first use.
template <class W> W* Find(QWidget& form, const char* name) {
    return form.findChild<W*>(QLatin1String(name));
}

TEST_F(MachineFormsTest, EditorSavesEachKindOfControlToTheFlash) {
    TFormSV7Setup form(nullptr);
    auto* camera = Find<QComboBox>(form, "ComboBoxCam1Cam");
    ASSERT_GE(camera->count(), 1) << "the simulated cameras are listed";
    // Camera first, then one of its formats: the width edit is expected to hold text only after
    // both choices.
    camera->setCurrentIndex(0);
    auto* formats = Find<QComboBox>(form, "ComboBoxCam1Formats");
    ASSERT_GE(formats->count(), 1);
    formats->setCurrentIndex(0);
    EXPECT_FALSE(Find<QLineEdit>(form, "EditCam1Width")->text().isEmpty());
    Find<QLineEdit>(form, "EditBasePickSpeed")->setText(QStringLiteral("12.5"));
    // This box is stored as the temperature it shows, 55.0 as a float, whereas the tool holder box
    // below is stored as its index, 8 in a single byte.
    Find<QComboBox>(form, "ComboBoxMaxAirTemperature")->setCurrentIndex(2); // "55.0 C"
    Find<QComboBox>(form, "ComboBoxToolHolderN")->setCurrentIndex(8);
    Find<QCheckBox>(form, "TntCheckBoxEnableDispenser")->setChecked(true);
    Find<QToolButton>(form, "TntSpeedButtonSave")->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(form.Saved());
    // Read from the controller's memory rather than the program's copy, so the values must have
    // made the whole way through the write.
    const auto flash = machine.controller->SetupBlock();
    EXPECT_EQ(wire::GetF32(&flash[2122]), 12.5f);
    EXPECT_EQ(wire::GetF32(&flash[2342]), 55.0f);
    EXPECT_EQ(flash[2026], 8);
    EXPECT_EQ(flash[2086], 1);
    // The name is read up to its terminating zero and is cut to 22 characters, so a longer camera
    // name must still leave room for that zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&flash[SetupField::Camera0 + 4])),
              VideoDeviceList.empty() ? std::string() : VideoDeviceList[0].friendlyName.substr(0, 22));
    // Save also leaves a file of the set-up, in a folder named by the last three characters of the
    // serial: SV7014 goes into 014.
    EXPECT_TRUE(fs::exists(fs::path(GetDataPath()) / "CalData" / "014" / "SV7014.SV7Setup"));
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(MachineFormsTest, FlashErrorKeepsTheEditorOpen) {
    TFormSV7Setup form(nullptr);
    form.show();
    Find<QLineEdit>(form, "EditBasePickSpeed")->setText(QStringLiteral("9"));
    // Armed after the form is built and before Save is clicked, so that the fault hits this write.
    machine.controller->CorruptFlashAfterWrite(2500);
    Find<QToolButton>(form, "TntSpeedButtonSave")->click();
    // Fatal, because the next line reads the first entry and the vector would otherwise be empty.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Write to flash error!");
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.Saved());
}

TEST_F(MachineFormsTest, SquarenessDialogShowsTheWorkedExample) {
    ASSERT_TRUE(ShowSquarenessCalibration(nullptr));
    EXPECT_FALSE(ShowSquarenessCalibration(nullptr)) << "one window at most";
    TFormSquareFix* form = SquarenessCalibrationWindow();
    // The 0.01 by which the third value exceeds 1 makes the error: half of it, 0.005, is the
    // tangent of 0.286477 degrees.
    const char* const values[8] = {"0", "0", "1.01", "1", "0", "1", "1", "0"};
    for (int i = 0; i < 8; ++i)
        form->Edit(i)->setText(QLatin1String(values[i]));
    EXPECT_EQ(form->AngleEdit()->text(), QStringLiteral("0.286477"));
    EXPECT_TRUE(form->SaveButton()->isEnabled());
    form->Console()->DrainAll();
    // 0.1 in place of 1.01 is too far from a square: no angle is shown and Save is disabled, so
    // the result cannot be stored.
    form->Edit(2)->setText(QStringLiteral("0.1"));
    EXPECT_EQ(form->AngleEdit()->text(), QStringLiteral("-"));
    EXPECT_FALSE(form->SaveButton()->isEnabled());
    EXPECT_TRUE(CloseSquarenessCalibration());
    EXPECT_EQ(SquarenessCalibrationWindow(), nullptr);
    // The measured points are kept outside the window and survive its closing, so they are cleared
    // for later tests.
    MeasuredSquarenessPoints() = {};
}

TEST_F(MachineFormsTest, MaterialDialogClosesWhenTheControllerGoesOffline) {
    MaterialThermalSettings = {};
    TFormFR4 form(nullptr, 'C');
    bool closed = false;
    // The zero timer fires only once events are processed, which is after open() has shown the
    // dialog. open() returns at once, unlike exec(), so the loop below can wait for the finished
    // signal, for about four seconds at most.
    QTimer::singleShot(0, [&] { machine.controller->Disconnect(); });
    QObject::connect(&form, &QDialog::finished, [&] { closed = true; });
    form.open();
    for (int i = 0; i < 400 && !closed; ++i)
        QTest::qWait(10);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(form.Changed());
    machine.controller->Reconnect();
}

TEST(MachineForms, MaterialCancelStillWritesTheSection) {
    TestApp();
    TempSettingsEnv env;
    MaterialThermalSettings = {};
    // Queued before the call that blocks in the modal dialog; the dialog's own event loop then
    // runs it. As the test holds no pointer to the dialog, it is searched for among the top-level
    // widgets.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<TFormFR4*>(w)) {
                f->CoefficientBox()->setEditText(QStringLiteral("13.5 (FR4)"));
                // 55 is refused and 45 accepted, and the Set button follows while typing. Neither
                // may reach the settings, because the dialog is then cancelled.
                f->RealEdit()->setText(QStringLiteral("55"));
                EXPECT_FALSE(f->SetButton()->isEnabled());
                f->RealEdit()->setText(QStringLiteral("45"));
                EXPECT_TRUE(f->SetButton()->isEnabled());
                f->TntSpeedButtonCancelClick();
            }
    });
    EXPECT_FALSE(ShowMaterialThermalSettings(nullptr, 'C'));
    // Cancel writes the section with the value from before, 20, not the typed 45. The default of
    // -1 would show that nothing was written.
    EXPECT_EQ(ReadMainIniDouble("MTCE", "T_real", -1), 20.0) << "the unchanged settings";
    EXPECT_EQ(ReadMainIniInt("MTCE", "Enabled", -1), 1);
}

TEST(MachineForms, SettingsDialogColourRules) {
    TestApp();
    TempSettingsEnv env;
    // The colour map is global, so it is reset to keep colours set by other tests out of the
    // comparison.
    ResetColorMap();
    SetupDialogSettings s;
    {
        TFormSetup form(nullptr, s);
        EXPECT_EQ(form.PageList()->currentRow(), 1) << "system information first";
        EXPECT_NE(form.SystemInfo()->toPlainText().indexOf(QStringLiteral("VkPNP-V2 firmware: v1.2.2.103*")),
                  -1);
        // 5 is not accepted as a resolution, so closing leaves the setting at 96; the 120 entered
        // in the next block is taken over.
        form.ScreenDpiEdit()->setText(QStringLiteral("5"));
        form.show();
        form.close();
    }
    EXPECT_FALSE(fs::exists(fs::path(GetDataPath()) / "Default.cpf")) << "no colour touched";
    std::string text;
    EXPECT_FALSE(ReadMainIniString("DefColorMap", DefaultColorMap[0].name, text));
    EXPECT_EQ(s.screenDpi, 96.0);
    {
        TFormSetup form(nullptr, s);
        // Changing a colour and then restoring the defaults still counts as touching the colours:
        // the profile file is written, and the settings hold the default colour rather than
        // 0x123456.
        form.SetBoxColour(0, 0x123456);
        form.TntSpeedButtonDefColorsClick();
        form.ScreenDpiEdit()->setText(QStringLiteral("120"));
        form.show();
        form.close();
    }
    EXPECT_TRUE(fs::exists(fs::path(GetDataPath()) / "Default.cpf"));
    EXPECT_EQ(ReadMainIniInt("DefColorMap", DefaultColorMap[0].name, -1), int(DefaultColorMap[0].colour));
    EXPECT_EQ(s.colorProfile, "Default.cpf");
    EXPECT_EQ(s.screenDpi, 120.0);
    {
        TFormSetup form(nullptr, s);
        // Characters unfit for a file name are replaced: the slash becomes a dash and the star an
        // underscore. The setting keeps the name without the extension, while the file gets .cpf,
        // and rejecting the dialog saves it as well.
        form.ProfileList()->setEditText(QStringLiteral("a/b*c"));
        form.reject();
    }
    EXPECT_TRUE(fs::exists(fs::path(GetDataPath()) / "a-b_c.cpf"));
    EXPECT_EQ(s.colorProfile, "a-b_c");
}

TEST(MachineForms, DepthDialogAndSmallWindows) {
    TestApp();
    double depth = 30, error = 0.04, slow = 2;
    void* caller = nullptr;
    // ShowDepthControl blocks until the window closes, so the action is queued first. Closing the
    // window returns 2 and leaves the depth alone; the OK button further down returns 1.
    QTimer::singleShot(0, [] { DepthControlWindow()->close(); });
    EXPECT_EQ(ShowDepthControl(nullptr, depth, error, slow, caller, "Layer 1", false), 2);
    EXPECT_EQ(depth, 30);
    QTimer::singleShot(0, [] {
        TFormDepthControlKX4938* f = DepthControlWindow();
        // The text is signed with the surface at zero, and -80.0 mil is out of range, so OK is
        // disabled.
        f->DepthBox()->setEditText(QStringLiteral("-80.0 mil"));
        EXPECT_FALSE(f->OkButton()->isEnabled());
        f->DepthBox()->setEditText(QStringLiteral("+10"));
        // The timer's handler is called directly, so the blink state is checked without waiting
        // for a real tick.
        f->Timer1Timer();
        EXPECT_FALSE(f->BlinkState()) << "valid and above the surface: no warning";
        // Below the surface is negative in the box but positive in the result: -25 mil comes back
        // as a depth of 25.
        f->DepthBox()->setEditText(QStringLiteral("-25 mil"));
        f->OkButton()->click();
    });
    EXPECT_EQ(ShowDepthControl(nullptr, depth, error, slow, caller, "", false), 1);
    EXPECT_EQ(depth, 25);
    EXPECT_NEAR(error, 0.04, 1e-12);

    TFormCalDataProgress* p = ShowCalDataProgress(nullptr, QStringLiteral("Calibration"));
    // A second call gives back the window already open instead of making another.
    EXPECT_EQ(ShowCalDataProgress(nullptr, QStringLiteral("Other")), p);
    // Values above the end of the bar are limited, so 150 shows as 100.
    SetCalDataProgress(150);
    EXPECT_EQ(p->Bar()->value(), 100);
    CloseCalDataProgress();

    ShowCabinet(true);
    ASSERT_NE(CabinetPanel(), nullptr);
    EXPECT_EQ(CabinetPanel()->OpenButton()->text(), QStringLiteral("Open"));
    // The button's text names what the next click will do, so it changes to Close once opening is
    // requested. Hiding the panel withdraws the request, which therefore does not outlast the
    // panel.
    CabinetPanel()->OpenButton()->click();
    EXPECT_EQ(CabinetOpenRequest(), 1);
    EXPECT_EQ(CabinetPanel()->OpenButton()->text(), QStringLiteral("Close"));
    ShowCabinet(false);
    EXPECT_EQ(CabinetOpenRequest(), 0);

    // Queued beforehand because ShowMaintenance returns only when the window is closed; afterwards
    // the global window pointer must be null again.
    QTimer::singleShot(0, [] { CloseMaintenance(); });
    EXPECT_FALSE(ShowMaintenance(nullptr));
    EXPECT_EQ(MaintenanceWindow(), nullptr);
}

} // namespace
