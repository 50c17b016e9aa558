// The main window's DXF import: the drawing is chosen, the "DXF Import" dialog writes its files,
// and Import's cut, info, drill and countersink files load as project layers; Export Gerbers
// hands its folder to the Gerber browser.
#include "mainwindow/VkCNCu.h"

#include "ui_TFormCNC.h"

#include "base/ColorMap.h"
#include "base/ui/WindowHelpers.h"
#include "board/DrawLayer.h"
#include "import/dxf/ui/FormDXFImportu.h"
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/MessageMap.h"
#include "project/LayerImport.h"
#include "project/MainSettings.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

// The sides value is a bit mask, so one entry can count for both sides: sides 3 answers true for
// side 1 (3 & 1 = 1) and for side 2 (3 & 2 = 2). An empty set gives false.
bool HasSide(const DxfHoleSet& set, uint8_t side) {
    return std::any_of(set.begin(), set.end(),
                       [side](const auto& e) { return (e.second.sides & side) != 0; });
}

} // namespace

void TFormCNC::WireDxfImport() {
    auto* action = new QAction("Import DXF ...", this);
    action->setObjectName("ImportDXF1");
    ui->MenuFile->insertAction(ui->MenuImportOBD->menuAction(), action);
    connect(action, &QAction::triggered, this, &TFormCNC::ImportDXF1Click);
}

void TFormCNC::ImportDXF1Click() {
    // ImportFromDxf makes the same test, because it can also be called with a path and without
    // this dialog.
    if (machineMode_)
        return;
    QFileDialog dialog(this, "Import DXF", QString::fromStdString(CurrentSettings.OpenPathDxf),
                       "DXF drawings (*.dxf *.DXF);;All files (*)");
    dialog.setFileMode(QFileDialog::ExistingFile);
    ShowFileColumnsWhole(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    // The folder is remembered before the import starts, so it stays even when the import dialog
    // is then cancelled.
    CurrentSettings.OpenPathDxf = QFileInfo(path).absolutePath().toStdString();
    ImportFromDxf(path.toStdString());
}

bool TFormCNC::ImportFromDxf(const std::string& dxfPath) {
    if (machineMode_)
        return false;
    DxfImportContext context;
    context.dxfPath = dxfPath;
    context.millimetres = CurrentSettings.UnitsMm != 0;
    context.useOrigin = CurrentSettings.UseOrigin;
    context.desk.usableWidth = CurrentSettings.DeskWidthIn;
    context.desk.usableHeight = CurrentSettings.DeskHeightIn;
    context.desk.extendedDesk = ExtendedDesk;
    context.desk.extendedDeskY = ExtendedDeskY;
    context.configProfile = CurrentSettings.ConfigProfile;
    context.desktopColour = static_cast<int32_t>(ColorMapColour("Desktop"));
    TFormDXFImport dialog(this, context);
    dialog.exec();
    // The origin choice is kept however the dialog was closed, while the configuration profile is
    // stored only after an export or an import.
    CurrentSettings.UseOrigin = dialog.UseOrigin();
    const DxfImportResult& r = dialog.Result();
    if (dialog.Exported()) {
        CurrentSettings.ConfigProfile = dialog.ConfigProfile();
        // The folder goes into the settings before the message is posted, so it is already there
        // when the message is handled.
        CurrentSettings.OpenPath2 = r.folder;
        PostMainFormMessage(UM_IMPORT_GERBER_PNP, 0, 0);
        return true;
    }
    if (!dialog.Imported())
        return false;
    CurrentSettings.ConfigProfile = dialog.ConfigProfile();
    LayerImportSet set;
    set.mechanical = r.cutPath;
    set.mechanical2 = r.infoPath;
    // Drill files are written even without holes; only those with holes become layers.
    if (!dialog.Holes().drillSet.empty())
        set.drills[0] = r.drillPath;
    // One countersink set feeds two layers: a hole with sides 3 brings in the top and the bottom
    // file, one with sides 1 only the top file.
    if (HasSide(dialog.Holes().countersinkSet, 1))
        set.drills[1] = r.countersinkTopPath;
    if (HasSide(dialog.Holes().countersinkSet, 2))
        set.drills[2] = r.countersinkBottomPath;
    set.defaultDrillSide = CurrentSettings.DefDrillLayer;
    // The set is moved into the call and must not be read after this line. The board view hook
    // runs whether or not something was loaded.
    const bool loaded = ShowImportedBoards(ImportClassifiedSet(std::move(set), {}, true));
    BoardViewChangedHook();
    return loaded;
}
