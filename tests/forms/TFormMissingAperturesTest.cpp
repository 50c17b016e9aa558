// The missing-aperture dialog offscreen: rows of the undefined D-codes, editing a row converts the
// layer, list files imported, exported and applied by themselves, and a screenshot.
#include "forms/TFormMissingApertures.h"

#include "base/Files.h"
#include "base/Settings.h"
#include "formats/Gerber.h"
#include "platform/MessageBox.h"
#include "tests/base/ui/TestApp.h"
#include "tests/formats/TestFiles.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const std::string kData = std::string(VK_TEST_DATA_DIR) + "/formats/apertures/";

QApplication& App() {
    return TestApp();
}

std::string ReadAll(const std::string& path) {
    return ReadWholeFile(path);
}

std::unique_ptr<Gerber> Parse(const std::string& path) {
    return std::make_unique<Gerber>(ReadAll(path), 1000, 0, false, false, false, 0);
}

using TempDir = TempFolder;

// A copy of a fixture layer in a private folder, and the layer parsed.
struct LayerCopy {
    explicit LayerCopy(const std::string& name) : path(dir / name) {
        App();
        std::filesystem::copy_file(kData + name, path);
        gerber = Parse(path);
    }
    TempDir dir;
    std::string path;
    std::unique_ptr<Gerber> gerber;
};

QString RowText(TFormMissingApertures& form, int row) {
    // The rows as drawn: what the delegate paints, read back from a picture is overkill; the
    // entries behind them are the model's.
    const ApertureEntry& e = form.Model().Entries().at(size_t(row));
    return QString::asprintf("D%03i %s", e.dCode, ApertureType(e.type).name);
}

} // namespace

TEST(TFormMissingApertures, RowsOfTheUndefinedCodesAndAnEditThatConverts) {
    LayerCopy copy("three274d.gbr");
    const std::string& layer = copy.path;
    const auto& gerber = copy.gerber;
    ASSERT_TRUE(gerber->HasUndefinedApertures());

    TFormMissingApertures form(nullptr, *gerber, layer, nullptr, {});
    form.show();
    ASSERT_EQ(form.Model().Entries().size(), 3u);
    EXPECT_EQ(RowText(form, 0), "D010 Undefined");
    EXPECT_EQ(RowText(form, 2), "D012 Undefined");
    EXPECT_EQ(form.SelectedRow(), 0);

    auto* combo = form.findChild<QComboBox*>("ComboBoxType");
    auto* edit1 = form.findChild<QLineEdit*>("EditP1");
    ASSERT_TRUE(combo && edit1);
    EXPECT_TRUE(combo->isVisible());
    EXPECT_FALSE(edit1->isVisible());
    combo->setCurrentIndex(ApertureTypeRound);
    ASSERT_TRUE(edit1->isVisible());
    edit1->selectAll();
    QTest::keyClicks(edit1, "10");
    QTest::keyClick(edit1, Qt::Key_Return);
    EXPECT_TRUE(form.isVisible()); // Enter converts; it does not close the dialog
    ASSERT_FALSE(form.ResultPath().empty());
    const std::string converted = ReadAll(form.ResultPath());
    EXPECT_NE(converted.find("%ADD10C,0.010000*%\r\n"), std::string::npos) << converted;
    EXPECT_EQ(converted.find("%ADD11"), std::string::npos);
    // The layer's text follows the header unchanged.
    EXPECT_EQ(converted.substr(converted.size() - ReadAll(layer).size()), ReadAll(layer));
    EXPECT_TRUE(form.HasPreview());

    // Row 1: a rectangle of 50 x 30 mils; moving to another row converts.
    form.findChild<QListWidget*>("ListBoxApertures")->setCurrentRow(1);
    combo->setCurrentIndex(ApertureTypeRectangle);
    auto* edit2 = form.findChild<QLineEdit*>("EditP2");
    edit1->setText("50");
    edit2->setText("30");
    form.findChild<QListWidget*>("ListBoxApertures")->setCurrentRow(2);
    EXPECT_NE(ReadAll(form.ResultPath()).find("%ADD11R,0.050000X0.030000*%"), std::string::npos);

    form.resize(800, 530); // whatever placement an earlier run stored
    QCoreApplication::processEvents();
    const QImage shot = form.grab().toImage();
    EXPECT_TRUE(shot.save(QCoreApplication::applicationDirPath() + "/missing-apertures.png"));
    form.reject();
    EXPECT_FALSE(form.Accepted());
}

