// The nozzles dialog and the component panel's footer on the simulated nozzle changer: the button
// rules, editing a holder's type, rows that follow the changer's commands within a timer tick,
// the spindle strip's three states, and the footprint preview's texts and visibility.
#include "forms/TFormNozzles.h"
#include "forms/TFormFilterPNP.h"
#include "tests/base/ui/TestApp.h"
#include "tests/machine/MachineFixture.h"

#include "base/Units.h"
#include "machine/link/NozzleChanger.h"
#include "pnp/FootprintPreview.h"
#include "pnp/NozzleTypes.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

TEST(NozzleTypes, TableDescriptionsAndLookup) {
    ASSERT_EQ(NozzleTypes().size(), 11u);
    EXPECT_EQ(NozzleTypeDescription(NozzleTypes()[0]), "2x0.40mm(1.0x0.5mm) 0402");
    EXPECT_EQ(NozzleTypeDescription(NozzleTypes()[3]), "0.6mm(1.0mm) 0603, 0805, SOT23");
    // A second field of 3 is a kind without a description, so the text is empty.
    EXPECT_EQ(NozzleTypeDescription(NozzleType{"x", 3, 1, 1, 1, "P", 1}), "");
    EXPECT_EQ(FindNozzleType("511"), 10);
    // The lookup gives the index in the table, or -1 for a name it does not have; the empty name
    // counts as unknown too.
    EXPECT_EQ(FindNozzleType("509"), -1);
    EXPECT_EQ(FindNozzleType(""), -1);
    EXPECT_EQ(NozzleTypes()[7].speed, 1);
}

TEST(FootprintPreview, SizeTextsAndScale) {
    const FootprintGeometry g{-0.04, -0.025, 0.04, 0.025, 0.05};
    // The extents are in inches: -0.04 to 0.04 is 0.08 inch, or 80 mil. In metric that is 2.032
    // mm, rounded to 2.0. The pitch of 0.05 inch reads 1.27mm in both modes.
    EXPECT_EQ(FootprintSizeText(g, false), "80 x 50mil\r\npitch: 1.27mm");
    EXPECT_EQ(FootprintSizeText(g, true), "2.0 x 1.3mm\r\npitch: 1.27mm");
    // 100 x 60 pixels: (50 - 2) / 0.04 = 1200 and (30 - 2) / 0.025 = 1120 pixels per inch.
    EXPECT_DOUBLE_EQ(FootprintPreviewScale(g, 100, 60), 1120);
    EXPECT_DOUBLE_EQ(FootprintPreviewScale(FootprintGeometry{}, 100, 60), 1000000) << "all extents 0";
    // Only the right side has an extent, so the height sets no limit: (50 - 2) / 0.1 = 480.
    EXPECT_DOUBLE_EQ(FootprintPreviewScale(FootprintGeometry{0, 0, 0.1, 0, 0}, 100, 60), 480);
}

// Footprint data of one list: a package per name, drawn as its outline.
class OneListData : public FootprintOutlineProvider {
public:
    int FindPackage(std::string_view name, FootprintGeometry& g) const override {
        if (name != "0805")
            return -1;
        g = {-0.04, -0.025, 0.04, 0.025, 0.05};
        return 0;
    }
    // Draws the 0.08 x 0.05 inch outline around the centre at ppi pixels per inch and counts the
    // call, and separately the calls that ask for a filled background.
    bool DrawPackage(int, QPainter& p, const QRectF&, QPointF centre, double ppi, double, bool fill,
                     bool) const override {
        ++draws;
        fills += fill;
        p.drawRect(QRectF(centre.x() - 0.04 * ppi, centre.y() - 0.025 * ppi, 0.08 * ppi, 0.05 * ppi));
        return true;
    }
    // The draw method is const, so the counters must be mutable.
    mutable int draws = 0, fills = 0;
};

