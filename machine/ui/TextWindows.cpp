/*
 * Provides a calculator, a notepad and a text search box, each with a different lifetime. The
 * calculator is a single window that hides when closed; CloseCalculator destroys it, and its
 * destructor writes the history. Notepads are independent and delete themselves on close. The
 * search box is single too, closes when it loses the focus, and passes its text to
 * SearchTargetText, which moves the selection in the target. The global pointers turn null when
 * their window dies, so a deletion by the owner is noticed as well.
 */
#include "machine/ui/TextWindows.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormPlacementUi.h"
#include "base/ui/FormTranslate.h"
#include "base/ui/SkinStore.h"
#include "formats/Expression.h"

#include "ui_TFormCalc.h"
#include "ui_TFormNotepad.h"
#include "ui_TFormTextSearch.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

namespace {

QPointer<TFormCalc> g_calculator;
QPointer<TFormTextSearch> g_search;
// Carries the search text from one box to the next, since the box itself is deleted on close.
QString g_lastSearch;

// Without a visible owner window the form stays where it is. Its size is read here, so it should
// be final before the call.
void CentreOn(QWidget* form, const QWidget* owner) {
    const QWidget* anchor = owner ? owner->window() : nullptr;
    if (anchor && anchor->isVisible())
        form->move(anchor->geometry().center() - QPoint(form->width() / 2, form->height() / 2));
}

QString LoadText(const std::string& path, bool* ok) {
    char* block = nullptr;
    int32_t length = 0;
    *ok = LoadFileToMemory(path, &block, &length);
    QString text = *ok ? QString::fromUtf8(block, length) : QString();
    // fromUtf8 has copied the bytes, so the block can go. It is released after a failed load too;
    // ok is what tells a failure from an empty file.
    MemFreeAndNull(&block);
    return text;
}

// Folds just a to z, one unit to one unit, so positions in the text stay the same. Other letters
// must match exactly: "ä" does not find "Ä".
char16_t FoldAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

int FindNoCaseFrom(const QString& text, const QString& pattern, int from) {
    // The last start at which the whole pattern still fits, which keeps text[i + k] in range. It
    // is negative when the pattern is longer than the text, and the loop then does not run. "r1"
    // in "R10 r1" from 1 has last = 4 and is found at 4.
    const int last = int(text.size()) - int(pattern.size());
    for (int i = std::max(0, from); i <= last; ++i) {
        int k = 0;
        while (k < pattern.size() && FoldAscii(text[i + k].unicode()) == FoldAscii(pattern[k].unicode()))
            ++k;
        if (k == pattern.size())
            return i;
    }
    return -1;
}

// A magnifier for the search button.
QIcon SearchGlyph() {
    QPixmap p(18, 18);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(40, 40, 40), 2));
    g.drawEllipse(QRectF(2, 2, 9, 9));
    g.setPen(QPen(QColor(40, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(10.5, 10.5), QPointF(15.5, 15.5));
    return QIcon(p);
}

} // namespace

// ---- calculator --------------------------------------------------------------------------------

std::string CalculatorResultText(const std::string& line) {
    ExprEvaluator calc;
    calc.Init(!CalculatorRadians);
    if (!CalculatorRadians)
        calc.SetAngleUnit(true);
    double value = 0;
    // An overlong line is refused before the evaluator sees it and shows as Error.
    const bool ok = line.size() <= 254 && calc.TryEvaluate(line.c_str(), &value) == 1;
    calc.Release();
    char text[64];
    // The leading line break puts the result below the expression. 15 digits hide the binary
    // rounding: 0.1+0.2 prints 0.3.
    if (ok)
        std::snprintf(text, sizeof text, "\n = %.15g\n", value);
    else
        std::snprintf(text, sizeof text, "\n = Error\n");
    return text;
}

