#pragma once
// Small operations on windows, cursors, file dialogs, edit and combo boxes and the clipboard that
// the forms of every subsystem share, and the opening of documents and the support web page.
// UI thread only. The translated captions of the main view are in base/Language.h
// (LoadViewCaptions).
#include <QCursor>
#include <QRect>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

class QAbstractScrollArea;
class QAction;
class QComboBox;
class QFileDialog;
class QFont;
class QImage;
class QLineEdit;
class QObject;
class QPainter;
class QWidget;

// ---- cursors and keys --------------------------------------------------------------------------

// Sets the application's cursor (one override cursor of its own, changed in place) unless it
// already has that shape; the arrow removes it so the widgets show their own cursors again.
// SetCursorHandle does the same for any cursor (a bitmap cursor of the program's own).
void SetCursorShape(Qt::CursorShape shape);
void SetAppCursorShape(const QCursor& cursor);
void SetCursorHandle(const QCursor& cursor);
// True while a Ctrl key is held.
bool IsCtrlKeyDown();
bool IsCtrlKeyHeld();

// ---- opening things ----------------------------------------------------------------------------

// The support page: setting "SupportWebsite" of section "Settings" (default kDefaultSupportWebsite).
inline constexpr char kDefaultSupportWebsite[] = "https://vkpnp.example.org/support";
std::string GetSupportWebsite();
// Opens the support page (or the target) through the desktop with the wait cursor shown; the
// result of LaunchByAssociation.
bool OpenSupportWebsite();
bool OpenDocument(const char* target);
// A null path counts as empty; with a path and the flag set the process's current folder becomes
// it. Returns the path.
std::string SetCurrentFolderIfGiven(const char* path, bool setFolder);

// ---- file dialogs ------------------------------------------------------------------------------

// The folder a dialog is to open in: doubled separators collapsed except at the start (a network
// path keeps its two leading backslashes).
std::string NormalizeDialogFolder(std::string_view folder);
// The dialog's file name moved into the folder ("<folder>/<name part>"); empty for an empty name.
std::string DialogFileInFolder(std::string_view folder, std::string_view fileName);
// Makes the folder current and the dialog's directory, and moves a preset file name into it.
void SetOpenDialogFolder(QFileDialog* dialog, std::string_view folder);
void SetSaveDialogFolder(QFileDialog* dialog, std::string_view folder);
// The dialog's detail list (Qt's own dialog) shows its Size, Type and Date Modified columns
// whole ("19.5 KiB", the whole date), the name the room left. Every file dialog goes through it.
void ShowFileColumnsWhole(QFileDialog& dialog);

// ---- windows and controls ----------------------------------------------------------------------

// A 64-bit value kept in two 32-bit slots (low half at the index, high half at index + 4) of a
// window; Qt keeps them as dynamic properties.
bool SetWindowLongPtrSplit(QObject* window, int index, uint64_t value);
uint64_t GetWindowLongPtrSplit(const QObject* window, int index);
// The window's parent; null for null.
QWidget* GetOwnerWindow(const QWidget* window);
// The window's text (a label's or button's text, an edit's contents, else the title); false with
// an empty text and 0 when there is no window or no text.
bool GetWindowTextWide(const QWidget* window, std::u16string& text, int32_t& length);
// The size of the text in the font; 0 and 0 for an empty text.
void GetTextExtentNarrow(const QFont& font, std::string_view text, int& height, int& width);
void GetTextExtentWide(const QFont& font, std::u16string_view text, int& height, int& width);
// left - dx, top - dy, right + dx, bottom + dy.
void InflateRectBy(QRect& rect, int dx, int dy);
// A wheel over the area scrolls the area alone: at its end the wheel stops there instead of
// scrolling the panel around it.
void KeepWheelInside(QAbstractScrollArea* area);
// A grey control's tooltip: its own text, then why it is grey (nothing added for an empty reason).
void ShowGreyReason(QWidget& control, const QString& reason);
// A grey menu command's tooltip says why it is grey (its menu shows tooltips); none otherwise.
void ShowGreyReason(QAction& command, const QString& reason);
// Asks the window not to draw a focus rectangle.
void HideFocusCues(QWidget* window);
// Selects the item with exactly that text; false for an empty name or when no item has it.
bool SelectComboBoxItem(QComboBox* combo, const QString& name);
// The box opens its list below itself, as a drop-down list does, instead of laid over it at the
// current entry (the style's way): a short list laid over the box covers it, so the first click
// seems to do nothing, and with no current entry its list hides the box whole.
void DropListBelow(QComboBox& combo);
// Ctrl+V (22) pastes, Ctrl+C (3) copies, Ctrl+A (1) selects all; the key is then cleared (0) and
// the result is true. Other keys: false.
bool HandleEditClipboardKey(QLineEdit* edit, char16_t& key);
// Qt::Key_C with Ctrl held copies, Qt::Key_Delete deletes the selection; the key is then cleared
// (0) and the result is true. Other keys: false.
bool HandleEditKeyDown(QLineEdit* edit, int& key);
// Puts the bitmap on the clipboard; false for a null bitmap or without a clipboard.
bool CopyBitmapToClipboard(QWidget* window, const QImage& bitmap);
// A visual test of alpha blending: three blue bands over the window's client area.
void DrawAlphaBlendBands(const QWidget* window, QPainter& painter);
