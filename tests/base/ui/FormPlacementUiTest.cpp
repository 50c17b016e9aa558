// Form placement on a real widget: saved on close, restored on creation; length edits and the mil
// size box.
#include "base/ui/FormPlacementUi.h"
#include "TestApp.h"
#include "base/FormPlacement.h"
#include "base/Units.h"
#include "tests/base/TempHome.h"

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>
#include <gtest/gtest.h>

TEST(FormPlacementUi, SavedAndRestored) {
    TestApp();
    TempHome home;
    // A fixed screen size keeps the restored positions independent of the machine's display. The
    // provider is global, so the case resets it at the end.
    FullScreenClientSizeProvider = [](int32_t& w, int32_t& h) {
        w = 1920;
        h = 1080;
    };
    {
        QWidget form;
        form.move(120, 80);
        form.resize(640, 480);
        EXPECT_EQ(SaveFormPlacement(&form, "Apertures"), 1);
    }
    QWidget again;
    // Wider than the saved 640, so the restored width becomes 700 while the saved height of 480 is
    // kept.
    again.setMinimumWidth(700);
    ASSERT_TRUE(RestoreFormPlacement(&again, "Apertures", false));
    EXPECT_EQ(again.pos(), QPoint(120, 80));
    EXPECT_EQ(again.size(), QSize(700, 480));

    QWidget fresh;
    fresh.resize(300, 200);
    EXPECT_FALSE(RestoreFormPlacement(&fresh, "Never", false));
    EXPECT_EQ(fresh.size(), QSize(300, 200));

    QWidget bound;
    bound.resize(500, 400);
    QWidget tool;
    // The saved 640 by 480 form is larger than the 500 by 400 bound, so the tool ends at the
    // origin instead of at 120, 80.
    ASSERT_TRUE(RestoreFormPlacementWithin(&tool, "Apertures", &bound));
    EXPECT_EQ(tool.pos(), QPoint(0, 0));
    FullScreenClientSizeProvider = nullptr;
}

TEST(FormPlacementUi, LengthControls) {
    TestApp();
    // The unit setting is global; it is kept here and put back after both unit modes have been
    // used.
    const int32_t saved = MetricDisplay;
    MetricDisplay = 1;
    QLineEdit edit;
    // With metric display on, 0.1 inch is shown as 0.1 × 25.4 = 2.540, and reading the control
    // converts it back to inches.
    SetControlInchValue(&edit, 0.1);
    EXPECT_EQ(edit.text(), "2.540");
    double v = 0;
    ASSERT_TRUE(GetControlInchValue(&edit, v));
    EXPECT_DOUBLE_EQ(v, 0.1);
    MetricDisplay = 0;
    QComboBox box;
    FillMilSizeItems(&box);
    ASSERT_EQ(box.count(), 121);
    EXPECT_EQ(box.itemText(1), "0.1");
    MetricDisplay = saved;
}