TEST(FootprintPreview, PanelShowsKnownFootprintsOnly) {
    TestApp();
    // The test keeps its own share of the provider to read the counters after the panel has
    // painted.
    auto data = std::make_shared<OneListData>();
    SetFootprintProviders({data});
    TFormFilterPNP panel(nullptr);
    panel.resize(300, 600);
    panel.show();
    auto* preview = panel.findChild<QWidget*>(QStringLiteral("PanelFootPrint"));
    auto* size = panel.findChild<QLabel*>(QStringLiteral("TntLabelFootPrintDimensions"));
    ASSERT_TRUE(preview && size);
    // The unit setting is global. It is put back at the end so that later tests do not get mil
    // where they expect mm.
    const int32_t saved = MetricDisplay;
    MetricDisplay = 0;
    EXPECT_TRUE(panel.ShowFootprintInfo("0805"));
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(size->text(), QStringLiteral("80 x 50mil\r\npitch: 1.27mm"));
    QTest::qWait(1);
    // repaint paints at once, without waiting for the event loop. Earlier paints may have been
    // counted already, hence at least one draw below and not exactly one.
    panel.findChild<QWidget*>(QStringLiteral("PaintBoxFootPrint"))->repaint();
    EXPECT_GE(data->draws, 1);
    EXPECT_EQ(data->fills, data->draws) << "the preview paints its background";
    EXPECT_FALSE(panel.ShowFootprintInfo("SOT23"));
    EXPECT_FALSE(preview->isVisible());
    // A failed lookup also clears the global selection, which is why the overlay that follows has
    // nothing to draw.
    EXPECT_EQ(SelectedFootprint.package, -1);
    QImage canvas(50, 50, QImage::Format_RGB32);
    QPainter p(&canvas);
    EXPECT_FALSE(DrawSelectedFootprintOverlay(p, QRectF(0, 0, 50, 50), 0, 0, false)) << "none selected";
    EXPECT_TRUE(panel.ShowFootprintInfo("0805"));
    EXPECT_TRUE(DrawSelectedFootprintOverlay(p, QRectF(0, 0, 50, 50), 0, 30, false));
    // The overlay draws without a background, so it raises draws and not fills; the two counters
    // now differ by exactly one.
    EXPECT_EQ(data->fills, data->draws - 1) << "the overlay leaves the picture";
    MetricDisplay = saved;
    SetFootprintProviders({});
}

// Four holders along Y at X 2 inch, as the changer's own tests lay them out.
NozzleChangerGeometry Geometry() {
    NozzleChangerGeometry g;
    g.magic = NozzleTableMagic;
    g.count = 4;
    // The holders stand in one column: with four of them between Y 1 and Y 4, they are one inch
    // apart.
    g.firstX = g.lastX = 2.0f;
    g.firstY = 1.0f;
    g.lastY = 4.0f;
    g.pickZ = -1.8f;
    g.returnZ = -1.5f;
    g.testOffsetX = 0.3f;
    g.spindleTestX = 5.0f;
    g.spindleTestY = 1.0f;
    g.spindleTestZ = -1.5f;
    return g;
}

class NozzlesDialog : public MachineFixture {
protected:
    void SetUp() override {
        TestApp();
        MachineFixture::SetUp();
        // A failed assertion in the base SetUp leaves only that function, so the failure has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        // The records are global and still hold what the previous test left. Index 0 is the
        // spindle and the holders follow from 1, hence the inclusive bound.
        for (int i = 0; i <= MaxNozzleHolders; ++i)
            SetNozzleRecord(i, NozzleHolderRecord{});
        SetNozzleHolderCountN(4);
        SetNozzleGeometry(Geometry());
        // Old hooks are dropped first, then only the homed question is answered.
        GetNozzleChangerHooks() = {};
        GetNozzleChangerHooks().isMachineHomed = [] { return true; };
        // The limit searches move the simulated machine, so the connection comes first; the homed
        // flag is set only after both have succeeded.
        Connect();
        ASSERT_TRUE(FindLimitsXY());
        ASSERT_TRUE(FindLimitZPlus());
        Machine().homed = true;
        sim::SimChangerSpec c;
        // Holder 2 is the empty one, which leaves a place to put a nozzle.
        const bool full[] = {true, false, true, true};
        // The simulator works in steps, 10000 to the inch: k = 0 to 3 gives Y 10000 to 40000,
        // matching the 1 to 4 inch of the geometry, and X 20000 matches 2 inch. If the two
        // disagree, the changer looks for holders where the simulator has none.
        for (int k = 0; k < 4; ++k)
            c.holders.push_back({20000, int32_t(10000 + 10000 * k), full[k]});
        c.irDx = 3000;
        c.pickZ = 7000;
        c.returnZ = 10000;
        c.padX = 50000;
        c.padY = 10000;
        c.padZ = 7000;
        c.nozzleLength = 1000;
        machine.controller->SetChanger(c);
    }
    void TearDown() override {
        GetNozzleChangerHooks() = {};
        MachineFixture::TearDown();
    }
    // Lists the spindle first and then holders 1 to 4; 0 is empty, 1 is full and -1 is unknown.
    static std::vector<int> States() {
        std::vector<int> s;
        for (int i = 0; i <= 4; ++i)
            s.push_back(NozzleRecord(i).state);
        return s;
    }
};

