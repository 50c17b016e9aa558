#pragma once
// logind over D-Bus for the main window: a "sleep" block inhibitor held while the machine must
// not be suspended, and the PrepareForSleep signal that comes before a suspend.
#include <QObject>

#include <functional>

// True when a sleep block is to be held: the machine is busy and sleep is not allowed anyway.
bool WantSleepBlock(bool machineBusy, bool enableSystemSleep);

class SleepGuard : public QObject {
    Q_OBJECT
public:
    // onSuspend runs on the UI thread when logind announces a suspend.
    explicit SleepGuard(std::function<void()> onSuspend, QObject* parent = nullptr);
    ~SleepGuard() override;
    // Takes or drops the inhibitor; true when it is held afterwards. A refused request is not
    // repeated until the block has been dropped once.
    bool SetBlocked(bool on);
    bool IsBlocked() const { return fd_ >= 0; }
    // True when the PrepareForSleep signal is subscribed.
    bool Watching() const { return watching_; }

private slots:
    void OnPrepareForSleep(bool start);

private:
    std::function<void()> onSuspend_;
    int fd_ = -1;
    bool watching_ = false;
    bool refused_ = false; // the last request was refused
};
