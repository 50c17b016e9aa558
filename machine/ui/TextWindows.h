#pragma once
// The small text windows: the calculator (one line evaluated per Enter, history kept in the data
// folder), the notepad (a file or a text, several may be open) and the text search box of edits
// and memos.
#include <QDialog>
#include <QPointer>
#include <memory>
#include <string>

class QLineEdit;
class QPlainTextEdit;
namespace Ui {
class TFormCalc;
class TFormNotepad;
class TFormTextSearch;
} // namespace Ui

inline constexpr char kCalculatorHistoryFile[] = "VkCNCCalc.TXT";
inline constexpr char kCalculatorSection[] = "VkCNC Calculator";

class TFormCalc : public QDialog {
    Q_OBJECT
public:
    explicit TFormCalc(QWidget* owner);
    ~TFormCalc() override;
    QPlainTextEdit* Memo() const;

    void TntSpeedButtonRadiansClick();
    void TntSpeedButtonDegreeClick();
    void TntSpeedButtonClearAllClick();
    // The Enter key on the memo: evaluates the caret's line and inserts the result.
    void MemoCalcEnter();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetAngleButtons();
    std::unique_ptr<Ui::TFormCalc> ui;
};

// The result line the calculator inserts for a text, in its current angle unit.
std::string CalculatorResultText(const std::string& line);

bool ShowCalculator(QWidget* owner);
bool CloseCalculator();
void RefreshCalculatorLook();
void TranslateCalculator();
TFormCalc* OpenCalculator();

class TFormNotepad : public QDialog {
    Q_OBJECT
public:
    TFormNotepad(QWidget* owner, const char* path, bool readOnly, const QString* text,
                 const QString* caption);
    ~TFormNotepad() override;
    QPlainTextEdit* Memo() const;

private:
    std::unique_ptr<Ui::TFormNotepad> ui;
};

// A modeless notepad with the file's text, captioned with its path; false when it cannot be made.
bool ShowNotepadFile(QWidget* owner, const std::string& path, bool readOnly);
// A notepad with a text: modal (closed afterwards) or modeless. 0 when it cannot be made, else 1.
int ShowNotepadText(QWidget* owner, const QString& text, const QString& caption, bool readOnly, bool modal);

class TFormTextSearch : public QDialog {
    Q_OBJECT
public:
    TFormTextSearch(QWidget* owner, QWidget* target);
    ~TFormTextSearch() override;
    QLineEdit* Edit() const;
    void TntSpeedButtonSearchNextClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TFormTextSearch> ui;
    QPointer<QWidget> target_;
    bool closing_ = false;
    bool wasActive_ = false;
};

// Searches the target (a QLineEdit or QPlainTextEdit) for a text from its selection's end, ignoring
// ASCII letter case and wrapping once to the start; selects the match. False when not found.
bool SearchTargetText(QWidget* target, const QString& pattern);

void ShowTextSearch(QWidget* owner, QWidget* target);
bool CloseTextSearch();
TFormTextSearch* OpenTextSearch();
