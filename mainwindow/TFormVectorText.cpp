/*
 * Turns typed text into stroke lettering, shows it, and writes it to a file on OK. The settings
 * live in CurrentVectorTextParams, shared beyond the dialog, so they outlast it. Setting changes
 * call RenderText at once, while typing and resizing only set dirty_ and leave the work to Timer1.
 * RenderText measures the text into layout_, which feeds the size label and decides whether OK is
 * enabled. WriteVectorTextFileWithDialog runs the same path without showing the dialog.
 */
#include "mainwindow/TFormVectorText.h"

#include "base/Text.h"
#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"
#include "board/ViewState.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

// The white preview: one font unit is one pixel.
class VectorTextPreview : public QWidget {
public:
    explicit VectorTextPreview(TFormVectorText* form) : QWidget(form), form_(form) {
        setObjectName(QStringLiteral("PaintBox1"));
        setMinimumHeight(60);
    }

protected:
    // Lays the text out again on each paint with a sink that draws, and does not use layout_.
    // Coordinates are cut to whole pixels.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        const VectorTextParams& p = CurrentVectorTextParams();
        const double scale = VectorTextScale(p.fontSize);
        QPen pen(Qt::black);
        // Adding 0.5 before the cut to int rounds to the nearest pixel: 2.6 gives 3. Below 0.5 the
        // width is 0, which Qt draws as a one-pixel line.
        pen.setWidth(int(LiveViewState.RouteToolMil * 8.2 / scale + 0.5));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        QPoint at;
        StrokeSink sink;
        // Both lambdas share at. lineTo moves it on, so a run of calls draws a connected path
        // rather than lines fanning out from the last moveTo.
        sink.moveTo = [&](double x, double y) { at = QPoint(int(x), int(y)); };
        sink.lineTo = [&](double x, double y) {
            const QPoint to{int(x), int(y)};
            painter.drawLine(at, to);
            at = to;
        };
        LayoutVectorText(form_->Text(), p, &sink, nullptr);
    }

private:
    TFormVectorText* form_;
};

namespace {

QToolButton* Button(QWidget* parent, const char* name, const char* text, const char* hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(QString::fromUtf8(text));
    b->setToolTip(QLatin1String(hint));
    b->setMinimumSize(30, 26);
    return b;
}

} // namespace

