#include "import/odb/OdbConverter.h"

#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>
#include <string_view>

// The input is converted in each of the five modes on one converter (packages first, so the
// placement list finds names), and every package read is drawn.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    odb::OdbConverter converter;
    converter.ConvertText(text, "comp_+_bot", odb::ConvertMode::Packages);
    QImage image(64, 64, QImage::Format_RGB32);
    for (const odb::OdbPackage& package : converter.Packages()) {
        QPainter painter(&image);
        odb::PackageDrawRequest request;
        request.target = image.rect();
        request.origin = QPointF(32, 32);
        request.rotationDeg = 30;
        odb::DrawOdbPackage(painter, package, request);
    }
    for (odb::ConvertMode mode : {odb::ConvertMode::Placement, odb::ConvertMode::DrillPlated,
                                  odb::ConvertMode::DrillNonPlated, odb::ConvertMode::Gerber})
        converter.ConvertText(text, "layer", mode);
    return 0;
}
