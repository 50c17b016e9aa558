// Renders the fixtures and a sample of real boards and compares them with gerbv's rendering of the
// same files over the same pixel window.
#include "GerberCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {
const std::string kData = std::string(VK_TEST_DATA_DIR) + "/formats/";
// Differences allowed: a share of the drawn pixels, and no differing spot wider than 2 pixels.
constexpr double kMaxFraction = 0.003;

std::string DumpPrefix(const std::string& name) {
    const char* dir = std::getenv("VK_GERBER_DUMP");
    return dir ? std::string(dir) + "/" + name : std::string();
}

void ExpectMatchesGerbv(const std::string& path, double dpi, const std::string& name) {
    const GerberComparison c = CompareWithGerbv(path, dpi, DumpPrefix(name));
    ASSERT_TRUE(c.rendered) << path;
    if (GerbvPath().empty())
        GTEST_SKIP() << "gerbv is not installed";
    ASSERT_TRUE(c.reference) << "gerbv made no picture of " << path;
    EXPECT_GT(c.drawn, 0) << path;
    EXPECT_LE(c.BeyondEdgeFraction(), kMaxFraction)
        << path << ": " << c.beyondEdge << " of " << c.drawn << " pixels differ beyond an edge";
    EXPECT_EQ(c.thickSpots, 0) << path;
    std::printf("%s: %lld of %lld differ (%.4f %%), beyond an edge %.4f %%, %d thick, %dx%d\n", name.c_str(),
                (long long)c.differing, (long long)c.drawn, 100 * c.Fraction(), 100 * c.BeyondEdgeFraction(),
                c.thickSpots, c.width, c.height);
    std::printf("  at %.0f dpi\n", c.dpi);
}
} // namespace

class GerberFixtureVsGerbv : public testing::TestWithParam<const char*> {};

TEST_P(GerberFixtureVsGerbv, MatchesReference) {
    ExpectMatchesGerbv(kData + GetParam(), 800, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GerberFixtureVsGerbv,
                         testing::Values("apertures.gbr", "macros.gbr", "regions.gbr", "polarity.gbr",
                                         "negative.gbr", "arcs.gbr", "mirror.gbr", "offset.gbr",
                                         "incremental.gbr", "step-repeat.gbr"),
                         [](const auto& info) {
                             std::string n = info.param;
                             n = n.substr(0, n.find('.'));
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

// A region's fill and its traced edge meet: no unlit pixel inside a region's outline, at
// resolutions that place the edges differently.
TEST(GerberRegionFill, NoPinholesInsideRegions) {
    for (const double dpi : {300.0, 400.0, 600.0, 1000.0, 1200.0}) {
        const GerberComparison c = CompareWithGerbv(kData + "region-edges.gbr", dpi,
                                                    DumpPrefix("region-edges-" + std::to_string(int(dpi))));
        ASSERT_TRUE(c.rendered) << dpi;
        EXPECT_EQ(c.pinholes, 0) << "at " << dpi << " dpi";
        if (c.reference) {
            EXPECT_EQ(c.pinholes, c.referencePinholes) << "at " << dpi << " dpi";
        }
    }
}
