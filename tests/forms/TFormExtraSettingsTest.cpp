// The RS-274-D number format dialog: clamps at construction only, the controls from the fields
// and back on OK, nothing changed on Cancel.
#include "forms/TFormExtraSettings.h"
#include "tests/base/ui/TestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Fills only the five format fields; the rest of the record keeps its defaults.
ApertureFormatRecord Format(bool inch, bool absolute, int32_t i, int32_t d, char z) {
    ApertureFormatRecord f;
    f.inch = inch;
    f.absolute = absolute;
    f.integerDigits = i;
    f.decimalDigits = d;
    f.zeroOmission = z;
    return f;
}

TEST(TFormExtraSettings, ClampsAtConstructionOnly) {
    TestApp();
    TFormExtraSettings form(nullptr, Format(true, true, -1, 7, 'L'));
    // The constructor pulls both counts to the nearest limit: -1 integer digits become 0 and 7
    // decimal digits become 6.
    EXPECT_EQ(form.format.integerDigits, 0);
    EXPECT_EQ(form.format.decimalDigits, 6);
    // The integer list starts at 1, so a clamped 0 has no entry and nothing is selected. The
    // decimal list starts at 0, so 6 is found.
    EXPECT_EQ(form.ComboBoxDigitsInt->currentIndex(), -1);
    EXPECT_EQ(form.ComboBoxDigitsDec->currentText(), "6");
    // Writing the field directly goes past the clamp, and UpdateControls leaves the 7 as it is: no
    // entry matches, so the selection is cleared.
    form.format.decimalDigits = 7;
    form.UpdateControls();
    EXPECT_EQ(form.ComboBoxDigitsDec->currentIndex(), -1);
    // Both boxes are now without a selection, and OK reads each of them back as 0.
    form.SpeedButtonOKClick();
    EXPECT_EQ(form.format.integerDigits, 0);
    EXPECT_EQ(form.format.decimalDigits, 0);
}

TEST(TFormExtraSettings, OkReadsTheControlsBack) {
    TestApp();
    TFormExtraSettings form(nullptr, Format(true, true, 2, 4, 'L'));
    EXPECT_TRUE(form.TntRadioButtonUnitsInch->isChecked());
    EXPECT_TRUE(form.TntRadioButtonLZ->isChecked());
    EXPECT_EQ(form.ComboBoxDigitsInt->currentText(), "2");
    form.TntRadioButtonUnitsMetric->setChecked(true);
    form.TntRadioButtonTypeInc->setChecked(true);
    form.TntRadioButtonTZ->setChecked(true);
    // Index and digits differ by one in the integer list only: index 2 there means 3 digits, while
    // index 3 in the decimal list means 3.
    form.ComboBoxDigitsInt->setCurrentIndex(2);
    form.ComboBoxDigitsDec->setCurrentIndex(3);
    form.SpeedButtonOKClick();
    EXPECT_TRUE(form.accepted);
    EXPECT_FALSE(form.format.inch);
    EXPECT_FALSE(form.format.absolute);
    EXPECT_EQ(form.format.integerDigits, 3);
    EXPECT_EQ(form.format.decimalDigits, 3);
    EXPECT_EQ(form.format.zeroOmission, 'T');
}

TEST(TFormExtraSettings, CancelKeepsEveryField) {
    TestApp();
    TFormExtraSettings form(nullptr, Format(false, false, 3, 5, 'D'));
    // The controls are moved away from the stored values first, so a Cancel that copied them back
    // would show in the fields.
    form.TntRadioButtonUnitsInch->setChecked(true);
    form.TntRadioButtonLZ->setChecked(true);
    form.ComboBoxDigitsDec->setCurrentIndex(1);
    form.SpeedButtonCANCELClick();
    EXPECT_FALSE(form.accepted);
    EXPECT_FALSE(form.format.inch);
    EXPECT_FALSE(form.format.absolute);
    EXPECT_EQ(form.format.integerDigits, 3);
    EXPECT_EQ(form.format.decimalDigits, 5);
    EXPECT_EQ(form.format.zeroOmission, 'D');
}

