// The current component's marks: taken from the record as its list holds it, measured from the
// point the camera is brought over, and none for a component whose list has no pad or mid columns
// or whose stored record belongs to another component.
#include "pnp/SelectedComponentMarks.h"
#include "pnp/PickPlace.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(SelectedComponentMarks, FromTheStoredRecordAboutTheCameraPoint) {
    struct Case {
        const char* name;
        int32_t columns;
        const char* storedDesignator;
        bool shown;
        double refX, refY;
    };
    const Case cases[] = {
        {"ref, mid and pad", 0xFF, "U1", true, 1.0, -2.0},
        {"mid and pad", 0xCF, "U1", true, 1.1, -2.1},
        {"pad only", 0xC3, "U1", true, 1.2, -2.2},
        {"ref only", 0x33, "U1", false, 0, 0},
        {"stored record of another component", 0xFF, "R7", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentPnpComponent.Clear();
        std::strcpy(CurrentPnpComponent.record.designator, "U1");
        ComponentRecord& s = CurrentPnpComponent.stored;
        std::strcpy(s.designator, c.storedDesignator);
        s.refX = 1.0;
        s.refY = -2.0;
        s.midX = 1.1;
        s.midY = -2.1;
        s.padX = 1.2;
        s.padY = -2.2;
        s.rotation = 90;
        CurrentPnpComponent.columnFlags = c.columns;
        ComponentMarks m;
        ASSERT_EQ(SelectedComponentMarks(&m), c.shown);
        if (!c.shown)
            continue;
        EXPECT_DOUBLE_EQ(m.refX, c.refX);
        EXPECT_DOUBLE_EQ(m.refY, c.refY);
        EXPECT_DOUBLE_EQ(m.markAX, 1.2);
        EXPECT_DOUBLE_EQ(m.markBY, -2.1);
        EXPECT_DOUBLE_EQ(m.angleDeg, 90);
        EXPECT_EQ(m.columns, uint32_t(c.columns));
    }
    CurrentPnpComponent.Clear();
    ComponentMarks m;
    EXPECT_FALSE(SelectedComponentMarks(&m)) << "no current component";
}
