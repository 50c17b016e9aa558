// RS-274X output of one ODB++ feature file: symbol-table apertures, one aperture per distinct pad
// rotation, surfaces merged into dark and clear regions by nesting level, then lines, arcs and pads
// in file order. Coordinates in millionths of an inch.
#include "base/Memory.h"
#include "base/Startup.h"
#include "geometry/polygon/PathUtils.h"
#include "geometry/polygon/VkVCalc.h"
#include "import/odb/OdbConverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace odb {

using namespace VkVCalcBIB;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Halves round upwards for both signs: 2.5 gives 3 and -2.5 gives -2. Coord rounds by the same
// rule.
int64_t Round(double v) {
    return static_cast<int64_t>(std::floor(v + 0.5));
}

double NormalizedDegrees(double a) {
    // fmod keeps the sign of its input, so -90 stays -90 and needs a full turn added to become
    // 270.
    double r = std::fmod(a, 360.0);
    if (r < 0)
        r += 360.0;
    return r;
}

// Packs symbol, angle in thousandths of a degree and orientation into one number, the orientation
// being the last decimal digit. Symbol 3, orientation 8, angle 45 gives 100000000 + 10 * (3000000
// + 45000) + 8 = 130450008. The parts stay apart as long as the orientation is 0 to 9. Pads whose
// angles round to the same thousandth share an aperture.
int64_t RotatedPadKey(int symbol, int orientation, double angle) {
    return 100000000LL +
           10LL *
               (static_cast<int64_t>(symbol) * 1000000LL + Round(std::fmod(angle + 360.0, 360.0) * 1000.0)) +
           orientation;
}

bool BoundsTouch(const IntBounds& a, const IntBounds& b) {
    // Boxes that merely share an edge count as touching. Top is the smaller Y here and Bottom the
    // larger.
    return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

// A point strictly inside a path lies strictly inside its bounds: outside them the path cannot
// hold it, which spares the walk round the path.
bool StrictlyWithin(const IntPoint& p, const IntBounds& b) {
    return b.Left < p.X && p.X < b.Right && b.Top < p.Y && p.Y < b.Bottom;
}

// Angle as the pad's rotation: a multiple of 90 degrees within a thousandth, or -1.
int QuarterTurns(double rotation) {
    const double a = NormalizedDegrees(rotation);
    // q runs to 4 so that an angle just below a full turn, such as 359.9995, matches 360 and is
    // returned as 0.
    for (int q = 0; q <= 4; ++q)
        if (std::fabs(a - q * 90.0) < 0.001)
            return q % 4;
    return -1;
}

} // namespace

int64_t OdbConverter::Coord(double v) {
    // The value FitsFormat tests, taken once; FitsFormatRounded only to report what does not fit.
    const double millionths = std::floor(v * inchPerUnit_ * 1000000.0 + 0.5);
    // Written so that a NaN fails the comparison too and is refused like a value that is too
    // large. With inches, 1.5 becomes 1500000.
    if (std::fabs(millionths) <= kMostMillionths)
        return static_cast<int64_t>(millionths);
    FitsFormatRounded(v);
    return 0;
}

void OdbConverter::WriteGerberHeader(const std::string& title) {
    if (!title.empty()) {
        Printf("G04 VkPNP v%s '%s' *\r\n", GetProgramVersionText(), title.c_str());
        Printf("G04 Origin: (%.5f,%.5f) *\r\n", 0.0, 0.0);
        Printf("G04 Scale: (%.4f:%.4f) *\r\n", 100.0, 100.0);
    }
    out_ += "%FSLAX26Y26*%\r\n%MOIN*%\r\n%IPPOS*%\r\nG70*\r\nG75*\r\nG90*\r\nG01*\r\n";
}

