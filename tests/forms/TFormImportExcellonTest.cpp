// The drill import dialog driven offscreen through its controls: the rows, the editors over the
// grid, the format search and OK, automatic mode; a picture of it goes to the build folder.
#include "forms/TFormImportExcellon.h"
#include "DrillTestFiles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its pattern caches until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its plain name, hence the C linkage; a leak whose stack
    // passes through the named library is not reported.
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

QApplication& App() {
    // QApplication keeps references to argc and argv for as long as it lives, so these must be
    // static and not locals of the call.
    static int argc = 1;
    static char name[] = "forms_tests";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so one that already exists is reused.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *app;
    return *new QApplication(argc, argv); // lives for the whole test program
}

fs::path Scratch(const std::string& name) {
    // The folder lies under the working directory and is not removed, so the files can be looked
    // at after the run.
    const fs::path dir = fs::current_path() / "import-dialog";
    fs::create_directories(dir);
    return dir / name;
}

// Sizes and positions are in inches. Three holes share two diameters, which gives two rows in the
// grid.
const std::vector<TestHole> kHoles = {
    {0.0320, 0.1000, 0.2000, 0.1000, 0.2000, false},
    {0.0400, 1.5000, 1.7500, 1.5000, 1.7500, false},
    {0.0400, 1.0125, 0.0100, 1.0125, 0.0100, false},
};

template <class T> T* Find(QWidget& form, const char* name) {
    T* w = form.findChild<T*>(name);
    // A function that returns a value cannot use ASSERT_NE, so a missing widget is reported by
    // name and the null pointer goes back to the caller.
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void ClickCell(QTableWidget* grid, int row, int column) {
    // The item rectangle is in viewport coordinates, so the click must go to the viewport and not
    // to the grid itself. The cell needs an item.
    const QRect r = grid->visualItemRect(grid->item(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
}

} // namespace

TEST(TFormImportExcellon, DetectEditAndConfirmThroughTheControls) {
    App();
    // A metric file without a unit line: the first read takes it for inch.
    const fs::path file = Scratch("board.drl");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the dialog reads it.
    std::ofstream(file, std::ios::binary) << WriteTestDrillFile(kHoles, {false, 'L', 3, 3, false});
    // The order is min x, max x, min y, max y. Each pair starts inside out, so the first hole
    // replaces both values.
    double box[4] = {1e30, -1e30, 1e30, -1e30};
    for (const TestHole& h : kHoles) {
        box[0] = std::min(box[0], h.x), box[1] = std::max(box[1], h.x);
        // Y is negated in the box: holes from 0.01 to 1.75 give -1.75 to -0.01, the same numbers
        // the automatic test writes out.
        box[2] = std::min(box[2], -h.y), box[3] = std::max(box[3], -h.y);
    }
    TFormImportExcellon form(nullptr, file.string(), "", nullptr, true, box, false);
    form.resize(820, 620);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), "Import Drill/Excellon file");

    auto* grid = Find<QTableWidget>(form, "DrawGrid");
    auto* inch = Find<QRadioButton>(form, "TntRadioButtonUnitsInch");
    auto* autoDetect = Find<QToolButton>(form, "TntSpeedButtonAutoDetect");
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_TRUE(inch->isChecked());
    EXPECT_FALSE(Find<QToolButton>(form, "TntSpeedButtonInfo2")->isEnabled());
    EXPECT_NE(Find<QPlainTextEdit>(form, "MemoDrillFile")->toPlainText().indexOf("M48"), -1);

    QTest::mouseClick(autoDetect, Qt::LeftButton);
    EXPECT_TRUE(Find<QRadioButton>(form, "TntRadioButtonUnitsMetric")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>(form, "TntRadioButtonTZ")->isChecked()); // leading zeros omitted
    // 0.0320 inch times 25.4 is 0.8128, shown with three decimals.
    EXPECT_EQ(grid->item(0, 1)->text(), "0.813 mm");

    // The editors land on the clicked row; a typed diameter and comment go into it.
    ClickCell(grid, 1, 2);
    // selectedRow counts from 1, so grid row 1 is reported as 2.
    EXPECT_EQ(form.selectedRow(), 2);
    auto* diameter = Find<QComboBox>(form, "ComboBoxDiameter");
    auto* comment = Find<QLineEdit>(form, "EditComment");
    ASSERT_TRUE(diameter->isVisible());
    // The click went to column 2, yet the diameter editor has to cover column 1 of that row.
    EXPECT_TRUE(grid->visualItemRect(grid->item(1, 1)).contains(diameter->geometry().center()));
    // Selecting the old text first makes the typed keys replace it.
    diameter->lineEdit()->selectAll();
    QTest::keyClicks(diameter->lineEdit(), "1.1");
    comment->selectAll();
    QTest::keyClicks(comment, "mounting (M3)");
    EXPECT_EQ(grid->item(1, 1)->text(), "1.100 mm");
    // Each parenthesis turns into a space, which explains the double space in the middle and the
    // one at the end.
    EXPECT_EQ(grid->item(1, 3)->text(), "mounting  M3 ");
    auto* type = Find<QComboBox>(form, "ComboBoxType");
    type->setCurrentText("Router");
    EXPECT_EQ(grid->item(1, 2)->text(), "Router");
    // Pending layout and paint events run before the picture is taken.
    QApplication::processEvents();
    form.grab().save(QString::fromStdString(Scratch("TFormImportExcellon.png").string()));

    QTest::mouseClick(Find<QToolButton>(form, "TntSpeedButtonOK"), Qt::LeftButton);
    EXPECT_EQ(form.result(), 1);
    EXPECT_FALSE(form.isVisible());
    auto reader = form.TakeReader();
    ASSERT_TRUE(reader && reader->HasHits());
    std::vector<TestHole> expected = kHoles;
    // The edit changed the tool shared by the two 0.04 holes, so both are expected at 1.1 mm,
    // about 0.0433 inch; the 0.032 hole stays.
    for (TestHole& h : expected)
        if (h.diameter == 0.04)
            h.diameter = 1.1 / 25.4;
    // Coordinates with three decimals in mm can be off by 0.0005 mm, about 0.0000197 inch, which
    // just fits the tolerance.
    EXPECT_EQ(CompareHoles(HolesOf(*reader), expected, 2e-5), "");
}