TEST(TFormMissingApertures, ImportExportAndTheErrorOfABadList) {
    LayerCopy copy("board274d.gbr");
    const TempDir& dir = copy.dir;
    const std::string& layer = copy.path;
    const auto& gerber = copy.gerber;
    ApertureFormatRecord record;
    TFormMissingApertures form(nullptr, *gerber, layer, &record, dir.path());

    std::string answer;
    form.pickFile = [&](const QString&, const QString&, bool) { return QString::fromStdString(answer); };
    std::vector<std::string> boxes;
    const auto old = platform::SetMessageBoxHandler(
        [&](const std::string& text, const std::string& caption, platform::MsgButtons, platform::MsgIcon) {
            boxes.push_back(caption + "|" + text);
            return int(platform::MsgOk);
        });

    answer = kData + "board274d.gbr"; // no aperture in it
    form.findChild<QPushButton*>("SpeedButtonImportApertures")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "VkPNP -> Error!|Invalid aperture file: '" + answer + "'");
    EXPECT_TRUE(form.Model().Format().apertureFile.empty());

    // The layer has no format statement: the user sets the 2.4 digits it was plotted with.
    form.editFormat = [](ApertureFormatRecord& f) {
        f.integerDigits = 2;
        f.decimalDigits = 4;
        return true;
    };
    form.findChild<QPushButton*>("SpeedButtonExtraSettings")->click();
    EXPECT_EQ(form.Model().Format().decimalDigits, 4);

    answer = kData + "board274d.APT";
    form.findChild<QPushButton*>("SpeedButtonImportApertures")->click();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(form.Model().Format().apertureFile, answer);
    for (const ApertureEntry& e : form.Model().Entries())
        EXPECT_NE(e.type, ApertureTypeUndefined) << e.dCode;
    EXPECT_EQ(ReadAll(form.ResultPath()), ReadAll(kData + "board274x-converted.gbr"));

    answer = dir / "exported.APT";
    form.findChild<QPushButton*>("SpeedButtonExportApertures")->click();
    const auto back = ReadApertureFile(answer);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 6u);
    platform::SetMessageBoxHandler(old);
    form.reject();
}

// A stored list that defines the missing D-codes: the dialog applies it, accepts and closes by
// itself, converts to the golden file and hands back a valid record.
TEST(TFormMissingApertures, StoredListAppliesItselfAndAccepts) {
    LayerCopy copy("board274d.gbr");
    const TempDir& dir = copy.dir;
    const std::string& layer = copy.path;
    const std::string list = dir / "board274d.APT";
    std::filesystem::copy_file(kData + "board274d.APT", list);
    const auto& gerber = copy.gerber;
    ApertureFormatRecord record; // accepted before with the 2.4 digits the layer was plotted with
    record.valid = true;
    record.integerDigits = 2;
    record.decimalDigits = 4;
    record.apertureFile = list;

    TFormMissingApertures form(nullptr, *gerber, layer, &record, {});
    QTimer::singleShot(5000, &form, &QDialog::reject); // the test's own way out
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_TRUE(form.Accepted());
    EXPECT_TRUE(record.valid);
    EXPECT_EQ(record.apertureFile, list);
    EXPECT_EQ(ReadAll(form.ResultPath()), ReadAll(kData + "board274x-converted.gbr"));
    // Accepting saved the entries back into the list: the same apertures, rewritten.
    EXPECT_EQ(ReadApertureFile(list)->size(), 6u);

    // A record that names a list but was never accepted keeps the list after accepting.
    ApertureFormatRecord fresh;
    fresh.apertureFile = list;
    TFormMissingApertures second(nullptr, *Parse(layer), layer, &fresh, {});
    QTimer::singleShot(5000, &second, &QDialog::reject);
    EXPECT_EQ(second.exec(), QDialog::Accepted);
    EXPECT_TRUE(fresh.valid);
    EXPECT_EQ(fresh.apertureFile, list);
    EXPECT_EQ(fresh.decimalDigits, 3); // the layer's own format
}

TEST(TFormMissingApertures, DefaultFolderGetsTheListWhenTheRecordHasNone) {
    LayerCopy copy("three274d.gbr");
    const TempDir& dir = copy.dir;
    const std::string& layer = copy.path;
    const auto& gerber = copy.gerber;
    ApertureFormatRecord record;
    TFormMissingApertures form(nullptr, *gerber, layer, &record, dir.path());
    form.show();
    form.findChild<QComboBox*>("ComboBoxType")->setCurrentIndex(ApertureTypeRound);
    form.findChild<QLineEdit*>("EditP1")->setText("0.02");
    form.findChild<QPushButton*>("SpeedButtonOK")->click();
    EXPECT_EQ(record.apertureFile, dir / "VkCNC-RS274-D.APT");
    const auto saved = ReadApertureFile(record.apertureFile);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 1u); // the two undefined rows leave no line
    EXPECT_DOUBLE_EQ(saved->at(10).p1, 0.02);
}

TEST(TFormMissingApertures, StoredSplitIsKeptBetweenAFifthAndFourFifths) {
    LayerCopy copy("three274d.gbr");
    for (const auto& [stored, want] : {std::pair{0.1, 0.2}, std::pair{0.9, 0.8}, std::pair{0.5, 0.5}}) {
        WriteMainIniDouble("Apertures", "Split", stored);
        TFormMissingApertures form(nullptr, *copy.gerber, copy.path, nullptr, {});
        form.resize(800, 1200); // tall enough that neither panel's minimum height decides
        form.show();
        const QList<int> sizes = form.findChild<QSplitter*>("Splitter1")->sizes();
        ASSERT_EQ(sizes.size(), 2);
        const double share = double(sizes[1]) / form.height();
        EXPECT_NEAR(share, want, 0.02) << stored;
        form.hide();
        form.reject();
    }
}
