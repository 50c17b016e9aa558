/*
 * Gathers window chores that stand on their own: override cursors, opening documents, file dialog
 * folders, per-object number slots, reading and measuring text, combo boxes, edit keys, the
 * clipboard, translucent painting and tooltips for greyed controls. State lives mostly in Qt
 * itself, as dynamic properties on the widget or action concerned; the exception is one flag
 * telling whether the override cursor was set here. The cursor functions all go through one
 * helper, and so do the open and save dialog functions. Nearly everything works on Qt GUI objects
 * and so belongs on the GUI thread.
 */
#include "base/ui/WindowHelpers.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/ShellLaunch.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QVariant>
#include <QWheelEvent>

#include <unistd.h>

namespace {

// Accepts the backslash and the drive colon besides the slash, so that "C:a.txt" and "docs\a.txt"
// both reduce to "a.txt".
bool IsSeparator(char c) {
    return c == '/' || c == '\\' || c == ':';
}

// Whether the top override cursor is ours. The arrow gives the widgets their own cursors back.
bool ownOverride = false;

// Qt keeps override cursors on a stack and each set needs its own restore. This keeps one entry at
// most there while ownOverride is true: the first shape pushes it, later shapes replace it, and
// the arrow pops it.
void SetOverrideCursor(const QCursor& cursor) {
    if (cursor.shape() == Qt::ArrowCursor) {
        // Without an entry of ours there is nothing to pop; restoring anyway would take away an
        // override set elsewhere.
        if (ownOverride)
            QGuiApplication::restoreOverrideCursor();
        ownOverride = false;
        return;
    }
    const QCursor* current = QGuiApplication::overrideCursor();
    // Equal shapes mean equal cursors except for bitmaps, where two different images share the
    // same shape value and must still be exchanged.
    if (ownOverride && current && current->shape() == cursor.shape() && cursor.shape() != Qt::BitmapCursor)
        return;
    if (ownOverride && current) {
        QGuiApplication::changeOverrideCursor(cursor);
    } else {
        // Also reached when the flag is set but the stack has been emptied elsewhere: there is no
        // entry left to change, so a new one is pushed.
        QGuiApplication::setOverrideCursor(cursor);
        ownOverride = true;
    }
}

QByteArray SlotName(int index) {
    return QByteArray("vkWindowSlot") + QByteArray::number(index);
}

// Moves both the process and the dialog to the folder, keeping the name of the first selected
// file. A failed chdir is only logged, and the dialog is still pointed at the folder. The working
// directory is shared by the whole process, so relative paths used elsewhere change their meaning
// too.
void SetDialogFolder(QFileDialog* dialog, std::string_view folder) {
    if (!dialog)
        return;
    const std::string path = NormalizeDialogFolder(folder);
    if (!path.empty() && chdir(path.c_str()) != 0)
        LogPrintf("SetDialogFolder: cannot enter \"%s\"\n", path.c_str());
    // Read before setDirectory, so that the name comes from the selection as it stood in the old
    // folder.
    const QStringList selected = dialog->selectedFiles();
    const std::string name = selected.isEmpty() ? std::string() : selected.front().toStdString();
    const std::string file = DialogFileInFolder(path, name);
    dialog->setDirectory(QString::fromStdString(path));
    if (!file.empty())
        dialog->selectFile(QString::fromStdString(file));
}

// Takes the wheel events that reach a scroll area unused (its viewport or bars could not scroll
// further), so that they go no further up.
class WheelStop : public QObject {
public:
    // The area is the parent, so the filter is deleted together with it.
    explicit WheelStop(QAbstractScrollArea* area) : QObject(area) { area->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel)
            return QObject::eventFilter(watched, event);
        // Qt ends the climb to the parent widgets only for a wheel event that is both reported as
        // handled and accepted, so the accept and the true below belong together.
        event->accept();
        return true;
    }
};

} // namespace

// ---- cursors and keys --------------------------------------------------------------------------

void SetCursorShape(Qt::CursorShape shape) {
    SetOverrideCursor(QCursor(shape));
}

void SetAppCursorShape(const QCursor& cursor) {
    SetOverrideCursor(cursor);
}

void SetCursorHandle(const QCursor& cursor) {
    SetOverrideCursor(cursor);
}

bool IsCtrlKeyDown() {
    // Asks for the state of the keyboard at this moment, not the modifiers of the last event
    // delivered. On macOS Qt reports the Command key as ControlModifier.
    return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
}

