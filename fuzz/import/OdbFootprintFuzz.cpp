#include "import/odb/OdbFootprintData.h"
#include "pnp/ComponentList.h"
#include "pnp/FootprintPreview.h"

#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

// The input up to a line "==> eda" is a placement list, the rest its ".eda" package companion. The
// list is read as the component panel reads it (the companion through the ODB++ footprint loader),
// and every component's footprint is looked up and drawn fitted, at board scale and turned. The
// companion is also read on its own as footprint data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    static const bool installed = [] {
        odb::InstallOdbFootprintLoader();
        return true;
    }();
    (void)installed;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t split = text.find("==> eda\n");
    const std::string_view list = text.substr(0, split);
    const std::string_view eda = split == std::string_view::npos ? text : text.substr(split + 8);
    const fs::path root = fs::temp_directory_path() / ("vk-fuzz-odbfootprint-" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(root, ec);
    std::ofstream((root / "list_Pick&Place.CSV").string(), std::ios::binary)
        .write(list.data(), static_cast<std::streamsize>(list.size()));
    std::ofstream((root / "list_Pick&Place.eda").string(), std::ios::binary)
        .write(eda.data(), static_cast<std::streamsize>(eda.size()));
    QImage image(48, 48, QImage::Format_RGB32);
    const auto draw = [&image](const FootprintOutlineProvider& provider, std::string_view name,
                               double angle) {
        FootprintGeometry geometry;
        const int n = provider.FindPackage(name, geometry);
        if (n < 0)
            return;
        QPainter painter(&image);
        provider.DrawPackage(n, painter, QRectF(0, 0, 48, 48), QPointF(24, 24), 0, angle, true, false);
        provider.DrawPackage(n, painter, QRectF(0, 0, 48, 48), QPointF(24, 24), 100, -angle, false, true);
    };
    ComponentListReader reader((root / "list_Pick&Place.CSV").string(), 0, -1);
    if (reader.Load() && reader.footprintData)
        for (const ComponentRecord& r : reader.records)
            draw(*reader.footprintData, r.footprint, r.rotation);
    if (const auto alone = odb::LoadOdbFootprintData((root / "list_Pick&Place.eda").string()))
        for (const char* name : {"", "R", "0603", "SOT23"})
            draw(*alone, name, 45);
    fs::remove_all(root, ec);
    return 0;
}
