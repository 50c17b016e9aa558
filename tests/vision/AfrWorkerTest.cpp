// The registration worker and the geometry of its passes: the spiral area scan, the scan windows,
// the fine pass's choice and combination, and the worker handing a result over with its token.
#include "vision/AfrWorker.h"
#include "machine/link/MachineApi.h"
#include "vision/CameraConfig.h"
#include "vision/HoleDetectorWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

namespace {

constexpr double kPi = std::numbers::pi;

// Checks the corner list against hand-computed steps: two corners a round, the X leg's end first
// and the Y leg's end after it, so even indices close an X leg and odd ones a Y leg.
TEST(AfrPasses, AreaScanOfASquareWindowRunsNineRoundsWithExtraY) {
    // 0.6 x 0.6 inch: round(0.6 / 0.09) = 7 < round(0.6 / 0.066) = 9, so 9 rounds of two legs and an
    // extra Y length of 2 x 0.066 inch.
    const std::vector<StepPoint> c = AreaScanCorners(0.6, 0.6, 0, 0, 10000, 10000);
    ASSERT_EQ(c.size(), 18u);
    // In steps at 10000 per inch: ey is the extra Y length of 0.132 inch, tx and ty are one
    // round's growth of 0.09 and 0.066 inch.
    const int32_t ey = 1320, tx = 900, ty = 660;
    EXPECT_EQ(c[0].x, 0);           // no extra X: the first leg is empty
    EXPECT_EQ(c[1].y, ey - ey / 2); // first Y leg
    EXPECT_EQ(c[2].x, tx);          // then the legs grow by one step each round
    // The second Y leg runs back over the whole extra length and one step more: -1320 - 660 =
    // -1980. The X legs alternate in the same way, +900 and then -1800.
    EXPECT_EQ(c[3].y - c[2].y, -ey - ty);
    EXPECT_EQ(c[4].x - c[3].x, -2 * tx);
    // A wide window has the extra in X, doubled on the first leg.
    const std::vector<StepPoint> wide = AreaScanCorners(0.9, 0.066, 100, 100, 10000, 10000);
    ASSERT_EQ(wide.size(), 6u);
    // 0.9 / 0.09 = 10 steps in X against one in Y leave nine steps of extra. Doubled, they put the
    // first corner at 100 - 16200 = -16100, so a start near the edge gives negative positions.
    EXPECT_EQ(wide[0].x, 100 - 2 * 9 * 900);
}

TEST(AfrPasses, ScanWindowsFollowTheHoleArea) {
    const auto everywhere = [](double, double) { return true; };
    // A narrow area (under 0.9 inch in X) gets one column spanning its width.
    const std::vector<ProjectHole> column = {
        {0.035, 1.0, 1.0}, {0.035, 1.5, 1.0}, {0.035, 1.0, 2.6}, {0.035, 1.5, 2.6}};
    // The four holes span 0.5 inch in X and 1.6 inch in Y, and (1.25, 1.8) is the middle of them.
    const std::vector<ScanPoint> points = LayoutScanPoints(column, 1.25, 1.8, everywhere);
    ASSERT_FALSE(points.empty());
    for (const ScanPoint& p : points) {
        EXPECT_NEAR(p.width, 0.6, 1e-9);
        EXPECT_NEAR(p.x, 1.25, 0.3);
    }
    // Points closer than half a window in both axes are both dropped; the far pair stays.
    const std::vector<ProjectHole> tight = {{0.035, 1.0, 1.0}, {0.035, 1.1, 1.05}};
    const std::vector<ScanPoint> none = LayoutScanPoints(tight, 1.05, 1.0, everywhere);
    // The two holes lie 0.1 and 0.05 inch apart. An empty layout satisfies this loop as well as
    // one window over both holes; a window with a single hole does not.
    for (const ScanPoint& p : none) {
        EXPECT_EQ(p.holes, 2) << "only the window holding both may remain";
    }
    // Holes out of reach are not scanned.
    EXPECT_TRUE(LayoutScanPoints(column, 1.25, 1.8, [](double, double) { return false; }).empty());
}

// Takes the chosen holes through to the combined result: the same choice that limits the tour also
// supplies the count against which the quality is measured.
TEST(AfrPasses, FineHoleChoiceAndItsCombination) {
    const auto everywhere = [](double, double) { return true; };
    EXPECT_LT(ChooseFineHoles(std::vector<ProjectHole>{{0.035, 1, 1}}, 1, 0, 0, everywhere).size(), 2u);
    std::vector<ProjectHole> board;
    // 24 holes, six columns 0.5 inch apart and four rows 0.4 inch apart, with the diameter
    // alternating from row to row.
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 4; ++j) {
            board.push_back({j % 2 ? 0.035 : 0.045, 1.0 + 0.5 * i, 1.0 + 0.4 * j});
        }
    }
    // Level 3 takes the whole board, level 0 a selection of 4 to 19 holes. The camera stands at
    // (0, 0), which makes hole 0 at (1, 1) the nearest.
    const std::vector<int> all = ChooseFineHoles(board, 3, 0, 0, everywhere);
    EXPECT_EQ(all.size(), board.size());
    EXPECT_EQ(all.front(), 0) << "the tour starts nearest the camera";
    const std::vector<int> fast = ChooseFineHoles(board, 0, 0, 0, everywhere);
    EXPECT_GE(fast.size(), 4u);
    EXPECT_LE(fast.size(), 19u);

    // Measurements of a board turned by 0.3 degree and shifted: every accepted one weighs 100.
    double cx = 0, cy = 0;
    // The board is turned about its centroid, and the same centre goes to the combination. With
    // another centre the rotation would leak into the offsets, and 0.01 and -0.02 would not come
    // back.
    for (const ProjectHole& h : board) {
        cx += h.x / board.size();
        cy += h.y / board.size();
    }
    // A positive angle takes a point on the +X side towards -Y: one inch right of the centre it
    // lands at (c, -s), about 0.0052 inch lower for 0.3 degree.
    const double a = 0.3 * kPi / 180, c = std::cos(a), s = std::sin(a);
    std::vector<FineMeasurement> kept;
    for (const int i : fast) {
        const ProjectHole& h = board[static_cast<size_t>(i)];
        kept.push_back({h, cx + c * (h.x - cx) + s * (h.y - cy) + 0.01,
                        cy - s * (h.x - cx) + c * (h.y - cy) - 0.02, h.diameter});
    }
    AfrOutcome outcome;
    // The second argument is the number of holes chosen, not measured; here both are equal, which
    // gives the full quality of 100.
    ASSERT_TRUE(CombineFineMeasurements(kept, static_cast<int>(fast.size()), cx, cy, &outcome));
    EXPECT_NEAR(outcome.angle, a, 1e-5);
    EXPECT_NEAR(outcome.offsetX, 0.01, 1e-4);
    EXPECT_NEAR(outcome.offsetY, -0.02, 1e-4);
    EXPECT_NEAR(outcome.quality, 100.0, 1e-6);
    // Weightless measurements (as a centred-hole record would give) never combine.
    for (FineMeasurement& m : kept) {
        m.weight = 0;
    }
    EXPECT_FALSE(CombineFineMeasurements(kept, static_cast<int>(fast.size()), cx, cy, &outcome));
}

