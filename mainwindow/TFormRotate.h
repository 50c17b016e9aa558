#pragma once
// "Rotate Selection": turns the selected objects about their centre in steps of a typed angle and
// moves them in steps of a typed distance; the arrows follow the screen rotation.
#include "project/RotateMove.h"

#include <QDialog>

#include <array>

class QLabel;
class QLineEdit;
class QToolButton;

class TFormRotate : public QDialog {
    Q_OBJECT
public:
    TFormRotate(QWidget* owner, RotateMoveActions actions, bool metric, int screenRotation);

    QLineEdit *EditAngle = nullptr, *EditMove = nullptr;
    QLabel* TntLabelUnits = nullptr;
    QToolButton *TntSpeedButtonCW = nullptr, *TntSpeedButtonCCW = nullptr;
    QToolButton *TntSpeedButtonJogX_Minus = nullptr, *TntSpeedButtonJogX_Plus = nullptr,
                *TntSpeedButtonJogY_Minus = nullptr, *TntSpeedButtonJogY_Plus = nullptr;
    const RotateMoveLogic& Logic() const { return logic_; }

public slots:
    void TntSpeedButtonCCWClick();
    void TntSpeedButtonCWClick();
    void TntSpeedButtonJogX_PlusClick();
    void TntSpeedButtonJogX_MinusClick();
    void TntSpeedButtonJogY_PlusClick();
    void TntSpeedButtonJogY_MinusClick();

private:
    void PlaceArrows(int mode);
    RotateMoveLogic logic_;
    std::array<QPoint, 4> design_{};
};
