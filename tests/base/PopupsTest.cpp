// Popup geometry and bookkeeping without windows.
#include "base/Popups.h"

#include <gtest/gtest.h>

// In each case the width is the text's 100 plus 12, and the body is the text's 30 plus 10. Tails 2
// and 3 push body and text down by 20, so the text starts at 25 instead of 5 and the height grows
// from 65 to 85. Kind 4 has no tail points yet keeps the height of 65.
TEST(Popups, TipShapeByTailKind) {
    struct Case {
        int32_t tail;
        int32_t height, bodyTop, bodyBottom, textTop;
        bool hasTail;
        PopupPoint firstTailPoint;
    };
    // A text of 100 x 30 without an icon: W = 112, H = 30.
    const Case cases[] = {
        {0, 65, 0, 40, 5, true, {100, 30}}, {1, 65, 0, 40, 5, true, {24, 30}},
        {2, 85, 20, 60, 25, true, {36, 0}}, {3, 85, 20, 60, 25, true, {76, 0}},
        {4, 65, 0, 40, 5, false, {}},
    };
    for (const Case& c : cases) {
        const InfoTipShape s = BuildInfoTipShape(100, 30, 0, 0, c.tail);
        EXPECT_EQ(s.width, 112) << c.tail;
        EXPECT_EQ(s.height, c.height) << c.tail;
        EXPECT_EQ(s.bodyTop, c.bodyTop) << c.tail;
        EXPECT_EQ(s.bodyBottom, c.bodyBottom) << c.tail;
        EXPECT_EQ(s.textTop, c.textTop) << c.tail;
        ASSERT_EQ(s.tail.has_value(), c.hasTail) << c.tail;
        if (c.hasTail) {
            EXPECT_EQ((*s.tail)[0], c.firstTailPoint) << c.tail;
        }
    }
}

TEST(Popups, OneLineBesideAnIcon) {
    // A 15-pixel line beside a 32-pixel icon: block 36 high, text down by 8, icon up by 5.
    const InfoTipShape s = BuildInfoTipShape(80, 15, 32, 32, 4);
    EXPECT_EQ(s.textBlockHeight, 36);
    EXPECT_EQ(s.textTop, 5 + 8);
    EXPECT_EQ(s.iconTop, 0);
    EXPECT_EQ(s.width, 80 + 32 + 17);
    EXPECT_EQ(s.textLeft, 43);
}

TEST(Popups, PlacementStackingAndAnchors) {
    EXPECT_EQ(PlaceInfoTip({1000, 500}, 200, 60, 13001), (PopupPoint{812, 450}));
    EXPECT_EQ(PlaceInfoTip({1000, 500}, 200, 60, MachineMessageIconId), (PopupPoint{562, 450}));
    // With the machine message icon the tip's width has no effect: 200 and 999 both give 562. With
    // icon 13001 it counts: 1000 - 200 + 12 = 812.
    EXPECT_EQ(PlaceInfoTip({1000, 500}, 999, 60, MachineMessageIconId), (PopupPoint{562, 450}));

    InfoTipStack stack;
    stack.Opened(60);
    EXPECT_EQ(stack.offset, 40);
    stack.Opened(80);
    EXPECT_EQ(stack.offset, 100);
    // Opening adds the tip's height less 20, so 60 and 80 make 40 + 60 = 100. Closing one of two
    // tips leaves the offset alone; it returns to zero when the last one closes.
    stack.Closed();
    EXPECT_EQ(stack.offset, 100);
    stack.Closed();
    EXPECT_EQ(stack.offset, 0);
    EXPECT_EQ(stack.openCount, 0);

    EXPECT_EQ(PopupMessageAnchor(1000, 700), (PopupPoint{644, 206}));
    EXPECT_EQ(PopupHintTickLimit(40), 2);
    EXPECT_EQ(PopupHintTickLimit(1000), 20);
    // Centred on a 400-wide window; a hint that would pass the right edge ends 3 pixels before it.
    EXPECT_EQ(PlacePopupHint(400, 0, 0, 400, 300, 100, 20, 0, 0), (PopupPoint{149, 139}));
    // Centring gives (400 - 100) / 2 - 1 = 149 above; shifted by 300 the hint would overrun, so
    // 400 - 100 - 3 = 297 applies.
    EXPECT_EQ(PlacePopupHint(400, 0, 0, 400, 300, 100, 20, 300, 0), (PopupPoint{297, 139}));
    // Bit 1 wins when bit 2 is set as well.
    EXPECT_EQ(PopupHintColour(1 | 2), 0xFFFFFFu);
    EXPECT_EQ(PopupHintColour(2), 0xFF0000u);
    EXPECT_EQ(PopupHintColour(4), 0x8080FFu);
    EXPECT_EQ(PopupHintColour(0), 0xFFFF00u);
}

TEST(Popups, RegistryRemovesTheNewestMatchingPair) {
    int w = 0, a = 0, b = 0;
    EXPECT_FALSE(OpenTipRegistry::Register(&w, &a)); // no operation runs
    OpenTipRegistry::Create();
    EXPECT_TRUE(OpenTipRegistry::Register(&w, &a));
    EXPECT_TRUE(OpenTipRegistry::Register(&w, &b));
    EXPECT_TRUE(OpenTipRegistry::Register(&w, &a));
    EXPECT_FALSE(OpenTipRegistry::Unregister(&a, &w));
    // The open pairs hold a, b, a in that order. Removing the older a would leave b, a, so the
    // remaining a, b shows that the newest match went.
    EXPECT_TRUE(OpenTipRegistry::Unregister(&w, &a));
    const auto left = OpenTipRegistry::Destroy();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].second, &a);
    EXPECT_EQ(left[1].second, &b);
    EXPECT_FALSE(OpenTipRegistry::Exists());
    EXPECT_FALSE(OpenTipRegistry::Unregister(&w, &b));
}
