#pragma once
// Installs the Qt message box as the handler of platform::ShowMessageBox. Calls from other
// threads are shown on the UI thread while the caller waits for the answer.
namespace platform::qt {

void InstallQtMessageBoxes();

} // namespace platform::qt
