/*
 * Builds small board layers from literal primitives and gives tests a fixed desk to render them
 * on. Single primitives are collected into a plot, and AddLayer wraps such a plot in a project
 * object and registers it. The print state is global, so SetUp saves the view and desk values,
 * puts in known ones and readies the object list, and TearDown undoes this. Layers therefore have
 * to be added after SetUp has run.
 */
#pragma once
// Plots with hand-made primitives and a known desk (1000 dpi, 10 inch high, no margins), for the
// print pages' tests.
#include "base/KeyedArray.h"
#include "board/DrawLayer.h"
#include "board/LayerDocument.h"
#include "board/PlotContext.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "formats/PrimitiveList.h"
#include "viewer/PrintPages.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <initializer_list>
#include <memory>

inline void EnsurePrintApp() {
    // QApplication keeps referring to argc and argv after its constructor, so they are static. An
    // application that already exists is reused, as Qt allows only one.
    static int argc = 1;
    static char name[] = "viewer_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QApplication(argc, argv);
}

inline PlotPrimitive Flash(double x, double y, int32_t kind, double w, double h) {
    PlotPrimitive p{};
    // A flash has no length, so both of its points are the same.
    p.x = p.x1 = x;
    p.y = p.y1 = y;
    p.drawType = kDrawFlash;
    p.kind = kind;
    p.sizeX = w;
    p.sizeY = h;
    return p;
}

inline PlotPrimitive Stroke(double x1, double y1, double x2, double y2, double width) {
    PlotPrimitive p{};
    p.x = x1;
    p.y = y1;
    p.x1 = x2;
    p.y1 = y2;
    p.drawType = kDrawLine;
    p.kind = 1;
    p.sizeX = p.sizeY = width;
    return p;
}

inline PlotPrimitive RegionEdge(double x1, double y1, double x2, double y2, bool first) {
    PlotPrimitive p = Stroke(x1, y1, x2, y2, 0);
    // An edge has no width of its own and is marked by kind -1; the flag on the first edge starts
    // a new polygon.
    p.kind = -1;
    p.regionFlag = first ? kRegionNewPolygon : 1;
    return p;
}

inline void FillPlot(PlotContext& plot, std::initializer_list<PlotPrimitive> primitives) {
    // A fresh list replaces the one the plot held before.
    plot.primitives = std::make_unique<PrimitiveList>();
    for (const PlotPrimitive& p : primitives)
        plot.primitives->Append(p);
}

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsurePrintApp();
        savedView_ = LiveViewState;
        savedMargin_ = DeskMarginBottom;
        savedReference_ = DeskYReference;
        LiveViewState = ViewState{};
        LiveViewState.RasterDpi = 1000.0;
        LiveViewState.DeskWidth = 16.0;
        LiveViewState.DeskHeight = 10.0;
        // The dots must agree with inches times dpi: 16 x 1000 and 10 x 1000.
        LiveViewState.DeskWidthDots = 16000.0;
        LiveViewState.DeskHeightDots = 10000.0;
        DeskMarginBottom = 0.0;
        DeskYReference = 0.0;
        LayerMetafileNegative = false;
        LayerMetafileMirror = false;
        ResetPrintLayerOptions();
        PrintScaleX = PrintScaleY = 100.0;
        PrintPrinterName.clear();
        InitProjectObjects();
    }
    void TearDown() override {
        // The metafiles live in global slots and would otherwise carry over into the next test.
        FreeLayerPrintMetafilesForTest();
        DeleteAllProjectObjects();
        LiveViewState = savedView_;
        DeskMarginBottom = savedMargin_;
        DeskYReference = savedReference_;
        LayerMetafileNegative = false;
        LayerMetafileMirror = false;
        ResetPrintLayerOptions();
        PrintScaleX = PrintScaleY = 100.0;
        PrintPrinterName.clear();
    }
    static void FreeLayerPrintMetafilesForTest() {
        for (PrintLayerSlot& s : PrintLayerOptions)
            s.metafile.reset();
    }
    // A plot at the test desk.
    static void PreparePlot(PlotContext& plot) { plot.view = LiveViewState; }

public:
    // A listed layer of the kind and side holding the primitives.
    static ProjectObject* AddLayer(int32_t kind, int32_t side,
                                   std::initializer_list<PlotPrimitive> primitives, bool stencil = false) {
        auto o = std::make_unique<ProjectObject>();
        o->document->rasterWidth = 4000;
        o->document->rasterHeight = 4000;
        o->document->primaryPlot = std::make_unique<PlotContext>();
        FillPlot(*o->document->primaryPlot, primitives);
        o->document->stencilLayer = stencil ? 1 : 0;
        o->SetKind(kind);
        o->SetSide(side);
        // Ownership passes to the project list; the returned pointer is only valid until the
        // objects are deleted.
        return AddProjectObject(std::move(o));
    }

protected:
    ViewState savedView_;
    double savedMargin_ = 0;
    double savedReference_ = 0;
};
