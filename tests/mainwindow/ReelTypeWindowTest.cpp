// The reel types in the main window: its reel-type box lists the files of the settings folder, and
// the menu command and the panel's button open the reel-type dialog, after which the box holds
// what the dialog saved.
#include "tests/mainwindow/ProjectWindowFixture.h"

#include "base/Settings.h"
#include "forms/TFormReelType.h"
#include "mainwindow/VkCNCu.h"
#include "pnp/ReelStrip.h"
#include "pnp/ReelType.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <utility>

namespace {

QStringList Entries(const QComboBox& box) {
    QStringList names;
    for (int i = 0; i < box.count(); ++i)
        names << box.itemText(i);
    return names;
}

} // namespace

TEST_F(ProjectWindowTest, ReelTypeCommandsOpenTheDialogAndRefillTheBox) {
    for (const char* name : {"0603", "1206"}) {
        ReelType t = DefaultReelType();
        t.Name = name;
        ASSERT_TRUE(SaveReelType(t));
    }
    CurrentSettings.ReelTypeName = "1206";
    TFormCNC form;
    form.show();
    auto* box = form.findChild<QComboBox*>("ComboBoxReelType");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Entries(*box), (QStringList{"0603", "1206"}));

    // The menu command: the dialog opens on the current type; a type saved there reaches the box.
    QString shownName;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(FormReelType, nullptr);
        shownName = QString::fromStdString(FormReelType->Edited().Name);
        FormReelType->findChild<QComboBox*>("ComboBoxFootprintName")->setCurrentText("SOT23");
        FormReelType->findChild<QComboBox*>("ComboBoxA")->setCurrentText("3.15mm");
        FormReelType->findChild<QToolButton*>("TntSpeedButtonAdd")->click();
        FormReelType->close();
    });
    form.findChild<QAction*>("ReelTypeSetup1")->trigger();
    EXPECT_EQ(FormReelType, nullptr);
    EXPECT_EQ(shownName, "1206");
    EXPECT_TRUE(PumpUntil([&] { return box->count() == 3; }));
    EXPECT_EQ(Entries(*box), (QStringList{"0603", "1206", "SOT23"}));
    EXPECT_EQ(box->currentText(), "1206");

    // The panel's button opens the same dialog.
    bool opened = false;
    QTimer::singleShot(0, [&] {
        opened = FormReelType != nullptr;
        if (opened)
            FormReelType->close();
    });
    form.findChild<QToolButton*>("TntSpeedButtonRellTypeEditor")->click();
    EXPECT_TRUE(opened);
    form.SetNoPrompt(true);
    form.close();
}

// A new user's settings folder gets the reel type that ships with the program, so the reel-type
// box has a type to choose; it is the built-in default type. A copy the user has changed is kept.
TEST_F(ProjectWindowTest, TheShippedReelTypeReachesANewUsersBox) {
    ASSERT_FALSE(std::filesystem::exists(GetDataPath("1206.RT")));
    {
        TFormCNC form;
        form.show();
        auto* box = form.findChild<QComboBox*>("ComboBoxReelType");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(Entries(*box).contains("1206")) << Entries(*box).join(' ').toStdString();
        form.SetNoPrompt(true);
        form.close();
    }
    ReelType shipped;
    shipped.Name = "1206";
    ASSERT_TRUE(LoadReelType(shipped));
    const ReelType d = DefaultReelType();
    const std::pair<double, double> values[] = {{shipped.P0, d.P0}, {shipped.P1, d.P1}, {shipped.P2, d.P2},
                                                {shipped.W, d.W},   {shipped.A, d.A},   {shipped.B, d.B},
                                                {shipped.E, d.E},   {shipped.F, d.F},   {shipped.x2, d.x2}};
    for (const auto& [got, wanted] : values)
        EXPECT_NEAR(got, wanted, 1e-6);
    EXPECT_EQ(shipped.n2, d.n2);

    shipped.A = 2.5;
    ASSERT_TRUE(SaveReelType(shipped));
    {
        TFormCNC again;
        again.SetNoPrompt(true);
        again.close();
    }
    ReelType kept;
    kept.Name = "1206";
    ASSERT_TRUE(LoadReelType(kept));
    EXPECT_DOUBLE_EQ(kept.A, 2.5);
}

// In the reel-type mode of a new user, whose settings name no reel type yet, choosing one in the
// box lays the strip at the camera and shows its buttons ("Set 1", "Set n", "Toggle") at once.
TEST_F(ProjectWindowTest, ChoosingAReelTypeShowsTheStripsButtons) {
    CurrentSettings.ReelTypeName.clear();
    TFormCNC form;
    ShowInMachineMode(form);
    if (HasFatalFailure())
        return;
    ClickWhenEnabled(form, "TntSpeedButtonModeReelTypePNP");
    auto* box = Find<QComboBox>(form, "ComboBoxReelType");
    auto* buttons = Find<QWidget>(form, "PanelReelTypeButtons");
    ASSERT_EQ(box->currentIndex(), -1);
    ASSERT_TRUE(buttons->isHidden());
    box->setCurrentIndex(box->findText("1206"));
    ASSERT_NE(form.CurrentReelStrip(), nullptr);
    EXPECT_FALSE(buttons->isHidden());
    form.SetNoPrompt(true);
    form.close();
}

