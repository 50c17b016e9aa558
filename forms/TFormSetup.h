#pragma once
// "Setup": display settings (screen resolution, skin, colour profile and colours, power options)
// and the system report. Closing takes the power options and the screen resolution over and,
// after a colour change, applies and saves the colours; there is no cancel.
#include <QDialog>

#include <array>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;

// The main window's settings that the dialog edits.
struct SetupDialogSettings {
    double screenDpi = 96.0;
    int skin = 9;
    std::string colorProfile = "Default.cpf";
    bool enableSystemSleep = false, enableSystemRestart = false, displayOn = true, screensaverOff = true;
};

class TFormSetup : public QDialog {
    Q_OBJECT
public:
    TFormSetup(QWidget* owner, SetupDialogSettings& settings);
    ~TFormSetup() override;

    int ColorChangeCount() const { return colorChangeCount_; }
    QListWidget* PageList() const { return TntListBoxSetup; }
    QComboBox* ScreenDpiList() const { return ComboBoxScreenDPI; }
    QLineEdit* ScreenDpiEdit() const { return EditScreenDPI; }
    QComboBox* ProfileList() const { return ComboBoxColorProfiles; }
    QPlainTextEdit* SystemInfo() const { return MemoSysInfo; }
    // A colour box's colour (0x00BBGGRR), as the user would pick it.
    void SetBoxColour(int box, uint32_t colour);
    uint32_t BoxColour(int box) const;
    void ShowPage(int item);

public slots:
    void TntSpeedButtonDefColorsClick();
    void ComboBoxColorProfilesSelect(int index);
    void ComboBoxSkinChange(int index);

    void done(int result) override;

private:
    QWidget* BuildDisplayPage();
    QWidget* BuildSystemPage();
    void FillColourBoxes();
    void FillMonitorList();
    void FillColorProfileList();
    void CloseSettings();

    SetupDialogSettings& settings_;
    int colorChangeCount_ = 0;
    bool closed_ = false;
    std::array<uint32_t, 46> colours_{};
    std::array<QToolButton*, 46> boxes_{};
    QListWidget* TntListBoxSetup = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLineEdit* EditScreenDPI = nullptr;
    QComboBox* ComboBoxScreenDPI = nullptr;
    QComboBox* ComboBoxSkin = nullptr;
    QComboBox* ComboBoxColorProfiles = nullptr;
    std::array<QCheckBox*, 4> power_{};
    QPlainTextEdit* MemoSysInfo = nullptr;
};
