// Matching of seen holes with the project's drill holes: hole sets turned and shifted by a known
// amount, compared with the truth and with OpenCV's similarity fit, and the matching rules' cases.
#include "vision/HoleRegistration.h"

#include "formats/Excellon.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

struct Pose {
    double angle, ox, oy;
};

void Centre(const std::vector<ProjectHole>& holes, double* cx, double* cy) {
    *cx = *cy = 0;
    for (const ProjectHole& h : holes) {
        *cx += h.x;
        *cy += h.y;
    }
    *cx /= static_cast<double>(holes.size());
    *cy /= static_cast<double>(holes.size());
}

// Where the camera sees project hole h under the pose.
DetectedHole Seen(const ProjectHole& h, const Pose& pose, double cx, double cy, double noiseX = 0,
                  double noiseY = 0) {
    const double c = std::cos(pose.angle), s = std::sin(pose.angle);
    DetectedHole d;
    d.x = cx + c * (h.x - cx) + s * (h.y - cy) + pose.ox + noiseX;
    d.machineY = cy - s * (h.x - cx) + c * (h.y - cy) + pose.oy + noiseY;
    d.boardY = 10 - d.machineY;
    d.radius = h.diameter / 2;
    d.votes = 20;
    return d;
}

std::vector<ProjectHole> RandomBoard(std::mt19937& rng, int count, double width, double height) {
    std::uniform_real_distribution<double> ux(0.5, 0.5 + width), uy(0.5, 0.5 + height);
    const double diameters[] = {0.028, 0.035, 0.042, 0.052};
    std::vector<ProjectHole> holes;
    while (static_cast<int>(holes.size()) < count) {
        ProjectHole h{diameters[rng() % 4], ux(rng), uy(rng)};
        bool clear = true;
        for (const ProjectHole& o : holes) {
            clear = clear && std::hypot(o.x - h.x, o.y - h.y) > 0.1;
        }
        if (clear) {
            holes.push_back(h);
        }
    }
    return holes;
}

// OpenCV's similarity fit of the matched pairs, turned into the turn about C0 and the shift, against
// the outcome.
void ExpectNearOpenCvFit(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to, double cx,
                         double cy, const AfrOutcome& outcome) {
    const cv::Mat a = cv::estimateAffinePartial2D(from, to);
    ASSERT_FALSE(a.empty());
    const double fitAngle = -std::atan2(a.at<double>(1, 0), a.at<double>(0, 0));
    const double fitOx = a.at<double>(0, 0) * cx + a.at<double>(0, 1) * cy + a.at<double>(0, 2) - cx;
    const double fitOy = a.at<double>(1, 0) * cx + a.at<double>(1, 1) * cy + a.at<double>(1, 2) - cy;
    EXPECT_NEAR(outcome.angle * 180 / kPi, fitAngle * 180 / kPi, 0.05);
    EXPECT_NEAR(outcome.offsetX, fitOx, 0.002);
    EXPECT_NEAR(outcome.offsetY, fitOy, 0.002);
}

TEST(HoleRegistration, RandomBoardsTurnedAndShiftedAreFoundAsOpenCvFitsThem) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> angleDeg(-2.0, 2.0), shift(-0.1, 0.1);
    std::uniform_real_distribution<double> noise(-0.0005, 0.0005);
    for (int trial = 0; trial < 8; ++trial) {
        const std::vector<ProjectHole> project = RandomBoard(rng, 40, 3.0, 2.0);
        const Pose pose{angleDeg(rng) * kPi / 180, shift(rng), shift(rng)};
        double cx = 0, cy = 0;
        Centre(project, &cx, &cy);
        std::vector<DetectedHole> seen;
        std::vector<cv::Point2f> from, to;
        for (size_t i = 0; i < project.size(); i += 3) {
            seen.push_back(Seen(project[i], pose, cx, cy, noise(rng), noise(rng)));
            from.emplace_back(static_cast<float>(project[i].x), static_cast<float>(project[i].y));
            to.emplace_back(static_cast<float>(seen.back().x), static_cast<float>(seen.back().machineY));
        }
        AfrContext context;
        context.Init(0, project);
        ASSERT_TRUE(context.CollectDetectedHoles(seen));
        AfrOutcome outcome;
        ASSERT_TRUE(context.MainPass(&outcome)) << "trial " << trial;
        EXPECT_NEAR(outcome.angle * 180 / kPi, pose.angle * 180 / kPi, 0.05) << "trial " << trial;
        EXPECT_NEAR(outcome.offsetX, pose.ox, 0.002);
        EXPECT_NEAR(outcome.offsetY, pose.oy, 0.002);
        EXPECT_NEAR(outcome.centreX, cx, 1e-9);

        ExpectNearOpenCvFit(from, to, cx, cy, outcome);
    }
}

