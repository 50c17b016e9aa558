#pragma once
// What a user finds cut in a shown window: its frame past the screen's available area, a visible
// widget reaching past its parent (a scroll area's contents excepted: they scroll into view), a
// button's or one-line label's text wider or taller than the widget shows it.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QRect>
#include <QStyle>
#include <QWidget>

#include <string>
#include <vector>

namespace windowfit {

// A line's height holds leading and room below the baseline that a caption's glyphs rarely use;
// a few pixels less cut nothing a user sees.
inline constexpr int LineSlack = 3;

inline std::string Name(const QWidget* w) {
    const QString name =
        w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    return name.toStdString();
}

inline std::string RectText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The widest line of a caption as drawn, mnemonic markers removed.
inline int TextWidth(const QFontMetrics& fm, QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

inline void CheckText(const QWidget* w, std::vector<std::string>& faults) {
    const QRect box = w->contentsRect();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        if (b->text().isEmpty())
            return;
        int need = TextWidth(b->fontMetrics(), b->text());
        if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w))
            need += w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w);
        else if (!b->icon().isNull())
            need += b->iconSize().width();
        if (need > box.width() || b->fontMetrics().height() - LineSlack > box.height())
            faults.push_back("button " + Name(w) + " '" + b->text().toStdString() + "' needs " +
                             std::to_string(need) + " px, shows " + RectText(box));
        return;
    }
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        // Wrapped text and labels that shorten their text to their width cut nothing.
        if (l->text().isEmpty() || l->wordWrap() || l->property("elided").toBool())
            return;
        const QSize need = l->sizeHint();
        if (need.width() > w->width() + 1 || l->fontMetrics().height() - LineSlack > box.height())
            faults.push_back("label " + Name(w) + " '" + l->text().left(40).toStdString() + "' needs " +
                             std::to_string(need.width()) + " px, shows " + RectText(w->geometry()));
    }
}

inline void CheckChildren(const QWidget* parent, const QWidget* window, std::vector<std::string>& faults) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
    const bool scrolls = area != nullptr && area->viewport() == parent;
    for (const QObject* o : parent->children()) {
        const auto* w = qobject_cast<const QWidget*>(o);
        if (w == nullptr || w->isWindow() || !w->isVisibleTo(window))
            continue;
        const QRect r = w->geometry();
        if (!scrolls && r.width() > 0 && r.height() > 0 && !parent->rect().contains(r))
            faults.push_back(Name(w) + " at " + RectText(r) + " lies outside " + Name(parent) + " " +
                             RectText(parent->rect()));
        CheckText(w, faults);
        CheckChildren(w, window, faults);
    }
}

// The faults of a shown window on a screen whose available area is given.
inline std::vector<std::string> Faults(const QWidget& window, const QRect& available) {
    std::vector<std::string> faults;
    // A maximised window's frame is the window manager's: its inside takes the area.
    const QRect frame = window.isMaximized() ? window.geometry() : window.frameGeometry();
    if (!available.contains(frame))
        faults.push_back("window " + Name(&window) + " " + RectText(frame) + " lies outside the screen's " +
                         RectText(available));
    CheckChildren(&window, &window, faults);
    return faults;
}

} // namespace windowfit
