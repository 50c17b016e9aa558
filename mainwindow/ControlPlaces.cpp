/*
 * Lists the window's visible named buttons in a text file for an outside reader.
 * PublishControlPlaces only starts a timer, and calls arriving while it is pending fold into that
 * one; WritePlaces then gathers the list and replaces the file when the text differs from the last
 * written.
 */
#include "mainwindow/ControlPlaces.h"

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void WritePlaces(const QWidget& window, const char* path) {
    std::string text;
    for (const QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        const QRect shown = b->visibleRegion().boundingRect();
        if (b->objectName().isEmpty() || !b->isVisible() || shown.isEmpty())
            continue;
        const QPoint at = b->mapToGlobal(shown.center());
        text += b->objectName().toStdString() + ' ' + std::to_string(at.x()) + ' ' + std::to_string(at.y()) +
                '\n';
    }
    static std::string written;
    if (text == written)
        return;
    // Written aside and renamed, so a reader never sees half a list.
    const std::string part = std::string(path) + ".part";
    if (FILE* f = std::fopen(part.c_str(), "wb")) {
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // Closing flushes buffered data and can fail too, so it is checked before the rename;
        // after a failure the old text stays remembered and the next call tries again.
        if (std::fclose(f) == 0 && ok && std::rename(part.c_str(), path) == 0)
            written = text;
    }
}

} // namespace

void PublishControlPlaces(const QWidget& window) {
    static const char* const path = std::getenv("VK_CONTROL_PLACES");
    static bool pending = false;
    if (path == nullptr || *path == '\0' || pending)
        return;
    // A moment later: the layouts the changed states asked for have placed the buttons by then.
    pending = true;
    // The window is the timer's context object, so the lambda does not run once it is destroyed.
    QTimer::singleShot(200, &window, [&window] {
        pending = false;
        if (window.isVisible())
            WritePlaces(window, path);
    });
}
