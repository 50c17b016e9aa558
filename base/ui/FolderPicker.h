#pragma once
// Folder pickers: a non-visual dialog component around QFileDialog in directory mode and the
// BrowseForFolder helpers that the "Select Folder ..." buttons use.
#include <QObject>

#include <cstdint>
#include <string>

class QFileDialog;
class QWidget;

// The folder at the top of the browser; values outside the list select the desktop.
enum tagTBrowseFoldersRoot : int {
    bfrRecycleBin,
    bfrControlPanel,
    bfrDesktop,
    bfrDesktopDir,
    bfrDrives,
    bfrFonts,
    bfrNetHood,
    bfrNetwork,
    bfrPersonal,
    bfrPrinters,
    bfrPrograms,
    bfrRecent,
    bfrSendTo,
    bfrStartMenu,
    bfrStartUp,
    bfrTemplates,
};
using tagTBrowseFoldersRootNew = tagTBrowseFoldersRoot;

enum tagTBrowseFoldersFlag : int {
    bffBrowseForComputer,
    bffBrowseForPrinter,
    bffDontGoBelowDomain,
    bffReturnsAncestors,
    bffReturnOnlyDirs,
    bffStatusText,
};
// A set of tagTBrowseFoldersFlag, one bit per value.
using TBrowseFoldersOptions = uint32_t;
constexpr TBrowseFoldersOptions BrowseOption(tagTBrowseFoldersFlag flag) {
    return 1u << flag;
}

// Leading and trailing characters up to the space (code 32 and below) removed.
std::string TrimFolderText(const std::string& text);
// Copies text into a buffer of size bytes: at most size - 1 bytes, never ending inside a UTF-8
// sequence, NUL-terminated. False (buffer unchanged) for a null buffer or size below 1.
bool CopyFolderToBuffer(const std::string& text, char* buffer, int32_t size);
// The folder a root value stands for on this desktop (home when the desktop has no such folder).
std::string BrowseRootPath(int root);

class TBrowseFoldersDialog : public QObject {
    Q_OBJECT
public:
    explicit TBrowseFoldersDialog(QObject* owner = nullptr);

    // Shows the browser (modal on the active window); true when the user chose a folder, which is
    // then in Folder and DisplayName.
    bool Execute();
    bool Execute(QWidget* parentIgnored);

    const std::string& Folder() const { return folder_; }
    void SetFolder(const std::string& text) { folder_ = TrimFolderText(text); }
    const std::string& DisplayName() const { return displayName_; }
    int Root() const { return root_; }
    void SetRoot(int root) { root_ = root; }
    TBrowseFoldersOptions Options() const { return options_; }
    void SetOptions(TBrowseFoldersOptions options) { options_ = options; }
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }

protected:
    // The parent of the browser window.
    virtual QWidget* DialogParent();
    // Sets up the file dialog before it is shown.
    virtual void Configure(QFileDialog& dialog);
    // Runs once the browser is on screen.
    virtual void OnShown(QFileDialog& dialog);

    std::string folder_;
    std::string displayName_;
    int root_ = bfrDesktop;
    TBrowseFoldersOptions options_ = BrowseOption(bffReturnOnlyDirs);
    std::string title_;
};

// The variant with an editable path field, placed relative to its owner window. Options has no
// effect; noNewFolder keeps the user from making folders.
class TBrowseFoldersDialogNew : public TBrowseFoldersDialog {
    Q_OBJECT
public:
    TBrowseFoldersDialogNew(QObject* owner, bool noNewFolder);

    QWidget* OwnerWindow() const { return ownerWindow_; }
    void SetOwnerWindow(QWidget* window) { ownerWindow_ = window; }
    bool NoNewFolder() const { return noNewFolder_; }

protected:
    QWidget* DialogParent() override;
    void Configure(QFileDialog& dialog) override;
    void OnShown(QFileDialog& dialog) override;

private:
    bool noNewFolder_ = false;
    QWidget* ownerWindow_ = nullptr;
};

// Lets the user pick a folder, starting at initialFolder (trimmed). On success copies the folder
// into buffer (at most size - 1 bytes) and returns true; otherwise false with the buffer
// unchanged. A failure inside sounds the default beep.
bool BrowseForFolder(QWidget* owner, const char* title, const char* initialFolder, char* buffer,
                     int32_t size);
bool BrowseForFolderNew(QObject* owner, QWidget* ownerWindow, const char* title, const char* initialFolder,
                        char* buffer, int32_t size, bool noNewFolder);
