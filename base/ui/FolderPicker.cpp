/*
 * Lets the user choose a folder in a modal QFileDialog and hands it back as a trimmed UTF-8 string
 * or in a bounded C buffer. Both BrowseForFolder helpers build a dialog object on the stack and
 * give it to RunPicker, which sets folder and title, runs Execute and copies the result out.
 * Execute is shared by both dialog classes, which differ in the virtual DialogParent, Configure
 * and OnShown, called in that order. The folder is input and output at once: it selects the
 * starting directory, and Execute overwrites it only after an accepted choice.
 */
#include "base/ui/FolderPicker.h"

#include "base/Memory.h"
#include "base/SpecialFolders.h"
#include "base/ui/WindowHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

#include <cstring>

namespace {

QString ToQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToStd(const QString& text) {
    return text.toUtf8().toStdString();
}

// Several roots share one folder: the drive and network roots map to the drives folder, while
// recent, send-to, recycle bin, control panel and printers fall back to the profile. The default
// case takes bfrDesktop as well as values outside the enum.
int SpecialFolderForRoot(int root) {
    switch (root) {
    case bfrDesktopDir:
        return SpecialFolderDesktopDirectory;
    case bfrDrives:
    case bfrNetwork:
    case bfrNetHood:
        return SpecialFolderDrives;
    case bfrFonts:
        return SpecialFolderFonts;
    case bfrPersonal:
        return SpecialFolderPersonal;
    case bfrPrograms:
        return SpecialFolderPrograms;
    case bfrRecent:
    case bfrSendTo:
    case bfrRecycleBin:
    case bfrControlPanel:
    case bfrPrinters:
        return SpecialFolderProfile;
    case bfrStartMenu:
        return SpecialFolderStartMenu;
    case bfrStartUp:
        return SpecialFolderStartup;
    case bfrTemplates:
        return SpecialFolderTemplates;
    default:
        return SpecialFolderDesktop;
    }
}

} // namespace

std::string TrimFolderText(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32)
        --last;
    return text.substr(first, last - first);
}

bool CopyFolderToBuffer(const std::string& text, char* buffer, int32_t size) {
    if (!buffer || size < 1)
        return false;
    // One byte is kept back for the terminator. With "abé" (4 bytes) and size 4, n starts at 3,
    // where text[3] is the second byte of "é"; the loop below steps to 2, the lead byte, and "ab"
    // is copied.
    size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    // Step back over a cut multi-byte character.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return true;
}

std::string BrowseRootPath(int root) {
    std::string path;
    if (GetSpecialFolderPath(nullptr, &path, SpecialFolderForRoot(root), false))
        return path;
    // Second try with the profile folder; if that leaves the path empty too, "/" is returned, so
    // this branch always yields a usable starting point.
    GetSpecialFolderPath(nullptr, &path, SpecialFolderProfile, false);
    return path.empty() ? std::string("/") : path;
}

TBrowseFoldersDialog::TBrowseFoldersDialog(QObject* owner) : QObject(owner) {}

bool TBrowseFoldersDialog::Execute(QWidget* /*parentIgnored*/) {
    return Execute();
}

QWidget* TBrowseFoldersDialog::DialogParent() {
    return QApplication::activeWindow();
}

void TBrowseFoldersDialog::Configure(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::ShowDirsOnly, (options_ & BrowseOption(bffReturnOnlyDirs)) != 0);
}

void TBrowseFoldersDialog::OnShown(QFileDialog& /*dialog*/) {}