// Turns a symbol into one aperture, using a plain circle, rectangle or obround where the shape and
// angle allow and a macro otherwise. Macro names end in the D-code, which keeps them distinct
// between apertures.
void OdbConverter::WriteApertureDefinition(SymbolRecord r, int orientation, double angle) {
    // Below 8 the orientation counts quarter turns; from 8 on the pad's own angle applies.
    // Orientation 5 gives 450 degrees, which QuarterTurns reduces to 1.
    const double rot = orientation < 8 ? orientation * 90.0 : angle;
    const int d = r.dcode;
    // p holds the values scaled to inches. Where a value is an angle, the code below takes it
    // unscaled from r.values.
    double p[5];
    for (int i = 0; i < 5; ++i)
        p[i] = r.values[i] * inchPerUnit_;
    // The added hundred turns keep the fmod result from going negative for the negative angles
    // passed in.
    const auto modAngle = [](double a) { return std::fmod(a + 36000.0, 360.0); };
    bool written = true;
    const auto rectd = [&](double w, double h, double a) {
        Printf("%%AMRECTD%i*\r\n21,1,%f,%f,0.00000,0.00000,%f*\r\n%%\r\n%%ADD%iRECTD%i*%%\r\n", d, w, h, a, d,
               d);
    };
    // Builds an oval from a bar and a circle at each end. A 0.06 by 0.02 oval has a bar 0.04 long
    // and 0.02 wide, with circles of diameter 0.02 centred 0.02 either side of the middle. The bar
    // is laid along X, so a shape taller than wide is turned by a further 90 degrees.
    const auto ovald = [&](double w, double h, double a) {
        double length, width, angleA;
        if (w > h) {
            length = w - h;
            width = h;
            angleA = modAngle(a);
        } else {
            length = h - w;
            width = w;
            angleA = modAngle(a - 90.0);
        }
        const double ex = std::cos(angleA * kPi / 180.0) * length / 2;
        const double ey = std::sin(angleA * kPi / 180.0) * length / 2;
        Printf("%%AMOVALD%i*\r\n21,1,%f,%f,0.00000,0.00000,%f*\r\n1,1,%f,%f,%f*\r\n1,1,%f,%f,%f*\r\n%%\r\n"
               "%%ADD%iOVALD%i*%%\r\n",
               d, length, width, angleA, width, -ex, -ey, width, ex, ey, d, d);
    };
    // Two-value rectangles and ovals and one-value squares turn with the pad: swapped sides at a
    // quarter turn, a macro at any other angle (ODB++ turns clockwise, macros counter-clockwise).
    const int quarter = QuarterTurns(rot);
    switch (r.kind) {
    case SymRound:
        Printf("%%ADD%02iC,%.5f*%%\r\n", d, p[0]);
        break;
    case SymDonut:
        if (r.count == 2)
            Printf("%%ADD%02iC,%.5fX%.5f*%%\r\n", d, p[0], p[1]);
        else
            written = false;
        break;
    case SymOval:
        if (r.count == 2) {
            if (quarter == 0 || quarter == 2)
                Printf("%%ADD%02iO,%.5fX%.5f*%%\r\n", d, p[0], p[1]);
            else if (quarter == 1 || quarter == 3)
                Printf("%%ADD%02iO,%.5fX%.5f*%%\r\n", d, p[1], p[0]);
            else
                ovald(p[0], p[1], 180.0 - rot);
        } else if (r.count == 3) {
            ovald(p[0], p[1], 180.0 - r.values[2] + rot);
        } else {
            written = false;
        }
        break;
    case SymSquare:
        if (r.count == 1) {
            if (quarter >= 0)
                Printf("%%ADD%02iR,%.5fX%.5f*%%\r\n", d, p[0], p[0]);
            else
                rectd(p[0], p[0], modAngle(-rot));
        } else if (r.count == 2) {
            rectd(p[0], p[0], modAngle(90.0 - r.values[1] + rot));
        } else if (r.count == 3) {
            Printf("%%ADD%02iR,%.5fX%.5fX%.5f*%%\r\n", d, p[0], p[0], p[2]);
        } else {
            written = false;
        }
        break;
    case SymRect:
        if (r.count == 2) {
            if (quarter == 0 || quarter == 2)
                Printf("%%ADD%02iR,%.5fX%.5f*%%\r\n", d, p[0], p[1]);
            else if (quarter == 1 || quarter == 3)
                Printf("%%ADD%02iR,%.5fX%.5f*%%\r\n", d, p[1], p[0]);
            else
                rectd(p[0], p[1], modAngle(-rot));
        } else if (r.count == 3 && r.prefix[2] != 'r') {
            // Without the 'r' prefix the third value is an angle; with it, as in "rect20x10xr2",
            // it is a corner radius and the branch below applies.
            rectd(p[0], p[1], modAngle(180.0 - r.values[2] + rot));
        } else if (r.count == 3 || r.count == 4) {
            // A rounded rectangle is two crossing bars and four corner circles. For 0.02 by 0.01
            // with radius 0.002 the bars are 0.016 by 0.01 and 0.02 by 0.006, and circles of
            // diameter 0.004 sit at (±0.008, ±0.003).
            const double w = p[0], h = p[1], rad = p[2], dia = 2 * rad;
            const double a = modAngle(180.0 - (r.count == 4 ? r.values[3] : 0.0) + rot);
            const double cx = w / 2 - rad, cy = h / 2 - rad;
            // The half turn contained in a does not change the bars. It is taken out again before
            // the circle centres are rotated, which a macro circle needs done by hand here.
            const double t = (a - 180.0) * kPi / 180.0;
            const double ct = std::cos(t), st = std::sin(t);
            Printf("%%AMRECTD%i*\r\n", d);
            Printf("21,1,%f,%f,0.00000,0.00000,%f*\r\n", w - dia, h, a);
            Printf("21,1,%f,%f,0.00000,0.00000,%f*\r\n", w, h - dia, a);
            const double corners[4][2] = {{cx, cy}, {cx, -cy}, {-cx, cy}, {-cx, -cy}};
            for (const auto& c : corners)
                Printf("1,1,%f,%f,%f*\r\n", dia, c[0] * ct - c[1] * st, c[0] * st + c[1] * ct);
            Printf("%%\r\n%%ADD%iRECTD%i*%%\r\n", d, d);
        } else {
            written = false;
        }
        break;
    case SymOctagon:
        if (r.count == 3) {
            // k is how far each corner is cut back along both of its sides: at 0.02 by 0.02 with k
            // 0.005 the first cut runs from (-0.01, 0.005) to (-0.005, 0.01).
            const double hw = p[0] / 2, hh = p[1] / 2, k = p[2];
            Printf(
                "%%AMOCTAGOND%i*\r\n4,1,9,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f*\r\n%%\r\n"
                "%%ADD%iOCTAGOND%i*%%\r\n",
                d, -hw, hh - k, -(hw - k), hh, hw - k, hh, hw, hh - k, hw, -(hh - k), hw - k, -hh, -(hw - k),
                -hh, -hw, -(hh - k), -hw, hh - k, rot, d, d);
        } else {
            written = false;
        }
        break;
    case SymDiamond:
        if (r.count == 2) {
            const double hw = p[0] / 2, hh = p[1] / 2;
            Printf("%%AMDIAMONDD%i*\r\n4,1,5,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f*\r\n%%\r\n%%ADD%iDIAMONDD%i*%%"
                   "\r\n",
                   d, -hw, 0.0, 0.0, hh, hw, 0.0, 0.0, -hh, -hw, 0.0, rot, d, d);
        } else {
            written = false;
        }
        break;
    default:
        written = false;
        break;
    }
    // A symbol whose value count fits no branch defines nothing and is not recorded, so
    // SelectAperture logs it when a record uses it.
    if (written)
        definedApertures_[d] = true;
    // Advances even when nothing was written. WriteGerberLayer numbers the rotated pads from this
    // counter, so two of them cannot receive the same D-code.
    nextDcode_ = d + 1;
}

