// The ODB++ import commands: a job folder or an archive converted into a session folder, and the
// Gerber browser opened there.
#include "mainwindow/VkCNCu.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/ui/WindowHelpers.h"
#include "import/odb/OdbFootprintData.h"
#include "import/odb/OdbImport.h"
#include "platform/MessageBox.h"
#include "ui_TFormCNC.h"

#include "viewer/GerberRoles.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>

#include <algorithm>

namespace {

// The browser's role of a converted file (a profile slot code), or -1.
int32_t BrowserRoleCode(odb::OdbFileRole role) {
    switch (role) {
    case odb::OdbFileRole::TopCopper:
        return kRoleTop;
    case odb::OdbFileRole::BottomCopper:
        return kRoleBottom;
    case odb::OdbFileRole::Outline:
        return kRoleMechanical;
    case odb::OdbFileRole::TopPaste:
        return kRoleStencilTop;
    case odb::OdbFileRole::BottomPaste:
        return kRoleStencilBottom;
    case odb::OdbFileRole::TopSilk:
        return kRoleLayer + 5;
    case odb::OdbFileRole::BottomSilk:
        return kRoleLayer + 6;
    case odb::OdbFileRole::TopMask:
        return kRoleLayer + 7;
    case odb::OdbFileRole::BottomMask:
        return kRoleLayer + 8;
    case odb::OdbFileRole::Drill:
        return kProfileDrillSlot;
    case odb::OdbFileRole::Placement:
    case odb::OdbFileRole::BottomPlacement:
        return kRolePlacement;
    case odb::OdbFileRole::None:
        break;
    }
    return -1;
}

// Pairs each converted file's path with its browser role, in the order the browser is to receive
// them; files without a role are dropped.
std::vector<std::pair<std::string, int32_t>> BrowserRoles(const odb::OdbImportResult& result) {
    // The browser keeps one placement list, the first it gets: the top side's when there is one.
    std::vector<odb::OdbWrittenFile> files = result.files;
    // Bottom placement lists move to the end and the rest keep their order: bottom placement, top
    // copper, top placement becomes top copper, top placement, bottom placement. A job with a
    // bottom list alone still delivers it.
    std::stable_partition(files.begin(), files.end(), [](const odb::OdbWrittenFile& f) {
        return f.role != odb::OdbFileRole::BottomPlacement;
    });
    std::vector<std::pair<std::string, int32_t>> roles;
    for (const odb::OdbWrittenFile& file : files)
        if (const int32_t code = BrowserRoleCode(file.role); code >= 0)
            roles.emplace_back(file.path, code);
    return roles;
}

} // namespace

void TFormCNC::WireOdbCommands() {
    // Placement lists from ODB++ jobs bring their footprints.
    odb::InstallOdbFootprintLoader();
    // The controls are refreshed after the command however it ended, so its early returns need no
    // refresh of their own.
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
    // AnyFile also accepts a typed name that does not exist, which is why the path is tested with
    // isFile below.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(
        QStringLiteral("ZIP (*.zip, *.gz, *.tar.gz; *.tar, *.tgz, *.taz) (*.zip *.gz *.tar *.tgz *.taz)"));
    ShowFileColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The path is limited to 259 bytes of UTF-8, and the shortened path is the one checked and
    // imported.
    const std::string path = dialog.selectedFiles().first().toStdString().substr(0, 259);
    // Remembered before the check, so the next dialog opens in this folder even after a wrong
    // choice.
    CurrentSettings.OdbFile = ExtractFolderFromPath(path);
    if (!QFileInfo(QString::fromStdString(path)).isFile()) {
        platform::ShowMessageBox(path, "VkPNP -> Invalid ODB++ Zip/Tgz file!", platform::MsgButtons::OkCancel,
                                 platform::MsgIcon::Error);
        return;
    }
    ImportOdbArchive(path);
}