bool IsCtrlKeyHeld() {
    return IsCtrlKeyDown();
}

// ---- opening things ----------------------------------------------------------------------------

std::string GetSupportWebsite() {
    std::string address;
    ReadSettingsString("SupportWebsite", address, kDefaultSupportWebsite);
    return address;
}

bool OpenDocument(const char* target) {
    BeginWaitCursor();
    const bool result = LaunchByAssociation(target);
    EndWaitCursor();
    return result;
}

bool OpenSupportWebsite() {
    return OpenDocument(GetSupportWebsite().c_str());
}

// Returns the given path, empty for null, whether or not the folder was entered; a caller can't
// tell a failed chdir from the result.
std::string SetCurrentFolderIfGiven(const char* path, bool setFolder) {
    const std::string folder = path ? path : "";
    if (!folder.empty() && setFolder && chdir(folder.c_str()) != 0)
        LogPrintf("SetCurrentFolderIfGiven: cannot enter \"%s\"\n", folder.c_str());
    return folder;
}

// ---- file dialogs ------------------------------------------------------------------------------

std::string NormalizeDialogFolder(std::string_view folder) {
    // The limit of 259 bytes applies to the input, before doubled backslashes are collapsed, so
    // the result may be shorter still.
    std::string path(folder.substr(0, 259));
    CollapseDoubleBackslashes(path);
    return path;
}

// Puts the last part of fileName into the folder: "/tmp" and "C:\docs\a.txt" give "/tmp/a.txt". A
// folder that already ends in a separator gets no second one, and an empty name gives an empty
// result.
std::string DialogFileInFolder(std::string_view folder, std::string_view fileName) {
    if (fileName.empty())
        return {};
    std::size_t start = fileName.size();
    while (start > 0 && !IsSeparator(fileName[start - 1]))
        --start;
    std::string path(folder);
    if (path.empty() || !IsSeparator(path.back()))
        path += '/';
    path += fileName.substr(start);
    return path;
}

void SetOpenDialogFolder(QFileDialog* dialog, std::string_view folder) {
    SetDialogFolder(dialog, folder);
}

void SetSaveDialogFolder(QFileDialog* dialog, std::string_view folder) {
    SetDialogFolder(dialog, folder);
}

// ---- windows and controls ----------------------------------------------------------------------

bool SetWindowLongPtrSplit(QObject* window, int index, uint64_t value) {
    if (!window)
        return false;
    // The value is kept as two 32-bit halves, the upper one four indexes further on: 0x100000002
    // at index 8 stores 2 in slot 8 and 1 in slot 12. Values at indexes four apart therefore
    // overwrite each other's halves.
    window->setProperty(SlotName(index).constData(), QVariant::fromValue(static_cast<uint32_t>(value)));
    window->setProperty(SlotName(index + 4).constData(),
                        QVariant::fromValue(static_cast<uint32_t>(value >> 32)));
    return true;
}

// A slot never written reads as 0, because an absent property converts to 0; the result can't tell
// that from a stored zero or a null window.
uint64_t GetWindowLongPtrSplit(const QObject* window, int index) {
    if (!window)
        return 0;
    const uint64_t low = window->property(SlotName(index).constData()).toUInt();
    const uint64_t high = window->property(SlotName(index + 4).constData()).toUInt();
    return high << 32 | low;
}

QWidget* GetOwnerWindow(const QWidget* window) {
    return window ? window->parentWidget() : nullptr;
}

// An empty text counts as failure, just like a null window. The widget kinds are tried in turn,
// and whatever matches none of them answers with its window title.
bool GetWindowTextWide(const QWidget* window, std::u16string& text, int32_t& length) {
    text.clear();
    length = 0;
    if (!window)
        return false;
    QString value;
    if (auto* label = qobject_cast<const QLabel*>(window))
        value = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(window))
        value = button->text();
    else if (auto* edit = qobject_cast<const QLineEdit*>(window))
        value = edit->text();
    else if (auto* plain = qobject_cast<const QPlainTextEdit*>(window))
        value = plain->toPlainText();
    else if (auto* rich = qobject_cast<const QTextEdit*>(window))
        value = rich->toPlainText();
    else if (auto* box = qobject_cast<const QGroupBox*>(window))
        value = box->title();
    else
        value = window->windowTitle();
    if (value.isEmpty())
        return false;
    text = value.toStdU16String();
    // Counts UTF-16 units, so a character outside the basic plane, such as an emoji, counts as
    // two.
    length = static_cast<int32_t>(text.size());
    return true;
}