// lastDcode_ is shared with the operations: a move stores 2, a draw 1 and a flash 3. The selection
// is therefore skipped only when nothing was drawn since the same aperture was chosen.
void OdbConverter::SelectAperture(int dcode) {
    if (dcode == lastDcode_)
        return;
    // An undefined aperture is logged, and the selection is written all the same.
    if (!definedApertures_.count(dcode))
        LogPrintf("UNDEFINED APERTURE: D%i\r\n", dcode);
    Printf("G54D%02i*\r\n", dcode);
    lastDcode_ = dcode;
}

void OdbConverter::SetPolarity(int polarity) {
    if (polarity == polarity_)
        return;
    // Forgetting the position makes the next move write both coordinates after a polarity change.
    // The stored -1 at the start of a layer makes the first call write its polarity.
    polarity_ = polarity;
    lastX_ = lastY_ = -1e20;
    out_ += polarity ? "%LPD*%\r\n" : "%LPC*%\r\n";
}

namespace {

// An axis letter and the coordinate as printf's "%06lld" writes it: at least six characters, zeros
// after a minus sign. Regions write one per vertex, which made formatting a tenth of a conversion.
// Writes the axis letter and the value at `at`; returns the end.
char* PutCoordinate(char* at, char axis, int64_t v) {
    static constexpr auto kPairs = [] {
        std::array<char, 200> pairs{};
        for (int i = 0; i < 100; ++i) {
            pairs[size_t(2 * i)] = static_cast<char>('0' + i / 10);
            pairs[size_t(2 * i + 1)] = static_cast<char>('0' + i % 10);
        }
        return pairs;
    }();
    static constexpr auto kPowers = [] {
        // Powers from 10^0 to 10^19, the largest that fits 64 bits. The product after the last
        // entry wraps round but is not stored.
        std::array<uint64_t, 20> powers{};
        uint64_t p = 1;
        for (uint64_t& q : powers) {
            q = p;
            p *= 10;
        }
        return powers;
    }();
    *at++ = axis;
    // The magnitude is taken in unsigned arithmetic, since negating the smallest int64_t would
    // overflow.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (v < 0)
        *at++ = '-';
    // The digits with the padding zeros, written right to left two at a time.
    size_t width = v < 0 ? 5 : 6;
    // The width grows past the minimum until the next power of ten exceeds the value: 1500000
    // takes seven digits. 1500 keeps six and becomes "001500", and -1500 becomes "-01500".
    while (width < kPowers.size() && u >= kPowers[width])
        ++width;
    char* const end = at + width;
    char* p = end;
    for (; u > UINT32_MAX; u /= 100) {
        p -= 2;
        std::memcpy(p, &kPairs[size_t(u % 100) * 2], 2);
    }
    // Coordinates fit 32 bits, where dividing is cheaper.
    uint32_t w = static_cast<uint32_t>(u);
    for (; w >= 100; w /= 100) {
        p -= 2;
        std::memcpy(p, &kPairs[size_t(w % 100) * 2], 2);
    }
    // One or two digits are left here. A value of 0 comes through the second branch, so it still
    // has a digit before the padding.
    if (w >= 10) {
        p -= 2;
        std::memcpy(p, &kPairs[size_t(w) * 2], 2);
    } else {
        *--p = static_cast<char>('0' + w);
    }
    while (p > at)
        *--p = '0';
    return end;
}

} // namespace

