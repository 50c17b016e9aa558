// The nozzle calibration on the simulated machine and top camera: a bent nozzle of a known runout
// is measured with a real part on the desk, and a place after the calibration lands where one
// before it missed; the polar offset's rules and limit as tables.
#include "SimCamerasFixture.h"

#include "base/Speech.h"
#include "base/Units.h"
#include "pnp/ComponentSeek.h"
#include "pnp/NozzleCalibration.h"

#include <cmath>

namespace {

constexpr double kMm = 1 / 25.4;

// R and the offset are half the distance between the two centres: a dy of 0.01 gives 0.005 for
// both R and Oy. The angle alfa counts from straight up, counter-clockwise, so left is a quarter
// turn and right is three quarters. Within the dead band alfa stays at the centred nozzle's three
// quarters, though R is still worked out.
TEST(ComputeRunout, RadiusPhaseAndOffsetFromTheTwoCentres) {
    struct Case {
        const char* name;
        double dx, dy; // P1 - P0, inch
        double R, alfa;
    };
    const Case cases[] = {
        {"centred nozzle", 0, 0, 0, 3 * M_PI / 2},
        {"within the dead band", 0.00009, -0.00009, std::hypot(0.00009, 0.00009) / 2, 3 * M_PI / 2},
        {"straight up", 0, 0.01, 0.005, 0},
        {"to the left", -0.01, 0, 0.005, M_PI / 2},
        {"straight down", 0, -0.01, 0.005, M_PI},
        {"to the right", 0.01, 0, 0.005, 3 * M_PI / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NozzleRunout r;
        ComputeRunout(1.0, 2.0, 1.0 + c.dx, 2.0 + c.dy, r);
        EXPECT_TRUE(r.valid);
        EXPECT_NEAR(r.R, c.R, 1e-12);
        EXPECT_NEAR(r.alfa, c.alfa, 1e-9);
        EXPECT_NEAR(r.Ox, c.dx / 2, 1e-12);
        EXPECT_NEAR(r.Oy, c.dy / 2, 1e-12);
    }
}

// The limit is inclusive and the function takes inches, so 10 mm divided by 25.4 must still pass.
TEST(NozzleCalibrationLimit, TenMillimetresPassAndNoMore) {
    const std::pair<double, bool> cases[] = {
        {0, true}, {9.99, true}, {10.0, true}, {10.01, false}, {25.4, false}};
    for (const auto& [mm, accepted] : cases)
        EXPECT_EQ(CalibrationDistanceAccepted(mm / 25.4), accepted) << mm;
}

TEST(NozzleCalibrationTexts, SpokenInTheDisplayUnit) {
    // MetricDisplay is global, so it is put back at the end. The checks in between are EXPECT, so
    // a mismatch does not skip that.
    const int32_t saved = MetricDisplay;
    MetricDisplay = 1;
    EXPECT_EQ(NozzleCalibrationFailureSpeech(10.01 * kMm),
              "Unsuccessful nozzle calibration!\r\nRunout: 10 milimeters");
    EXPECT_EQ(NozzleCalibrationSuccessSpeech(0.05 * kMm),
              "Successful nozzle calibration!\r\nRunout: 50 microns");
    MetricDisplay = 0;
    EXPECT_EQ(NozzleCalibrationFailureSpeech(0.5),
              "Unsuccessful nozzle calibration!\r\nDistance: 500.0 mils");
    EXPECT_EQ(NozzleCalibrationSuccessSpeech(0.002), "Successful nozzle calibration!\r\nRunout: 2.0 mil");
    MetricDisplay = saved;
}

// The homed default desk with a part of 2 x 1.27 mm on it under the top camera.
class NozzleCalibrationTest : public SimCamerasFixture {
protected:
    std::vector<std::string> popups;
    std::vector<std::string> questions;
    int answer = 7;

    void SetUp() override {
        SimCamerasFixture::SetUp();
        if (HasFatalFailure())
            return;
        Pnp().useBottomCamera = [] { return false; };
        Pnp().popup = [this](const std::string& text, int, int) { popups.push_back(text); };
        Pnp().messageBox = [this](const std::string& text, const std::string&, int) {
            questions.push_back(text);
            return answer;
        };
        Pnp().speechOn = [] { return true; };
        ASSERT_TRUE(InitSpeech());
    }

    void TearDown() override {
        // Speech was started last in SetUp and is stopped first here, before the base takes down
        // the rest.
        ShutdownSpeech();
        SimCamerasFixture::TearDown();
    }

    // A fresh part at (x, y) inch and the camera over it.
    void PartUnderCamera(double x, double y, double angleDeg = 0) {
        machine.controller->ClearParts();
        AddPart(x, y, angleDeg);
        // The camera stands 0.01 and -0.008 inch off the part, so the part has to be found and is
        // not already centred.
        CameraOver(x + 0.01, y - 0.008, 0);
        {
            // Objects from an earlier place are removed and new frames waited for, so that an old
            // find is not taken for the fresh part. The lock covers just this clearing and is
            // released before ClearDetectedObjects is called.
            VisionStoreLock lock(*TheVisionStore);
            TheVisionStore->objects.clear();
        }
        TheVisionStore->ClearDetectedObjects();
        ASSERT_TRUE(WaitForFrames(3000, 5));
    }

    void CameraOver(double x, double y, int32_t a) {
        const MachinePosition p = GetMachinePosition();
        // The move is relative: the wanted head position is the point less the camera offset, and
        // the present position is then taken off that.
        ASSERT_TRUE(MoveRelativeAndWait(int32_t(std::lround(x * 10000)) - CameraOffsetStepsX - p.x,
                                        int32_t(std::lround(y * 10000)) - CameraOffsetStepsY - p.y, 0, 0, 0));
        ASSERT_TRUE(NormalizeAAxis());
        // Normalizing can change the A count, so A is read again here; the value in p dates from
        // before it.
        ASSERT_TRUE(MoveRelativeAndWait(0, 0, 0, a - GetMachinePosition().a, PnpRotationRate()));
        ASSERT_TRUE(WaitSimIdle());
    }

    sim::SimPart OnlyPart() {
        const std::vector<sim::SimPart> parts = machine.controller->Parts();
        // EXPECT does not end the function, so an empty desk must yield a default part below
        // instead of a read of parts[0].
        EXPECT_EQ(parts.size(), 1u);
        return parts.empty() ? sim::SimPart{} : parts[0];
    }

    // Picks the part under the camera seen at a, and places it at (x, y): how far it landed off.
    double PickTurnAndPlace(int32_t a, double x, double y) {
        const sim::SimPart before = OnlyPart();
        CameraOver(before.xInch, before.yInch, a);
        EXPECT_TRUE(PickComponent(false));
        EXPECT_TRUE(WaitSimIdle());
        // This passes the angle the nozzle has after the pick, so the carry itself asks for no new
        // angle.
        CameraOver(x, y, GetMachinePosition().a);
        EXPECT_TRUE(PlaceComponent());
        EXPECT_TRUE(WaitSimIdle());
        const sim::SimPart after = OnlyPart();
        return std::hypot(after.xInch - x, after.yInch - y);
    }
};

TEST_F(NozzleCalibrationTest, MeasuresTheInjectedRunoutAndCorrectsThePlace) {
    struct Case {
        double radiusMm, phaseDeg;
    };
    const Case cases[] = {{0, 0}, {0.05, 30}, {0.05, 200}, {0.2, 0}, {0.2, 120}, {0.2, 290}};
    double x = 2.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.radiusMm << " mm at " << c.phaseDeg << " degrees");
        x += 0.5;
        machine.controller->SetNozzleRunout(c.radiusMm * kMm, c.phaseDeg);
        PartUnderCamera(x, 3.0);
        ASSERT_FALSE(HasFatalFailure());

        // Before: carried a quarter turn, the part swings about the bent nozzle's axis.
        JCPS = NozzleRunout{};
        const double missBefore = PickTurnAndPlace(6400, x, 4.0);
        // A quarter turn about an axis a distance r away moves the part by the chord, r times the
        // square root of 2: a runout of 0.2 mm misses by 0.283 mm.
        EXPECT_NEAR(missBefore, std::sqrt(2.0) * c.radiusMm * kMm, 0.01 * kMm);

        // The trial above carried the part to y 4.0, so the calibration gets a fresh one at y 3.0.
        PartUnderCamera(x, 3.0);
        popups.clear();
        questions.clear();
        ASSERT_TRUE(RunNozzleCalibration());
        ASSERT_TRUE(JCPS.valid);
        // The turning centre lies the runout's radius away, opposite the tip's phase; pass 1
        // picked on that centre, so what it measures is what is left: nothing.
        const double radius = c.radiusMm * kMm, phase = c.phaseDeg * M_PI / 180;
        EXPECT_NEAR(std::hypot(JCPS.Ox, JCPS.Oy), radius, 0.01 * kMm);
        // For 0.2 mm at 120 degrees this expects +0.1 mm in X and, on the next line, -0.173 mm in
        // Y.
        EXPECT_NEAR(JCPS.Ox, -radius * std::cos(phase), 0.01 * kMm);
        EXPECT_NEAR(JCPS.Oy, -radius * std::sin(phase), 0.01 * kMm);
        EXPECT_LT(JCPS.R, 0.01 * kMm);
        ASSERT_EQ(popups.size(), 2u) << "one report per pass";
        EXPECT_NE(popups[1].find("[Pass 2 of 2]"), std::string::npos) << popups[1];
        ASSERT_EQ(questions.size(), 1u) << "the bottom camera is offered";
        EXPECT_FALSE(IsMachineOperationActive());
        EXPECT_FALSE(CalibrationRunning || PnpRun.ComponentSizePending);
        EXPECT_TRUE(WaitLogged("Speak: Successful nozzle calibration!"));

        const double missAfter = PickTurnAndPlace(6400, x, 4.0);
        // The smallest runout above zero, 0.05 mm, misses by 0.071 mm without the correction, so
        // this bound tells the two apart.
        EXPECT_LT(missAfter, 0.02 * kMm);
    }
}

