#pragma once
// "Nozzles": the spindle and every holder of the nozzle changer with state, type, speed and
// comment; the type, speed and comment are edited in place, and the changer's commands (check
// all, place, get, return) start from here. The table and the button rules are the changer's and
// pnp/NozzleTypes.h's; this dialog only shows them.
#include <QDialog>

#include <functional>

class QComboBox;
class QTimer;
class QToolButton;
class QTreeWidget;

class TFormNozzles : public QDialog {
    Q_OBJECT
public:
    explicit TFormNozzles(QWidget* owner);
    ~TFormNozzles() override;

    // The row being edited, -1 none.
    int EditingRow() const { return editing_; }
    // Called when the dialog closes (the main window refreshes its machine buttons).
    std::function<void()> onClose;

public slots:
    void TntSpeedButtonOKClick();
    void TntSpeedButtonCheckNozzlesClick();
    void TntSpeedButtonPlaceNozzleClick();
    void TntSpeedButtonGetNozzleClick();
    void TntSpeedButtonReturnClick();
    void TntSpeedButtonModifyClick();
    void TntListBoxNozzlesClick();
    void TntListBoxNozzlesDblClick();
    void ComboBoxJukiNameChange();
    void ComboBoxJukiCommentChange();
    void ComboBoxMachineSpeedChange();
    void Timer1Timer();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int FocusedRow() const;
    void FillRows();
    void UpdateButtons();
    void ShowEditors(bool show);

    QTreeWidget* TntListBoxNozzles = nullptr;
    QComboBox* ComboBoxJukiName = nullptr;
    QComboBox* ComboBoxMachineSpeed = nullptr;
    QComboBox* ComboBoxJukiComment = nullptr;
    QToolButton *ok_ = nullptr, *checkAll_ = nullptr, *place_ = nullptr, *get_ = nullptr, *return_ = nullptr,
                *modify_ = nullptr;
    QTimer* Timer1 = nullptr;
    int editing_ = -1;
    int lastChanges_ = 0;
    bool filling_ = false;
};

// Shows the dialog modally (made on first use); false when it cannot be made.
bool ShowNozzlesDialog(QWidget* owner);