// Mind the order of the results: height comes before width. The height is that of the font and
// doesn't depend on the text, except that an empty text gives 0 for both.
void GetTextExtentWide(const QFont& font, std::u16string_view text, int& height, int& width) {
    height = 0;
    width = 0;
    if (text.empty())
        return;
    const QFontMetrics metrics(font);
    const QString value = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    width = metrics.horizontalAdvance(value);
    height = metrics.height();
}

void GetTextExtentNarrow(const QFont& font, std::string_view text, int& height, int& width) {
    // Has to outlive the call below, which gets a view into this string's own storage.
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    GetTextExtentWide(font,
                      std::u16string_view(reinterpret_cast<const char16_t*>(value.utf16()), value.size()),
                      height, width);
}

// Each side moves by the amount, so the size changes by twice that: 20x20 at (10,10) with 2 and 3
// becomes 24x26 at (8,7). Negative amounts shrink the rectangle.
void InflateRectBy(QRect& rect, int dx, int dy) {
    rect.adjust(-dx, -dy, dx, dy);
}

void KeepWheelInside(QAbstractScrollArea* area) {
    // Once an area: a second filter would add nothing.
    if (area == nullptr || area->property("wheelKeptInside").toBool())
        return;
    area->setProperty("wheelKeptInside", true);
    new WheelStop(area);
}

void HideFocusCues(QWidget* window) {
    if (!window)
        return;
    // Qt has no per-window focus-cue state: the widget keeps the focus but draws no focus frame.
    window->setAttribute(Qt::WA_MacShowFocusRect, false);
    window->setProperty("hideFocusCues", true);
}

