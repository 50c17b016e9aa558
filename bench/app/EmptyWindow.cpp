// The floor of a start-up: an empty Qt main window that says on the log channel when its central
// widget has painted, then ends. startup_bench starts it beside the program, on the same platform.
#include "platform/LogSink.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include <string_view>

namespace {

// Reports the first paint once the event that painted has returned, as the program does.
class FirstPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, qApp, [] {
                constexpr std::string_view line = "Empty window painted\r\n";
                platform::LogSinkSend("VK2kRAS", line.data(), line.size());
                QApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    auto* desk = new QWidget(&window);
    window.setCentralWidget(desk);
    FirstPaint watch;
    desk->installEventFilter(&watch);
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
