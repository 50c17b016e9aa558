#pragma once
// Packages (footprints) of an ODB++ job as read from its "eda/data" file: a header with the
// package's name and extent, the body outline and one outline per pin. Drawing and outline
// extraction are plain functions, so any widget can show a footprint.
#include <QColor>
#include <QPointF>
#include <QPolygonF>
#include <QRect>

#include <string>
#include <vector>

class QPainter;

namespace odb {

enum class ShapeType : int {
    Rect = 1,         // lower-left x, y, width, height
    Square = 5,       // centre x, y, half side
    PolygonStart = 4, // x, y
    Arc = 6,          // end x, y, centre x, y; flag counter-clockwise
    Segment = 7,      // x, y
    PolygonEnd = 8,
    Circle = 9, // centre x, y, radius
};

struct PackageShape {
    ShapeType type = ShapeType::Segment;
    double v[4] = {};
    bool ccw = false;
};

struct PackageItem {
    std::vector<PackageShape> outline;
    std::string pinName; // empty for the body (item 0)
    char pinType = 0;
    double x = 0, y = 0;
    char letters[3] = {}; // finished hole size, electrical type, mount type
};

struct PackageHeader {
    std::string name; // at most 79 characters
    double pitch = 0, xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    int index = 0; // 0-based order in the file
};

struct OdbPackage {
    std::vector<PackageItem> items; // body first, then the pins in file order
    PackageHeader header;
    double inchPerUnit = 1.0; // unit of the file the package came from
};

// How one item is coloured: the body green, pin "1" red, every other pin lime.
enum class OutlineRole : int { Body = 0, PinOne = 1, Pin = 2 };

struct PackageOutline {
    OutlineRole role = OutlineRole::Body;
    QPolygonF points; // inch, package coordinates turned by the rotation, Y up
    bool closed = false;
};

// The outlines of every item of the package in inch, turned clockwise by rotationDeg (ODB++ sense:
// a point at (1, 0) turned by 90 lies at (0, -1)); arcs and circles as chords of at most
// chordInch.
std::vector<PackageOutline> OdbPackageOutlines(const OdbPackage& package, double rotationDeg,
                                               double chordInch = 0.002);

struct PackageDrawRequest {
    QRect target;             // pixels
    bool fill = false;        // paint the target black first
    bool cross = false;       // a lime cross at the origin
    QPointF origin;           // pixels
    double pixelsPerInch = 0; // 0 or less: fit the package into the target
    double rotationDeg = 0;
};

QColor OutlineColor(OutlineRole role);

// Draws the package's body and pins onto the painter; the painter's state is restored afterwards.
void DrawOdbPackage(QPainter& painter, const OdbPackage& package, const PackageDrawRequest& request);

// The fit scale of DrawOdbPackage: the package extent (from its origin, in inch) fits half the
// target each way, less 2 pixels.
double PackageFitPixelsPerInch(const OdbPackage& package, const QRect& target);

} // namespace odb