// A click on the reel-type box drops its list below the box, which stays in sight, and a click on
// the entry chooses it. Laid over the box at its current entry, a new user's list of one type hid
// the box and the first click seemed to do nothing.
TEST_F(ProjectWindowTest, TheReelTypeBoxDropsItsListBelowItself) {
    CurrentSettings.ReelTypeName.clear();
    TFormCNC form;
    ShowInMachineMode(form);
    if (HasFatalFailure())
        return;
    // The Pick & Place page, by a click on its tab.
    auto* pages = Find<QTabWidget>(form, "PageControlCNC");
    auto* tabs = Find<QTabBar>(form, "TabBarCNC");
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == QLatin1String("Pick && Place"))
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    ASSERT_EQ(pages->currentWidget()->objectName(), QLatin1String("TabPnp"));
    auto* reelMode = Find<QAbstractButton>(form, "TntSpeedButtonModeReelTypePNP");
    ASSERT_TRUE(PumpUntil([&] { return reelMode->isEnabled(); })) << "Reel-type enabled";
    QTest::mouseClick(reelMode, Qt::LeftButton, {}, reelMode->rect().center());
    auto* box = Find<QComboBox>(form, "ComboBoxReelType");
    ASSERT_TRUE(PumpUntil([&] { return box->isEnabled() && box->isVisible(); }))
        << "the reel-type box in sight";
    ASSERT_EQ(box->currentIndex(), -1);
    const int type = box->findText("1206");
    ASSERT_GE(type, 0);
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(PumpUntil([&] { return list->isVisible(); })) << "the list opened";
    const QRect boxOnScreen(box->mapToGlobal(QPoint(0, 0)), box->size());
    const QRect listOnScreen(list->window()->mapToGlobal(QPoint(0, 0)), list->window()->size());
    EXPECT_TRUE(listOnScreen.top() >= boxOnScreen.bottom() || listOnScreen.bottom() <= boxOnScreen.top())
        << "the box at y " << boxOnScreen.top() << ".." << boxOnScreen.bottom() << ", its list at y "
        << listOnScreen.top() << ".." << listOnScreen.bottom();
    // The list takes no click in the moment it opens.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    const QRect row = list->visualRect(box->model()->index(type, box->modelColumn()));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(PumpUntil([&] { return !list->isVisible(); })) << "the list closed";
    EXPECT_EQ(box->currentIndex(), type);
    EXPECT_NE(form.CurrentReelStrip(), nullptr);
    form.SetNoPrompt(true);
    form.close();
}

// The strip's buttons say what they changed: "Toggle" names the pocket it flipped and the pocket
// the next pick takes, "Set 1" lays a new strip with every pocket full.
TEST_F(ProjectWindowTest, TheStripsButtonsSayWhatTheyChanged) {
    CurrentSettings.ReelTypeName.clear();
    TFormCNC form;
    ShowInMachineMode(form);
    if (HasFatalFailure())
        return;
    ClickWhenEnabled(form, "TntSpeedButtonModeReelTypePNP");
    auto* box = Find<QComboBox>(form, "ComboBoxReelType");
    box->setCurrentIndex(box->findText("1206"));
    ASSERT_NE(form.CurrentReelStrip(), nullptr);
    // The strip lies with its first pocket under the camera.
    struct Step {
        const char* button;
        const char* popup;
        int32_t firstFree;
    } steps[] = {
        {"TntSpeedButtonToggleComponent",
         " Toggle: pocket 1 of the strip marked empty; the next pick takes pocket 2 ", 1},
        {"TntSpeedButtonToggleComponent",
         " Toggle: pocket 1 of the strip marked full; the next pick takes pocket 1 ", 0},
        {"TntSpeedButtonToggleComponent",
         " Toggle: pocket 1 of the strip marked empty; the next pick takes pocket 2 ", 1},
        {"TntSpeedButtonSet1Component", ", every pocket full ", 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.popup);
        ClickWhenEnabled(form, s.button);
        EXPECT_TRUE(form.LastPopup().endsWith(QString::fromLatin1(s.popup)))
            << form.LastPopup().toStdString();
        double x = 0, y = 0, angle = 0;
        EXPECT_EQ(form.CurrentReelStrip()->GetFreePocket(0, x, y, angle), s.firstFree);
    }
    form.SetNoPrompt(true);
    form.close();
}
