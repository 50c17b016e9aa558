// The camera forms offscreen on the simulator: the bottom-camera tool window closing under the top
// camera, the camera setup dialog's live edits, Save into the controller's set-up block and Cancel,
// and the property form's rows, edits and the settings written when it closes.
#include "../machine/MachineFixture.h"
#include "base/Settings.h"
#include "forms/TFormBottomCameraCalibration.h"
#include "forms/TFormCameraSetup.h"
#include "forms/TFormVideoControl.h"
#include "tests/base/TempHome.h"
#include "tests/base/ui/TestApp.h"
#include "vision/CameraConfig.h"
#include "vision/CameraFiles.h"
#include "vision/CameraProperties.h"
#include "vision/CaptureCamera.h"
#include "vision/SimulatedCamera.h"
#include "vision/VisionHost.h"

#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

// Waiting through QTest::qWait keeps the Qt event loop running, so the forms' timers and deferred
// closes can happen; a plain sleep would block them. The condition is evaluated once more after
// the deadline, so a change during the last wait still counts.
bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end)
        QTest::qWait(10);
    return done();
}

// A started camera of a slot on the simulated backend.
class SimCamera {
public:
    // The backend is installed before Init and Start so that the capture works on the simulation.
    // The device id comes from the global camera configuration, which the fixture must have filled
    // beforehand. The result of Start is kept for the test to assert, since a fatal assertion
    // cannot be used in a constructor.
    explicit SimCamera(int slot) {
        SetCaptureBackend(backend);
        capture.Init(0, slot, nullptr, Cameras.slot[slot].deviceId, 640, 480, false);
        started = capture.Start();
    }
    // The capture is shut down while its backend is still installed; only then is the backend
    // removed.
    ~SimCamera() {
        capture.Destroy();
        SetCaptureBackend(nullptr);
    }
    std::shared_ptr<SimCameraBackend> backend = std::make_shared<SimCameraBackend>();
    CaptureCamera capture;
    bool started = false;
};

class CameraFormsTest : public ::testing::Test {
protected:
    TempHome home;
    void SetUp() override {
        TestApp();
        SetDefaultCameraConfig();
        // The folder of the main settings file must exist before a form writes its settings on
        // closing.
        std::filesystem::create_directories(std::filesystem::path(GetMainIniPath()).parent_path());
    }
    // The host callbacks set by a test capture its local variables by reference. Those are gone by
    // now, so the callbacks are replaced before anything can call them again.
    void TearDown() override {
        ProfileHost() = CameraProfileHost{};
        SetDefaultCameraConfig();
    }
};

TEST_F(CameraFormsTest, BottomCalibrationFormFollowsTheBottomCamera) {
    SimCamera camera(1);
    ASSERT_TRUE(camera.started);
    // Indexed by camera: the bottom camera's level is 120, which the slider must show on opening,
    // and writing the slider must change entry 1.
    int lights[2] = {0, 120};
    std::vector<int> commands;
    ProfileHost().activeCapture = [&] { return &camera.capture; };
    ProfileHost().lightLevel = [&](int c) { return lights[c]; };
    ProfileHost().setLightLevel = [&](int c, int level) { lights[c] = level; };
    BottomCalibrationHooks().postMainCommand = [&](int c) { commands.push_back(c); };
    Cameras.activeSlot = 1;
    // 0.0 is the value under which the OTSU button appears checked; clicking TRIANGLE stores 1.0
    // instead. It is set before the form opens because the test expects the button state right
    // after that.
    VisionFlags().edgeThreshold = 0.0;
    ASSERT_TRUE(ShowBottomCameraCalibrationForm(nullptr, 10, 10));
    TFormBottomCameraCalibration* form = BottomCameraCalibrationForm();
    auto* light = form->findChild<QSlider*>("TrackBarLightOn");
    EXPECT_EQ(light->maximum(), 255);
    EXPECT_EQ(light->value(), 120);
    light->setValue(255);
    EXPECT_EQ(lights[1], 255);
    EXPECT_TRUE(form->findChild<QToolButton*>("TntSpeedButtonEdgeOTSU")->isChecked());
    // The exposure slider spans the simulated camera's exposure range.
    EXPECT_EQ(form->findChild<QSlider*>("TrackBarExposure")->maximum(), 4999);
    // With a minimum of 1 and slider positions from 0 to 4999, the exposures reach from 1 to 5000.
    EXPECT_EQ(form->ExposureMinimum(), 1);
    form->findChild<QToolButton*>("TntSpeedButtonEdgeTRIANGLE")->click();
    EXPECT_EQ(VisionFlags().edgeThreshold.load(), 1.0);
    EXPECT_EQ(commands.back(), 34);

    // The top camera active: closed within a second.
    Cameras.activeSlot = 0;
    // The wait allows three seconds, but the separate limit of 1.5 seconds is what decides; it
    // leaves half a second over the expected second for a slow machine.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([] { return !IsBottomCameraCalibrationFormOpen(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    // The hook captures the local vector commands and is not reset by TearDown, so it must be
    // cleared here.
    BottomCalibrationHooks().postMainCommand = nullptr;
}

