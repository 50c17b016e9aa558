#pragma once
// The event-loop side of the message pumps (base/MessagePumps.h) and the focus helper.
class QWidget;

// Installs the Qt event loop behind the program's pumps, the wait cursor and the message beep.
// Call once on the UI thread after the QApplication exists.
void InstallMessagePumpHooks();

// Gives the window the keyboard focus when it is enabled and does not have it already; true when
// another widget had the focus before.
bool FocusWindowIfEnabled(QWidget* window);