TFormCalc::TFormCalc(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TFormCalc>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont mono = ui->MemoCalc->font();
    mono.setStyleHint(QFont::Monospace);
    ui->MemoCalc->setFont(mono);
    TranslateForm(this);
    SetAngleButtons();
    if (!RestoreFormPlacement(this, kCalculatorSection, false))
        CentreOn(this, owner);
    // FormCreate
    ApplyFlatLook(this);
    ApplySkinToForm(this);
    SetAngleButtons();
    bool ok = false;
    const QString history = LoadText(GetDataPath(kCalculatorHistoryFile), &ok);
    if (ok)
        ui->MemoCalc->setPlainText(history);
    // New input continues after the restored history.
    ui->MemoCalc->moveCursor(QTextCursor::End);
    ui->MemoCalc->ensureCursorVisible();
    ui->MemoCalc->installEventFilter(this);
    connect(ui->TntSpeedButtonRadians, &QAbstractButton::clicked, this,
            &TFormCalc::TntSpeedButtonRadiansClick);
    connect(ui->TntSpeedButtonDegree, &QAbstractButton::clicked, this, &TFormCalc::TntSpeedButtonDegreeClick);
    connect(ui->TntSpeedButtonClearAll, &QAbstractButton::clicked, this,
            &TFormCalc::TntSpeedButtonClearAllClick);
}

// Runs also when the owner deletes the window, so the history is kept without a close. The body
// still may use ui, because members are destroyed after it.
TFormCalc::~TFormCalc() {
    // FormDestroy: the history goes back to the data folder (a failed write is lost silently).
    const QByteArray text = ui->MemoCalc->toPlainText().toUtf8();
    WriteFileBytes(GetDataPath(kCalculatorHistoryFile), text.constData(), text.size());
}

QPlainTextEdit* TFormCalc::Memo() const {
    return ui->MemoCalc;
}

// setChecked does not emit clicked, so the two click handlers are not triggered from here.
void TFormCalc::SetAngleButtons() {
    ui->TntSpeedButtonDegree->setChecked(!CalculatorRadians);
    ui->TntSpeedButtonRadians->setChecked(CalculatorRadians);
}

void TFormCalc::TntSpeedButtonRadiansClick() {
    // CalculatorResultText reads the setting for each line, so a change applies from the next
    // Enter and leaves earlier results alone.
    CalculatorRadians = ui->TntSpeedButtonRadians->isChecked();
}

void TFormCalc::TntSpeedButtonDegreeClick() {
    CalculatorRadians = !ui->TntSpeedButtonDegree->isChecked();
}

void TFormCalc::TntSpeedButtonClearAllClick() {
    ui->MemoCalc->clear();
}

void TFormCalc::MemoCalcEnter() {
    QTextCursor cursor = ui->MemoCalc->textCursor();
    const QTextBlock block = cursor.block();
    if (!block.isValid())
        return;
    // The cut counts UTF-16 units while CalculatorResultText limits UTF-8 bytes, so a long line
    // with non-ASCII letters can still come out as Error.
    const std::string line = block.text().left(254).toStdString();
    // insertText would replace a selection; dropping it first keeps the user's text. Enter after
    // "2+3" adds " = 5" on the next line.
    cursor.clearSelection();
    cursor.insertText(QString::fromStdString(CalculatorResultText(line)));
    ui->MemoCalc->setTextCursor(cursor);
}

bool TFormCalc::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->MemoCalc && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // The key is not consumed: the memo adds its own line break after the result.
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            MemoCalcEnter();
    }
    return QDialog::eventFilter(watched, event);
}

void TFormCalc::closeEvent(QCloseEvent* event) {
    // Only closing stores the placement; the destructor writes the history alone.
    SaveFormPlacement(this, kCalculatorSection);
    QDialog::closeEvent(event); // hides; CloseCalculator destroys it
}

// owner matters just for the first call. Later calls bring back the same window, with its text
// even after it was closed.
bool ShowCalculator(QWidget* owner) {
    if (!g_calculator)
        g_calculator = new TFormCalc(owner);
    g_calculator->show();
    g_calculator->raise();
    g_calculator->activateWindow();
    return true;
}