// A real board's drill file: the holes of one side of the board seen, the board turned and shifted.
TEST(HoleRegistration, CorpusBoardTurnedAndShifted) {
    const std::string path = std::string(VK_CORPUS_DIR) + "/drill/tracespace/arduino-uno/arduino-uno.drd";
    if (std::string(VK_CORPUS_DIR).empty() || !std::filesystem::exists(path)) {
        GTEST_SKIP() << "corpus missing";
    }
    ExcellonReader reader;
    reader.Init(path, 0);
    ASSERT_TRUE(reader.Load());
    std::vector<ProjectHole> project;
    for (int32_t i = 0; i < reader.hits()->Count(); ++i) {
        DrillHit h;
        reader.hits()->GetAt(i, &h);
        project.push_back({h.diameter, h.startX, -h.startY});
    }
    ASSERT_GT(project.size(), 50u);
    double cx = 0, cy = 0;
    Centre(project, &cx, &cy);
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> noise(-0.0005, 0.0005);
    for (const Pose pose : {Pose{1.7 * kPi / 180, 0.08, -0.06}, Pose{-1.2 * kPi / 180, -0.04, 0.1}}) {
        // What a scan of the board's left part would have seen.
        std::vector<DetectedHole> seen;
        std::vector<cv::Point2f> from, to;
        for (const ProjectHole& h : project) {
            if (h.x < cx - 0.3 && h.diameter < 0.09) {
                seen.push_back(Seen(h, pose, cx, cy, noise(rng), noise(rng)));
                from.emplace_back(static_cast<float>(h.x), static_cast<float>(h.y));
                to.emplace_back(static_cast<float>(seen.back().x), static_cast<float>(seen.back().machineY));
            }
        }
        AfrContext context;
        context.Init(0, project);
        ASSERT_TRUE(context.CollectDetectedHoles(seen));
        AfrOutcome outcome;
        ASSERT_TRUE(context.MainPass(&outcome));
        EXPECT_NEAR(outcome.angle * 180 / kPi, pose.angle * 180 / kPi, 0.05);
        EXPECT_NEAR(outcome.offsetX, pose.ox, 0.002);
        EXPECT_NEAR(outcome.offsetY, pose.oy, 0.002);
        ExpectNearOpenCvFit(from, to, cx, cy, outcome);
    }
}

