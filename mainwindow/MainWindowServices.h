#pragma once
// Services of the main window that other parts of the program call. Each does nothing and answers
// false (or null) while there is no main window.
#include <cstdint>
#include <string>

class TFormCNC;

// The single main window; set first thing in its constructor, cleared when it is destroyed.
extern TFormCNC* MainForm;

// Posts a private message to the main window from any thread; false without a main window.
bool PostMainFormMessage(uint32_t message, intptr_t wParam, intptr_t lParam);
// Around every modal dialog: while the count is above zero the main window refuses to close.
void BeginModalDialog();
void EndModalDialog();
int OpenDialogCount();
// "DepthLimiter" of the settings.
bool IsDepthLimiterEnabled();
// Y of the desk's central line, inch.
double GetDeskCentralLineY();
// True in machine mode; else when both sides are shown or the side's bit (1 top, 2 bottom) is set.
bool IsBoardSideShown(int side, bool machineMode, int viewSides);
// The folder a file dialog starts in: the remembered one when it still exists, else the user's
// home. Never the program's folder: nobody keeps boards beside the executable.
std::string DialogStartFolder(const std::string& remembered);