class CameraSetupFormTest : public MachineFixture {
protected:
    TempHome home;
    // The frame size is put into the profile before the profile is selected. A fatal failure in
    // the base SetUp returns only from that function, hence the explicit check before connecting.
    // The set-up block is read last, over the open connection, so the dialog starts from the
    // controller's values.
    void SetUp() override {
        TestApp();
        SetDefaultCameraConfig();
        Cameras.slot[0].profiles[0].frameWidth = 640;
        Cameras.slot[0].profiles[0].frameHeight = 480;
        SelectCameraProfile(0, 0);
        MachineFixture::SetUp();
        if (HasFatalFailure())
            return;
        Connect();
        ASSERT_TRUE(ReadSetupBlockFromController());
    }
    void TearDown() override {
        MachineFixture::TearDown();
        SetDefaultCameraConfig();
    }
    static QLineEdit* Edit(QWidget& w, const char* name) { return w.findChild<QLineEdit*>(name); }
    static QToolButton* Button(QWidget& w, const char* name) { return w.findChild<QToolButton*>(name); }
};

TEST_F(CameraSetupFormTest, LiveEditsSaveAndCancel) {
    TFormCameraSetup form(nullptr, 640, false, 0);
    form.show();
    // Resolution and scale are reciprocal: 10000 divided by the ppi gives the steps per pixel, so
    // 866 ppi is about 11.547.
    EXPECT_EQ(Edit(form, "EditCameraResPPI")->text(), "866");
    // Aspect: 150 is kept at 1.2 with Up off; 100 is 1.0 with "100 %" off.
    Edit(form, "EditAspectRatio")->setText("150");
    EXPECT_DOUBLE_EQ(AspectCorrectionFactor, 1.2);
    EXPECT_FALSE(Button(form, "TntSpeedButtonAspectRatioUp")->isEnabled());
    Edit(form, "EditAspectRatio")->setText("100");
    EXPECT_DOUBLE_EQ(AspectCorrectionFactor, 1.0);
    EXPECT_FALSE(Button(form, "TntSpeedButtonAspectRatioDefault")->isEnabled());
    // 199 ppi is below 200 (640 pixels wide): ignored while typing, raised to 200 on Save.
    const double before = StepsPerPixelX;
    Edit(form, "EditCameraResPPI")->setText("199");
    EXPECT_EQ(StepsPerPixelX, before);
    // The jog acts on the offset at once, without Save. Its result is remembered here to be
    // compared with what the controller stores.
    Button(form, "TntSpeedButtonJogX_Plus")->click();
    const int32_t jogged = CameraOffsetStepsX;
    Button(form, "TntSpeedButtonSave")->click();
    EXPECT_TRUE(form.SettingsChanged());
    // 10000 / 200 gives 50 steps per pixel on both axes; had 199 been accepted it would be about
    // 50.25.
    EXPECT_DOUBLE_EQ(StepsPerPixelX, 10000.0 / 200);
    EXPECT_DOUBLE_EQ(StepsPerPixelY, 10000.0 / 200);
    // The camera record the controller now holds.
    ASSERT_TRUE(ReadSetupBlockFromController());
    // Taken from the simulated controller itself, so the check does not depend on the program's
    // own copy of the settings.
    const std::vector<uint8_t> block = machine.controller->SetupBlock();
    float ppi = 0, offsetX = 0;
    // The block is a plain byte vector, so the four bytes of a float are copied out rather than
    // read through a cast pointer, which could break alignment and aliasing rules.
    std::memcpy(&ppi, &block[SetupField::Camera0 + SetupField::CameraResolutionX], 4);
    std::memcpy(&offsetX, &block[SetupField::Camera0 + 76], 4);
    EXPECT_EQ(ppi, 200.0f);
    // The offset is held in whole steps here but stored as steps divided by 10000.
    EXPECT_FLOAT_EQ(offsetX, static_cast<float>(jogged / 10000.0));
}

