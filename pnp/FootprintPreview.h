#pragma once
// The footprint of the selected component group: looked up by name in the footprint data that came
// with the component lists, its size text, and its drawing for the panel's preview and over the
// live video. The package data and its drawing come from a provider, so that any footprint source
// (the ODB++ package data, for one) plugs in without the panel knowing it; without a provider no
// footprint is known and the preview stays hidden.
#include <QRectF>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

// A package's extents and pin pitch, inch.
struct FootprintGeometry {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    double pitch = 0;
};

// One source of footprint data (one component list's package data).
class FootprintOutlineProvider {
public:
    virtual ~FootprintOutlineProvider() = default;
    // The package of a footprint name: first letters compared ignoring case, then the whole name;
    // -1 when it is not known.
    virtual int FindPackage(std::string_view name, FootprintGeometry& geometry) const = 0;
    // Draws package n centred on centre at scale pixels per inch, turned by angle degrees; fill
    // paints the background black first. False when nothing was drawn.
    virtual bool DrawPackage(int package, QPainter& painter, const QRectF& target, QPointF centre,
                             double pixelsPerInch, double angleDeg, bool fill,
                             bool keepOrientation) const = 0;
};

// Reads a package file into footprint data (null when it cannot be read). The package reader
// lives with the importers, so the program installs it at start; without one no list has data.
using FootprintDataLoader = std::function<std::shared_ptr<const FootprintOutlineProvider>(const std::string& path)>;
void SetFootprintDataLoader(FootprintDataLoader loader);
std::shared_ptr<const FootprintOutlineProvider> LoadFootprintData(const std::string& path);

// Sources beyond the project's component lists (tests, previews); they come after the lists.
void SetFootprintProviders(std::vector<std::shared_ptr<const FootprintOutlineProvider>> providers);
// The footprint data of every project object's component list, visible or not, in list order,
// then the sources set above; the first that knows a name wins.
std::vector<std::shared_ptr<const FootprintOutlineProvider>> FootprintProviders();

struct SelectedFootprintState {
    std::shared_ptr<const FootprintOutlineProvider> data;
    int package = -1;
    std::string name; // at most 79 characters
    FootprintGeometry geometry;
    void Clear() {
        data.reset();
        package = -1;
        name.clear();
    }
};
extern SelectedFootprintState SelectedFootprint;

// Looks name up in the providers and selects it; true when found. Clears the selection first.
bool SelectFootprint(std::string_view name);
// "%.1f x %.1fmm\r\npitch: %.2fmm" (metric) or "%.0f x %.0fmil\r\npitch: %.2fmm".
std::string FootprintSizeText(const FootprintGeometry& g, bool metric);
// Pixels per inch that fit the package into a width x height box with 2 pixels to spare; a
// direction whose extent is 0 sets no limit (1000000 when both are 0).
double FootprintPreviewScale(const FootprintGeometry& g, double width, double height);
// The selected footprint over the camera picture; false when none is selected.
bool DrawSelectedFootprintOverlay(QPainter& painter, const QRectF& target, double pixelsPerInch,
                                  double angleDeg, bool keepOrientation);
