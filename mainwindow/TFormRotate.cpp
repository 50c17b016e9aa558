/*
 * Builds the rotate and move dialog in code and leaves the arithmetic to logic_. Each click passes
 * a direction and the text of its edit to logic_, and the text that comes back replaces the edit's
 * content. The screen rotation given to the constructor is used once, to lay the four arrows out
 * on their pad; it does not alter what they send.
 */
#include "mainwindow/TFormRotate.h"

#include "base/ui/FormAppearance.h"
#include "base/ui/FormTranslate.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Button width in pixels; the height is 8 less, so a cell is 40 x 32. The pad and design_ use the
// same two sizes and must change with them.
constexpr int kArrow = 40;

QToolButton* Button(QWidget* parent, const char* name, Qt::ArrowType arrow, const char* text,
                    const char* hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    if (arrow != Qt::NoArrow)
        b->setArrowType(arrow);
    else
        b->setText(QString::fromUtf8(text));
    b->setToolTip(QLatin1String(hint));
    b->setFixedSize(kArrow, kArrow - 8);
    return b;
}

} // namespace

TFormRotate::TFormRotate(QWidget* owner, RotateMoveActions actions, bool metric, int screenRotation)
    : QDialog(owner), logic_(std::move(actions), metric) {
    setObjectName(QStringLiteral("TFormRotate"));
    setWindowTitle(QStringLiteral("Rotate Selection"));
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Rotate angle [° degrees]:"), this));
    auto* angleRow = new QHBoxLayout;
    TntSpeedButtonCCW = Button(this, "TntSpeedButtonCCW", Qt::NoArrow, "↺", "CW");
    EditAngle = new QLineEdit(this);
    EditAngle->setObjectName(QStringLiteral("EditAngle"));
    EditAngle->setMaxLength(12);
    TntSpeedButtonCW = Button(this, "TntSpeedButtonCW", Qt::NoArrow, "↻", "CCW");
    angleRow->addWidget(TntSpeedButtonCCW);
    angleRow->addWidget(EditAngle, 1);
    angleRow->addWidget(TntSpeedButtonCW);
    v->addLayout(angleRow);
    TntLabelUnits = new QLabel(metric ? QStringLiteral("Move [mm]:") : QStringLiteral("Move [inch]:"), this);
    TntLabelUnits->setObjectName(QStringLiteral("TntLabelUnits"));
    v->addWidget(TntLabelUnits);
    auto* moveRow = new QHBoxLayout;
    EditMove = new QLineEdit(this);
    EditMove->setObjectName(QStringLiteral("EditMove"));
    moveRow->addWidget(EditMove, 1);
    // The arrows sit on a cross; their places change with the screen rotation.
    auto* pad = new QWidget(this);
    // The pad has no layout, since the buttons are placed by move; three cells each way give 120 x
    // 96.
    pad->setFixedSize(3 * kArrow, 3 * (kArrow - 8));
    TntSpeedButtonJogX_Minus = Button(pad, "TntSpeedButtonJogX_Minus", Qt::LeftArrow, "", "Move X-");
    TntSpeedButtonJogX_Plus = Button(pad, "TntSpeedButtonJogX_Plus", Qt::RightArrow, "", "Move X+");
    TntSpeedButtonJogY_Minus = Button(pad, "TntSpeedButtonJogY_Minus", Qt::DownArrow, "", "Move Y-");
    TntSpeedButtonJogY_Plus = Button(pad, "TntSpeedButtonJogY_Plus", Qt::UpArrow, "", "Move Y+");
    const int h = kArrow - 8;
    // Cells in the order X-, X+, Y-, Y+, which PlaceArrows relies on: left (0, 32), right (80,
    // 32), bottom (40, 64), top (40, 0).
    design_ = {QPoint(0, h), QPoint(2 * kArrow, h), QPoint(kArrow, 2 * h), QPoint(kArrow, 0)};
    moveRow->addWidget(pad);
    v->addLayout(moveRow);
    // Both calls get the form with its widgets built; one created below this point would not be
    // there for them.
    TranslateForm(this);
    ApplyFormAppearance(this);

    EditAngle->setText(QString::fromStdString(logic_.AngleText()));
    EditMove->setText(QString::fromStdString(logic_.StepText()));
    PlaceArrows(screenRotation);
    // The two connections cross: the button drawn ↻ ends in Rotate(-1) and the one drawn ↺ in
    // Rotate(+1). Change both or neither, or both buttons turn the same way.
    connect(TntSpeedButtonCW, &QToolButton::clicked, this, &TFormRotate::TntSpeedButtonCCWClick);
    connect(TntSpeedButtonCCW, &QToolButton::clicked, this, &TFormRotate::TntSpeedButtonCWClick);
    connect(TntSpeedButtonJogX_Plus, &QToolButton::clicked, this, &TFormRotate::TntSpeedButtonJogX_PlusClick);
    connect(TntSpeedButtonJogX_Minus, &QToolButton::clicked, this,
            &TFormRotate::TntSpeedButtonJogX_MinusClick);
    connect(TntSpeedButtonJogY_Plus, &QToolButton::clicked, this, &TFormRotate::TntSpeedButtonJogY_PlusClick);
    connect(TntSpeedButtonJogY_Minus, &QToolButton::clicked, this,
            &TFormRotate::TntSpeedButtonJogY_MinusClick);
}

// places[i] is the cell for button i: a 2 in places[0] puts X- in the bottom cell. Values must
// stay within 0 to 3, as the index is unchecked.
void TFormRotate::PlaceArrows(int mode) {
    const std::array<QToolButton*, 4> buttons = {TntSpeedButtonJogX_Minus, TntSpeedButtonJogX_Plus,
                                                 TntSpeedButtonJogY_Minus, TntSpeedButtonJogY_Plus};
    const std::array<int, 4> places = RotateArrowPlaces(mode);
    for (size_t i = 0; i < 4; ++i)
        buttons[i]->move(design_[size_t(places[i])]);
}

void TFormRotate::TntSpeedButtonCCWClick() {
    EditAngle->setText(QString::fromStdString(logic_.Rotate(-1, EditAngle->text().toStdString())));
}

void TFormRotate::TntSpeedButtonCWClick() {
    EditAngle->setText(QString::fromStdString(logic_.Rotate(+1, EditAngle->text().toStdString())));
}

void TFormRotate::TntSpeedButtonJogX_PlusClick() {
    EditMove->setText(QString::fromStdString(logic_.Move(+1, 0, EditMove->text().toStdString())));
}

void TFormRotate::TntSpeedButtonJogX_MinusClick() {
    EditMove->setText(QString::fromStdString(logic_.Move(-1, 0, EditMove->text().toStdString())));
}

// The second argument runs against the button's name: Y+ sends -1 and Y- sends +1, while the X
// pair keeps its sign.
void TFormRotate::TntSpeedButtonJogY_PlusClick() {
    EditMove->setText(QString::fromStdString(logic_.Move(0, -1, EditMove->text().toStdString())));
}

void TFormRotate::TntSpeedButtonJogY_MinusClick() {
    EditMove->setText(QString::fromStdString(logic_.Move(0, +1, EditMove->text().toStdString())));
}