// Runs the worker without a window or a camera: the hooks supply the board and collect the
// messages, and SeeBoard plays the detector.
class AfrWorkerRun : public ::testing::Test {
protected:
    void SetUp() override {
        MachineResolutionX = MachineResolutionY = 10000;
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 4; ++j) {
                // The square terms make the spacing uneven, so the board shifted by one column or
                // row does not fall on itself and only one match fits all 20 holes.
                board_.push_back({(i + j) % 3 ? 0.035 : 0.05, 1.0 + 0.37 * i + 0.05 * j * j,
                                  1.0 + 0.41 * j + 0.03 * i * i});
            }
        }
        AfrHooks& h = GetAfrHooks();
        h.activeSide = [](int* side) {
            *side = 0;
            return true;
        };
        h.projectHoles = [this](int) { return board_; };
        // The worker can post while the test thread reads the list, so both sides take the mutex.
        h.postMessage = [this](uint32_t m, intptr_t w, intptr_t l) {
            std::lock_guard lock(mutex_);
            messages_.push_back({m, w, l});
            return true;
        };
        h.pushUndo = [this] { ++undos_; };
    }
    void TearDown() override {
        // The worker must stop before the hooks are cleared: they capture this fixture, and a
        // running worker could still call them.
        StopAfrWorker();
        GetAfrHooks() = AfrHooks{};
    }
    // Adds the board to the shared hole store as seen turned by the angle about its centroid and
    // then shifted by (ox, oy) inches.
    void SeeBoard(double angle, double ox, double oy) {
        double cx = 0, cy = 0;
        for (const ProjectHole& h : board_) {
            cx += h.x / board_.size();
            cy += h.y / board_.size();
        }
        const double c = std::cos(angle), s = std::sin(angle);
        // Held until the flag below is set, so a reader under the same mutex finds either no hole
        // of this board or all of them.
        std::lock_guard lock(AfrHoles().mutex);
        for (const ProjectHole& h : board_) {
            DetectedHole d;
            d.x = cx + c * (h.x - cx) + s * (h.y - cy) + ox;
            d.machineY = cy - s * (h.x - cx) + c * (h.y - cy) + oy;
            d.radius = h.diameter / 2;
            d.votes = 12;
            AfrHoles().holes.push_back(d);
        }
        AfrHoles().newHoleSeen = true;
    }
    // Gives the token of the first execute message, or false after 60 seconds. The message stays
    // in the list, so a second call would find the same one again.
    bool WaitForExecute(intptr_t* token) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            {
                // The inner scope releases the mutex before the sleep; otherwise a posting worker
                // would be blocked for most of the wait.
                std::lock_guard lock(mutex_);
                for (const Message& m : messages_) {
                    if (m.message == kUmAfrExecute) {
                        *token = m.w;
                        return true;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    struct Message {
        uint32_t message;
        intptr_t w, l;
    };
    std::vector<ProjectHole> board_;
    std::mutex mutex_;
    std::vector<Message> messages_;
    std::atomic<int> undos_{0};
};

TEST_F(AfrWorkerRun, ANewHoleTriggersTheMatchAndTheResultIsHandedOverWithItsToken) {
    ASSERT_TRUE(StartAfrWorker());
    EXPECT_TRUE(IsAfrActive());
    EXPECT_FALSE(StartAfrWorker()) << "one worker at a time";
    // The token is 1 once the worker has started, 2 with the result, and 0 after the result is
    // applied, so a message's token tells whether its result is still current.
    EXPECT_EQ(AfrCurrentResult().token, 1);
    SeeBoard(0.8 * kPi / 180, 0.04, -0.03);
    intptr_t token = 0;
    ASSERT_TRUE(WaitForExecute(&token));
    const AfrResultBlock result = AfrCurrentResult();
    EXPECT_EQ(token, 2);
    EXPECT_EQ(result.token, 2);
    EXPECT_NEAR(result.outcome.angle, 0.8 * kPi / 180, 2e-4);
    EXPECT_NEAR(result.outcome.offsetX, 0.04, 0.002);
    EXPECT_NEAR(result.outcome.offsetY, -0.03, 0.002);
    EXPECT_EQ(undos_.load(), 1);
    AfrResultApplied();
    EXPECT_EQ(AfrCurrentResult().token, 0) << "a later message with token 2 is stale";
    StopAfrWorker();
    EXPECT_FALSE(IsAfrActive());
}

// The fine pass visits its chosen holes and measures each with the centring hook; only enough
// accepted measurements give a result. The hook measures the holes in the order of the tour.
TEST_F(AfrWorkerRun, FinePassSucceedsOnlyOnAcceptedMeasurements) {
    const double angle = 0.2 * kPi / 180, ox = 0.004, oy = -0.003;
    double cx = 0, cy = 0;
    for (const ProjectHole& h : board_) {
        cx += h.x / board_.size();
        cy += h.y / board_.size();
    }
    // The tour must be chosen from the same level and camera position as in the pass, in inches,
    // because the hook below answers its n-th call with hole tour[n].
    const MachinePosition p = GetMachinePosition();
    const std::vector<int> tour =
        ChooseFineHoles(board_, 1, (p.x + CameraOffsetStepsX) / MachineResolutionX,
                        (p.y + CameraOffsetStepsY) / MachineResolutionY, [](double, double) { return true; });
    ASSERT_GE(tour.size(), 3u);
    struct Case {
        const char* name;
        size_t measured;      // the first holes of the tour that the hook finds
        double diameterError; // inch
        bool accepted;
    };
    // The size errors bracket the tolerance: 0.004 inch off is accepted, 0.006 is not. The hole
    // counts do the same for the minimum, which is two.
    const Case cases[] = {
        {"every hole", tour.size(), 0, true},
        {"every hole, slightly off size", tour.size(), 0.004, true},
        {"two holes", 2, 0, true},
        {"one hole", 1, 0, false},
        {"no hole", 0, 0, false},
        {"every hole of another size", tour.size(), 0.006, false},
    };
    const double c = std::cos(angle), s = std::sin(angle);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        {
            std::lock_guard lock(mutex_);
            messages_.clear();
        }
        size_t calls = 0;
        // The hook refers to this round's locals, which works because the pass calls it before
        // returning; each round installs a new one.
        GetAfrHooks().centreOnHole = [&](DetectedHole* seen) {
            const size_t n = calls++;
            if (n >= k.measured) {
                return false;
            }
            const ProjectHole& h = board_[static_cast<size_t>(tour[n])];
            seen->x = cx + c * (h.x - cx) + s * (h.y - cy) + ox;
            seen->machineY = cy - s * (h.x - cx) + c * (h.y - cy) + oy;
            seen->radius = (h.diameter + k.diameterError) / 2;
            return true;
        };
        EXPECT_EQ(RunAfrFinePass(1), k.accepted);
        EXPECT_FALSE(IsAfrBusy());
        // Taken only after the pass, since postMessage locks the same mutex, which is not
        // recursive.
        std::lock_guard lock(mutex_);
        const auto execute = std::find_if(messages_.begin(), messages_.end(),
                                          [](const Message& m) { return m.message == kUmAfrExecute; });
        const auto failed = std::find_if(messages_.begin(), messages_.end(), [](const Message& m) {
            return m.message == kUmAfrResult && m.w == 2;
        });
        if (!k.accepted) {
            EXPECT_EQ(execute, messages_.end()) << "a failed fine pass reports no result";
            EXPECT_NE(failed, messages_.end());
            continue;
        }
        ASSERT_NE(execute, messages_.end());
        EXPECT_EQ(failed, messages_.end());
        // The second parameter 2 marks a result of the fine pass, and the first carries its token.
        EXPECT_EQ(execute->l, 2);
        EXPECT_EQ(execute->w, AfrCurrentResult().token);
        const AfrOutcome result = AfrCurrentResult().outcome;
        EXPECT_EQ(result.matched, static_cast<int32_t>(std::min(k.measured, tour.size())));
        EXPECT_NEAR(result.angle, angle, 2e-5);
        EXPECT_NEAR(result.offsetX, ox, 2e-4);
        EXPECT_NEAR(result.offsetY, oy, 2e-4);
        // Holes that were not found lower the quality but not the accuracy: two measured out of a
        // tour of ten, for instance, would give 20.
        EXPECT_NEAR(result.quality, 100.0 * result.matched / tour.size(), 1e-3);
    }
}

} // namespace