// Given params replace the shared settings, and a null pointer keeps the current ones. The file
// name is cut to 260 bytes. Widgets get their values before the signals are connected, so filling
// them starts no handler.
TFormVectorText::TFormVectorText(QWidget* owner, const std::string& fileName, const VectorTextParams* params,
                                 const QString& initialText)
    : QDialog(owner), fileName_(fileName.substr(0, 260)) {
    setObjectName(QStringLiteral("TFormVectorText"));
    setWindowTitle(QStringLiteral("Vector Text"));
    resize(577, 304);
    setMinimumSize(350, 250);
    if (params != nullptr)
        CurrentVectorTextParams() = *params;
    // Italic, width and line spacing move by 2, so they can land exactly on a limit only if their
    // parity matches it.
    MakeVectorTextParamsEven(CurrentVectorTextParams());

    auto* v = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    TntRichEditText = new QPlainTextEdit(this);
    TntRichEditText->setObjectName(QStringLiteral("TntRichEditText"));
    TntRichEditText->setLineWrapMode(QPlainTextEdit::NoWrap);
    TntRichEditText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TntRichEditText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TntRichEditText->setMaximumHeight(90);
    top->addWidget(TntRichEditText, 1);
    auto* okColumn = new QVBoxLayout;
    TntSpeedButtonOK = Button(this, "TntSpeedButtonOK", "OK", "OK");
    TntSpeedButtonCancel = Button(this, "TntSpeedButtonCancel", "Cancel", "Cancel");
    for (QToolButton* b : {TntSpeedButtonOK, TntSpeedButtonCancel}) {
        b->setMinimumWidth(80);
        okColumn->addWidget(b);
    }
    okColumn->addStretch(1);
    top->addLayout(okColumn);
    v->addLayout(top);

    auto* strip = new QHBoxLayout;
    SpeedButtonItalicPlus = Button(this, "SpeedButtonItalicPlus", "/+", "Italic");
    SpeedButtonItalicMinus = Button(this, "SpeedButtonItalicMinus", "/-", "Italic");
    SpeedButtonWidthMinus = Button(this, "SpeedButtonWidthMinus", "W-", "Narrower");
    SpeedButtonWidthPlus = Button(this, "SpeedButtonWidthPlus", "W+", "Wider");
    SpeedButtonSpaceMinus = Button(this, "SpeedButtonSpaceMinus", "S-", "Less character spacing");
    SpeedButtonSpacePlus = Button(this, "SpeedButtonSpacePlus", "S+", "More character spacing");
    SpeedButtonLineSpaceMinus = Button(this, "SpeedButtonLineSpaceMinus", "L-", "Less line spacing");
    SpeedButtonLineSpacePlus = Button(this, "SpeedButtonLineSpacePlus", "L+", "More line spacing");
    for (QToolButton* b :
         {SpeedButtonItalicPlus, SpeedButtonItalicMinus, SpeedButtonWidthMinus, SpeedButtonWidthPlus,
          SpeedButtonSpaceMinus, SpeedButtonSpacePlus, SpeedButtonLineSpaceMinus, SpeedButtonLineSpacePlus})
        strip->addWidget(b);
    strip->addWidget(new QLabel(QStringLiteral("Size:"), this));
    ComboBoxFontSize = new QComboBox(this);
    ComboBoxFontSize->setObjectName(QStringLiteral("ComboBoxFontSize"));
    ComboBoxFontSize->setEditable(true);
    for (int i = 1; i <= 16; ++i)
        ComboBoxFontSize->addItem(QString::asprintf("%.1f", i * 0.5));
    for (const double s : {10.0, 12.0, 14.0, 16.0, 18.0, 20.0, 24.0, 28.0, 32.0, 64.0, 96.0, 128.0})
        ComboBoxFontSize->addItem(QString::asprintf("%.1f", s));
    strip->addWidget(ComboBoxFontSize);
    LabelInfo = new QLabel(this);
    LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
    strip->addStretch(1);
    v->addLayout(strip);
    v->addWidget(LabelInfo);
    PaintBox1 = new VectorTextPreview(this);
    v->addWidget(PaintBox1, 1);
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    TranslateForm(this);
    ApplyFormAppearance(this);

    // Adding the first item made 0.5 the current text; this puts the real size back. Connected any
    // earlier, ComboBoxFontSizeChange would have stored 0.5 in the shared settings.
    ComboBoxFontSize->setEditText(QString::asprintf("%.1f", CurrentVectorTextParams().fontSize));
    if (!initialText.isEmpty())
        TntRichEditText->setPlainText(initialText);
    using P = VectorTextParams;
    using L = VectorTextLimits;
    const auto bind = [this](QToolButton* b, int32_t P::*field, int32_t step, int32_t lo, int32_t hi) {
        connect(b, &QToolButton::clicked, this, [=, this] { Step(field, step, lo, hi); });
    };
    // Italic is reversed: the /+ button lowers the value, so it is disabled at italicMin.
    bind(SpeedButtonItalicPlus, &P::italic, -2, L::italicMin, L::italicMax);
    bind(SpeedButtonItalicMinus, &P::italic, 2, L::italicMin, L::italicMax);
    bind(SpeedButtonWidthMinus, &P::width, -2, L::widthMin, L::widthMax);
    bind(SpeedButtonWidthPlus, &P::width, 2, L::widthMin, L::widthMax);
    bind(SpeedButtonSpaceMinus, &P::spacing, -1, L::spacingMin, L::spacingMax);
    bind(SpeedButtonSpacePlus, &P::spacing, 1, L::spacingMin, L::spacingMax);
    bind(SpeedButtonLineSpaceMinus, &P::lineSpacing, -2, L::lineSpacingMin, L::lineSpacingMax);
    bind(SpeedButtonLineSpacePlus, &P::lineSpacing, 2, L::lineSpacingMin, L::lineSpacingMax);
    connect(ComboBoxFontSize, &QComboBox::editTextChanged, this, &TFormVectorText::ComboBoxFontSizeChange);
    connect(TntRichEditText, &QPlainTextEdit::textChanged, this, [this] {
        // Typing waits a little longer before the preview follows.
        const QString t = TntRichEditText->toPlainText();
        // setPlainText emits textChanged again; the nested call finds 16384 characters and cuts no
        // further. It also resets the cursor, which is then put at the end.
        if (t.size() > 16384) {
            QTextCursor c = TntRichEditText->textCursor();
            TntRichEditText->setPlainText(t.left(16384));
            c.movePosition(QTextCursor::End);
            TntRichEditText->setTextCursor(c);
        }
        dirty_ = true;
        // Each keystroke moves the deadline, and Timer1 looks every 100 ms, so the preview follows
        // about 500 to 600 ms after the last one.
        nextRender_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    });
    connect(TntSpeedButtonOK, &QToolButton::clicked, this, &TFormVectorText::TntSpeedButtonOKClick);
    connect(TntSpeedButtonCancel, &QToolButton::clicked, this, &TFormVectorText::TntSpeedButtonCancelClick);
    connect(Timer1, &QTimer::timeout, this, &TFormVectorText::Timer1Timer);
    Timer1->start();
    dirty_ = true;
    UpdateButtons();
}

TFormVectorText::~TFormVectorText() = default;