bool CloseCalculator() {
    if (g_calculator) {
        // Closing first lets closeEvent store the placement; the delete then runs the destructor,
        // which writes the history.
        g_calculator->close();
        delete g_calculator.data();
    }
    return true;
}

void RefreshCalculatorLook() {
    if (g_calculator) {
        ApplyFlatLook(g_calculator);
        ApplySkinToForm(g_calculator);
    }
}

void TranslateCalculator() {
    if (g_calculator)
        TranslateForm(g_calculator, true);
}

TFormCalc* OpenCalculator() {
    return g_calculator;
}

// ---- notepad -----------------------------------------------------------------------------------

TFormNotepad::TFormNotepad(QWidget* owner, const char* path, bool readOnly, const QString* text,
                           const QString* caption)
    : QDialog(owner), ui(std::make_unique<Ui::TFormNotepad>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The window frees itself on close, so it must be created with new and not be used after
    // closing.
    setAttribute(Qt::WA_DeleteOnClose);
    QFont mono = ui->Memo->font();
    mono.setStyleHint(QFont::Monospace);
    ui->Memo->setFont(mono);
    TranslateForm(this);
    ApplyFormAppearance(this);
    BeginWaitCursor();
    // A path wins over a given text. If loading fails, the memo stays empty and the title still
    // shows the path.
    if (path) {
        bool ok = false;
        const QString loaded = LoadText(path, &ok);
        if (ok)
            ui->Memo->setPlainText(loaded);
        setWindowTitle(QString::fromStdString(path));
    } else if (text) {
        ui->Memo->setPlainText(*text);
    }
    // Applied last, so that a caption replaces the path as title. text and caption are read during
    // construction alone, which lets ShowNotepadText pass the addresses of its parameters.
    if (caption)
        setWindowTitle(*caption);
    ui->Memo->setReadOnly(readOnly);
    EndWaitCursor();
    CentreOn(this, owner);
}

TFormNotepad::~TFormNotepad() = default;

QPlainTextEdit* TFormNotepad::Memo() const {
    return ui->Memo;
}

bool ShowNotepadFile(QWidget* owner, const std::string& path, bool readOnly) {
    // The pointer is not kept: the pad deletes itself on close. The result is true even if the
    // file could not be loaded.
    auto* pad = new TFormNotepad(owner, path.c_str(), readOnly, nullptr, nullptr);
    pad->show();
    return true;
}

int ShowNotepadText(QWidget* owner, const QString& text, const QString& caption, bool readOnly, bool modal) {
    auto* pad = new TFormNotepad(owner, nullptr, readOnly, &text, &caption);
    if (modal) {
        // exec() deletes a dialog that has WA_DeleteOnClose before it returns, so pad may dangle
        // afterwards. The guard is null then and the close is skipped.
        const QPointer<TFormNotepad> guard(pad);
        pad->exec();
        if (guard)
            guard->close();
    } else {
        pad->show();
    }
    return 1;
}

// ---- text search -------------------------------------------------------------------------------

