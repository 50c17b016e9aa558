/*
 * Serves footprint sizes and drawings from the packages of an ODB++ package file. Loading reads
 * the file into a converter, and the provider object takes ownership of it and only reads from it
 * afterwards. A lookup by name gives a package index, which drawing later takes back. Installing
 * the loader is what connects this source to the footprint code.
 */
#include "import/odb/OdbFootprintData.h"

#include "import/odb/OdbConverter.h"
#include "import/odb/OdbPackages.h"

#include <QPainter>

namespace odb {

namespace {

class OdbFootprintData final : public FootprintOutlineProvider {
public:
    explicit OdbFootprintData(std::unique_ptr<OdbConverter> converter) : converter_(std::move(converter)) {}

    int FindPackage(std::string_view name, FootprintGeometry& geometry) const override {
        const int n = converter_->FindPackage(name);
        if (n < 0)
            return -1;
        const OdbPackage& p = converter_->Packages()[size_t(n)];
        // Each package carries its own unit, and this factor turns its bounds and pitch into
        // inches. When the name is not found, geometry is left as it was.
        const double k = p.inchPerUnit;
        geometry = {p.header.xmin * k, p.header.ymin * k, p.header.xmax * k, p.header.ymax * k,
                    p.header.pitch * k};
        return n;
    }

    bool DrawPackage(int package, QPainter& painter, const QRectF& target, QPointF centre,
                     double pixelsPerInch, double angleDeg, bool fill,
                     bool /*keepOrientation*/) const override {
        const auto& packages = converter_->Packages();
        // The index comes from the caller, so it is checked before use; a package without items
        // reports false and draws nothing.
        if (package < 0 || size_t(package) >= packages.size() || packages[size_t(package)].items.empty())
            return false;
        PackageDrawRequest request;
        request.target = target.toAlignedRect();
        request.fill = fill;
        request.origin = centre;
        request.pixelsPerInch = pixelsPerInch;
        request.rotationDeg = angleDeg;
        DrawOdbPackage(painter, packages[size_t(package)], request);
        return true;
    }

private:
    std::unique_ptr<OdbConverter> converter_;
};

} // namespace

std::shared_ptr<const FootprintOutlineProvider> LoadOdbFootprintData(const std::string& path) {
    auto converter = OdbConverter::CreateFromPackageFile(path);
    if (!converter || converter->Packages().empty())
        return nullptr;
    return std::make_shared<OdbFootprintData>(std::move(converter));
}

void InstallOdbFootprintLoader() {
    SetFootprintDataLoader(&LoadOdbFootprintData);
}

} // namespace odb
