#pragma once
// Fixtures shared by the board tests: a private settings folder, and a drawing pass on a recording
// canvas with the globals of the desk drawing layer back at their start values.
#include "base/Settings.h"
#include "board/DrawLayer.h"
#include "board/RecordingCanvas.h"
#include "board/ViewState.h"
#include "formats/PlotPrimitive.h"

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

// Five layers of the Gerber corpus that the board tests use as their sample (paths below gerber/).
inline constexpr const char* kBoardSampleLayers[] = {
    "gerbv/thermal/dsp.GP1",
    "tracespace/core/core.GBL",
    "gerbonara/geda/driver.top.gbr",
    "openpnp/demo-board-v2/Demo_Board_v2.GTL",
    "openpnp/demo-board-v2/Demo_Board_v2.GBS",
};

// The application that canvases with text need (fonts), made by the first test that asks; it
// lives for the program.
inline void EnsureGuiApplication() {
    static int argc = 1;
    static char name[] = "board_tests";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance() == nullptr)
        new QGuiApplication(argc, argv);
}

// HOME and XDG_DATA_HOME in a temporary folder for the life of the object.
class TempSettingsEnv {
public:
    TempSettingsEnv() {
        char pattern[] = "/tmp/vkboard-XXXXXX";
        root_ = mkdtemp(pattern);
        Swap("HOME", root_ / "home", savedHome_);
        Swap("XDG_DATA_HOME", root_ / "data", savedData_);
        ResetSettingsPathsForTest();
    }
    ~TempSettingsEnv() {
        Restore("HOME", savedHome_);
        Restore("XDG_DATA_HOME", savedData_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        ResetSettingsPathsForTest();
    }
    TempSettingsEnv(const TempSettingsEnv&) = delete;
    TempSettingsEnv& operator=(const TempSettingsEnv&) = delete;
    const std::filesystem::path& Root() const { return root_; }

private:
    static void Swap(const char* name, const std::filesystem::path& dir, std::optional<std::string>& saved) {
        const char* old = std::getenv(name);
        saved = old ? std::optional<std::string>(old) : std::nullopt;
        std::filesystem::create_directories(dir);
        setenv(name, dir.c_str(), 1);
    }
    static void Restore(const char* name, const std::optional<std::string>& saved) {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }
    std::filesystem::path root_;
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedData_;
};

// A drawing pass on a recording canvas; the live view and the rotation come back afterwards.
class RecordingPass {
public:
    RecordingPass() : savedView_(LiveViewState) {
        LiveViewState = ViewState{};
        LiveViewState.Canvas = &canvas;
        ScreenRotationMode = 0;
        ScreenRotationHeight = 1080;
        ScreenRotationWidth = 1920;
        MergePenMode = 0;
        PolylineBuffer::cache.chunkLength = PolylineBuffer::kChunkLength;
        PolylineBuffer::Begin();
    }
    ~RecordingPass() {
        LiveViewState = savedView_;
        ScreenRotationMode = 0;
        MergePenMode = 0;
        PolylineBuffer::Release();
    }
    RecordingPass(const RecordingPass&) = delete;
    RecordingPass& operator=(const RecordingPass&) = delete;

    RecordingCanvas canvas;

private:
    ViewState savedView_;
};

// A view of the layers at the scale (pixels per dot) onto the canvas, rasters at 1000 dpi.
inline ViewState ViewAtScale(Canvas* canvas, double scale) {
    ViewState view;
    view.ScaleX = view.ScaleY = view.PixelsPerDot = scale;
    view.RasterDpi = 1000;
    view.Canvas = canvas;
    return view;
}

// Primitive records as the Gerber parser makes them.
inline PlotPrimitive Flash(int32_t kind, double x, double y, double sx, double sy) {
    PlotPrimitive p{};
    p.drawType = kDrawFlash;
    p.kind = kind;
    p.x = p.x1 = x;
    p.y = p.y1 = y;
    p.sizeX = sx;
    p.sizeY = sy;
    return p;
}

inline PlotPrimitive Stroke(int32_t kind, double x, double y, double x1, double y1, double sx, double sy) {
    PlotPrimitive p = Flash(kind, x, y, sx, sy);
    p.drawType = kDrawLine;
    p.x1 = x1;
    p.y1 = y1;
    return p;
}