TEST_F(NozzleCalibrationTest, ADisplacementBeyondTheLimitIsReportedAndClearsTheRecord) {
    const int32_t saved = MetricDisplay;
    MetricDisplay = 0;
    JCPS.valid = true;
    ASSERT_TRUE(FlushLog());
    // 10.01 mm is 394.09 mil. The popup gives both units, with two decimals for mil, while the
    // speech gives just the display unit with one decimal, 394.1.
    ReportCalibrationTooFar("[S568]", 10.01 * kMm);
    EXPECT_FALSE(JCPS.valid);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0],
              " Calibration of the nozzle (Top camera) - unsuccessful! \r\n distance: 394.09 mil (10010 "
              "\302\265m) >  393.70 mil (10000 \302\265m)");
    EXPECT_TRUE(WaitLogged("Speak: Unsuccessful nozzle calibration!\r\nDistance: 394.1 mils"));
    MetricDisplay = saved;
}

// An emergency stop is named, whichever pass it ends, and nothing measured before it stays: in the
// first pass with the part held, and in the second, once the first has reported.
TEST_F(NozzleCalibrationTest, AnEmergencyStopIsNamedAndLeavesTheNozzleUncalibrated) {
    const std::string said = " Calibration of the nozzle (Top camera) - stopped by EMERGENCY STOP";
    double x = 2.0;
    for (const bool firstPass : {true, false}) {
        SCOPED_TRACE(firstPass ? "first pass" : "second pass");
        // The round before leaves the stop on. The flag and the Z reference are set back as well,
        // and the simulated controller must have left its stop before the next part is set up.
        DoEmStop(false);
        Machine().emStop = false;
        Machine().zReferenceKnown = true;
        ASSERT_TRUE(WaitUntil([this] { return !Sim().emergencyStop; }));
        x += 0.5;
        PartUnderCamera(x, 3.0);
        ASSERT_FALSE(HasFatalFailure());
        popups.clear();
        if (firstPass) {
            // The stop is given from within a wait of the calibration, once the simulated machine
            // holds a part.
            DuringWaits([this] { return machine.controller->HeldPart() >= 0; }, [] { DoEmStop(true); });
        } else {
            Pnp().popup = [this](const std::string& text, int, int) {
                popups.push_back(text);
                // The text is recorded first, so the size is 1 just for the first pass's report.
                // The popup about the stop makes it 2 and does not trigger another stop.
                if (popups.size() == 1)
                    DoEmStop(true);
            };
        }
        EXPECT_FALSE(RunNozzleCalibration());
        // Without this the hook of the first round would also stop the second as soon as a part is
        // held.
        SetMessagePumpHooks(MessagePumpHooks{});
        Pnp().popup = [this](const std::string& text, int, int) { popups.push_back(text); };
        EXPECT_TRUE(IsEmStop());
        EXPECT_FALSE(JCPS.valid);
        // A stop in the first pass leaves its own message alone; in the second, the first pass's
        // report comes before it.
        ASSERT_EQ(popups.size(), firstPass ? 1u : 2u);
        EXPECT_EQ(popups.back(), said);
        EXPECT_TRUE(questions.empty());
        EXPECT_FALSE(IsMachineOperationActive());
    }
    DoEmStop(false);
    Machine().emStop = false;
}

TEST_F(NozzleCalibrationTest, APartThatIsNotFoundClearsTheRecordSilently) {
    machine.controller->ClearParts();
    CameraOver(2.0, 3.0, 0);
    JCPS.valid = true;
    // Set to a value other than 0, as valid is to true, so that the checks below show a failed run
    // wiping the old record.
    JCPS.R = 1;
    EXPECT_FALSE(RunNozzleCalibration());
    EXPECT_FALSE(JCPS.valid);
    EXPECT_EQ(JCPS.R, 0);
    EXPECT_TRUE(popups.empty()) << "pass 0 failing ends without a report";
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(IsMachineOperationActive());
}

} // namespace
