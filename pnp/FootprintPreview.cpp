/*
 * Finds the package that belongs to a footprint name, keeps it as one shared selection and draws
 * it over a picture. SelectFootprint asks the providers in turn and copies the first match into
 * SelectedFootprint, together with a shared pointer to its provider. DrawSelectedFootprintOverlay
 * works from that selection later without a new search.
 */
#include "pnp/FootprintPreview.h"

#include "base/Text.h"
#include "board/ProjectObject.h"
#include "pnp/MountStates.h"

#include <algorithm>
#include <cmath>

SelectedFootprintState SelectedFootprint;

namespace {

std::vector<std::shared_ptr<const FootprintOutlineProvider>>& Providers() {
    static std::vector<std::shared_ptr<const FootprintOutlineProvider>> providers;
    return providers;
}

FootprintDataLoader& Loader() {
    static FootprintDataLoader loader;
    return loader;
}

constexpr double kNoLimit = 1000000;

} // namespace

void SetFootprintProviders(std::vector<std::shared_ptr<const FootprintOutlineProvider>> providers) {
    Providers() = std::move(providers);
    // The selection may come from the replaced set, and its shared pointer would keep that
    // provider alive and drawn.
    SelectedFootprint.Clear();
}

void SetFootprintDataLoader(FootprintDataLoader loader) {
    Loader() = std::move(loader);
}

std::shared_ptr<const FootprintOutlineProvider> LoadFootprintData(const std::string& path) {
    // Calling an empty std::function throws, so it is tested first.
    return Loader() ? Loader()(path) : nullptr;
}

std::vector<std::shared_ptr<const FootprintOutlineProvider>> FootprintProviders() {
    std::vector<std::shared_ptr<const FootprintOutlineProvider>> all;
    for (const ProjectObject* o : ProjectObjectList)
        if (const ComponentListReader* list = ListOfObject(*o); list && list->footprintData)
            all.push_back(list->footprintData);
    const auto& extra = Providers();
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

bool SelectFootprint(std::string_view name) {
    // Clear empties the stored name before the search, so the argument must not be a view into
    // SelectedFootprint.name.
    SelectedFootprint.Clear();
    if (name.empty())
        return false;
    for (const auto& provider : FootprintProviders()) {
        FootprintGeometry g;
        // Extra providers are collected without a null check, so it is made here.
        const int n = provider ? provider->FindPackage(name, g) : -1;
        if (n < 0)
            continue;
        SelectedFootprint.data = provider;
        SelectedFootprint.package = n;
        SelectedFootprint.name = std::string(name.substr(0, std::min<size_t>(name.size(), 79)));
        SelectedFootprint.geometry = g;
        return true;
    }
    return false;
}

std::string FootprintSizeText(const FootprintGeometry& g, bool metric) {
    // Extents of 0.1 x 0.05 inch with a pitch of 0.05 give "2.5 x 1.3mm" or "100 x 50mil", and
    // "pitch: 1.27mm" either way.
    const double w = g.maxX - g.minX, h = g.maxY - g.minY;
    if (metric)
        return FormatText("%.1f x %.1fmm\r\npitch: %.2fmm", w * 25.4, h * 25.4, g.pitch * 25.4);
    return FormatText("%.0f x %.0fmil\r\npitch: %.2fmm", w * 1000, h * 1000, g.pitch * 25.4);
}

double FootprintPreviewScale(const FootprintGeometry& g, double width, double height) {
    // The larger distance from the origin counts, not half the extent, so that an off-centre
    // package fits too: minX -0.1 and maxX 0.3 in a box 200 wide give 98 / 0.3, about 327 pixels
    // per inch.
    const double ex = std::max(std::fabs(g.minX), std::fabs(g.maxX));
    const double ey = std::max(std::fabs(g.minY), std::fabs(g.maxY));
    const double sx = ex > 0 ? (width / 2 - 2) / ex : kNoLimit;
    const double sy = ey > 0 ? (height / 2 - 2) / ey : kNoLimit;
    return std::min(sx, sy);
}

bool DrawSelectedFootprintOverlay(QPainter& painter, const QRectF& target, double pixelsPerInch,
                                  double angleDeg, bool keepOrientation) {
    // Clear leaves the old geometry in place, so it may be used only after this test.
    if (!SelectedFootprint.data || SelectedFootprint.package < 0)
        return false;
    const QRectF r = target.normalized();
    double scale = pixelsPerInch;
    if (scale <= 0)
        scale = FootprintPreviewScale(SelectedFootprint.geometry, r.width(), r.height());
    return SelectedFootprint.data->DrawPackage(SelectedFootprint.package, painter, r, r.center(), scale,
                                               angleDeg, false, keepOrientation);
}
