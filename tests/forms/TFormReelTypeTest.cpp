// The reel-type dialog offscreen: what it lists and selects when it opens, a dimension change
// counted and previewed, saving under the name of the last change, names refused with a message,
// and deleting after the question.
#include "forms/TFormReelType.h"

#include "platform/MessageBox.h"
#include "tests/base/TempFolder.h"
#include "tests/base/ui/TestApp.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// A folder with three types; 0603 has its own dimensions.
struct TypeFolder {
    // The types are saved out of order, 1206 first and 0603 last, so the sorted list the tests
    // expect cannot come from the order of saving. TestApp() runs first because the widgets built
    // later need an application object.
    TypeFolder() {
        TestApp();
        for (const char* name : {"1206", "0805"}) {
            ReelType t = DefaultReelType();
            t.Name = name;
            EXPECT_TRUE(SaveReelType(t, dir.Path()));
        }
        ReelType t = DefaultReelType();
        t.Name = "0603";
        t.A = 0.825;
        t.B = 1.65;
        EXPECT_TRUE(SaveReelType(t, dir.Path()));
    }
    // Each test declares its TypeFolder before the form, so the folder outlives the dialog that
    // reads and writes in it.
    TempFolder dir;
};

// Looks a widget up by object name and type together, so renaming one in the dialog or changing
// its class fails here with the name in the message.
template <class T> T* Child(QWidget& form, const char* name) {
    T* w = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Reads the rows from top to bottom, so a comparison with the result checks the order as well as
// the names.
QStringList Listed(QWidget& form) {
    QStringList names;
    auto* list = Child<QListWidget>(form, "ListBoxReelTypes");
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

// With no current row this gives a null string, which equals none of the expected names, so a lost
// selection shows up as a failed comparison.
QString Selected(QWidget& form) {
    const QListWidgetItem* item = Child<QListWidget>(form, "ListBoxReelTypes")->currentItem();
    return item ? item->text() : QString();
}

} // namespace

// A current name that is not in the folder falls back to the first row: "absent" ends on 0603, and
// the edited type, the name box and the dimensions must all follow that row.
TEST(TFormReelType, OpensOnTheCurrentTypeOrTheFirstListed) {
    TypeFolder types;
    const struct {
        const char* current;
        const char* selected;
    } cases[] = {{"0603", "0603"}, {"absent", "0603"}, {"1206", "1206"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        TFormReelType form(nullptr, DefaultReelType(), c.current, types.dir.Path());
        EXPECT_EQ(FormReelType, &form);
        EXPECT_EQ(Listed(form), (QStringList{"0603", "0805", "1206"}));
        EXPECT_EQ(Selected(form), c.selected);
        EXPECT_EQ(form.Edited().Name, c.selected);
        EXPECT_EQ(Child<QComboBox>(form, "ComboBoxFootprintName")->currentText(), c.selected);
        // 0.825 has no exact binary form and is stored slightly below its value, so two decimals
        // give 0.82 and not 0.83.
        EXPECT_EQ(Child<QComboBox>(form, "ComboBoxA")->currentText(),
                  std::string(c.selected) == "0603" ? "0.82mm" : "1.65mm");
        // Filling the boxes on opening must not count as an edit, or Add would be enabled with
        // nothing to save.
        EXPECT_EQ(form.ChangeCount(), 0);
        EXPECT_FALSE(Child<QToolButton>(form, "TntSpeedButtonAdd")->isEnabled());
        EXPECT_TRUE(Child<QToolButton>(form, "TntSpeedButtonDelete")->isEnabled());
    }
    // The last form went out of scope with the loop body, and its end has to clear the global
    // pointer.
    EXPECT_EQ(FormReelType, nullptr);

    // An empty folder shows the given type.
    TempFolder empty;
    // With nothing to list, the dimensions come from the type passed in and the name from the
    // third argument.
    TFormReelType form(nullptr, DefaultReelType(), "1206", empty.Path());
    EXPECT_TRUE(Listed(form).isEmpty());
    EXPECT_EQ(Child<QComboBox>(form, "ComboBoxW")->currentText(), "8.00mm");
    EXPECT_EQ(form.Edited().Name, "1206");
}

TEST(TFormReelType, DimensionChangesAreCountedAndPreviewed) {
    TypeFolder types;
    TFormReelType form(nullptr, DefaultReelType(), "1206", types.dir.Path());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* preview = Child<QWidget>(form, "PaintBoxRT");
    // Taken before the edit, so that the later grab can prove the preview was repainted with the
    // new width.
    const QImage before = preview->grab().toImage();

    // One new text must count as exactly one change, although the box may signal an edit in more
    // than one way.
    Child<QComboBox>(form, "ComboBoxW")->setCurrentText("12mm");
    EXPECT_EQ(form.ChangeCount(), 1);
    EXPECT_TRUE(Child<QToolButton>(form, "TntSpeedButtonAdd")->isEnabled());
    EXPECT_EQ(form.Edited().W, 12);
    // The dimensions are in millimetres and y1 is in inches: (6.75 + 2) / 25.4 is about 0.3445.
    EXPECT_NEAR(form.Edited().y1, (12 - 5.25) / 25.4 + 2 / 25.4, 1e-6); // the preview's geometry
    const QImage after = preview->grab().toImage();
    EXPECT_NE(before, after);
    // The tape is drawn white on black, 2 mm below the top of the box.
    const int tapeRow = static_cast<int>(std::lround(2.0 / (12 + 4.0) * preview->height()));
    // The height of the box stands for 12 + 4 = 16 mm, so the row tested lies an eighth of the way
    // down, row 20 of 160. The mask drops the alpha byte, leaving only the colour to compare with
    // white.
    int lit = 0;
    for (int x = 0; x < after.width(); ++x)
        lit += (after.pixel(x, tapeRow) & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
    EXPECT_GT(lit, after.width() * 9 / 10);

    // Whatever is typed, the preview paints without dividing by zero or converting a non-number
    // to pixels.
    const struct {
        const char* box;
        const char* text;
    } cases[] = {{"ComboBoxP1", "0mm"},  {"ComboBoxP0", "0mm"},  {"ComboBoxW", "nanmm"},
                 {"ComboBoxA", "1e300"}, {"ComboBoxP2", "-inf"}, {"ComboBoxB", "-3mm"}};
    // The same form serves all the cases, so each odd text is typed while the earlier ones are
    // still in their boxes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        Child<QComboBox>(form, c.box)->setCurrentText(c.text);
        // grab() renders the widget at once, so a bad value reaches the paint code inside this
        // round and is reported under its box name.
        EXPECT_FALSE(preview->grab().isNull());
    }
    form.hide();
}

// The name is taken at the last dimension change: typing a new one and saving right away saves
// under the old name.
TEST(TFormReelType, SavingWritesTheTypeOfTheLastDimensionChange) {
    TypeFolder types;
    TFormReelType form(nullptr, DefaultReelType(), "0805", types.dir.Path());
    auto* name = Child<QComboBox>(form, "ComboBoxFootprintName");
    auto* save = Child<QToolButton>(form, "TntSpeedButtonAdd");

    // This change takes the name as well, which is still 0805. The SOT23 typed next comes too late
    // for the save.
    Child<QComboBox>(form, "ComboBoxP1")->setCurrentText("2mm");
    name->setCurrentText("SOT23");
    save->click();
    EXPECT_FALSE(fs::exists(types.dir / "SOT23.RT"));
    ReelType back;
    // The name has to be set before loading, since it is what tells LoadReelType which type to
    // read from the folder.
    back.Name = "0805";
    ASSERT_TRUE(LoadReelType(back, types.dir.Path()));
    EXPECT_EQ(back.P1, 2);
    EXPECT_EQ(form.ChangeCount(), 0);
    EXPECT_FALSE(save->isEnabled());

    name->setCurrentText("SOT23");
    // Now the name is in its box before a dimension changes, so this edit picks up SOT23 and the
    // save creates a new file.
    Child<QComboBox>(form, "ComboBoxA")->setCurrentText("3.15mm");
    save->click();
    EXPECT_TRUE(fs::exists(types.dir / "SOT23.RT"));
    EXPECT_EQ(Listed(form), (QStringList{"0603", "0805", "1206", "SOT23"}));
    EXPECT_EQ(Selected(form), "SOT23");
}

TEST(TFormReelType, ANameThatIsNoFileNameIsRefusedWithAMessage) {
    TypeFolder types;
    TFormReelType form(nullptr, DefaultReelType(), "1206", types.dir.Path());
    auto* refusal = Child<QLabel>(form, "LabelRefusal");
    const struct {
        const char *name, *width;
    } cases[] = {{"../../escape", "2mm"}, {"a/b", "2.1mm"}, {"with blank", "2.2mm"}};
    for (const auto [bad, width] : cases) {
        SCOPED_TRACE(bad);
        Child<QComboBox>(form, "ComboBoxFootprintName")->setCurrentText(bad);
        // The width differs in each round because setting a text that is already there signals no
        // change, and without a change the bad name would not be taken over.
        Child<QComboBox>(form, "ComboBoxB")->setCurrentText(width);
        Child<QToolButton>(form, "TntSpeedButtonAdd")->click();
        // The form is not shown in this test, so isVisible() would be false for any child.
        // isHidden() tells whether the label itself was hidden.
        EXPECT_FALSE(refusal->isHidden());
        EXPECT_TRUE(refusal->text().contains(bad));
        EXPECT_GT(form.ChangeCount(), 0); // still unsaved
    }
    EXPECT_EQ(ListReelTypeFiles(types.dir.Path()), (std::vector<std::string>{"0603", "0805", "1206"}));
    EXPECT_FALSE(fs::exists(fs::path(types.dir.Path()).parent_path() / "escape.RT"));

    Child<QComboBox>(form, "ComboBoxFootprintName")->setCurrentText("good");
    Child<QComboBox>(form, "ComboBoxB")->setCurrentText("2.5mm");
    Child<QToolButton>(form, "TntSpeedButtonAdd")->click();
    // A successful save must also take down the message left by the refused names.
    EXPECT_TRUE(refusal->isHidden());
}

TEST(TFormReelType, DeletingAsksFirstAndSelectsTheNextEntry) {
    TypeFolder types;
    TFormReelType form(nullptr, DefaultReelType(), "0805", types.dir.Path());
    std::vector<std::string> asked;
    int answer = platform::MsgNo;
    // The handler answers in place of a real message box, which would wait for a user. It captures
    // answer by reference, so changing the variable later changes the reply.
    const auto old = platform::SetMessageBoxHandler(
        [&](const std::string& text, const std::string& caption, platform::MsgButtons, platform::MsgIcon) {
            asked.push_back(caption + "|" + text);
            return answer;
        });
    auto* del = Child<QToolButton>(form, "TntSpeedButtonDelete");
    del->click();
    EXPECT_EQ(asked, std::vector<std::string>{"VkPNP|Do you want to delete '0805'?"});
    EXPECT_TRUE(fs::exists(types.dir / "0805.RT"));

    answer = platform::MsgYes;
    // Deleting the middle one of three rows moves the selection to the row that takes its place,
    // 1206.
    del->click();
    EXPECT_FALSE(fs::exists(types.dir / "0805.RT"));
    EXPECT_EQ(Listed(form), (QStringList{"0603", "1206"}));
    EXPECT_EQ(Selected(form), "1206");
    del->click(); // the last entry: the one before it follows
    EXPECT_EQ(Listed(form), QStringList{"0603"});
    EXPECT_EQ(Selected(form), "0603");
    // The handler refers to local variables of this test, so the earlier one must be back before
    // they go out of scope.
    platform::SetMessageBoxHandler(old);

    EXPECT_FALSE(DeleteReelType(nullptr, "0603", types.dir.Path()));
    EXPECT_TRUE(fs::exists(types.dir / "0603.RT"));
}
