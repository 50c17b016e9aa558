// The markers dialog: a thumbtack entered in millimetres, a marker deleted, the file written on
// closing only after a change.
#include "tests/app/TestEnv.h"
#include "tests/mainwindow/PumpEvents.h"

#include "base/Settings.h"
#include "mainwindow/TFormMarkers.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>

#include <filesystem>
#include <optional>

namespace {

// Drives the markers dialog through its widgets, found by object name, and checks the MarkerList
// it edits in place. The path runs from typed millimetres to stored units, then through a repeated
// add and a delete to the file written when the dialog closes. The temporary user environment is
// set up first and released last, so the data path is used only while it stands.
TEST(TFormMarkers, AddInMillimetresDeleteAndSaveOnClose) {
    std::optional<TempUserEnv> env;
    env.emplace();
    EnsureTestApplication();
    MarkerList list;
    const std::string file = GetDataPath(kDefaultMarkersFile);
    // With no file beforehand, its presence after the dialog closes shows that the dialog wrote
    // it.
    std::filesystem::remove(file);
    {
        TFormMarkers form(nullptr, list, true, 4.95);
        auto* add = form.findChild<QToolButton*>("TntSpeedButtonAdd");
        auto* type = form.findChild<QComboBox*>("ComboBoxType");
        EXPECT_FALSE(add->isEnabled()) << "no type chosen yet";
        // The dialog was given 4.95 inch, and 4.95 * 25.4 = 125.73 mm.
        EXPECT_EQ(form.findChild<QLineEdit*>("EditY")->text(), "125.7300") << "the central line in mm";
        type->setCurrentIndex(1);
        EXPECT_TRUE(add->isEnabled());
        form.findChild<QLineEdit*>("EditX")->setText("25.4");
        form.findChild<QLineEdit*>("EditY")->setText("50.8");
        add->click();
        ASSERT_EQ(list.Items().size(), 1u);
        // 25.4 mm is 1 inch, which the list holds as 10000 units.
        EXPECT_EQ(list.Items()[0].x, 10000);
        EXPECT_EQ(list.Items()[0].size, kThumbtackSize);
        auto* lines = form.findChild<QListWidget*>("CheckListBoxMarkers");
        EXPECT_EQ(lines->item(0)->text(), "X25.4000 Y50.8000 thumbtack");
        add->click();
        EXPECT_EQ(list.Items().size(), 1u) << "the same marker again changes nothing";
        lines->setCurrentRow(0);
        form.findChild<QToolButton*>("TntSpeedButtonDel")->click();
        EXPECT_TRUE(list.Items().empty());
        form.reject();
    }
    EXPECT_TRUE(std::filesystem::exists(file)) << "a change is saved on closing";
    MarkerList back;
    EXPECT_FALSE(back.LoadFile(file, false));
    env.reset();
}

} // namespace