void OdbConverter::AppendLinear(double x, double y, std::string_view operation) {
    // Coordinates are modal in Gerber, so an unchanged axis may be left out. The comparison is
    // exact and on unrounded values. The leading G01 also returns to straight lines after an arc.
    const bool withX = x != lastX_, withY = y != lastY_;
    if (!withX && !withY)
        return;
    // The layers hold millions of these: the record is made in a buffer and appended once.
    char record[96];
    std::memcpy(record, "G01", 3);
    char* end = record + 3;
    if (withX)
        end = PutCoordinate(end, 'X', Coord(x));
    if (withY)
        end = PutCoordinate(end, 'Y', Coord(y));
    // Coord limits a coordinate to eight digits and a sign, so the short operations used here fit
    // the buffer; a longer one is appended separately.
    if (operation.size() <= size_t(record + sizeof record - end)) {
        std::memcpy(end, operation.data(), operation.size());
        end += operation.size();
        out_.append(record, static_cast<size_t>(end - record));
    } else {
        out_.append(record, static_cast<size_t>(end - record));
        out_ += operation;
    }
}

// The position is stored as given, not as rounded, so later comparisons such as closing a contour
// match against the same values.
void OdbConverter::GerberMoveTo(double x, double y) {
    lastDcode_ = 2;
    AppendLinear(x, y, "D02*\r\n");
    lastX_ = x;
    lastY_ = y;
}

void OdbConverter::GerberDrawTo(double x, double y) {
    lastDcode_ = 1;
    AppendLinear(x, y, "D01*\r\n");
    lastX_ = x;
    lastY_ = y;
}

void OdbConverter::FlashAt(double x, double y, int polarity) {
    lastX_ = lastY_ = -1e20;
    SetPolarity(polarity);
    // Both coordinates are written in full, independent of the last position, and the flash
    // follows as its own operation.
    Printf("G01X%06lldY%06lldD02*\r\nD03*\r\n", static_cast<long long>(Coord(x)),
           static_cast<long long>(Coord(y)));
    lastX_ = x;
    lastY_ = y;
    lastDcode_ = 3;
}

void OdbConverter::WriteLineRecord(TokenLine& line) {
    std::string_view record, polarity;
    double xs, ys, xe, ye;
    int symbol = 0, dcode = 0;
    // All fields are read before anything is written, so a short record leaves the output and the
    // stored state untouched.
    if (!line.Read(record) || !line.ReadDouble(xs) || !line.ReadDouble(ys) || !line.ReadDouble(xe) ||
        !line.ReadDouble(ye) || !line.ReadInt(symbol) || !line.Read(polarity) || !line.ReadInt(dcode))
        return;
    // D-codes below 10 are reserved for operations, so symbol 0 becomes D10.
    SelectAperture(symbol + 10);
    SetPolarity(polarity.front() == 'P' ? 1 : 0);
    GerberMoveTo(xs, ys);
    GerberDrawTo(xe, ye);
}

void OdbConverter::WriteArcRecord(TokenLine& line) {
    std::string_view record, polarity, cw;
    double xs, ys, xe, ye, xc, yc;
    int symbol = 0, dcode = 0;
    if (!line.Read(record) || !line.ReadDouble(xs) || !line.ReadDouble(ys) || !line.ReadDouble(xe) ||
        !line.ReadDouble(ye) || !line.ReadDouble(xc) || !line.ReadDouble(yc) || !line.ReadInt(symbol) ||
        !line.Read(polarity) || !line.ReadInt(dcode) || !line.Read(cw))
        return;
    SelectAperture(symbol + 10);
    SetPolarity(polarity.front() == 'P' ? 1 : 0);
    // An arc is drawn from the current point, so a move is needed unless the previous record ended
    // exactly at the start.
    if (xs != lastX_ || ys != lastY_)
        GerberMoveTo(xs, ys);
    Printf("G0%iX%06lldY%06lldI%06lldJ%06lldD01*\r\n", cw.front() == 'Y' ? 2 : 3,
           static_cast<long long>(Coord(xe)), static_cast<long long>(Coord(ye)),
           static_cast<long long>(Coord(xc) - Coord(xs)), static_cast<long long>(Coord(yc) - Coord(ys)));
    lastX_ = xe;
    lastY_ = ye;
    lastDcode_ = 2;
}

