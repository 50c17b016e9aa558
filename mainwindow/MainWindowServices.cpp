/*
 * Services that other code calls without knowing the window's class: posting to it, counting modal
 * dialogs, and reading the view, desk and folder state. What needs the window tests MainForm
 * first. The dialog count is shared and atomic, so each BeginModalDialog needs its matching
 * EndModalDialog.
 */
#include "mainwindow/MainWindowServices.h"

#include "base/Files.h"
#include "base/Settings.h"
#include "board/DrawLayer.h"
#include "board/ViewState.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "project/MainSettings.h"

#include <atomic>

TFormCNC* MainForm = nullptr;

namespace {
std::atomic<int> g_openDialogs{0};
}

bool PostMainFormMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
    return MainForm != nullptr && platform::PostMainMessage(message, wParam, lParam);
}

void BeginModalDialog() {
    ++g_openDialogs;
}

void EndModalDialog() {
    --g_openDialogs;
}

int OpenDialogCount() {
    return g_openDialogs;
}

bool IsDepthLimiterEnabled() {
    return MainForm != nullptr && CurrentSettings.DepthLimiter;
}

double GetDeskCentralLineY() {
    // The optional desk Y offset of the board model is 0 in this system.
    return (LiveViewState.DeskHeight - DeskMarginBottom - DeskMarginTop) * 0.5 +
           CurrentSettings.CentralOffset;
}

bool IsBoardSideShown(int side, bool machineMode, int viewSides) {
    // With viewSides 1, side 0 tests bit 1 and shows, while side 1 tests bit 2 and stays hidden.
    if (machineMode || (viewSides & 3) == 3)
        return true;
    return (viewSides & (side == 0 ? 1 : 2)) != 0;
}

std::string DialogStartFolder(const std::string& remembered) {
    std::string folder = remembered;
    // Trailing slashes would make equal folders compare unequal below; the size test keeps a lone
    // "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string program = GetProgramPath();
    while (program.size() > 1 && program.back() == '/')
        program.pop_back();
    if (folder.empty() || folder == program || !FolderExists(folder))
        return platform::HomeFolder();
    return folder;
}