// Selects the first entry whose text equals the name exactly, case included. Without a match the
// current selection stays as it is.
bool SelectComboBoxItem(QComboBox* combo, const QString& name) {
    if (!combo || name.isEmpty())
        return false;
    const int index = combo->findText(name, Qt::MatchExactly);
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

namespace {

// Answers 0 to the popup hint, so that the list opens as a drop-down instead of lying over the box
// with the current entry under the pointer; all other hints go to the underlying style.
class ListBelowStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
        if (hint == QStyle::SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
};

} // namespace

void DropListBelow(QComboBox& combo) {
    auto* style = new ListBelowStyle;
    // setStyle does not take ownership, so the combo box is made the parent to have the style
    // deleted with it.
    style->setParent(&combo);
    combo.setStyle(style);
}

// Takes the control characters that Ctrl with a letter produces, numbered by place in the
// alphabet: 22 is V, 3 is C, 1 is A. A handled key is set to 0 so that the caller can see it is
// used up; others are left unchanged.
bool HandleEditClipboardKey(QLineEdit* edit, char16_t& key) {
    if (!edit)
        return false;
    switch (key) {
    case 22:
        edit->paste();
        break;
    case 3:
        edit->copy();
        break;
    case 1:
        edit->selectAll();
        break;
    default:
        return false;
    }
    key = 0;
    return true;
}

// Works on Qt key codes, not characters. Ctrl is read from the live keyboard, while Delete acts
// with or without modifiers; a handled key becomes 0.
bool HandleEditKeyDown(QLineEdit* edit, int& key) {
    if (!edit)
        return false;
    if (key == Qt::Key_C && IsCtrlKeyDown())
        edit->copy();
    else if (key == Qt::Key_Delete)
        edit->del();
    else
        return false;
    key = 0;
    return true;
}

bool CopyBitmapToClipboard(QWidget* window, const QImage& bitmap) {
    (void)window; // the clipboard belongs to the application here
    // Checked before the clipboard is cleared, so a null image leaves its old contents in place.
    if (bitmap.isNull())
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->clear();
    clipboard->setImage(bitmap);
    return true;
}

// Paints three blue bands, one in each third of the height, with margins of w/5 and h/15. For
// 300x150 each band is 180x30 at x 60, with tops at 10, 60 and 110.
void DrawAlphaBlendBands(const QWidget* window, QPainter& painter) {
    if (!window)
        return;
    const int w = window->width();
    const int h = window->height();
    if (w == 0 || h == 0)
        return;
    const int bandW = w - 2 * (w / 5);
    const int bandH = h / 3 - 2 * (h / 15);
    // A height below 3 makes h/3 zero and leaves no band to draw.
    if (bandW <= 0 || bandH <= 0)
        return;
    const int x = w / 5;
    const QColor blue(0, 0, 255);

    // Constant opacity 127/255.
    painter.save();
    painter.setOpacity(127.0 / 255.0);
    painter.fillRect(QRect(x, h / 15, bandW, bandH), blue);
    painter.restore();

    // Opaque with a transparent inner rectangle (per-pixel alpha).
    QImage hole(bandW, bandH, QImage::Format_ARGB32_Premultiplied);
    hole.fill(blue);
    const QRect inner(bandW / 5, bandH / 5, bandW - 2 * (bandW / 5), bandH - 2 * (bandH / 5));
    {
        QPainter p(&hole);
        // The default mode would blend the transparent colour over the blue and change nothing;
        // Source replaces the pixels, alpha included.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(inner, Qt::transparent);
    }
    painter.drawImage(QPoint(x, h / 15 + h / 3), hole);

    // Left-to-right opacity ramp 0..255, scaled by 191/255.
    QImage ramp(bandW, bandH, QImage::Format_ARGB32_Premultiplied);
    for (int col = 0; col < bandW; ++col) {
        // For a band 180 wide, column 0 gives 0, column 90 gives 128 and column 179 gives 255. A
        // single column would divide by zero, so it gets full opacity.
        const int alpha = bandW > 1 ? col * 255 / (bandW - 1) : 255;
        const QRgb pixel = qRgba(0, 0, alpha, alpha); // premultiplied blue
        for (int row = 0; row < bandH; ++row)
            reinterpret_cast<QRgb*>(ramp.scanLine(row))[col] = pixel;
    }
    painter.save();
    painter.setOpacity(191.0 / 255.0);
    painter.drawImage(QPoint(x, h / 15 + 2 * (h / 3)), ramp);
    painter.restore();
}

// The saved tooltip doubles as the mark that a reason is showing. With an own tooltip "Save", the
// reason "no file" shows "Save" and "Greyed: no file" on two lines; a later reason replaces only
// the second line, and an empty one brings "Save" back.
void ShowGreyReason(QWidget& control, const QString& reason) {
    // The control's own tooltip is kept the first time a reason is added.
    static const char* const kOwnTip = "vkOwnToolTip";
    if (reason.isEmpty() && !control.property(kOwnTip).isValid())
        return;
    if (!control.property(kOwnTip).isValid())
        control.setProperty(kOwnTip, control.toolTip());
    // Fetched before the property is dropped below: setting an invalid QVariant removes a dynamic
    // property.
    const QString own = control.property(kOwnTip).toString();
    // Not greyed any longer: a tooltip the control sets itself from now on is its own.
    if (reason.isEmpty())
        control.setProperty(kOwnTip, QVariant());
    // The two-argument arg fills both places in one pass, so a "%2" inside the control's own
    // tooltip is left as text.
    const QString tip = reason.isEmpty() ? own
                        : own.isEmpty()  ? QStringLiteral("Greyed: %1").arg(reason)
                                         : QStringLiteral("%1\nGreyed: %2").arg(own, reason);
    // Setting a tooltip sends a change event even when the text is the same, so repeated calls
    // with the same reason stay quiet.
    if (control.toolTip() != tip)
        control.setToolTip(tip);
}

// Unlike the widget version, this saves no earlier tooltip: clearing a reason sets an empty one,
// and the action then answers with its text again. An action that never had a reason is left
// alone, since its missing property reads as empty.
void ShowGreyReason(QAction& command, const QString& reason) {
    const QString tip = reason.isEmpty() ? QString() : QStringLiteral("Greyed: %1").arg(reason);
    // An action without a tooltip of its own answers with its text: compare with what was set.
    if (command.property("vkGreyTip").toString() == tip)
        return;
    command.setProperty("vkGreyTip", tip);
    command.setToolTip(tip);
}

void ShowFileColumnsWhole(QFileDialog& dialog) {
    // Qt's dialog builds its list as it shows; a desktop's own dialog has none.
    QTimer::singleShot(0, &dialog, [&dialog] {
        auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        if (list == nullptr)
            return;
        QHeaderView* header = list->header();
        // The name takes the room the others leave; it scrolls sideways rather than cut them.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        // Starts at 1 because column 0 is the stretched name.
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    });
}