// Runs twice over the pads: pass 0 collects the distinct combinations of symbol and rotation, and
// pass 1 draws. These numbers are its own; WriteGerberLayer calls with 1 during its third pass.
void OdbConverter::WritePadRecord(TokenLine& line, int pass) {
    std::string_view record, polarity, last;
    double x, y, angle = 0;
    int symbol = 0, dcode = 0, orientation = 0;
    if (!line.Read(record) || !line.ReadDouble(x) || !line.ReadDouble(y) || !line.ReadInt(symbol) ||
        !line.Read(polarity) || !line.ReadInt(dcode) || !line.Read(last))
        return;
    orientation = std::atoi(std::string(TokenValue(last)).c_str());
    if (orientation == 8 || orientation == 9) {
        // Orientations 8 and 9 need an angle token next. If the orientation already carries a ';',
        // the values have ended and the pad is skipped.
        if (TokenValue(last) != last || !line.Read(last))
            return;
        angle = std::strtod(std::string(TokenValue(last)).c_str(), nullptr);
        if (!std::isfinite(angle))
            return;
    } else {
        angle = orientation * 90.0;
    }
    // Both passes must derive the key in the same way, or the drawing pass would not find the
    // aperture registered in the first.
    const int64_t key = RotatedPadKey(symbol, orientation, angle);
    if (pass == 0) {
        rotatedPads_[key] = RotatedPadAperture{symbol, orientation, angle, 0};
        return;
    }
    const auto found = rotatedPads_.find(key);
    if (found == rotatedPads_.end()) {
        SelectAperture(symbol + 10);
        return;
    }
    // A non-zero D-code means a standard symbol was given an aperture. Zero leads to the user
    // symbols, which are drawn as regions; a symbol found in neither place draws nothing.
    if (found->second.dcode) {
        SelectAperture(found->second.dcode);
        FlashAt(x, y, polarity.front() == 'P' ? 1 : 0);
        return;
    }
    const auto user = userSymbols_.find(symbol + 10);
    if (user != userSymbols_.end())
        DrawUserSymbol(x, y, found->second, user->second, polarity.front() == 'P');
}

// Replays the symbol's surface records at the pad's position as regions. The placement is kept in
// members, while the last position and polarity are those shared with the other writing methods.
void OdbConverter::DrawUserSymbol(double x, double y, const RotatedPadAperture& pad, const UserSymbol& symbol,
                                  bool positive) {
    const double t = pad.angle * kPi / 180.0;
    placeX_ = x;
    placeY_ = y;
    placeCos_ = std::cos(t);
    placeSin_ = std::sin(t);
    const bool mirrored = (pad.orientation >= 4 && pad.orientation <= 7) || pad.orientation == 9;
    placeMirror_ = mirrored ? -1.0 : 1.0;
    // Symbol coordinates in the layer's unit.
    const double unit = symbol.inchPerUnit / inchPerUnit_;
    // Scales, turns clockwise, mirrors X and then shifts, in that order. At 90 degrees the point
    // (1, 0) goes to (0, -1) relative to the pad, and mirroring after the turn leaves that Y as it
    // is.
    const auto place = [&](double px, double py, double& ox, double& oy) {
        px *= unit;
        py *= unit;
        ox = (px * placeCos_ + py * placeSin_) * placeMirror_ + placeX_;
        oy = py * placeCos_ - px * placeSin_ + placeY_;
    };
    for (const SymbolStreamRecord& r : symbol.records) {
        double px, py;
        switch (r.type) {
        case 1: {
            // A negative pad draws its symbol inverted.
            const int polarity = r.flag == positive ? 1 : 0;
            SetPolarity(polarity);
            // Kept for the contours that follow, whose own polarity depends on whether they are
            // islands or holes.
            symbolSurfacePolarity_ = polarity;
            break;
        }
        case 3:
            place(r.v[0], r.v[1], px, py);
            // An island takes the surface's polarity and a hole the opposite: in a dark surface a
            // hole is clear, in a clear one it is dark. The polarity comes before G36 because it
            // must not change inside a region.
            SetPolarity((symbolSurfacePolarity_ != 0) == r.flag ? 1 : 0);
            out_ += "G36*\r\n";
            if (px != lastX_ || py != lastY_)
                GerberMoveTo(px, py);
            contourStartX_ = px;
            contourStartY_ = py;
            break;
        case 5:
            place(r.v[0], r.v[1], px, py);
            GerberDrawTo(px, py);
            break;
        case 4: {
            // An arc needs the point it starts from.
            if (lastX_ == -1e20 || lastY_ == -1e20)
                break;
            double ex, ey, cx, cy;
            place(r.v[0], r.v[1], ex, ey);
            place(r.v[2], r.v[3], cx, cy);
            // A mirrored placement turns the arc the other way.
            const bool ccw = mirrored ? !r.flag : r.flag;
            // The offsets are relative to the last position, which is the arc's start, so it may
            // be updated only after this record is written.
            Printf("G0%iX%06lldY%06lldI%06lldJ%06lldD01*\r\n", ccw ? 3 : 2, static_cast<long long>(Coord(ex)),
                   static_cast<long long>(Coord(ey)), static_cast<long long>(Coord(cx) - Coord(lastX_)),
                   static_cast<long long>(Coord(cy) - Coord(lastY_)));
            lastX_ = ex;
            lastY_ = ey;
            break;
        }
        case 6:
            // A contour that does not end exactly where it began gets a closing line, since a
            // region's outline has to be closed.
            if (lastX_ != contourStartX_ || lastY_ != contourStartY_)
                GerberDrawTo(contourStartX_, contourStartY_);
            out_ += "D02*\r\nG37*\r\n";
            break;
        default:
            break;
        }
    }
}

