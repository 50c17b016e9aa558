/*
 * Works out a dot grid that fits a camera's field of view, renders it as Gerber text and hands the
 * file to the host as a layer. MakeCalibrationStencil computes the layout first, so an unusable
 * profile leaves both the outputs and the host untouched; the file, the import and the caption
 * follow.
 */
#include "vision/CalibrationStencil.h"

#include "base/Files.h"
#include "base/Text.h"
#include "base/WorkPaths.h"
#include "vision/CameraConfig.h"

#include <algorithm>
#include <cmath>

bool ComputeStencilLayout(int camera, StencilLayout* out) {
    CameraResolutionProfile p;
    if (!GetCameraStartProfile(camera, &p) || !IsProfileUsableForStart(p))
        return false;
    const double w = p.frameWidth, h = p.frameHeight;
    StencilLayout s;
    s.rows = static_cast<int>(std::floor(h * 24 / w + 0.5));
    const double k = camera == 0 ? 0.85 : 0.75;
    // The tighter axis sets the pitch. At 1920 x 1080 and 866 ppi the top camera gets 14 rows; the
    // width allows 0.0785 inch and the height 0.0757, so 0.0757 is taken.
    s.pitchInch = std::min(w / p.resolutionX * k / 24, h / p.resolutionY * k / s.rows);
    s.dotInch = s.pitchInch * 0.5;
    *out = s;
    return true;
}

bool IsCameraCalibrated(int camera) {
    StencilLayout s;
    return ComputeStencilLayout(camera, &s);
}

std::string StencilGerberText(const StencilLayout& s) {
    std::string text = FormatText(
        "G04 VkCNC RS274X GERBER FILE*\n%%FSLAX24Y24*%%\n%%MOIN*%%\n%%ADD10C,%.4f*%%\nG54D10*\n", s.dotInch);
    // Coordinates are in 1/10000 inch, rounded from index times pitch so that rounding errors do
    // not add up across the grid.
    for (int i = 0; i < s.columns; ++i)
        for (int j = 0; j < s.rows; ++j)
            text +=
                FormatText("G01X%04iY%04iD03*\n", static_cast<int>(std::floor(i * s.pitchInch * 10000 + 0.5)),
                           static_cast<int>(std::floor(j * s.pitchInch * 10000 + 0.5)));
    text += "M00*\n";
    return text;
}

bool MakeCalibrationStencil(const StencilHost& host, int camera, int32_t* columns, int32_t* rows,
                            std::string* pathOut) {
    StencilLayout s;
    if (!ComputeStencilLayout(camera, &s))
        return false;
    // Read before the switch-off so that it can be put back at the end; an unset getter counts as
    // off.
    const bool placement = host.originPlacement ? host.originPlacement() : false;
    if (host.setOriginPlacement)
        host.setOriginPlacement(false);
    *columns = s.columns;
    *rows = s.rows;
    const std::string path = GetTempWorkPath(FormatText("Stencil%ix%i", s.columns, s.rows));
    const std::string text = StencilGerberText(s);
    bool imported = false;
    if (WriteFileBytes(path, text.data(), static_cast<int64_t>(text.size()))) {
        imported = host.importLayer && host.importLayer(path, camera);
        if (pathOut)
            *pathOut = path;
    }
    // Added even when the import failed, three pitches above the last dot row.
    if (host.addCaption) {
        const std::string caption = FormatText("%s camera calibration stencil: %i x %i",
                                               camera == 0 ? "Top" : "Bottom", s.columns, s.rows);
        host.addCaption(caption, GetTempWorkPath(FormatText("Text(%i)%ix%i", camera, s.columns, s.rows)), 0,
                        (s.rows + 2) * s.pitchInch, camera);
    }
    if (host.setOriginPlacement)
        host.setOriginPlacement(placement);
    return imported;
}