// Converts an unpacked job folder and hands the result to the browser. Unlike the archive command,
// it remembers the chosen folder only after a successful conversion, so a cancelled or failed one
// leaves the setting as it was.
void TFormCNC::ImportODBFolder1Click() {
    if (machineMode_)
        return;
    QFileDialog dialog(this, QStringLiteral("Select ODB++ Folder ... "),
                       QString::fromStdString(CurrentSettings.OdbFolder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    ShowFileColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const std::string folder = dialog.selectedFiles().first().toStdString().substr(0, 259);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The step chooser is handed in as a callback, so its dialog can open in the middle of the
    // conversion, while the wait cursor is set.
    const odb::OdbImportResult result = odb::PrepareOdbFolder(folder, ChooseOdbStep());
    QApplication::restoreOverrideCursor();
    // Tested before ok, so that a user who cancelled gets no error box.
    if (result.cancelled)
        return;
    if (!result.ok) {
        platform::ShowMessageBox(result.error, "VkPNP -> Warning!", platform::MsgButtons::Ok,
                                 platform::MsgIcon::Warning);
        return;
    }
    CurrentSettings.OdbFolder = folder;
    // The problems of a conversion that still succeeded are shown first; the browser opens once
    // the box is closed.
    ShowOdbProblems(result.problems);
    ImportFromGerberBrowser(result.folder, BrowserRoles(result));
}

// Builds the callback that asks which step to convert. It returns the name of the chosen step, or
// an empty string when the dialog is dismissed. The callback holds this window as the dialog's
// parent, so it must not outlive it.
odb::OdbStepChooser TFormCNC::ChooseOdbStep() {
    return [this](const std::vector<odb::OdbStepSummary>& steps) {
        // Each step with what it holds: the first is often an early stage without the drill
        // or placement data of the delivered board.
        QStringList names;
        for (const odb::OdbStepSummary& step : steps)
            names << QString::fromStdString(odb::OdbStepSummaryText(step));
        QInputDialog dialog(this);
        dialog.setObjectName(QStringLiteral("OdbStepDialog"));
        dialog.setWindowTitle(QStringLiteral("VkPNP -> ODB++ step"));
        dialog.setLabelText(QStringLiteral("The job holds %1 steps. Convert step:").arg(steps.size()));
        dialog.setComboBoxItems(names);
        dialog.setComboBoxEditable(false);
        // Preselects the first step; front() needs a list that is not empty, so the callback must
        // be called with at least one step.
        dialog.setTextValue(names.front());
        // The wait cursor of the import would hide that a choice is asked for.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        const bool chosen = dialog.exec() == QDialog::Accepted;
        // Override cursors are stacked: this removes the arrow and brings the import's wait cursor
        // back, so each set needs its own restore.
        QApplication::restoreOverrideCursor();
        // The dialog returns the text, not a position, so the step is found by its summary; of two
        // equal summaries the first is taken.
        const qsizetype index = names.indexOf(dialog.textValue());
        return chosen && index >= 0 ? steps[size_t(index)].name : std::string();
    };
}

// Gathers the problems into one box, one per line, instead of a box for each; an empty list shows
// nothing.
void TFormCNC::ShowOdbProblems(const std::vector<std::string>& problems) {
    if (problems.empty())
        return;
    std::string text;
    for (const std::string& problem : problems)
        text += (text.empty() ? "" : "\n") + problem;
    platform::ShowMessageBox(text, "VkPNP -> Warning!", platform::MsgButtons::Ok, platform::MsgIcon::Warning);
}

// Converts an archive and opens the browser on the result, reporting start and end as popups.
// False means the conversion was cancelled or failed; true means it succeeded, even if the user
// then left the browser without importing.
bool TFormCNC::ImportOdbArchive(const std::string& archivePath) {
    // The status bar and the console are plain text: one ampersand.
    const QString job = QStringLiteral(" UnZip & Import ODB++ '%1' ")
                            .arg(QString::fromStdString(ExtractNameFromPath(archivePath)));
    ShowPopupMessage(13002, 250, job + QStringLiteral("in progress ... "));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const odb::OdbImportResult result = odb::PrepareOdbArchive(archivePath, ChooseOdbStep());
    QApplication::restoreOverrideCursor();
    // A cancelled conversion ends with a popup alone; a failed one also beeps and shows the error
    // text in a box.
    if (result.cancelled) {
        ShowPopupMessage(13002, 3000, job + QStringLiteral("cancelled "));
        return false;
    }
    if (!result.ok) {
        ShowPopupMessage(13001, 3000, job + QStringLiteral("failed "));
        MessageBeepDefault();
        platform::ShowMessageBox(result.error, "VkPNP -> Warning!", platform::MsgButtons::Ok,
                                 platform::MsgIcon::Warning);
        return false;
    }
    // Shown before the browser opens, with the normal cursor already restored.
    ShowOdbProblems(result.problems);
    // The line in progress gets its end: imported, or left in the browser.
    const bool imported = ImportFromGerberBrowser(result.folder, BrowserRoles(result));
    // Here "cancelled" refers to the browser, not to the conversion, which has succeeded by now.
    ShowPopupMessage(13002, 3000, job + (imported ? QStringLiteral("done ") : QStringLiteral("cancelled ")));
    return true;
}
