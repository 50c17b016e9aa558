#pragma once
// The update check dialog: fetches the update description, tells the outcome and, when asked,
// downloads the new release into the work folder and shows the folder. A download is never opened
// or run.
#include "machine/ui/UpdateTransfer.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QTimer;
namespace Ui {
class TFormCheck4Update;
}

class TFormCheck4Update : public QDialog {
    Q_OBJECT
public:
    explicit TFormCheck4Update(QWidget* owner);
    ~TFormCheck4Update() override;

    // The state shown on the dialog, for tests and screenshots.
    QString StateText() const;
    QString PanelText(int panel) const;
    int Phase() const { return phase_; }
    bool CancelEnabled() const;

public slots:
    void Timer1Timer();
    void SpeedButtonCancelClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FinishTransfer(UpdateTransfer& r);
    void PaintBoxWorkingPaint();
    int Message(const QString& text, int type);
    void ReleaseTransfer();

    std::unique_ptr<Ui::TFormCheck4Update> ui;
    QTimer* Timer1 = nullptr;
    QLabel* panels_[7] = {};
    int frame_ = 0;
    int64_t nextFrameMs_ = 0;
    bool previousFinished_ = false;
    int previousState_ = -1;
    int phase_ = 1;
    bool inTimer_ = false;
    bool closing_ = false;
    UpdateInfo info_;
    std::string serial_;
    QString firmwareLine_;
};

// Shows the dialog modally (it starts the check at once) and destroys it.
void ShowCheck4Update(QWidget* owner);
// "VkCNC9 firmware v%s, VkSTdrive firmware v%s" of the versions the program carries.
QString BuildFirmwareVersionLine();

// Called with the stored release's path after a download; the default shows its folder with the
// desktop's file manager. Tests replace it. Returns the previous one.
using UpdateRevealHook = std::function<void(const std::string& savedFile)>;
UpdateRevealHook SetUpdateRevealHook(UpdateRevealHook hook);
