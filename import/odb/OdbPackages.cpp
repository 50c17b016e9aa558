/*
 * Parses the package records of an ODB++ job line by line, flattens the stored shapes into
 * polylines and paints them. ReadPackages appends to the converter's packages_, leaving
 * coordinates in file units with the inch factor stored beside them. OdbPackageOutlines applies
 * that factor and the rotation later, so one stored package can be drawn at different angles and
 * scales. DrawOdbPackage picks a scale, derives the arc fineness from it and maps the inch
 * outlines to pixels with Y flipped.
 */
#include "import/odb/OdbPackages.h"

#include "import/odb/OdbConverter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace odb {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A prefix test only, so "PKGX" passes for "PKG"; ReadPackages checks the whole first token again
// for PKG and for the shape records.
bool IsRecord(std::string_view text, std::string_view record) {
    return text.size() >= record.size() && text.compare(0, record.size(), record) == 0;
}

// The outline records of a package and the numbers each carries first.
struct ShapeRecord {
    std::string_view name;
    ShapeType type;
    // Counts the numbers only; the flag after them on OB and OC lines is read separately. It must
    // not exceed 4, the size of PackageShape::v.
    int values;
};
constexpr ShapeRecord kShapeRecords[] = {{"RC", ShapeType::Rect, 4},      {"CR", ShapeType::Circle, 3},
                                         {"SQ", ShapeType::Square, 3},    {"OB", ShapeType::PolygonStart, 2},
                                         {"OS", ShapeType::Segment, 2},   {"OC", ShapeType::Arc, 4},
                                         {"OE", ShapeType::PolygonEnd, 0}};

const ShapeRecord* FindShapeRecord(std::string_view text) {
    for (const ShapeRecord& r : kShapeRecords)
        if (IsRecord(text, r.name))
            return &r;
    return nullptr;
}

// Stops at the first missing, unreadable or non-finite number. Values before it are already
// written, so on false the caller must discard the whole array.
bool ReadValues(TokenLine& line, double* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!line.ReadDouble(values[i]) || !std::isfinite(values[i]))
            return false;
    return true;
}

// Points of an arc from start to end around centre, at most chord apart, start excluded.
void AppendArc(QPolygonF& points, QPointF start, QPointF end, QPointF centre, bool ccw, double chord) {
    const double r = std::hypot(start.x() - centre.x(), start.y() - centre.y());
    double a0 = std::atan2(start.y() - centre.y(), start.x() - centre.x());
    double a1 = std::atan2(end.y() - centre.y(), end.x() - centre.x());
    // atan2 yields angles from -pi to pi, so the end angle is shifted by a full turn when it lies
    // on the wrong side for the direction. Counter-clockwise from 90 to -90 degrees becomes 90 to
    // 270, a sweep of 180. Equal angles become a full turn, which the Circle case relies on.
    if (ccw && a1 <= a0)
        a1 += 2 * kPi;
    if (!ccw && a1 >= a0)
        a1 -= 2 * kPi;
    const double sweep = std::fabs(a1 - a0);
    // Arc length over chord, rounded up and kept within 8 to 1024 steps. A full circle of radius
    // 0.05 with chord 0.002 gives 0.314 / 0.002 = 157.1, so 158 steps. The 1e-9 floor prevents a
    // division by zero.
    const int n = static_cast<int>(std::clamp(std::ceil(sweep * r / std::max(chord, 1e-9)), 8.0, 1024.0));
    for (int i = 1; i <= n; ++i) {
        const double a = a0 + (a1 - a0) * i / n;
        points << QPointF(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
    }
    // Lands exactly on the given end, so rounding in cos and sin leaves no gap before the next
    // segment. With at least 8 steps, back() always exists.
    points.back() = end;
}

} // namespace

