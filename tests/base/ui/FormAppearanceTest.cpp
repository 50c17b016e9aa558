/*
 * Checks the passes that restyle a form: flat buttons, opaque backgrounds, the flat look and
 * hidden focus cues. The fixture builds a dialog with one frame and a tool button on it, and
 * installs hooks that stand in for the user's setting and the skin's colours. Components are
 * recognised by object name and class name, so the cases set these before calling a pass and then
 * read the widgets' properties back.
 */
#include "base/ui/FormAppearance.h"
#include "tests/base/ui/TestApp.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The hook reads this at each call, so a case can change the setting halfway through; SetUp puts
// it back to true.
bool flatSetting = true;

class FormAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        flatSetting = true;
        // Only colour index 1 yields a valid colour, so red on a widget proves that this index was
        // asked for.
        SetAppearanceHooks(
            {[] { return flatSetting; }, [](int index) { return index == 1 ? QColor(Qt::red) : QColor(); }});
        form.setProperty("vclClass", "TFormY");
        form.setObjectName("FormY");
        frame = new QWidget(&form);
        frame->setObjectName("Frame1");
        frame->setProperty("vclClass", "tframeButtons"); // any letter case is a frame
        frameButton = new QToolButton(frame);
        frameButton->setObjectName("TntSpeedButton1");
    }
    // The hooks outlive the fixture object, so they are cleared for whatever test runs next.
    void TearDown() override { SetAppearanceHooks({}); }

    // The application exists before the first widget.
    struct AppFirst {
        // Members are constructed in declaration order, and before SetUp runs. This one must stay
        // above the dialog, since a QWidget cannot be created without a QApplication.
        AppFirst() { TestApp(); }
    } appFirst;
    QDialog form;
    QWidget* frame = nullptr;
    QToolButton* frameButton = nullptr;
};

TEST_F(FormAppearanceTest, FlatButtonsFollowTheSettingThroughFrames) {
    // All speed buttons on a frame: set through the recursion, but the form owns none.
    EXPECT_FALSE(ApplyFlatButtons(&form));
    EXPECT_TRUE(frameButton->autoRaise());

    // Now the form owns a speed button directly, which turns the result to true, while the button
    // on the frame still follows the setting.
    auto* own = new QToolButton(&form);
    own->setObjectName("TntSpeedButton2");
    flatSetting = false;
    EXPECT_TRUE(ApplyFlatButtons(&form));
    EXPECT_FALSE(own->autoRaise());
    EXPECT_FALSE(frameButton->autoRaise());
}

TEST_F(FormAppearanceTest, OpaqueContainersAndTransparentLabels) {
    auto* check = new QCheckBox("c", &form);
    check->setObjectName("TntCheckBox1");
    auto* label = new QLabel("l", &form);
    label->setObjectName("TntLabel1");
    // Switched on first, so the later false shows that the pass cleared it rather than left the
    // default.
    label->setAutoFillBackground(true);
    auto* edit = new QLineEdit(&form);
    edit->setObjectName("TntEdit1");
    auto* tabs = new QTabWidget(&form); // TTntPageControl: not listed
    tabs->setObjectName("TntPageControl1");
    auto* unnamed = new QPushButton(&form); // no component name: not a component

    EXPECT_TRUE(ApplyFormAppearance(&form));
    EXPECT_TRUE(form.autoFillBackground());
    EXPECT_TRUE(check->autoFillBackground());
    EXPECT_TRUE(frameButton->autoFillBackground());
    EXPECT_FALSE(label->autoFillBackground());
    EXPECT_FALSE(edit->autoFillBackground());
    EXPECT_FALSE(tabs->autoFillBackground());
    EXPECT_FALSE(unnamed->autoFillBackground());
}

TEST_F(FormAppearanceTest, FlatLookColoursBoxesWithTheSkinButtonFace) {
    auto* panel = new QFrame(&form);
    panel->setObjectName("Panel1");
    auto* button = new QPushButton("b", &form);
    button->setObjectName("TntButton1");
    // Taken before the pass, because a push button must keep its own colour while the panel turns
    // red.
    const QColor buttonBefore = button->palette().color(QPalette::Window);
    frameButton->setAutoRaise(false);

    EXPECT_TRUE(ApplyFlatLook(&form));
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(Qt::red));
    EXPECT_EQ(button->palette().color(QPalette::Window), buttonBefore);
    EXPECT_TRUE(frameButton->autoRaise());
}

TEST_F(FormAppearanceTest, HideFocusCuesMarksTheTree) {
    auto* check = new QCheckBox("c", &form);
    check->setObjectName("TntCheckBox1");
    EXPECT_TRUE(HideFocusCuesTree(&form));
    EXPECT_TRUE(form.property("hideFocusCues").toBool());
    EXPECT_TRUE(check->property("hideFocusCues").toBool());
    // The tool button on the frame stays unmarked, although the form and its check box are marked.
    EXPECT_FALSE(frameButton->property("hideFocusCues").toBool());
}

} // namespace
