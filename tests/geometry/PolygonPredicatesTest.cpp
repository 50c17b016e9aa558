/*
 * Checks that a unit square listed counter-clockwise has area 1 and orientation true, and that
 * reversing its points flips both results.
 */
#include "geometry/polygon/PolygonTypes.h"
#include "geometry/polygon/VkVCalc.h"

#include <gtest/gtest.h>

using namespace VkVCalcBIB;

TEST(PolygonPredicates, AreaAndOrientationOfUnitSquare) {
    IntPath sq{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_DOUBLE_EQ(IntPathArea(sq), 1.0);
    EXPECT_TRUE(IntPathOrientation(sq));
    IntPath rev(sq.rbegin(), sq.rend());
    EXPECT_DOUBLE_EQ(IntPathArea(rev), -1.0);
    EXPECT_FALSE(IntPathOrientation(rev));
}