// Returns true once a package, pin, shape or CT/CE line was accepted; unit lines alone do not
// count. A malformed record is skipped and reading goes on.
bool OdbConverter::ReadPackages(const std::vector<std::string_view>& lines) {
    bool any = false;
    OdbPackage* current = nullptr;
    const auto addShape = [&](const PackageShape& shape) {
        // Shapes belong to the item read last: the body until the first pin, then that pin.
        if (current && !current->items.empty())
            current->items.back().outline.push_back(shape);
    };
    for (std::string_view text : lines) {
        if (text.empty())
            continue;
        TokenLine line{text};
        std::string_view record;
        if (text[0] == 'U') {
            TryUnitLine(text, false);
            continue;
        }
        if (IsRecord(text, "PKG")) {
            std::string_view name;
            PackageHeader header;
            double v[5];
            // The prefix has already matched, so a length of 3 proves that the token is exactly
            // PKG.
            if (!line.Read(record) || record.size() != 3 || !line.Read(name) || !ReadValues(line, v, 5))
                continue;
            header.name = std::string(TokenValue(name).substr(0, 79));
            header.pitch = v[0];
            header.xmin = v[1];
            header.ymin = v[2];
            header.xmax = v[3];
            header.ymax = v[4];
            header.index = static_cast<int>(packages_.size());
            // Item 0 gets no pin name, which marks it as the body. The unit factor is copied now,
            // so the package keeps the one in force at its PKG line.
            OdbPackage package;
            package.header = header;
            package.inchPerUnit = inchPerUnit_;
            package.items.emplace_back();
            packages_.push_back(std::move(package));
            // Must be taken again after each push_back, because growth of the container may move
            // the packages.
            current = &packages_.back();
            // Keys are 1-based while header.index is 0-based: the first package has index 0 and
            // key 1.
            packageNames_[header.index + 1] = header;
            any = true;
        } else if (IsRecord(text, "PIN")) {
            std::string_view name, type, letters[3];
            PackageItem item;
            if (!current || !line.Read(record) || !line.Read(name) || !line.Read(type) ||
                !line.ReadDouble(item.x) || !line.ReadDouble(item.y) || !line.Read(letters[0]) ||
                !line.Read(letters[1]) || !line.Read(letters[2]))
                continue;
            item.pinName = std::string(name.substr(0, 31));
            item.pinType = type.front();
            for (int i = 0; i < 3; ++i)
                item.letters[i] = letters[i].front();
            current->items.push_back(std::move(item));
            any = true;
        } else if (const ShapeRecord* kind = FindShapeRecord(text)) {
            PackageShape shape;
            shape.type = kind->type;
            std::string_view flag;
            bool ok = line.Read(record) && record == kind->name && ReadValues(line, shape.v, kind->values);
            // The flag of an OB line has to be present for the record to count, but its value is
            // not kept.
            if (kind->type == ShapeType::PolygonStart)
                ok = ok && line.Read(flag);
            if (kind->type == ShapeType::Arc) {
                ok = ok && line.Read(flag);
                // Y means clockwise, any other first letter counter-clockwise. Testing ok first
                // keeps front() from being called on an empty view.
                shape.ccw = ok && flag.front() != 'Y';
            }
            if (ok) {
                addShape(shape);
                any = true;
            }
        } else if (IsRecord(text, "CT") || IsRecord(text, "CE")) {
            any = true;
        }
    }
    return any;
}

// Shape coordinates are taken as package coordinates; the x and y of a pin are not added to them.
std::vector<PackageOutline> OdbPackageOutlines(const OdbPackage& package, double rotationDeg,
                                               double chordInch) {
    std::vector<PackageOutline> outlines;
    const double a = rotationDeg * kPi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double unit = package.inchPerUnit;
    // Scales to inch, then turns clockwise. With millimetre data (factor 1/25.4) and 90 degrees,
    // the point (0, 25.4) becomes (0, 1) and then (1, 0).
    const auto place = [&](double px, double py) {
        px *= unit;
        py *= unit;
        return QPointF(px * c + py * s, py * c - px * s);
    };
    // Arcs are flattened before place() runs, so the chord is needed in file units: 0.002 inch
    // becomes 0.0508 for millimetre data.
    const double chord = chordInch / std::max(unit, 1e-12);
    for (const PackageItem& item : package.items) {
        const OutlineRole role = item.pinName.empty()  ? OutlineRole::Body
                                 : item.pinName == "1" ? OutlineRole::PinOne
                                                       : OutlineRole::Pin;
        PackageOutline open;
        open.role = role;
        QPointF start, currentPoint;
        // Emits the polyline collected so far and starts a new one. Fewer than two points draw
        // nothing and are dropped; the role stays, as it holds for the whole item.
        const auto flush = [&] {
            if (open.points.size() > 1)
                outlines.push_back(open);
            open.points.clear();
            open.closed = false;
        };
        for (const PackageShape& shape : item.outline) {
            const double* v = shape.v;
            switch (shape.type) {
            case ShapeType::PolygonStart:
                flush();
                start = currentPoint = QPointF(v[0], v[1]);
                open.points << place(v[0], v[1]);
                break;
            case ShapeType::Segment:
                currentPoint = QPointF(v[0], v[1]);
                open.points << place(v[0], v[1]);
                break;
            case ShapeType::Arc: {
                QPolygonF arc;
                AppendArc(arc, currentPoint, QPointF(v[0], v[1]), QPointF(v[2], v[3]), shape.ccw, chord);
                for (const QPointF& p : arc)
                    open.points << place(p.x(), p.y());
                currentPoint = QPointF(v[0], v[1]);
                break;
            }
            case ShapeType::PolygonEnd:
                // Adds the start point again only if the last segment did not already return to
                // it.
                if (currentPoint != start)
                    open.points << place(start.x(), start.y());
                currentPoint = start;
                // Has to be set before flush(), which copies the outline and then resets the flag.
                open.closed = true;
                flush();
                break;
            case ShapeType::Circle: {
                flush();
                PackageOutline circle{role, {}, true};
                // Start and end are the same point, so AppendArc makes a full turn. It leaves out
                // the start, which is why that point is added first.
                const QPointF from(v[0] + v[2], v[1]);
                QPolygonF arc;
                arc << from;
                AppendArc(arc, from, from, QPointF(v[0], v[1]), true, chord);
                for (const QPointF& p : arc)
                    circle.points << place(p.x(), p.y());
                outlines.push_back(std::move(circle));
                break;
            }
            case ShapeType::Square:
            case ShapeType::Rect: {
                flush();
                double x0, y0, x1, y1;
                // A square is centre and half side, so 1, 1, 0.5 spans 0.5 to 1.5 both ways. A
                // rectangle is corner and size, so 1, 2, 3, 4 spans (1, 2) to (4, 6).
                if (shape.type == ShapeType::Square) {
                    x0 = v[0] - v[2], y0 = v[1] - v[2], x1 = v[0] + v[2], y1 = v[1] + v[2];
                } else {
                    x0 = v[0], y0 = v[1], x1 = v[0] + v[2], y1 = v[1] + v[3];
                }
                PackageOutline box{role, {}, true};
                box.points << place(x0, y0) << place(x0, y1) << place(x1, y1) << place(x1, y0)
                           << place(x0, y0);
                outlines.push_back(std::move(box));
                break;
            }
            }
        }
        // A polygon without its end record is still emitted, with closed left false.
        flush();
    }
    return outlines;
}