bool TBrowseFoldersDialog::Execute() {
    // File dialogs are widgets and need a QApplication; with no application object, or one without
    // widgets, the call reports no choice.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QString rootPath = ToQString(BrowseRootPath(root_));
    QFileDialog dialog(DialogParent(), ToQString(title_));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Without a desktop (tests, offscreen) there is no native browser to drive.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // The virtual call comes after the common setup, so a derived class has the last word on the
    // options.
    Configure(dialog);
    ShowFileColumnsWhole(dialog);
    QList<QUrl> sidebar = dialog.sidebarUrls();
    sidebar.prepend(QUrl::fromLocalFile(rootPath));
    dialog.setSidebarUrls(sidebar);
    // The browser opens on Folder when it exists, else on the root.
    const QString start = ToQString(folder_);
    dialog.setDirectory(!start.isEmpty() && QFileInfo(start).isDir() ? start : rootPath);
    // The zero timer fires once exec() below runs its event loop, which is when the dialog is
    // being shown. Using the dialog as context drops the call if the dialog is gone by then.
    QTimer::singleShot(0, &dialog, [this, &dialog] { OnShown(dialog); });

    // A cancelled dialog leaves both folder_ and displayName_ as they were.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    const QString path = QDir::cleanPath(chosen.constFirst());
    const QString name = QFileInfo(path).fileName();
    // The display name is the last path component: "/home/user/boards" gives "boards". The file
    // system root has no such component, so the path "/" itself is used.
    displayName_ = ToStd(name.isEmpty() ? path : name);
    SetFolder(ToStd(path));
    return true;
}

TBrowseFoldersDialogNew::TBrowseFoldersDialogNew(QObject* owner, bool noNewFolder)
    : TBrowseFoldersDialog(owner), noNewFolder_(noNewFolder) {
    // Replaces the base class default bfrDesktop; root_ is a base member, so it can't be set in
    // the initializer list.
    root_ = bfrDrives;
}

QWidget* TBrowseFoldersDialogNew::DialogParent() {
    // The active window found here is stored, so later runs keep the same parent until
    // SetOwnerWindow changes it.
    if (!ownerWindow_)
        ownerWindow_ = QApplication::activeWindow();
    return ownerWindow_;
}

void TBrowseFoldersDialogNew::Configure(QFileDialog& dialog) {
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // A read-only browser offers no "new folder" command.
    dialog.setOption(QFileDialog::ReadOnly, noNewFolder_);
}

void TBrowseFoldersDialogNew::OnShown(QFileDialog& dialog) {
    // Top-left corner 150 px right of and 90 px below the owner's, size unchanged.
    if (const QWidget* parent = dialog.parentWidget())
        dialog.move(parent->frameGeometry().topLeft() + QPoint(150, 90));
}

namespace {

bool RunPicker(TBrowseFoldersDialog& dialog, const char* title, const char* initialFolder, char* buffer,
               int32_t size) {
    // Checked before the dialog opens, so the user isn't asked for a folder that could not be
    // delivered. Only this case beeps; cancelling is silent.
    if (!buffer || size < 1) {
        MessageBeepDefault();
        return false;
    }
    // Null texts become empty ones, since a std::string can't be built from a null pointer.
    dialog.SetFolder(initialFolder ? initialFolder : "");
    dialog.SetTitle(title ? title : "");
    if (!dialog.Execute())
        return false;
    return CopyFolderToBuffer(dialog.Folder(), buffer, size);
}

} // namespace

bool BrowseForFolder(QWidget* owner, const char* title, const char* initialFolder, char* buffer,
                     int32_t size) {
    // The owner is only the QObject parent here; the window the browser is modal on is the active
    // one, from the base DialogParent.
    TBrowseFoldersDialog dialog(owner);
    return RunPicker(dialog, title, initialFolder, buffer, size);
}

bool BrowseForFolderNew(QObject* owner, QWidget* ownerWindow, const char* title, const char* initialFolder,
                        char* buffer, int32_t size, bool noNewFolder) {
    TBrowseFoldersDialogNew dialog(owner, noNewFolder);
    // A null ownerWindow is allowed: DialogParent then takes the active window.
    dialog.SetOwnerWindow(ownerWindow);
    return RunPicker(dialog, title, initialFolder, buffer, size);
}
