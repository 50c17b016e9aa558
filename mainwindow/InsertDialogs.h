#pragma once
// The dialogs of the insert commands: the fiducial target chooser, the through-hole pad and hole
// sizes and the breakout tab size. Their values and rules are in InsertCommands.h.
#include "viewer/LayerPreview.h"

#include <QDialog>

#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QToolButton;
class LayerThumbnail;

class TFormInsertFiducial : public QDialog {
    Q_OBJECT
public:
    // lastTarget: the path or base name to select first.
    TFormInsertFiducial(QWidget* owner, const std::string& folder, const std::string& lastTarget);
    ~TFormInsertFiducial() override;

    bool Done() const { return done_; }
    const std::string& ChosenPath() const { return path_; }
    QComboBox* ComboBoxTargets = nullptr;
    QToolButton* TntSpeedButtonInsert = nullptr;
    LayerThumbnail* PaintBoxTargetView = nullptr;

public slots:
    void ComboBoxTargetsChange();
    void TntSpeedButtonInsertClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string folder_, path_;
    std::unique_ptr<LayerPreview> preview_;
    bool done_ = false;
};

// Places the dialog at (left, top) kept inside the limits and shows it; true when a target was
// chosen, its path in `target`.
bool ShowInsertFiducialDialog(QWidget* owner, int left, int top, int right, int bottom, std::string& target);

// "Insert Through-Hole Pad" (withPad) or "Insert Hole".
class TFormInsertThroughHole : public QDialog {
    Q_OBJECT
public:
    TFormInsertThroughHole(QWidget* owner, double hole0, double pad0, bool withPad, bool metric);

    bool Done() const { return done_; }
    double Hole() const { return hole_; }
    double Pad() const { return pad_; }
    QComboBox* ComboBoxDiameter = nullptr;
    QComboBox* ComboBoxPadDiameter = nullptr;
    QToolButton* TntSpeedButtonOK = nullptr;
    QToolButton* TntSpeedButtonSelectTool = nullptr;

public slots:
    void ComboBoxDiameterChange();
    void ComboBoxPadDiameterChange();
    void TntSpeedButtonOKClick();
    void TntSpeedButtonSelectToolClick();

private:
    double hole0_, pad0_, hole_ = 0, pad_ = 0;
    bool withPad_, metric_, done_ = false;
};

// The hole dialog alone (nothing opens it).
class TFormInsertHole : public TFormInsertThroughHole {
    Q_OBJECT
public:
    TFormInsertHole(QWidget* owner, double hole0, bool metric);
};

class TFormBreakoutTabSetup : public QDialog {
    Q_OBJECT
public:
    // tab: the project's breakout tab size (inch), updated on Apply.
    TFormBreakoutTabSetup(QWidget* owner, double& tab, bool metric);

    bool Changed() const { return changed_; }
    QComboBox* ComboBoxTabSize = nullptr;
    QToolButton* TntSpeedButtonOK = nullptr;

public slots:
    void ComboBoxTabSizeChange();
    void TntSpeedButtonOKClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    double& tab_;
    bool metric_, changed_ = false;
};

// Shows the breakout tab dialog for the project's value; true when it changed (the setting takes
// the project's value on Apply).
bool ShowBreakoutTabSetup(QWidget* owner, double& projectTab, double& settingTab, bool metric);