TEST(HoleRegistration, SolvePairTransformSwapsAReversedPairOnce) {
    // Project pair along X; the camera sees it turned by 1 degree and shifted.
    const double c0x = 1.0, c0y = 1.0;
    const ProjectHole a{0.030, 0.5, 1.0}, b{0.040, 1.5, 1.2};
    const Pose pose{kPi / 180, 0.05, -0.03};
    const DetectedHole da = Seen(a, pose, c0x, c0y), db = Seen(b, pose, c0x, c0y);
    struct Case {
        const char* name;
        float d1, d2; // project diameters
        bool reverse; // the detected ends in the other order
        float D1, D2; // detected diameters, in the detected order
        bool solves;
    };
    const Case cases[] = {
        {"in order", 0.030f, 0.040f, false, 0.030f, 0.040f, true},
        {"diameters match crosswise", 0.030f, 0.040f, true, 0.040f, 0.030f, true},
        {"equal diameters, turned beyond ninety degrees", 0.030f, 0.030f, true, 0.030f, 0.030f, true},
        {"needs both swaps", 0.030f, 0.040f, true, 0.030f, 0.040f, false},
        {"diameters match neither way", 0.030f, 0.040f, false, 0.060f, 0.070f, false},
    };
    for (const Case& c : cases) {
        const DetectedHole& first = c.reverse ? db : da;
        const DetectedHole& second = c.reverse ? da : db;
        PairMatch m{static_cast<float>(a.x),
                    static_cast<float>(a.y),
                    static_cast<float>(b.x),
                    static_cast<float>(b.y),
                    c.d1,
                    c.d2,
                    static_cast<float>(first.x),
                    static_cast<float>(first.machineY),
                    static_cast<float>(second.x),
                    static_cast<float>(second.machineY),
                    c.D1,
                    c.D2};
        ASSERT_EQ(SolvePairTransform(m, c0x, c0y), c.solves) << c.name;
        if (c.solves) {
            EXPECT_NEAR(m.angle, pose.angle, 1e-5) << c.name;
            EXPECT_NEAR(m.offsetX, pose.ox, 1e-4) << c.name;
            EXPECT_NEAR(m.offsetY, pose.oy, 1e-4) << c.name;
        }
    }
}

AfrCandidate Candidate(int range, double angle, double ox, double oy, int weight = 100000) {
    AfrCandidate c;
    c.range = range;
    c.angle = angle;
    c.offsetX = ox;
    c.offsetY = oy;
    c.weight = weight;
    return c;
}

TEST(HoleRegistration, CandidatesMustAgreeInAngleAsWellAsOffset) {
    // Offsets within 0.02 inch, angles spread by 0.03 radians: the rms test fails.
    std::vector<AfrCandidate> spread = {Candidate(3, -0.03, 0.01, 0.01), Candidate(3, 0.03, 0.012, 0.011),
                                        Candidate(3, -0.03, 0.011, 0.012), Candidate(3, 0.03, 0.01, 0.01)};
    AfrResult result;
    AfrQuality quality;
    EXPECT_FALSE(CombineCandidates(spread, &result, &quality, 1));
    EXPECT_NEAR(quality.e2a, 0.03, 1e-9);
    EXPECT_LT(quality.e2x, 0.02);
    std::vector<AfrCandidate> agree = {Candidate(3, 0.010, 0.01, 0.01), Candidate(3, 0.011, 0.012, 0.011)};
    EXPECT_TRUE(CombineCandidates(agree, &result, &quality, 2));
    EXPECT_NEAR(result.angle, 0.0105, 1e-9);
    EXPECT_FALSE(CombineCandidates(agree, &result, &quality, 3)) << "fewer than the required count";
    // Weight not above 1: nothing written.
    std::vector<AfrCandidate> light = {Candidate(3, 0.5, 0.5, 0.5, 1)};
    result = {};
    EXPECT_FALSE(CombineCandidates(light, &result, nullptr, 0));
    EXPECT_EQ(result.angle, 0.0);
}

TEST(HoleRegistration, RequiredAgreementTable) {
    struct Case {
        int h, t, p, d, need;
    };
    const Case cases[] = {
        {2, 3, 2, 2, 1},  // two project holes: one candidate is enough
        {3, 3, 3, 3, 3},  // few holes: every range-3 candidate
        {3, 9, 8, 5, 7},  // (9 - 6) / 2 + 6
        {3, 3, 12, 5, 6}, // eleven or more project holes need six
        {2, 8, 3, 2, 6},  // (8 - 5) / 2 + 5
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RequiredAgreement(c.h, c.t, c.p, c.d), c.need)
            << c.h << " " << c.t << " " << c.p << " " << c.d;
    }
}

struct MatchCase {
    const char* name;
    std::vector<ProjectHole> project;
    std::vector<int> seenIndices;
    bool accepted;
};

