// The nozzle menu's items from the holder table: one Get per full holder, the enabling rules.
#include "machine/ui/NozzleMenu.h"
#include "machine/link/NozzleChanger.h"

#include "TestApp.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

TEST(NozzleMenu, ItemsFollowTheTable) {
    TestApp();
    // Three holders stand at x = 2 with y running from 1 to 3. This must be set before
    // NozzleHolderPosition is asked for their places below.
    NozzleChangerGeometry g;
    g.magic = NozzleTableMagic;
    g.count = 3;
    g.firstX = g.lastX = 2.0f;
    g.firstY = 1.0f;
    g.lastY = 3.0f;
    SetNozzleGeometry(g);
    SetNozzleHolderCountN(3);
    const int states[] = {1, 1, 0, 1}; // spindle full; holders 1 and 3 full
    for (int i = 0; i <= 3; ++i) {
        NozzleHolderRecord r;
        r.state = states[i];
        NozzleHolderPosition(i, r.x, r.y);
        // The spindle record has no place of its own. Its holder field names the nozzle's home,
        // here 2, which is empty, so Return is possible.
        if (i == 0)
            r.x = r.y = 0, r.holder = 2;
        r.name = "CN" + std::to_string(i);
        SetNozzleRecord(i, r);
    }
    const auto items = NozzleMenuItems(false, true);
    // The list keeps its 19 entries however few holders are full; the Get items left over are
    // hidden.
    ASSERT_EQ(items.size(), 19u);
    EXPECT_TRUE(items[0].visible);
    EXPECT_EQ(items[0].holder, 1);
    EXPECT_EQ(items[1].holder, 3);
    EXPECT_FALSE(items[2].visible);
    EXPECT_TRUE(items[17].enabled); // Return: holder 2 is empty
    EXPECT_FALSE(NozzleMenuItems(true, true)[0].enabled);
    EXPECT_FALSE(NozzleMenuItems(false, false)[18].enabled);

    QMenu menu;
    int picked = 0;
    FillNozzleMenu(&menu, false, true, {[&](int h) { picked = h; }, {}, {}, {}});
    // The second Get item brings holder 3, so the object name counts menu places, not holders.
    menu.findChild<QAction*>("ControlJUKI2")->trigger();
    EXPECT_EQ(picked, 3);
}
