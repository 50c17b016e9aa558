#pragma once
// Every control a run leaves on the screen clicked once while the run goes on: an enabled one must
// act without touching the run, a grey one must say why ("Greyed: " in its tooltip, or a status
// tip). Runs pump their own event loops inside their steps, so the sweep is made from inside them
// (an ActOnceWhen of RunWatch.h, at the phase the test wants); a box or menu a click opens is closed
// again, so that the click returns.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

struct RunControlSweep {
    // The windows whose shown buttons are swept (the main window, the run's own windows).
    std::vector<QWidget*> windows;
    // Object names not clicked: the controls that end or hold the run by design (Stop, Pause,
    // EMERGENCY STOP), tested on their own.
    std::set<std::string> skip;
    // The run still goes on as it did: asked after every click.
    std::function<bool()> untouched;
    // The run is still on: the sweep ends when it is not (what it found so far stands).
    std::function<bool()> running;
};

struct RunControlSweepResult {
    std::vector<std::string> clicked;    // enabled, clicked, the run untouched
    std::vector<std::string> silentGrey; // grey without saying why
    std::vector<std::string> touched;    // clicked, and the run was not as before after it
    bool runEnded = false;               // the run ended before every control was swept
    // The findings as one text for a failure message; empty when there are none.
    std::string Faults() const {
        std::string text;
        for (const std::string& n : silentGrey)
            text += n + ": grey without a reason\n";
        for (const std::string& n : touched)
            text += n + ": its click touched the run\n";
        return text;
    }
};

namespace run_control_sweep {

// The button as the operator sees it now: shown, with some of it on the screen.
inline bool OnScreen(const QAbstractButton* b) {
    return b->isVisible() && !b->visibleRegion().isEmpty() && b->window()->isVisible();
}

inline bool SaysWhyGrey(const QAbstractButton* b) {
    return b->toolTip().contains(QStringLiteral("Greyed: ")) || !b->statusTip().isEmpty();
}

inline std::string NameOf(const QAbstractButton* b) {
    const QString name = b->objectName().isEmpty() ? b->text() : b->objectName();
    return (b->window()->objectName() + QStringLiteral(".") + name).toStdString();
}

// Closes what a click opened (a modal box, a menu, a window of its own) while the click is inside it.
class Closer : public QObject {
public:
    explicit Closer(std::vector<QWidget*> keep) : keep_(std::move(keep)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { CloseOpened(); });
        timer_.start();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                keep_.push_back(w);
    }
    void CloseOpened() {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && std::find(keep_.begin(), keep_.end(), w) == keep_.end() &&
                (w->windowFlags() & Qt::ToolTip) != Qt::ToolTip)
                w->close();
    }

private:
    QTimer timer_;
    std::vector<QWidget*> keep_;
};

} // namespace run_control_sweep

// Each shown button of the windows once, in the windows' order: grey ones are looked at, enabled
// ones clicked with the mouse at their place (unless skipped), the run checked after each click.
inline RunControlSweepResult SweepRunControls(const RunControlSweep& sweep) {
    using namespace run_control_sweep;
    RunControlSweepResult result;
    // A click may delete a window's buttons (a panel rebuilt): those are passed over.
    std::vector<QPointer<QAbstractButton>> buttons;
    for (QWidget* window : sweep.windows)
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            if (OnScreen(b) && sweep.skip.count(b->objectName().toStdString()) == 0)
                buttons.push_back(b);
    Closer closer(sweep.windows);
    for (const QPointer<QAbstractButton>& b : buttons) {
        if (b.isNull())
            continue;
        if (sweep.running && !sweep.running()) {
            result.runEnded = true;
            break;
        }
        // A click before may have hidden it (a page turned): what is not shown is not clicked.
        if (!OnScreen(b))
            continue;
        const std::string name = NameOf(b);
        if (!b->isEnabled()) {
            if (!SaysWhyGrey(b))
                result.silentGrey.push_back(name);
            continue;
        }
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        closer.CloseOpened();
        QCoreApplication::processEvents();
        if (sweep.untouched && !sweep.untouched())
            result.touched.push_back(name);
        else
            result.clicked.push_back(name);
    }
    return result;
}
