// The ODB++ import commands: a job folder or an archive converted into a session folder, and the
// Gerber browser opened there.
#include "mainwindow/VkCNCu.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "import/odb/OdbFootprintData.h"
#include "import/odb/OdbImport.h"
#include "platform/MessageBox.h"
#include "ui_TFormCNC.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

void TFormCNC::WireOdbCommands() {
    // Placement lists from ODB++ jobs bring their footprints.
    odb::InstallOdbFootprintLoader();
    connect(ui->ImportODBCompressed1, &QAction::triggered, this, [this] {
        ImportODBCompressed1Click();
        UpdateControlStates(true);
    });
    connect(ui->ImportODBFolder1, &QAction::triggered, this, [this] {
        ImportODBFolder1Click();
        UpdateControlStates(true);
    });
}

void TFormCNC::ImportODBCompressed1Click() {
    if (machineMode_)
        return;
    QFileDialog dialog(this, QStringLiteral("Import ODB++ (zip,tgz,...)"),
                       QString::fromStdString(CurrentSettings.OdbFile));
    dialog.setObjectName(QStringLiteral("OpenDialogODB"));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(
        QStringLiteral("ZIP (*.zip, *.gz, *.tar.gz; *.tar, *.tgz, *.taz) (*.zip *.gz *.tar *.tgz *.taz)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::string path = dialog.selectedFiles().first().toStdString().substr(0, 259);
    CurrentSettings.OdbFile = ExtractFolderFromPath(path);
    if (!QFileInfo(QString::fromStdString(path)).isFile()) {
        platform::ShowMessageBox(path, "VkPNP -> Invalid ODB++ Zip/Tgz file!", platform::MsgButtons::OkCancel,
                                 platform::MsgIcon::Error);
        return;
    }
    ImportOdbArchive(path);
}

void TFormCNC::ImportODBFolder1Click() {
    if (machineMode_)
        return;
    const QString chosen = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Select ODB++ Folder ... "), QString::fromStdString(CurrentSettings.OdbFolder));
    if (chosen.isEmpty())
        return;
    const std::string folder = chosen.toStdString().substr(0, 259);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const odb::OdbImportResult result = odb::PrepareOdbFolder(folder);
    QApplication::restoreOverrideCursor();
    if (!result.ok) {
        platform::ShowMessageBox(result.error, "VkPNP -> Warning!", platform::MsgButtons::Ok,
                                 platform::MsgIcon::Warning);
        return;
    }
    CurrentSettings.OdbFolder = folder;
    ImportFromGerberBrowser(result.folder);
}

bool TFormCNC::ImportOdbArchive(const std::string& archivePath) {
    // The status bar and the console are plain text: one ampersand.
    const QString job = QStringLiteral(" UnZip & Import ODB++ '%1' ")
                            .arg(QString::fromStdString(ExtractNameFromPath(archivePath)));
    ShowPopupMessage(13002, 250, job + QStringLiteral("in progress ... "));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const odb::OdbImportResult result = odb::PrepareOdbArchive(archivePath);
    QApplication::restoreOverrideCursor();
    if (!result.ok) {
        ShowPopupMessage(13001, 3000, job + QStringLiteral("failed "));
        MessageBeepDefault();
        platform::ShowMessageBox(result.error, "VkPNP -> Warning!", platform::MsgButtons::Ok,
                                 platform::MsgIcon::Warning);
        return false;
    }
    // The line in progress gets its end: imported, or left in the browser.
    const bool imported = ImportFromGerberBrowser(result.folder);
    ShowPopupMessage(13002, 3000, job + (imported ? QStringLiteral("done ") : QStringLiteral("cancelled ")));
    return true;
}