void OdbConverter::AddContourPoint(double x, double y) {
    if (!FitsFormat(x) || !FitsFormat(y))
        return;
    // Contours hold millionths of the job's unit, not of an inch. WriteRegion divides by the same
    // factor, and the conversion to inches happens once, in Coord. A refused point leaves the last
    // contour position unchanged.
    contour_.emplace_back(Round(x * 1000000.0), Round(y * 1000000.0));
    lastContourX_ = x;
    lastContourY_ = y;
}

void OdbConverter::CloseContour() {
    // Fewer than three points enclose no area and are dropped. Otherwise the first point is
    // repeated at the end to close the path.
    if (contour_.size() > 2) {
        contour_.push_back(contour_.front());
        // A copy of its length: the buffer keeps its room for the next contour, which would else
        // grow again from nothing, taking fresh memory at every doubling.
        contours_.emplace_back(contour_.begin(), contour_.end());
    }
    contour_.clear();
}

void OdbConverter::StartSurface(TokenLine& line) {
    // Finishes a contour still open from an earlier surface, so its points do not run into the new
    // one.
    CloseContour();
    std::string_view record, polarity;
    int dcode = 0;
    if (!line.Read(record) || !line.Read(polarity) || !line.ReadInt(dcode))
        return;
    symbolSurfacePolarity_ = polarity.front() == 'P' ? 1 : 0;
}

void OdbConverter::AddArcPoints(double xs, double ys, double xe, double ye, double xc, double yc, bool ccw) {
    if (!FitsFormat(xs) || !FitsFormat(ys) || !FitsFormat(xe) || !FitsFormat(ye) || !FitsFormat(xc) ||
        !FitsFormat(yc))
        return;
    const double r = std::hypot(xs - xc, ys - yc);
    // Aims at chords of about 0.002 units on a full circle: radius 0.05 gives 157 segments, radius
    // 0.005 is raised to 32 and radius 1 is held at 1024. The count comes from the full circle, so
    // a shorter arc gets finer steps.
    const double segments = std::clamp(std::floor(r * 2 * kPi / 0.002), 32.0, 1024.0);
    const int n = static_cast<int>(segments);
    double a0 = std::atan2(ys - yc, xs - xc);
    double a1 = std::atan2(ye - yc, xe - xc);
    if (a0 < 0)
        a0 += 2 * kPi;
    if (a1 < 0)
        a1 += 2 * kPi;
    // The end angle must lie beyond the start in the direction of travel. Counter-clockwise from
    // 270 to 90 degrees, the end becomes 450 and the sweep 180. Equal angles give a full circle in
    // either direction.
    if (ccw && a1 <= a0)
        a1 += 2 * kPi;
    if (!ccw && a1 >= a0)
        a0 += 2 * kPi;
    const double step = (a1 - a0) / n;
    for (int i = 0; i <= n; ++i)
        AddContourPoint(xc + r * std::cos(a0 + i * step), yc + r * std::sin(a0 + i * step));
    // The next arc starts from the end point given in the file, not from the one computed through
    // cosine and sine.
    lastContourX_ = xe;
    lastContourY_ = ye;
}