TEST(TFormImportExcellon, AutomaticModeClosesItselfOrWaits) {
    App();
    double box[4] = {0.1, 1.5, -1.75, -0.01};
    std::string text = WriteTestDrillFile(kHoles, {true, 'L', 2, 4, true});
    const fs::path complete = Scratch("auto.drl");
    std::ofstream(complete, std::ios::binary) << text;
    TFormImportExcellon form(nullptr, complete.string(), "", nullptr, true, box, true);
    // Nothing here presses a button, so exec returns only because the dialog accepts by itself.
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(form.result(), 1);

    // Cutting at M30 drops the end code and whatever follows. The code must be present, since
    // resizing to npos would throw.
    text.resize(text.find("M30"));
    const fs::path open = Scratch("auto-unfinished.drl");
    std::ofstream(open, std::ios::binary) << text;
    TFormImportExcellon waits(nullptr, open.string(), "", nullptr, true, box, true);
    // This dialog is meant to stay open, so it is shown without exec, which would not return.
    waits.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&waits));
    // The event loop runs a little longer, so a dialog that closed itself late would be noticed.
    QTest::qWait(50);
    EXPECT_TRUE(waits.isVisible()); // no end code: the user decides
    EXPECT_EQ(waits.result(), 0);
}

TEST(TFormImportExcellon, DrillDefsReadAReport) {
    App();
    const fs::path file = Scratch("report.drl");
    std::ofstream(file, std::ios::binary) << WriteTestDrillFile(kHoles, {true, 'L', 2, 4, true});
    const fs::path report = Scratch("report.rep");
    std::ofstream(report)
        << "NC Drill Setup\nFormat: 2.4 / Absolute / INCH / leading zeros\nT01 0.035\nT02 0.050\n";
    // Declared before the form, the reader outlives the dialog that is given its address.
    ExcellonReader initial;
    initial.Init(file.string(), 0);
    ASSERT_TRUE(initial.LoadStrict());
    TFormImportExcellon form(nullptr, file.string(), "", &initial, false, nullptr, false);
    auto* defs = Find<QToolButton>(form, "TntSpeedButtonInfo2");
    EXPECT_FALSE(Find<QToolButton>(form, "TntSpeedButtonAutoDetect")->isEnabled());
    ASSERT_TRUE(defs->isEnabled());
    // The hook supplies the report path, so the test has no file dialog to answer.
    form.pickReport = [&](const QString&) { return QString::fromStdString(report.string()); };
    form.show();
    QTest::mouseClick(defs, Qt::LeftButton);
    EXPECT_NE(Find<QPlainTextEdit>(form, "MemoDrillInfoFile")->toPlainText().indexOf("NC Drill Setup"), -1);
}
