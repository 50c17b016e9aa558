// The main window's CAM350 import: the export is chosen, the "CAM350 Import" dialog converts it
// and the accepted files load as project layers.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/Settings.h"
#include "base/ui/WindowHelpers.h"
#include "import/cam350/ui/FormCAM350u.h"
#include "mainwindow/DeskView.h"
#include "project/LayerImport.h"
#include "project/MainSettings.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

LayerImportSet Cam350HandOverToImportSet(const Cam350HandOver& r) {
    LayerImportSet set;
    set.top = r.paths[0];
    set.bottom = r.paths[1];
    set.mechanical = r.paths[2];
    set.mechanical2 = r.paths[3];
    set.drills[0] = r.paths[4];
    set.stencilTop = r.paths[5];
    set.stencilBottom = r.paths[6];
    set.mirrorFlags = r.mirrorFlags;
    set.defaultDrillSide = r.drillSide;
    return set;
}

} // namespace

void TFormCNC::WireCam350Import() {
    // No control of its own: the command sits in the import part of the File menu.
    auto* action = new QAction("Import CAM350 ...", this);
    action->setObjectName("ImportCAM3501");
    ui->MenuFile->insertAction(ui->MenuImportOBD->menuAction(), action);
    connect(action, &QAction::triggered, this, &TFormCNC::ImportCAM3501Click);
}

void TFormCNC::ImportCAM3501Click() {
    if (machineMode_)
        return;
    QFileDialog dialog(this, "Import CAM350", QString::fromStdString(CurrentSettings.OpenPath2),
                       "CAM350 text export (*.cam *.CAM *.txt *.TXT);;All files (*)");
    dialog.setFileMode(QFileDialog::ExistingFile);
    ShowFileColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    CurrentSettings.OpenPath2 = QFileInfo(path).absolutePath().toStdString();
    ImportFromCAM350(path.toStdString());
}

bool TFormCNC::ImportFromCAM350(const std::string& exportPath) {
    if (machineMode_)
        return false;
    TFormCAM350 dialog(this, exportPath, CurrentSettings.DefDrillLayer, GetDataPath(),
                       CurrentSettings.ConfigProfile);
    dialog.exec();
    const Cam350HandOver& r = dialog.Result();
    if (!r.accepted)
        return false;
    if (r.drillWritten && !r.paths[Cam350RoleModel::kDrillSlot].empty())
        CurrentSettings.DefDrillLayer = r.drillSide;
    // The configuration profile chosen in the dialog becomes current when its file exists.
    if (const std::string profile = dialog.ChosenConfigProfile(); !profile.empty())
        CurrentSettings.ConfigProfile = profile;
    const bool loaded = ShowImportedBoards(ImportClassifiedSet(Cam350HandOverToImportSet(r), {}, true));
    BoardViewChangedHook();
    return loaded;
}
