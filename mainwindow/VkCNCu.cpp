#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/Memory.h"
#include "base/Settings.h"
#include "base/SingleInstance.h"
#include "base/Startup.h"
#include "mainwindow/HandOver.h"
#include "platform/Messages.h"
#include "platform/qt/InstanceServer.h"
#include "platform/qt/MessageQueue.h"

#include <QCloseEvent>
#include <filesystem>

TFormCNC::TFormCNC(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TFormCNC>()),
      messages_(
          new platform::qt::MessageQueue([this](uint32_t message, intptr_t wParam,
                                                intptr_t lParam) { HandleMessage(message, wParam, lParam); },
                                         this)),
      instanceServer_(new platform::qt::InstanceServer(
          {platform::UM_RESTORE_WINDOW, platform::UM_OPEN_PROJECT_REQUEST}, this)) {
    ui->setupUi(this);
    // A second start finds the running instance by this caption prefix.
    setWindowTitle(QStringLiteral("VkPNP v%1").arg(QString::fromLatin1(GetProgramVersionText())));
    LoadSettings();
    instanceServer_->Listen(GetInstanceMutexName());
    if (!ProjectFileToOpen.empty() && !TakeProjectFileToOpen(ProjectFileToOpen)) {
        ProjectFileToOpen.clear();
        ProjectFileToOpenExists = false;
    }
}

TFormCNC::~TFormCNC() = default;

void TFormCNC::LoadSettings() {
    LogEnabled = ReadMainIniInt("Settings", "DumpTTY", LogEnabled ? 1 : 0) != 0;
}

bool TFormCNC::ServesHandOver() const {
    return instanceServer_->IsListening();
}

void TFormCNC::HandleMessage(uint32_t message, intptr_t, intptr_t lParam) {
    switch (message) {
    case platform::UM_RESTORE_WINDOW:
        OnRestoreWindow();
        break;
    case platform::UM_OPEN_PROJECT_REQUEST:
        OnOpenProjectRequest(static_cast<uint32_t>(lParam));
        break;
    default:
        break;
    }
}

void TFormCNC::OnRestoreWindow() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void TFormCNC::OnOpenProjectRequest(uint32_t tick) {
    if (IsBusy()) {
        MessageBeepDefault();
        return;
    }
    std::string requestPath;
    if (!GetWorkFolderPath(requestPath, OpenRequestFileName(tick)))
        return;
    const std::string fileName = ReadOpenRequestFile(requestPath);
    std::error_code ec;
    std::filesystem::remove(requestPath, ec);
    if (fileName.empty())
        return;
    LogPrintf("Open request: \"%s\"\r\n", fileName.c_str());
    if (!TakeProjectFileToOpen(fileName))
        return;
    ProjectFileToOpen = fileName;
    ProjectFileToOpenExists = true;
}

bool TFormCNC::TakeProjectFileToOpen(const std::string& fileName) {
    const std::string error = ProjectFileOpenError(fileName);
    if (error.empty()) {
        ui->StatusBar->showMessage(QString::fromStdString(fileName));
        return true;
    }
    LogPrintf("%s\r\n", error.c_str());
    // One line in the status bar.
    ui->StatusBar->showMessage(QString::fromStdString(error).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return false;
}

void TFormCNC::FormClose() {
    // The shutdown signal comes first: services stop taking input while the window tears down.
    MainFormClosing = 1;
}

void TFormCNC::closeEvent(QCloseEvent* event) {
    FormClose();
    QMainWindow::closeEvent(event);
}