QColor OutlineColor(OutlineRole role) {
    switch (role) {
    case OutlineRole::Body:
        return QColor(0x00, 0x80, 0x00);
    case OutlineRole::PinOne:
        return QColor(0xFF, 0x00, 0x00);
    case OutlineRole::Pin:
        break;
    }
    return QColor(0x00, 0xFF, 0x00);
}

double PackageFitPixelsPerInch(const OdbPackage& package, const QRect& target) {
    const PackageHeader& h = package.header;
    // The side reaching furthest from the package origin decides, so the fit only holds when that
    // origin is drawn at the centre of the target.
    const double mx = (std::fabs(h.xmin) > std::fabs(h.xmax) ? h.xmin : h.xmax) * package.inchPerUnit;
    const double my = (std::fabs(h.ymin) > std::fabs(h.ymax) ? h.ymin : h.ymax) * package.inchPerUnit;
    // For a width of 204 and a reach of 0.25 inch this gives (102 - 2) / 0.25 = 400 pixels per
    // inch. A zero extent yields a huge scale, so the other axis decides.
    const double sx = mx != 0 ? (target.width() / 2 - 2) / std::fabs(mx) : 1000000.0;
    const double sy = my != 0 ? (target.height() / 2 - 2) / std::fabs(my) : 1000000.0;
    return std::min(sx, sy);
}

void DrawOdbPackage(QPainter& painter, const OdbPackage& package, const PackageDrawRequest& request) {
    painter.save();
    if (request.fill)
        painter.fillRect(request.target, Qt::black);
    const double scale =
        request.pixelsPerInch > 0 ? request.pixelsPerInch : PackageFitPixelsPerInch(package, request.target);
    const QPointF o = request.origin;
    if (request.cross) {
        painter.setPen(QPen(QColor(0x00, 0xFF, 0x00), 0));
        painter.drawLine(QPointF(o.x() - 5, o.y()), QPointF(o.x() + 5, o.y()));
        painter.drawLine(QPointF(o.x(), o.y() - 5), QPointF(o.x(), o.y() + 5));
    }
    painter.setBrush(Qt::NoBrush);
    // The chord is about two pixels at the current scale, 0.005 inch at 400 pixels per inch, so
    // curves get finer as the view is enlarged.
    for (const PackageOutline& outline :
         OdbPackageOutlines(package, request.rotationDeg, 2.0 / std::max(scale, 1.0))) {
        // Rounds to whole pixels and flips Y, since screen Y grows downwards. At scale 400 and
        // origin (100, 100), the point (0.1, 0.05) lands on (140, 80).
        QPolygonF screen;
        screen.reserve(outline.points.size());
        for (const QPointF& p : outline.points)
            screen << QPointF(std::floor(p.x() * scale + o.x() + 0.5),
                              std::floor(o.y() - p.y() * scale + 0.5));
        painter.setPen(QPen(OutlineColor(outline.role), 0));
        painter.drawPolyline(screen);
    }
    painter.restore();
}

} // namespace odb
