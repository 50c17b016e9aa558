// "Print ..." and the Gerber export: the board's layers rendered into the print pages and shown in
// the print preview, and the export dialog writing the layers as Gerber files.
#include "mainwindow/MainWindowServices.h"
#include "mainwindow/VkCNCu.h"

#include "formats/GerberWriter.h"
#include "forms/TFormGerberExport.h"
#include "ui_TFormCNC.h"
#include "viewer/FormPrintPreviewu.h"
#include "viewer/PrintLayers.h"
#include "viewer/PrintPages.h"

#include <QAction>

void TFormCNC::WirePrintCommands() {
    connect(ui->Print1, &QAction::triggered, this, [this] { Print1Click(); });
    // No control of the form carries the export: it joins the file menu after "Print ...".
    auto* exportAction = new QAction(QStringLiteral("Gerber Export ..."), this);
    exportAction->setObjectName("GerberExport1");
    ui->MenuFile->insertAction(ui->Print1, exportAction);
    ui->MenuFile->removeAction(ui->Print1);
    ui->MenuFile->insertAction(exportAction, ui->Print1);
    connect(exportAction, &QAction::triggered, this, [this] { GerberExport1Click(); });
}

bool TFormCNC::Print1Click() {
    bool printed = false;
    if (!HasValidPrinter()) {
        ShowPopupMessage(13003, 3000, QStringLiteral("Print: no printer is installed"));
    } else if (BuildLayerPrintMetafiles() == 0) {
        ShowPopupMessage(13003, 3000, QStringLiteral("Print: no visible layer to print"));
    } else {
        BeginModalDialog();
        printed = ShowPrintPreview(this, projectPath_);
        EndModalDialog();
    }
    FreeLayerPrintMetafiles();
    return printed;
}

bool TFormCNC::GerberExport1Click() {
    MainSettings& s = CurrentSettings;
    GerberExportSettings settings;
    settings.scaleX = s.Gesfx;
    settings.scaleY = s.Gesfy;
    settings.originX = s.GeoxIn;
    settings.originY = s.GeoyIn;
    settings.projectName = s.GerberExportProjectName;
    settings.folder = s.GerberExportPath;
    GerberExportHost host;
    host.settings = &settings;
    host.millimetres = s.UnitsMm != 0;
    host.projectPath = projectPath_;
    host.exportFiles = [&settings] { return ExportGerberFiles(settings) > 0; };
    BeginModalDialog();
    const bool exported = ShowGerberExportDialog(this, std::move(host));
    EndModalDialog();
    // Scale and origin stay as typed whatever the export did; name and folder only after one.
    s.Gesfx = settings.scaleX;
    s.Gesfy = settings.scaleY;
    s.GeoxIn = settings.originX;
    s.GeoyIn = settings.originY;
    s.GerberExportProjectName = settings.projectName;
    s.GerberExportPath = settings.folder;
    return exported;
}