void OdbConverter::CollectSurfaceLine(TokenLine& line, std::string_view record) {
    std::string_view token;
    double x, y;
    if (record == "OB") {
        if (!line.Read(token) || !line.ReadDouble(x) || !line.ReadDouble(y))
            return;
        lastX_ = lastY_ = -1e20;
        // An OB closes whatever contour came before, so a missing OE does not join two contours.
        CloseContour();
        AddContourPoint(x, y);
        contourStartX_ = x;
        contourStartY_ = y;
    } else if (record == "OS") {
        if (line.Read(token) && line.ReadDouble(x) && line.ReadDouble(y))
            AddContourPoint(x, y);
    } else if (record == "OC") {
        double xc, yc;
        std::string_view cw;
        // The record gives the end and the centre; the start is the last contour point, which
        // makes the order of OB, OS and OC lines matter.
        if (line.Read(token) && line.ReadDouble(x) && line.ReadDouble(y) && line.ReadDouble(xc) &&
            line.ReadDouble(yc) && line.Read(cw))
            AddArcPoints(lastContourX_, lastContourY_, x, y, xc, yc, cw.front() != 'Y');
    } else if (record == "OE") {
        AddContourPoint(contourStartX_, contourStartY_);
        CloseContour();
    }
}

void OdbConverter::WriteRegion(const IntPath& path, int polarity) {
    if (path.size() < 3)
        return;
    // The polarity is written for each region without SetPolarity's comparison, and polarity_ is
    // updated so that later records compare against the right value.
    polarity_ = polarity;
    out_ += polarity ? "%LPD*%\r\n" : "%LPC*%\r\n";
    lastX_ = lastY_ = -1e20;
    out_ += "G36*\r\n";
    const double toUnit = 1.0 / 1000000.0;
    GerberMoveTo(path[0].X * toUnit, path[0].Y * toUnit);
    for (size_t i = 1; i < path.size(); ++i)
        GerberDrawTo(path[i].X * toUnit, path[i].Y * toUnit);
    // The expression is the same as in the draws above, so a path that repeats its first point
    // compares equal and gets no second closing line.
    if (lastX_ != path[0].X * toUnit || lastY_ != path[0].Y * toUnit)
        GerberDrawTo(path[0].X * toUnit, path[0].Y * toUnit);
    out_ += "D02*\r\nG37*\r\n";
}

// Unites the collected contours, finds how deeply each resulting path is nested, and writes the
// levels from the outside in. It empties contours_, so the next surface starts from nothing.
void OdbConverter::WriteSurfaces(bool inverted) {
    if (!contour_.empty())
        contours_.push_back(std::move(contour_));
    contour_.clear();
    if (contours_.empty())
        return;
    // The contours are freed once the engine holds them: fresh memory costs more than the sweep,
    // so the solution takes theirs.
    IntPaths solution;
    {
        VkVCalc engine;
        engine.AddPaths(contours_, Subject, true);
        contours_.clear();
        engine.Execute(Union, solution, Negative, Negative);
    }
    if (solution.empty())
        return;
    // Bounds, locators and levels are indexed like solution and computed from its paths, so all of
    // this must finish before the loop further down moves the paths out.
    std::vector<IntBounds> bounds(solution.size());
    for (size_t i = 0; i < solution.size(); ++i)
        bounds[i] = IntPathBounds(solution[i]);
    // A pour with its many holes meets every hole's test: large paths answer through an index.
    std::vector<std::unique_ptr<IntPathLocator>> locators(solution.size());
    const auto holds = [&](size_t j, const IntPoint& p) {
        if (solution[j].size() < 64)
            return PointInIntPath(p, solution[j]) == 1;
        // The index is built on the first question about a path, so large paths that no point
        // falls near cost nothing extra.
        if (!locators[j])
            locators[j] = std::make_unique<IntPathLocator>(solution[j]);
        return locators[j]->Locate(p) == 1;
    };
    // Room for the regions (a vertex takes at most "G01X-99999999Y-99999999D01*\r\n"): the text
    // grown by doubling would take twice its size in fresh memory and copy itself on the way.
    size_t vertices = 0;
    for (const IntPath& p : solution)
        vertices += p.size() + 1;
    // The longest vertex record is 29 characters including its line end, hence 32. The extra
    // vertex per path covers a closing line, and 48 covers the polarity and region commands.
    out_.reserve(out_.size() + 32 * vertices + 48 * solution.size());
    std::vector<int> level(solution.size(), 0);
    int highest = 0;
    // The level is the number of other paths that hold this path's first point: 0 for a pour, 1
    // for a hole in it, 2 for an island inside that hole. Testing one point suffices only because
    // the united paths are expected not to cross.
    for (size_t i = 0; i < solution.size(); ++i) {
        for (size_t j = 0; j < solution.size(); ++j)
            if (i != j && BoundsTouch(bounds[i], bounds[j]) && StrictlyWithin(solution[i][0], bounds[j]) &&
                holds(j, solution[i][0]))
                ++level[i];
        highest = std::max(highest, level[i]);
    }
    // Later regions paint over earlier ones, so outer levels come first: the pour is drawn, its
    // hole cleared, and the island in the hole drawn again. Writing them in another order would
    // erase or fill the wrong areas.
    for (int l = 0; l <= highest; ++l) {
        IntPaths dark, clearInput, clear;
        for (size_t i = 0; i < solution.size(); ++i) {
            if (level[i] != l)
                continue;
            // Each path belongs to one level: taken, not copied.
            if (IntPathOrientation(solution[i])) {
                dark.push_back(std::move(solution[i]));
            } else {
                // Holes run the opposite way to dark paths. They are reversed so that the Positive
                // fill of the union below counts them as filled.
                ReverseIntPath(solution[i]);
                clearInput.push_back(std::move(solution[i]));
            }
        }
        // The holes are apart from one another nearly all: united in small groups, each group's
        // engine reusing the memory of the one before, unless some merge.
        if (!clearInput.empty() && !UnionIntPathsApart(clearInput, Positive, clear)) {
            VkVCalc engine;
            engine.AddPaths(clearInput, Subject, true);
            clearInput.clear();
            engine.Execute(Union, clear, Positive, Positive);
        }
        for (const IntPath& p : dark)
            WriteRegion(p, inverted ? 0 : 1);
        for (const IntPath& p : clear)
            WriteRegion(p, inverted ? 1 : 0);
    }
}