TEST_F(CameraSetupFormTest, CancelRestoresEachAxisAndRotationMovesTheJogButtons) {
    // Two different scales show whether Cancel restores the axes separately; one value used for
    // both would fail one of the checks below.
    StepsPerPixelX = 11.5;
    StepsPerPixelY = 11.75; // measured apart
    const int32_t offsetY = CameraOffsetStepsY;
    {
        TFormCameraSetup form(nullptr, 640, true, 0);
        form.show();
        Edit(form, "EditCameraResPPI")->setText("1000");
        Button(form, "TntSpeedButtonJogY_Minus")->click();
        // One click moves the offset by one step immediately, so Cancel has something to undo.
        EXPECT_EQ(CameraOffsetStepsY, offsetY - 1);
        EXPECT_DOUBLE_EQ(StepsPerPixelY, 10.0);
        Button(form, "TntSpeedButtonCancel")->click();
        EXPECT_FALSE(form.SettingsChanged());
    }
    // Compared exactly: the old numbers must come back themselves. Going through a whole ppi value
    // would not do, since 11.5 is about 869.57 ppi and 870 would give 11.494.
    EXPECT_EQ(StepsPerPixelX, 11.5);
    EXPECT_EQ(StepsPerPixelY, 11.75);
    EXPECT_EQ(CameraOffsetStepsY, offsetY);

    // The last argument is the rotation. The names stay with the buttons while their places
    // change: with 1, X minus stands where Y minus stood and Y plus where X minus stood.
    TFormCameraSetup upright(nullptr, 640, false, 0);
    TFormCameraSetup turned(nullptr, 640, false, 1);
    EXPECT_EQ(Button(turned, "TntSpeedButtonJogX_Minus")->pos(),
              Button(upright, "TntSpeedButtonJogY_Minus")->pos());
    EXPECT_EQ(Button(turned, "TntSpeedButtonJogY_Plus")->pos(),
              Button(upright, "TntSpeedButtonJogX_Minus")->pos());

    // Saving without a change touches nothing and counts as saved.
    const int writes = Sim().setupCommits;
    TFormCameraSetup same(nullptr, 640, false, 0);
    same.show();
    Button(same, "TntSpeedButtonSave")->click();
    EXPECT_TRUE(same.SettingsChanged());
    EXPECT_EQ(Sim().setupCommits, writes);
}

TEST_F(CameraFormsTest, PropertyFormShowsAnsweredRowsAndSavesAllOnClose) {
    SimCamera camera(0);
    ASSERT_TRUE(camera.started);
    // Only brightness and contrast answer.
    std::vector<SimCameraProperty> two;
    for (const SimCameraProperty& p : DefaultSimCameraProperties())
        if (p.kind == 1 && (p.number == 0 || p.number == 1))
            two.push_back(p);
    // The properties are exchanged before the form is shown, since the visible rows are checked
    // directly after opening.
    camera.backend->SetProperties(0, two);
    ASSERT_TRUE(ShowVideoControlForm(nullptr, &camera.capture));
    TFormVideoControl* form = VideoControlForm();
    EXPECT_EQ(form->VisibleRows(), 2);
    // The two visible rows take 28 pixels each, and one further strip of that height belongs to
    // the form.
    EXPECT_EQ(form->height(), 3 * 28);
    form->close();
    ASSERT_TRUE(WaitFor([] { return !IsVideoControlFormOpen(); }));
    EXPECT_EQ(ReadMainIniInt("CameraControl.0", "Brightness.Valid", 0), 1);
    // The default of -1 tells a written 0 from a missing key, so properties that did not answer
    // must be saved as invalid rather than left out.
    EXPECT_EQ(ReadMainIniInt("CameraControl.0", "Exposure.Valid", -1), 0);

    // All properties: moving exposure writes minimum + position by hand; Auto the default.
    camera.backend->SetProperties(0, DefaultSimCameraProperties());
    ASSERT_TRUE(ShowVideoControlForm(nullptr, &camera.capture));
    form = VideoControlForm();
    EXPECT_EQ(form->VisibleRows(), 10);
    QToolButton* automatic = form->AutoButton(0);
    QSlider* exposure = form->Slider(0);
    ASSERT_TRUE(automatic->isChecked());
    // Auto is on at first, and the slider can be used only by hand, so Auto is switched off before
    // the slider moves.
    automatic->click();
    exposure->setValue(299);
    // A property that is not found gives a pair of -1, which makes the comparison fail with a
    // readable value.
    const auto value = [&](int kind, int number) {
        for (const SimCameraProperty& p : camera.backend->Properties(0))
            if (p.kind == kind && p.number == number)
                return std::pair{p.value, p.flags};
        return std::pair{-1, -1};
    };
    // Position 299 plus the minimum of 1 is the value 300; the flag 2 marks control by hand and 1
    // automatic control.
    EXPECT_EQ(value(0, 4), (std::pair{300, 2}));
    automatic->click();
    EXPECT_EQ(value(0, 4), (std::pair{156, 1}));
    // The slider follows the restored default: 156 less the minimum of 1 is position 155.
    EXPECT_EQ(exposure->value(), 155);
    EXPECT_FALSE(exposure->isEnabled());
    form->close();
    ASSERT_TRUE(WaitFor([] { return !IsVideoControlFormOpen(); }));
    for (const CameraPropertyId& p : kCameraProperties)
        EXPECT_EQ(ReadMainIniInt("CameraControl.0", std::string(p.name) + ".Valid", 0), 1) << p.name;

    // A stopped camera closes it within a second.
    ASSERT_TRUE(ShowVideoControlForm(nullptr, &camera.capture));
    // The capture goes away while the form still shows it, so the form has to notice by itself.
    // SimCamera's destructor calls Destroy once more afterwards.
    camera.capture.Destroy();
    EXPECT_TRUE(WaitFor([] { return !IsVideoControlFormOpen(); }, 2000));
}

