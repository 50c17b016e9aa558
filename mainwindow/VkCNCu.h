#pragma once
// The main window. For now it opens, takes the hand-over of a second start (restore to front,
// open request), reads its settings and closes; the desk view and the machine panel grow here.
#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>

namespace Ui {
class TFormCNC;
}
namespace platform::qt {
class InstanceServer;
class MessageQueue;
} // namespace platform::qt

class TFormCNC : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormCNC(QWidget* parent = nullptr);
    ~TFormCNC() override;

    // Reads the window's settings from the main settings file ("Settings"/"DumpTTY" switches the
    // debug log).
    void LoadSettings();
    // The private message map (UI thread).
    void HandleMessage(uint32_t message, intptr_t wParam, intptr_t lParam);
    // True while a long operation runs; an open request then only beeps.
    bool IsBusy() const { return busy_ > 0; }
    // True when the hand-over channel of this instance is served.
    bool ServesHandOver() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormClose();
    void OnRestoreWindow();
    void OnOpenProjectRequest(uint32_t tick);
    // Names the project file to open in the status bar, or reports (log and status bar) that it
    // cannot be opened; false then.
    bool TakeProjectFileToOpen(const std::string& fileName);

    std::unique_ptr<Ui::TFormCNC> ui;
    platform::qt::MessageQueue* messages_;
    platform::qt::InstanceServer* instanceServer_;
    int busy_ = 0;
};