TEST_F(NozzlesDialog, ButtonRulesFollowTheTableAndTheMachine) {
    // Unknown table: only "Check All" and "OK".
    NozzleDialogButtons b = NozzleDialogButtonStates({false, true, false}, 1);
    EXPECT_TRUE(b.checkAll && b.ok);
    EXPECT_FALSE(b.get || b.place || b.ret || b.modify);
    int code = 0;
    // The check has the machine probe the holders and writes the result into the records. They
    // then match the simulator's layout, with nothing in the spindle.
    ASSERT_TRUE(CheckAllNozzleHoldersCore(code)) << NozzleErrorText(code);
    ASSERT_EQ(States(), (std::vector<int>{0, 1, 0, 1, 1}));
    struct Case {
        const char* name;
        NozzleDialogMachine m;
        int row;
        bool ret, place, get, checkAll, modify, ok;
    };
    // The three machine flags are emergency stop, homed and command running, in that order. The
    // six results follow the order of the fields: ret, place, get, checkAll, modify, ok.
    const Case cases[] = {
        {"spindle empty, spindle row", {false, true, false}, 0, false, false, false, true, false, true},
        {"full holder", {false, true, false}, 1, false, false, true, true, true, true},
        {"empty holder, nothing to place", {false, true, false}, 2, false, false, false, true, false, true},
        {"no row", {false, true, false}, -1, false, false, false, true, false, true},
        {"emergency stop", {true, true, false}, 1, false, false, false, false, false, true},
        {"not homed", {false, false, false}, 1, false, false, false, false, false, true},
        {"a changer command runs", {false, true, true}, 1, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Puts the name of the case into the message of a failed check.
        SCOPED_TRACE(c.name);
        b = NozzleDialogButtonStates(c.m, c.row);
        EXPECT_EQ(b.ret, c.ret);
        EXPECT_EQ(b.place, c.place);
        EXPECT_EQ(b.get, c.get);
        EXPECT_EQ(b.checkAll, c.checkAll);
        EXPECT_EQ(b.modify, c.modify);
        EXPECT_EQ(b.ok, c.ok);
    }
    // The spindle row with no nozzle has no "#" text; a holder of unknown state is greyed but shown.
    EXPECT_EQ(NozzleDialogRow(0).number, "");
    EXPECT_EQ(NozzleDialogRow(0).image, 4);
    NozzleHolderRecord unknown = NozzleRecord(3);
    // Only the state is made unknown; the name stays, and the row must still show it.
    unknown.state = -1;
    unknown.name = "504";
    SetNozzleRecord(3, unknown);
    const NozzleRowText t = NozzleDialogRow(3);
    EXPECT_EQ(t.image, 0);
    EXPECT_TRUE(t.grey);
    EXPECT_EQ(t.type, "504");
    EXPECT_EQ(t.speed, "Default");
}

TEST_F(NozzlesDialog, RowsFollowGetPlaceAndReturnAndTypesFillTheRow) {
    int code = 0;
    // Until the holders have been checked their states are unknown, and the buttons for getting
    // and editing a nozzle stay disabled.
    ASSERT_TRUE(CheckAllNozzleHoldersCore(code)) << NozzleErrorText(code);
    auto* dialog = new TFormNozzles(nullptr);
    dialog->show();
    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("TntListBoxNozzles"));
    ASSERT_TRUE(list);
    // One row for the spindle and one for each of the four holders, so a row number is also a
    // record index.
    ASSERT_EQ(list->topLevelItemCount(), 5);
    const auto button = [&](const char* name) {
        return dialog->findChild<QToolButton*>(QString::fromUtf8(name));
    };
    const auto rowText = [&](int row, int column) {
        return list->topLevelItem(row)->text(column).toStdString();
    };

    // Type 503 on holder 1 fills comment and speed; 509 is no type and keeps them.
    list->setCurrentItem(list->topLevelItem(1));
    ASSERT_TRUE(button("TntSpeedButtonModify")->isEnabled());
    // The handler is called directly and opens the editors on the current row.
    dialog->TntListBoxNozzlesDblClick();
    ASSERT_EQ(dialog->EditingRow(), 1);
    auto* name = dialog->findChild<QComboBox*>(QStringLiteral("ComboBoxJukiName"));
    auto* speed = dialog->findChild<QComboBox*>(QStringLiteral("ComboBoxMachineSpeed"));
    // Setting the text writes to the record at once; the checks below read it without OK being
    // pressed.
    name->setCurrentText(QStringLiteral("503"));
    EXPECT_EQ(NozzleRecord(1).comment, "0.6mm(1.0mm) 0603, 0805, SOT23");
    EXPECT_EQ(NozzleRecord(1).speed, 3);
    EXPECT_EQ(speed->currentText(), QStringLiteral("Fast"));
    EXPECT_EQ(rowText(1, 3), "Fast");
    name->setCurrentText(QStringLiteral("509"));
    // The unknown name is stored, while comment and speed stay from type 503.
    EXPECT_EQ(NozzleRecord(1).name, "509");
    EXPECT_EQ(NozzleRecord(1).comment, "0.6mm(1.0mm) 0603, 0805, SOT23");
    EXPECT_EQ(NozzleRecord(1).speed, 3);
    // Back to a known type, because the rows checked from here on expect 503.
    name->setCurrentText(QStringLiteral("503"));

    // Get from holder 1: the spindle row shows the nozzle within a tick of the dialog's timer.
    list->setCurrentItem(list->topLevelItem(1));
    ASSERT_TRUE(button("TntSpeedButtonGetNozzle")->isEnabled());
    button("TntSpeedButtonGetNozzle")->click();
    // The record is already right when the click returns. The list catches up only on the timer,
    // so its text is waited for.
    EXPECT_EQ(NozzleRecord(0).state, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowText(0, 1) == "[#1]" && rowText(0, 2) == "503"; }, 2000));
    EXPECT_EQ(rowText(1, 2), "") << "holder 1 is empty now";
    // The argument selects the speed word at the end: 1 is Slow, 2 Normal and 3 Fast. It is not
    // the speed of the nozzle itself, which is 3 here.
    EXPECT_EQ(NozzleStrip(2).text, " [#1]  503  0.6mm(1.0mm) 0603, 0805, SOT23 [Normal]");
    // The strip's image tells the spindle's state: 3 with a nozzle, 4 when empty and 5 when
    // unknown.
    EXPECT_EQ(NozzleStrip(2).image, 3);

    // Place it into holder 2, then get it back and return it from the spindle row.
    list->setCurrentItem(list->topLevelItem(2));
    ASSERT_TRUE(button("TntSpeedButtonPlaceNozzle")->isEnabled());
    button("TntSpeedButtonPlaceNozzle")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowText(2, 2) == "503"; }, 2000));
    EXPECT_EQ(NozzleStrip(1).text, "  No nozzle in the spindle! [Slow]");
    EXPECT_EQ(NozzleStrip(1).image, 4);
    list->setCurrentItem(list->topLevelItem(2));
    button("TntSpeedButtonGetNozzle")->click();
    list->setCurrentItem(list->topLevelItem(0));
    ASSERT_TRUE(button("TntSpeedButtonReturn")->isEnabled());
    button("TntSpeedButtonReturn")->click();
    // The nozzle began in holder 1 but was last taken from holder 2, and Return puts it back
    // there. So holder 1 stays empty and holder 2 is full.
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 1, 1, 1}));
    // The simulator counts holders from 0, so index 1 is holder 2. This checks that the nozzle
    // really moved and not only the record.
    EXPECT_TRUE(machine.controller->Changer().holders[1].full);

    // A changed table from elsewhere shows at the next tick.
    NozzleHolderRecord r = NozzleRecord(0);
    // The record is changed behind the dialog's back, with no command and no click, so only the
    // timer can bring it into the list.
    r.state = -1;
    SetNozzleRecord(0, r);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return list->topLevelItem(0)->foreground(2).color() == Qt::gray; }, 2000));
    EXPECT_EQ(NozzleStrip(3).image, 5);
    // With the spindle's state unknown, the strip names no nozzle and keeps only the speed.
    EXPECT_EQ(NozzleStrip(3).text, "     [Fast]");
    button("TntSpeedButtonOK")->click();
    // Lets events posted by closing the dialog run before the fixture is torn down.
    QCoreApplication::processEvents();
}

} // namespace