TEST_F(CameraFormsTest, PropertyFormClosesByItsButtonAndByEscapeKeepingTheValues) {
    SimCamera camera(0);
    ASSERT_TRUE(camera.started);
    const struct {
        const char* how;
        std::function<void(TFormVideoControl&)> close;
    } ways[] = {
        {"Escape", [](TFormVideoControl& form) { QTest::keyClick(&form, Qt::Key_Escape); }},
        {"Close button",
         [](TFormVideoControl& form) {
             auto* button = form.findChild<QToolButton*>("SpeedButtonClose");
             // A fatal assertion inside the lambda leaves only the lambda; the test then goes on
             // and stops at the wait for the form to close.
             ASSERT_NE(button, nullptr);
             EXPECT_TRUE(button->isVisibleTo(&form));
             button->click();
         }},
    };
    int brightness = 40;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        ASSERT_TRUE(ShowVideoControlForm(nullptr, &camera.capture));
        TFormVideoControl* form = VideoControlForm();
        // The slider is disabled while Auto is on, so Auto is switched off if needed before a
        // value is set by hand.
        if (form->AutoButton(1)->isChecked())
            form->AutoButton(1)->click();
        // The positions are 60 in the first round and 80 in the second, so a value saved by the
        // first way of closing cannot pass for the second.
        brightness += 20;
        form->Slider(1)->setValue(brightness);
        // The expected value is read back from the device instead of taken from the slider,
        // because the two differ by the property's minimum.
        int device = -1;
        for (const SimCameraProperty& p : camera.backend->Properties(0))
            if (p.kind == 1 && p.number == 0)
                device = p.value;
        way.close(*form);
        ASSERT_TRUE(WaitFor([] { return !IsVideoControlFormOpen(); }));
        EXPECT_EQ(ReadMainIniInt("CameraControl.0", "Brightness.Value", -1), device);
    }
}

TEST_F(CameraFormsTest, PropertyFormWithoutPropertyAccessStaysOpenWithoutRows) {
    SetCaptureBackend(std::make_shared<SimCameraBackend>());
    CaptureCamera lister;
    // Initialised but not started: the form receives a capture object that gives no access to
    // properties.
    lister.Init(0, 0, nullptr, Cameras.slot[0].deviceId, 640, 480, false);
    TFormVideoControl form(nullptr, &lister);
    form.show();
    EXPECT_FALSE(form.PropertiesAvailable());
    EXPECT_EQ(form.VisibleRows(), 0);
    EXPECT_TRUE(form.isVisible());
    // Still one way out.
    auto* close = form.findChild<QToolButton*>("SpeedButtonClose");
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isVisibleTo(&form));
    SetCaptureBackend(nullptr);
}

} // namespace