TEST(HoleRegistration, MatchingRulesTable) {
    const double d = 0.035;
    const MatchCase cases[] = {
        // Distance 1.0 occurs twice among the project pairs: no unique two-hole match, and two holes
        // give no triangle.
        {"ambiguous pair", {{d, 0, 0}, {d, 1, 0}, {d, 3, 0.5}, {d, 3, 1.5}}, {0, 1}, false},
        // An equilateral triangle of equal holes fits itself in several ways.
        {"symmetric triangle", {{d, 0, 0}, {d, 1, 0}, {d, 0.5, std::sqrt(0.75)}}, {0, 1, 2}, false},
        // A scalene triangle is unique.
        {"scalene triangle", {{d, 0, 0}, {d, 1.1, 0}, {d, 0.3, 0.7}}, {0, 1, 2}, true},
        // More than three project holes: two holes never register alone.
        {"two-hole rule", {{d, 0, 0}, {d, 1.3, 0.1}, {d, 0.4, 0.9}, {d, 2.2, 1.7}}, {0, 3}, false},
        // Exactly two project holes: one agreeing candidate registers.
        {"two project holes", {{d, 0, 0}, {0.05, 1.3, 0.1}}, {0, 1}, true},
    };
    const Pose pose{0.5 * kPi / 180, 0.03, -0.02};
    for (const MatchCase& c : cases) {
        double cx = 0, cy = 0;
        Centre(c.project, &cx, &cy);
        std::vector<DetectedHole> seen;
        for (const int i : c.seenIndices) {
            seen.push_back(Seen(c.project[static_cast<size_t>(i)], pose, cx, cy));
        }
        AfrContext context;
        context.Init(0, c.project);
        ASSERT_TRUE(context.CollectDetectedHoles(seen)) << c.name;
        AfrOutcome outcome;
        EXPECT_EQ(context.MainPass(&outcome), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_NEAR(outcome.angle, pose.angle, 1e-4) << c.name;
            EXPECT_NEAR(outcome.offsetX, pose.ox, 1e-3) << c.name;
        }
    }
}

// Every hole of a board with distinct distances seen at once: the two-hole matches alone would
// fill the candidates, yet the verdict needs three-hole ones.
TEST(HoleRegistration, ABoardSeenAtOnceRegisters) {
    std::mt19937 rng(5);
    const std::vector<ProjectHole> project = RandomBoard(rng, 24, 2.0, 1.5);
    double cx = 0, cy = 0;
    Centre(project, &cx, &cy);
    const Pose pose{0.7 * kPi / 180, -0.05, 0.02};
    std::vector<DetectedHole> seen;
    for (const ProjectHole& h : project) {
        seen.push_back(Seen(h, pose, cx, cy));
    }
    AfrContext context;
    context.Init(0, project);
    ASSERT_TRUE(context.CollectDetectedHoles(seen));
    AfrOutcome outcome;
    ASSERT_TRUE(context.MainPass(&outcome));
    EXPECT_NEAR(outcome.angle, pose.angle, 1e-4);
    int triangles = 0;
    for (const AfrCandidate& c : context.Candidates()) {
        triangles += c.range == 3 ? 1 : 0;
    }
    EXPECT_GE(triangles, 6);
}

TEST(HoleRegistration, CollectionKeepsTheHeaviestHolesAtCapacity) {
    std::vector<ProjectHole> project = {{0.035, 0, 0}, {0.035, 1, 0}};
    AfrContext context;
    context.Init(0, project);
    std::vector<DetectedHole> list(150);
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].x = static_cast<double>(i);
        list[i].radius = 0.0175;
        list[i].votes = i < 20 ? 3 : static_cast<int32_t>(6 + i); // the first twenty are too light
    }
    ASSERT_TRUE(context.CollectDetectedHoles(list));
    EXPECT_EQ(context.DetectedCount(), 101);
    // The lightest qualifying ones (votes 26..54) are the ones left out.
    AfrContext all;
    all.Init(0, project);
    list.resize(60);
    ASSERT_TRUE(all.CollectDetectedHoles(list));
    EXPECT_EQ(all.DetectedCount(), 40);
}

} // namespace