// The preview, the measurement and the file all get the text from here, so they agree. A line end
// becomes two characters: "A\nB" grows from 3 to 4, so the result can exceed the editor's 16384
// limit.
std::u16string TFormVectorText::Text() const {
    // The editor's line ends are the file's carriage return and line feed.
    QString t = TntRichEditText->toPlainText();
    t.replace(QChar(0x2029), QLatin1Char('\n'));
    t.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return t.toStdU16String();
}

void TFormVectorText::Step(int32_t VectorTextParams::*field, int32_t step, int32_t lo, int32_t hi) {
    int32_t& value = CurrentVectorTextParams().*field;
    // A step that would pass a limit is refused, not shortened: at 9 with a limit of 10, a step of
    // 2 leaves 9.
    if (value + step < lo || value + step > hi)
        return;
    value += step;
    UpdateButtons();
    RenderText(false);
}

void TFormVectorText::UpdateButtons() {
    const VectorTextParams& p = CurrentVectorTextParams();
    using L = VectorTextLimits;
    SpeedButtonItalicPlus->setEnabled(p.italic > L::italicMin);
    SpeedButtonItalicMinus->setEnabled(p.italic < L::italicMax);
    SpeedButtonWidthMinus->setEnabled(p.width > L::widthMin);
    SpeedButtonWidthPlus->setEnabled(p.width < L::widthMax);
    SpeedButtonSpaceMinus->setEnabled(p.spacing > L::spacingMin);
    SpeedButtonSpacePlus->setEnabled(p.spacing < L::spacingMax);
    SpeedButtonLineSpaceMinus->setEnabled(p.lineSpacing > L::lineSpacingMin);
    SpeedButtonLineSpacePlus->setEnabled(p.lineSpacing < L::lineSpacingMax);
    const VectorTextLayout& l = layout_;
    // One dimension may be zero, as for a single straight stroke, but not both; each must be
    // strictly smaller than the desk's.
    TntSpeedButtonOK->setEnabled(l.valid && (l.widthInch > 0 || l.heightInch > 0) &&
                                 l.widthInch < LiveViewState.DeskWidth &&
                                 l.heightInch < LiveViewState.DeskHeight);
}

// Returns false for empty text, without writing, and when the write fails or leaves no file.
// Without write, or without a file name, it only measures and returns true for non-empty text.
bool TFormVectorText::RenderText(bool write) {
    dirty_ = false;
    // This deadline limits resizing, which sets dirty_ but does not move it: timer renders then
    // come at least 250 ms apart.
    nextRender_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    const std::u16string text = Text();
    PaintBox1->update();
    if (text.empty()) {
        layout_ = {};
        LabelInfo->clear();
        UpdateButtons();
        return false;
    }
    const VectorTextParams& p = CurrentVectorTextParams();
    bool result = true;
    if (write && !fileName_.empty()) {
        result =
            WriteVectorTextFile(fileName_, text, p) && QFileInfo::exists(QString::fromStdString(fileName_));
        layout_ = LayoutVectorText(text, p, nullptr, nullptr);
    } else {
        layout_ = LayoutVectorText(text, p, nullptr, nullptr);
    }
    LabelInfo->setText(QString::fromStdString(
        FormatText("Size: %.3f x %.3f\" (%.2f x %.2f mm)", layout_.widthInch, layout_.heightInch,
                   layout_.widthInch * 25.4, layout_.heightInch * 25.4)));
    UpdateButtons();
    return result;
}

void TFormVectorText::ComboBoxFontSizeChange() {
    CurrentVectorTextParams().fontSize =
        ParseVectorTextFontSize(ComboBoxFontSize->currentText().toStdString());
    UpdateButtons();
    RenderText(false);
}

void TFormVectorText::Timer1Timer() {
    if (dirty_ && std::chrono::steady_clock::now() >= nextRender_)
        RenderText(false);
}

void TFormVectorText::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    dirty_ = true;
}

// Reads the editor afresh, so text typed within the delay is included. The dialog closes even if
// the write fails; result_ carries the outcome.
void TFormVectorText::TntSpeedButtonOKClick() {
    result_ = RenderText(true);
    accept();
}

void TFormVectorText::TntSpeedButtonCancelClick() {
    result_ = false;
    reject();
}

bool ShowVectorTextDialog(QWidget* owner, const std::string& fileName, const VectorTextParams* params,
                          const QString& initialText) {
    TFormVectorText form(owner, fileName, params, initialText);
    form.exec();
    // This is the write's outcome rather than exec's code, so OK with a failed write returns
    // false.
    return form.Result();
}

bool WriteVectorTextFileWithDialog(const std::string& fileName, const QString& text,
                                   const VectorTextParams& params) {
    // The given params become the shared settings here too. No event loop runs here, so Timer1
    // does not fire and RenderText is called directly. Calling the slot skips the enabled check on
    // the OK button.
    TFormVectorText form(nullptr, fileName, &params, text);
    form.RenderText(false);
    form.TntSpeedButtonOKClick();
    return form.Result();
}