bool SearchTargetText(QWidget* target, const QString& pattern) {
    // An empty pattern would match at every position, so it is refused before the search.
    if (!target || pattern.isEmpty())
        return false;
    auto* line = qobject_cast<QLineEdit*>(target);
    auto* memo = qobject_cast<QPlainTextEdit*>(target);
    if (!line && !memo)
        return false;
    QString text;
    int start = 0;
    if (line) {
        text = line->text();
        start = line->hasSelectedText() ? line->selectionStart() + int(line->selectedText().size())
                                        : line->cursorPosition();
    } else {
        // Line breaks come back as one character each, so an index in this text is also a cursor
        // position in the document.
        text = memo->toPlainText();
        start = memo->textCursor().selectionEnd();
    }
    // Starting behind the selection makes repeated calls step through the hits, and the second
    // search wraps round. For "R1" in "R1 R2 R1" with the first hit selected, start is 2 and the
    // hit is at 6; the next call starts at 8, finds nothing and wraps to 0. A sole hit is simply
    // found again.
    int found = FindNoCaseFrom(text, pattern, start);
    if (found < 0 && start > 0)
        found = FindNoCaseFrom(text, pattern, 0);
    if (found < 0)
        return false;
    if (line) {
        line->deselect();
        line->setSelection(found, int(pattern.size()));
    } else {
        QTextCursor c = memo->textCursor();
        c.clearSelection();
        // The first position sets the anchor and the second, with KeepAnchor, spans the hit,
        // leaving the cursor at its end where the next search starts.
        c.setPosition(found);
        c.setPosition(found + int(pattern.size()), QTextCursor::KeepAnchor);
        memo->setTextCursor(c);
        memo->ensureCursorVisible();
    }
    // The target's owner follows the new selection through its key handler (key 0).
    QKeyEvent follow(QEvent::KeyPress, 0, Qt::NoModifier);
    // sendEvent handles the event before it returns, so the event may live on the stack.
    QCoreApplication::sendEvent(target, &follow);
    return true;
}

TFormTextSearch::TFormTextSearch(QWidget* owner, QWidget* target)
    : QDialog(owner), ui(std::make_unique<Ui::TFormTextSearch>()), target_(target) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    setAttribute(Qt::WA_DeleteOnClose);
    TranslateForm(this);
    ApplyFormAppearance(this);
    ui->TntSpeedButtonSearchNext->setIcon(SearchGlyph());
    // The same 32 characters are kept in g_lastSearch by closeEvent, so the text comes back whole.
    ui->EditTextSearch->setMaxLength(32);
    ui->EditTextSearch->setText(g_lastSearch);
    ui->EditTextSearch->installEventFilter(this);
    connect(ui->TntSpeedButtonSearchNext, &QAbstractButton::clicked, this,
            &TFormTextSearch::TntSpeedButtonSearchNextClick);
}

TFormTextSearch::~TFormTextSearch() {
    closing_ = true;
}

QLineEdit* TFormTextSearch::Edit() const {
    return ui->EditTextSearch;
}

void TFormTextSearch::TntSpeedButtonSearchNextClick() {
    SearchTargetText(target_, ui->EditTextSearch->text().left(127));
}

void TFormTextSearch::showEvent(QShowEvent* event) {
    if (target_)
        move(target_->mapToGlobal(target_->pos()));
    QDialog::showEvent(event);
}

void TFormTextSearch::closeEvent(QCloseEvent* event) {
    g_lastSearch = ui->EditTextSearch->text().left(32);
    // Must be set before the window is hidden: hiding takes its activation away, and changeEvent
    // would otherwise call close() again in the middle of closing.
    closing_ = true;
    QDialog::closeEvent(event);
}

void TFormTextSearch::changeEvent(QEvent* event) {
    // wasActive_ keeps the box open through activation changes that arrive before it first became
    // the active window.
    if (event->type() == QEvent::ActivationChange) {
        // The box goes as soon as it loses the focus.
        if (isActiveWindow())
            wasActive_ = true;
        else if (wasActive_ && !closing_)
            close();
    }
    QDialog::changeEvent(event);
}

// Escape goes through close(), so closeEvent keeps the text. Enter clicks the button, so both take
// the same route. Returning true keeps these keys from the dialog's own handling, and the box
// stays open after a search.
bool TFormTextSearch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->EditTextSearch && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            close();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ui->TntSpeedButtonSearchNext->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ShowTextSearch(QWidget* owner, QWidget* target) {
    // A box that still exists is brought forward with the target it was created for.
    if (!g_search)
        g_search = new TFormTextSearch(owner, target);
    g_search->show();
    g_search->raise();
    g_search->activateWindow();
}

bool CloseTextSearch() {
    if (!g_search)
        return false;
    // WA_DeleteOnClose defers the deletion to the event loop, so OpenTextSearch can still return
    // the closed box right after this call.
    g_search->close();
    return true;
}

TFormTextSearch* OpenTextSearch() {
    return g_search;
}