// Scans the file once for symbols and pads, defines the apertures, then draws the indexed features
// in three passes. Positive surfaces are only collected in the first two passes and are written
// together at the start of the third, so lines, arcs, pads and negative surfaces come on top of
// them.
bool OdbConverter::WriteGerberLayer(const std::vector<std::string_view>& lines, const std::string& title) {
    WriteGerberHeader(title);
    BuildFeatureIndex(lines);
    bool inSurface = false;
    for (std::string_view text : lines) {
        if (text.empty())
            continue;
        // Lines inside a surface are ignored up to its SE line, so none of them is taken for a pad
        // or a symbol.
        if (inSurface) {
            if (text.size() >= 2 && text[0] == 'S' && text[1] == 'E')
                inSurface = false;
            continue;
        }
        TokenLine line{text};
        if (text[0] == 'S')
            inSurface = true;
        else if (text[0] == 'P')
            WritePadRecord(line, 0);
        else if (text[0] == '$')
            ReadSymbolTableLine(line);
    }
    // Gives every collected combination with a standard symbol its own aperture before any drawing
    // refers to it. User symbols keep D-code 0, by which WritePadRecord recognises them.
    for (auto& [key, pad] : rotatedPads_) {
        const auto symbol = standardSymbols_.find(pad.symbol + 10);
        if (symbol == standardSymbols_.end())
            continue;
        SymbolRecord record = symbol->second;
        record.dcode = nextDcode_;
        pad.dcode = record.dcode;
        WriteApertureDefinition(record, pad.orientation, pad.angle);
    }
    // Resets the writing state, so the first record states its polarity and both coordinates in
    // full.
    polarity_ = -1;
    lastX_ = lastY_ = -1e20;
    contour_.clear();
    contours_.clear();
    bool any = false;
    // Pass 0 takes positive surfaces with holes, pass 1 the other positive surfaces, and pass 2
    // everything left in file order. The done flag keeps a feature from being handled twice.
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2)
            WriteSurfaces();
        for (FeatureIndexRecord& f : features_) {
            if (f.done)
                continue;
            // Negative surfaces clear what was drawn before them, so they keep their place in the
            // file order.
            if (pass == 0 && !(f.kind == 6 && f.holes > 0 && !f.negative))
                continue;
            if (pass == 1 && (f.kind != 6 || f.negative))
                continue;
            f.done = true;
            any = true;
            bool surface = false;
            for (int i = f.first; i <= f.last; ++i) {
                lineNumber_ = static_cast<size_t>(i);
                const std::string_view text = lines[static_cast<size_t>(i)];
                if (text.empty())
                    continue;
                TokenLine line{text};
                if (surface) {
                    if (text.size() >= 2 && text[0] == 'S' && text[1] == 'E') {
                        CloseContour();
                        surface = false;
                        // A negative surface is written as soon as it ends. contours_ then holds
                        // its contours alone, because the positive ones were written and cleared
                        // at the start of this pass.
                        if (f.negative)
                            WriteSurfaces(true);
                    } else {
                        std::string_view record = text.substr(0, std::min<size_t>(2, text.size()));
                        CollectSurfaceLine(line, record);
                    }
                    continue;
                }
                switch (text[0]) {
                case 'A':
                    WriteArcRecord(line);
                    break;
                case 'L':
                    WriteLineRecord(line);
                    break;
                case 'P':
                    if (pass == 2)
                        WritePadRecord(line, 1);
                    break;
                case 'S':
                    StartSurface(line);
                    surface = true;
                    break;
                default:
                    break;
                }
            }
        }
    }
    out_ += "M02*\r\n";
    // True once a feature was taken up, even if its record turned out too short to write anything.
    return any;
}

} // namespace odb
