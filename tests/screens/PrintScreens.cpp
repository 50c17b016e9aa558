/*
 * Draws a small sample board into page pictures for the print preview, then shows the printer
 * selection and the Gerber data and export dialogs. The pages travel through the shared print
 * layer options, where the preview finds them, and these are reset before and after it. Dialogs
 * are passed to the caller's shoot function and destroyed at the end of their block.
 */
#include "tests/screens/PrintScreens.h"

#include "base/KeyedArray.h"
#include "board/PlotContext.h"
#include "board/ViewState.h"
#include "formats/PlotPrimitive.h"
#include "forms/TFormGerberData.h"
#include "forms/TFormGerberExport.h"
#include "viewer/FormPrintPreviewu.h"
#include "viewer/PrintPages.h"
#include "viewer/PrinterSelect.h"

#include <QComboBox>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>

namespace {

// A small board: pads in a ring round a square and a trace, as one page's picture.
std::unique_ptr<LayerMetafile> SamplePage(bool negative) {
    // Twelve pads stand 30 degrees apart on a circle of radius 1000 around (1500, 1500): pad 0 at
    // (2500, 1500), pad 3 at (1500, 2500). The trace at y 2800 therefore runs clear of the ring.
    PlotContext plot;
    plot.view.RasterDpi = 1000;
    plot.view.DeskHeight = 10;
    plot.primitives = std::make_unique<PrimitiveList>();
    auto add = [&](PlotPrimitive p) { plot.primitives->Append(p); };
    for (int i = 0; i < 12; ++i) {
        PlotPrimitive p{};
        p.x = p.x1 = 1500 + 1000 * std::cos(i * std::numbers::pi / 6);
        p.y = p.y1 = 1500 + 1000 * std::sin(i * std::numbers::pi / 6);
        p.drawType = kDrawFlash;
        p.kind = 1;
        p.sizeX = p.sizeY = 150;
        add(p);
    }
    PlotPrimitive square{};
    square.x = square.x1 = square.y = square.y1 = 1500;
    square.drawType = kDrawFlash;
    square.kind = 4;
    square.sizeX = square.sizeY = 600;
    add(square);
    PlotPrimitive trace{};
    trace.x = 300;
    trace.y = 2800;
    trace.x1 = 2700;
    trace.y1 = 2800;
    trace.drawType = kDrawLine;
    trace.kind = 1;
    trace.sizeX = trace.sizeY = 40;
    add(trace);
    // The negative flag is global, so it is set before recording begins and put back to false
    // afterwards. Otherwise later recordings would be negative too.
    LayerMetafileNegative = negative;
    BeginLayerMetafile();
    RenderPlotToMetafile(plot, 0);
    EndLayerMetafile();
    LayerMetafileNegative = false;
    // The finished picture is handed over by moving it out of the global, so each call returns a
    // page of its own.
    return std::move(LastLayerMetafile);
}

} // namespace

void ShootPrintForms(const std::string& folder,
                     const std::function<void(QWidget& form, const std::string& name)>& shoot) {
    ResetPrintLayerOptions();
    // Only slot 0 is negative, and it is the page selected for the picture.
    for (int i : {0, 1, 6}) {
        PrintLayerSlot& s = PrintLayerOptions[size_t(i)];
        s.negative = i == 0 ? 1 : 0;
        s.metafile = SamplePage(s.negative != 0);
        s.print = 1;
    }
    {
        TFormPrn preview(nullptr, "Demo.PNJ");
        preview.SelectPage(0);
        shoot(preview, "dialog-print-preview");
    }
    ResetPrintLayerOptions();
    {
        std::optional<PrinterSettingsRecord> record;
        std::string name;
        TFormPrintSetup select(nullptr, "Printer Select", &name, &record);
        shoot(select, "dialog-printer-select");
    }
    {
        // The host holds pointers to these two locals, so they are declared before the dialog and
        // outlive it.
        std::string openPath = folder;
        int drillSide = 1;
        GerberDataHost host{&openPath, &drillSide, "Default.mpf"};
        TFormGerberData data(nullptr, host);
        data.TakeChosenFiles(TFormGerberData::kTop, {QString::fromStdString(folder + "/board-top.gbr"),
                                                     QString::fromStdString(folder + "/board-bottom.gbr")});
        shoot(data, "dialog-gerber-data");
    }
    {
        GerberExportSettings settings;
        settings.folder = folder;
        GerberExportHost host;
        host.settings = &settings;
        host.millimetres = true;
        host.projectPath = folder + "/Demo.PNJ";
        TFormGerberExport exporter(nullptr, host);
        shoot(exporter, "dialog-gerber-export");
    }
}
