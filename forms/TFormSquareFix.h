#pragma once
// "Squareness Calibration": the two diagonals of the test square, measured with the camera, give
// the gantry's skew angle, which Save writes into the set-up block in flash. One window at most.
#include "machine/ui/Squareness.h"

#include <QWidget>

#include <array>

class QLineEdit;
class QToolButton;
class TtyConsole;

class TFormSquareFix : public QWidget {
    Q_OBJECT
public:
    explicit TFormSquareFix(QWidget* owner);
    ~TFormSquareFix() override;

    QLineEdit* Edit(int index) const { return edits_[index]; } // Xa1 Ya1 Xa2 Ya2 Xb1 Yb1 Xb2 Yb2
    QLineEdit* AngleEdit() const { return EditAngle; }
    QToolButton* SaveButton() const { return TntButtonSave; }
    TtyConsole* Console() const { return console_; }
    bool SavedToFlash() const { return saved_; }
    // Millimetre display of the coordinates (the main window's unit).
    static bool& Metric();

public slots:
    bool Recompute();
    void SetPoint(int point); // 0 a1, 1 a2, 2 b1, 3 b2: the machine's position
    void TntButtonSaveClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::array<QLineEdit*, 8> edits_{};
    QLineEdit* EditAngle = nullptr;
    QToolButton* TntButtonSave = nullptr;
    TtyConsole* console_ = nullptr;
    bool saved_ = false;
    bool filling_ = false;
};

// Shows the one dialog modeless; false when it is open already.
bool ShowSquarenessCalibration(QWidget* owner);
// Frees the dialog when it exists; true when it did.
bool CloseSquarenessCalibration();
TFormSquareFix* SquarenessCalibrationWindow();