TEST(TFormExtraSettings, UnknownZeroModeShowsNoneAndSurvivesOk) {
    TestApp();
    TFormExtraSettings form(nullptr, Format(true, true, 2, 4, 'X'));
    EXPECT_FALSE(form.TntRadioButtonLZ->isChecked());
    EXPECT_FALSE(form.TntRadioButtonTZ->isChecked());
    EXPECT_FALSE(form.TntRadioButtonNZ->isChecked());
    form.SpeedButtonOKClick();
    // With no zero-mode button checked, OK has nothing to translate and keeps the letter that was
    // passed in.
    EXPECT_EQ(form.format.zeroOmission, 'X');
}

TEST(TFormExtraSettings, EditHookReturnsTheChosenFormat) {
    TestApp();
    ApertureFormatRecord f = Format(true, true, 2, 4, 'L');
    // Answers the dialog once it is up.
    QTimer poll;
    // EditRs274dFormat returns only when the dialog has been answered, so the answer has to come
    // from a timer that fires while the call is waiting.
    QObject::connect(&poll, &QTimer::timeout, [] {
        // The dialog is created inside the call and the test holds no pointer to it, so it is
        // looked up among the top-level windows. A tick that finds no visible one does nothing,
        // and the next tick tries again.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TFormExtraSettings*>(w); form != nullptr && form->isVisible()) {
                form->ComboBoxDigitsDec->setCurrentIndex(5);
                form->SpeedButtonOK->click();
            }
    });
    poll.start(5);
    ASSERT_TRUE(EditRs274dFormat(nullptr, f));
    EXPECT_EQ(f.decimalDigits, 5);
    // The integer digits were not touched in the dialog and come back as they went in.
    EXPECT_EQ(f.integerDigits, 2);
}

} // namespace

#include "formats/Gerber.h"
#include "forms/TFormMissingApertures.h"

#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the line ends as they are in the file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An RS-274-D layer of the corpus: "Extra Settings" opens this dialog, and the layer is written
// again with the format chosen there.
TEST(TFormExtraSettings, CorpusLayerReloadsWithTheChosenFormat) {
    TestApp();
    const std::filesystem::path source =
        std::filesystem::path(VK_CORPUS_DIR) / "gerber/gerbv/ekf-rs274d/l1.off";
    if (!std::filesystem::exists(source))
        GTEST_SKIP() << "corpus layer absent";
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vk-extra-settings";
    std::filesystem::create_directories(dir);
    const std::string layer = (dir / "l1.off").string();
    // The test works on a copy, and overwriting lets it run again when an earlier run left its
    // folder behind.
    std::filesystem::copy_file(source, layer, std::filesystem::copy_options::overwrite_existing);
    const Gerber gerber(ReadFile(layer), 1000, 0, false, false, false, 0);
    ApertureFormatRecord record;
    TFormMissingApertures form(nullptr, gerber, layer, &record, dir.string());
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<TFormExtraSettings*>(w); f != nullptr && f->isVisible()) {
                f->TntRadioButtonUnitsInch->setChecked(true);
                f->ComboBoxDigitsInt->setCurrentIndex(1); // 2
                f->ComboBoxDigitsDec->setCurrentIndex(3); // 3
                f->TntRadioButtonTZ->setChecked(true);
                f->SpeedButtonOK->click();
            }
    });
    poll.start(5);
    // The click opens the format dialog and comes back after the timer has answered it, so the
    // model can be checked right away.
    form.findChild<QPushButton*>("SpeedButtonExtraSettings")->click();
    poll.stop();
    EXPECT_EQ(form.Model().Format().integerDigits, 2);
    EXPECT_EQ(form.Model().Format().decimalDigits, 3);
    EXPECT_EQ(form.Model().Format().zeroOmission, 'T');
    // The statement is built from the chosen values: T for the zero mode, A for absolute, and 23
    // for 2 integer and 3 decimal digits on both axes.
    EXPECT_NE(ReadFile(form.Model().ConvertedPath()).find("%FSTAX23Y23*%"), std::string::npos);
    std::filesystem::remove_all(dir);
}

} // namespace
