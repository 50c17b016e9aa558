/*
 * Checks that a form's captions and hints are replaced from language tables, and that Qt widgets
 * map to the class names the translation goes by. The fixture writes a key file and two text files
 * into a temporary home; a lookup goes from class, component and property to an id, and from the
 * id to the text in the chosen language. A language or the tables must be loaded before
 * TranslateForm is called, and the language state is global, so it is reset around each case.
 */
#include "base/ui/FormTranslate.h"
#include "base/Language.h"
#include "base/ui/ComponentWalk.h"
#include "tests/base/TempHome.h"
#include "tests/base/ui/TestApp.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Each key is a form or frame class, a component name and a property, and its value is an id
// looked up in the language's text file. Combo box and frame caption keys are present on purpose,
// to show that they are not applied.
constexpr char kKeys[] = "TFormX.FormX.Txt=[90.001T]\r\n"
                         "TFormX.TntLabel1.Txt=[90.002T]\r\n"
                         "TFormX.TntGroupBox1.Txt=[90.003T]\r\n"
                         "TFormX.TntSpeedButtonOK.Hint=[90.004H]\r\n"
                         "TFormX.TntButton1.Txt=[90.005T]\r\n"
                         "TFormX.TntButton1.Hint=[90.006H]\r\n"
                         "TFormX.TntComboBox1.Txt=[90.007T]\r\n"
                         "TFormX.TntTabSheet1.Txt=[90.008T]\r\n"
                         "TFormX.TntMenuItem1.Txt=[90.009M]\r\n"
                         "TFormX.FrameDispenser1.Txt=[90.010T]\r\n"
                         "TFrameDispenser.TntLabel1.Txt=[53.043T]\r\n";
// The "|" in the first text stands for a line break: the window title is expected as "Form", a
// newline, then "Title".
constexpr char kTexts[] = "[90.001T]=Form|Title\r\n"
                          "[90.002T]=Label JP\r\n"
                          "[90.003T]=Group JP\r\n"
                          "[90.004H]=Hint OK\r\n"
                          "[90.005T]=&Button JP\r\n"
                          "[90.006H]=Button hint\r\n"
                          "[90.007T]=Combo JP\r\n"
                          "[90.008T]=Page JP\r\n"
                          "[90.009M]=Menu JP\r\n"
                          "[90.010T]=Frame caption\r\n"
                          "[53.043T]=Frame label JP\r\n";

// A form "TFormX" with a frame "TFrameDispenser" on it.
struct TestForm {
    QDialog form;
    QLabel* label;
    QGroupBox* group;
    QToolButton* speed;
    QPushButton* button;
    QComboBox* combo;
    QTabWidget* tabs;
    QWidget* page;
    QAction* menu;
    QWidget* frame;
    QLabel* frameLabel;

    // Object names must match the middle part of the keys, and the class properties their first
    // part; a widget whose name differs would not be found in the tables.
    TestForm() {
        form.setProperty("vclClass", "TFormX");
        form.setObjectName("FormX");
        form.setWindowTitle("Form");
        auto* layout = new QVBoxLayout(&form);
        group = new QGroupBox("Group", &form);
        group->setObjectName("TntGroupBox1");
        layout->addWidget(group);
        auto* inner = new QVBoxLayout(group);
        // Sits inside the group box, yet its key names only the form class and the label, so
        // nesting in a plain container does not alter the lookup.
        label = new QLabel("Label", group);
        label->setObjectName("TntLabel1");
        inner->addWidget(label);
        speed = new QToolButton(&form);
        speed->setObjectName("TntSpeedButtonOK");
        speed->setText("OK");
        speed->setToolTip("old hint");
        button = new QPushButton("Button", &form);
        button->setObjectName("TntButton1");
        combo = new QComboBox(&form);
        combo->setObjectName("TntComboBox1");
        combo->setEditable(true);
        combo->setEditText("Combo");
        tabs = new QTabWidget(&form);
        tabs->setObjectName("TntPageControl1");
        // Created without a parent; addTab hands it to the tab widget, which then destroys it
        // together with the form.
        page = new QWidget;
        page->setObjectName("TntTabSheet1");
        tabs->addTab(page, "Page");
        menu = new QAction("Menu", &form);
        menu->setObjectName("TntMenuItem1");
        frame = new QWidget(&form);
        frame->setProperty("vclClass", "TFrameDispenser");
        frame->setObjectName("FrameDispenser1");
        frame->setWindowTitle("Frame");
        frameLabel = new QLabel("Frame label", frame);
        // The same name as the label on the form, so only the frame's class in the key can tell
        // the two texts apart.
        frameLabel->setObjectName("TntLabel1");
    }
};

class FormTranslateTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        // Drops tables loaded by an earlier case, so that the files written below are the ones
        // read.
        ResetLanguageStateForTest();
        std::filesystem::create_directories(home.DataFolder());
        WriteText(home.DataFolder() + "/COMPId.LANG", kKeys);
        WriteText(home.DataFolder() + "/LANG_JP.TXT", kTexts);
        // English gets a single text, enough to tell a forced translation from an untouched form.
        WriteText(home.DataFolder() + "/LANG_EN.TXT", "[90.002T]=Label EN\r\n");
    }
    void TearDown() override { ResetLanguageStateForTest(); }
    TempHome home;
};

TEST_F(FormTranslateTest, TranslatesListedClassesByFormAndFrameClass) {
    ASSERT_TRUE(SetLanguage("JP"));
    TestForm f;
    EXPECT_TRUE(TranslateForm(&f.form));

    EXPECT_EQ(f.form.windowTitle(), "Form\nTitle");
    EXPECT_EQ(f.label->text(), "Label JP");
    EXPECT_EQ(f.group->title(), "Group JP");
    // Hint key only: the caption stays, the hint changes.
    EXPECT_EQ(f.speed->text(), "OK");
    EXPECT_EQ(f.speed->toolTip(), "Hint OK");
    EXPECT_EQ(f.button->text(), "&Button JP");
    EXPECT_EQ(f.button->toolTip(), "Button hint");
    EXPECT_EQ(f.combo->currentText(), "Combo"); // not a translated class
    EXPECT_EQ(f.tabs->tabText(0), "Page JP");
    EXPECT_EQ(f.menu->text(), "Menu JP");
    // The frame's components go by the frame's class; its own caption is not looked up.
    EXPECT_EQ(f.frameLabel->text(), "Frame label JP");
    EXPECT_EQ(f.frame->windowTitle(), "Frame");
}

TEST_F(FormTranslateTest, EnglishFormsChangeOnlyWhenForced) {
    // Loads the tables without choosing a language, which leaves English in force.
    ASSERT_TRUE(LoadLanguageTables());
    TestForm f;
    // True although the label stays as it was: without the force flag, an English form keeps its
    // built-in texts.
    EXPECT_TRUE(TranslateForm(&f.form));
    EXPECT_EQ(f.label->text(), "Label");
    EXPECT_TRUE(TranslateForm(&f.form, true));
    EXPECT_EQ(f.label->text(), "Label EN");
}

TEST_F(FormTranslateTest, NoTablesNoChange) {
    // Choosing a language that has no text file still succeeds; it is the translation calls that
    // report false and leave the form alone.
    ASSERT_TRUE(SetLanguage("BG"));
    TestForm f;
    EXPECT_FALSE(TranslateForm(&f.form));
    EXPECT_FALSE(TranslateOwnedComponents(&f.form));
    EXPECT_EQ(f.label->text(), "Label");
}

TEST(ComponentWalk, QtWidgetsGoByTheirTntClassNames) {
    TestApp();
    TestForm f;
    QToolBar bar;
    // A tool button on a tool bar is expected as TTntToolButton, while the same Qt class placed on
    // the form is TTntSpeedButton, so the parent decides.
    auto* barButton = new QToolButton(&bar);
    auto* check = new QCheckBox(&f.form);
    auto* radio = new QRadioButton(&f.form);
    // QLabel derives from QFrame, so this plain frame also shows that labels are told apart from
    // panels.
    auto* panel = new QFrame(&f.form);
    auto* declared = new QLabel(&f.form);
    // A declared class wins over the one derived from the Qt type, which for a QLabel would be
    // TTntLabel.
    declared->setProperty("vclClass", "TTntStaticText");
    const std::pair<const QObject*, const char*> cases[] = {
        {&f.form, "TFormX"},           {f.label, "TTntLabel"},
        {f.group, "TTntGroupBox"},     {f.speed, "TTntSpeedButton"},
        {barButton, "TTntToolButton"}, {f.button, "TTntButton"},
        {f.combo, "TTntComboBox"},     {f.tabs, "TTntPageControl"},
        {f.page, "TTntTabSheet"},      {f.menu, "TTntMenuItem"},
        {&bar, "TTntToolBar"},         {check, "TTntCheckBox"},
        {radio, "TTntRadioButton"},    {panel, "TPanel"},
        {declared, "TTntStaticText"},
    };
    for (const auto& [object, name] : cases)
        EXPECT_EQ(ComponentClassName(object), name) << name;
    // Letter case is ignored and text may follow the prefix, but "TFram" is one letter short of
    // "TFrame" and is refused.
    EXPECT_TRUE(IsFrameClassName("tFRAMEx"));
    EXPECT_FALSE(IsFrameClassName("TFram"));
}

} // namespace
