/*
 * Holds the pockets of one reel strip in board inches and draws them. The geometry rests on two
 * pocket numbers and their positions: a layout sets or keeps them, and teaching moves them, after
 * which pocket positions and strip direction are derived again. The used marks decide which pocket
 * is handed out next and which pockets Draw numbers. Until a layout succeeds the pocket array is
 * empty, so searching or marking pockets finds nothing. Draw reaches pixels through a StripView,
 * which three functions fill for the desk, the preview and the camera picture.
 */
#include "pnp/ReelStrip.h"

#include "base/Memory.h"
#include "board/Canvas.h"
#include "board/DrawLayer.h"
#include "board/ViewState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace {

// Inches per millimetre: reel type dimensions are multiplied by this before they meet board
// coordinates.
constexpr double kMm = 1 / 25.4;
constexpr double kTeachTolerance = 1e-5; // inch

// The digits of the Hershey simplex stroke font: left and right extent, then coordinate pairs
// (character code - 'R', Y down); " R" lifts the pen. Pocket numbers need nothing else.
constexpr std::string_view kDigitGlyphs[10] = {
    "H\\QFNGLJKOKRLWNZQ[S[VZXWYRYOXJVGSFQF",
    "H\\NJPISFS[",
    "H\\LKLJMHNGPFTFVGWHXJXLWNUQK[Y[",
    "H\\MFXFRNUNWOXPYSYUXXVZS[P[MZLYKW",
    "H\\UFKTZT RUFU[",
    "H\\WFMFLOMNPMSMVNXPYSYUXXVZS[P[MZLYKW",
    "H\\XIWGTFRFOGMJLOLTMXOZR[S[VZXXYUYTXQVOSNRNOOMQLT",
    "H\\YFO[ RKFYF",
    "H\\PFMGLILKMMONSOVPXRYTYWXYWZT[P[MZLYKWKTLRNPQOUNWMXKXIWGTFPF",
    "H\\XMWPURRSQSNRLPKMKLLINGQFRFUGWIXMXRWWUZR[P[MZLX",
};

// 'R' is zero, so the extents "H\" of every digit decode to -10 and 10, a cell 20 units wide.
int GlyphValue(char c) {
    return static_cast<int>(c) - 'R';
}

// A pixel coordinate; values a file's geometry may make absurd stay inside the int range.
int32_t Pixel(double v) {
    if (!std::isfinite(v))
        return 0;
    // Clamping comes before rounding because converting a value beyond the integer range has no
    // defined result.
    return static_cast<int32_t>(std::lround(std::clamp(v, -1e9, 1e9)));
}

// Draws in strip coordinates: a along the strip from the first pocket, c across it (inch).
class StripPainter {
public:
    // The view is kept by reference and must outlive the painter. The pivot is the first pocket in
    // inches with Y already flipped to run down the screen.
    StripPainter(Canvas& canvas, const StripView& view, double pivotX, double pivotY, double cs, double sn)
        : canvas_(canvas), view_(view), pivotX_(pivotX), pivotY_(pivotY), cos_(cs), sin_(sn) {}

    // Rotates about the pivot, then scales. At angle 0, a runs right and c runs down; at 90
    // degrees (cos 0, sin 1), a runs up and c runs right.
    ScreenPoint At(double a, double c) const {
        const double x = pivotX_ + a * cos_ + c * sin_;
        const double y = pivotY_ + c * cos_ - a * sin_;
        return {Pixel(x * view_.pixelsPerInchX + view_.offsetX),
                Pixel(y * view_.pixelsPerInchY + view_.offsetY)};
    }

    // Empties the list even when it holds too few points to draw, so the next stroke starts clean
    // and the shared buffer can be reused.
    void Polyline(std::vector<ScreenPoint>& points) {
        if (points.size() >= 2) {
            if (view_.screenRotation)
                DrawScreenPolyline(&canvas_, points.data(), static_cast<int32_t>(points.size()));
            else
                canvas_.Polyline(points);
        }
        points.clear();
    }

    void Rectangle(double a0, double a1, double c0, double c1) {
        points_ = {At(a0, c0), At(a1, c0), At(a1, c1), At(a0, c1), At(a0, c0)};
        Polyline(points_);
    }

    void Circle(double a, double c, double r) {
        // Small circles get at least 8 segments and large ones at most 48: a radius of 3 pixels
        // gives 11. The loop includes the last segment's end, which closes the ring.
        const int32_t segments = std::clamp(Pixel(r * view_.pixelsPerInchX) + 8, 8, 48);
        for (int32_t s = 0; s <= segments; ++s) {
            const double t = 2 * M_PI * s / segments;
            points_.push_back(At(a + r * std::cos(t), c + r * std::sin(t)));
        }
        Polyline(points_);
    }

    // The digits of number from (a, c), glyph units ux along and uy across the strip.
    void Number(int32_t number, double a, double c, double ux, double uy) {
        const std::string digits = std::to_string(number);
        for (char d : digits) {
            const std::string_view glyph = kDigitGlyphs[d - '0'];
            // Starts at 2 because the first two characters are the extents, not a point.
            for (std::size_t i = 2; i + 1 < glyph.size(); i += 2) {
                if (glyph[i] == ' ' && glyph[i + 1] == 'R') {
                    Polyline(points_);
                    continue;
                }
                points_.push_back(At(a + GlyphValue(glyph[i]) * ux, c + GlyphValue(glyph[i + 1]) * uy));
            }
            Polyline(points_);
            // Each digit advances by 95 percent of its cell: 20 x 0.95 = 19 units.
            a += (GlyphValue(glyph[1]) - GlyphValue(glyph[0])) * 0.95 * ux;
        }
    }

private:
    Canvas& canvas_;
    const StripView& view_;
    double pivotX_, pivotY_, cos_, sin_;
    std::vector<ScreenPoint> points_;
};

} // namespace

StripView DeskStripView(const ViewState& view) {
    StripView v;
    v.pixelsPerInchX = view.RasterDpi * view.ScaleX;
    v.pixelsPerInchY = view.RasterDpi * view.ScaleY;
    v.offsetX = view.ScrollX + view.OriginX;
    v.offsetY = view.ScrollY + view.OriginY;
    v.deskHeight = view.DeskHeight;
    v.thinPens = (view.ViewMode & kViewThinLines) != 0;
    v.screenRotation = true;
    return v;
}

StripView PreviewStripView(const ReelType& reelType, int32_t clientHeight) {
    double h = reelType.W * kMm + 0.15748; // the tape and 2 mm on each side
    // Written as a negated comparison so that a NaN height also falls back to 1 inch; the height
    // is a divisor below.
    if (!(h > 0) || !std::isfinite(h))
        h = 1;
    StripView v;
    v.pixelsPerInchX = v.pixelsPerInchY = clientHeight / h;
    v.deskHeight = h;
    return v;
}

// Chooses the shifts so that the camera's board position lands on pixel (cx, cy). In Y, the desk
// height of 2 cy less the shift of cy leaves cy once Draw has flipped the axis.
StripView VideoStripView(double cx, double cy, double pixelsPerInchX, double pixelsPerInchY, double cameraX,
                         double cameraY) {
    StripView v;
    v.pixelsPerInchX = pixelsPerInchX;
    v.pixelsPerInchY = pixelsPerInchY;
    v.deskHeight = 2 * cy / pixelsPerInchY;
    v.shiftX = cx / pixelsPerInchX - cameraX;
    v.shiftY = cy / pixelsPerInchY - cameraY;
    return v;
}

ReelStrip::ReelStrip(const ReelType& reelType, bool keepGeometry) : type_(reelType) {
    Layout(keepGeometry, 0, 0, 0);
}

bool ReelStrip::Set(const ReelType& reelType, bool keepGeometry, double x, double y, double angle) {
    type_ = reelType;
    return Layout(keepGeometry, x, y, angle);
}

// Clears the pockets first, so a refused type leaves none behind, and every successful layout
// starts with all pockets unused. With keepGeometry the reference points in the type are used as
// they stand.
bool ReelStrip::Layout(bool keepGeometry, double x, double y, double angle) {
    pockets_.clear();
    if (type_.Name.empty() || type_.n <= 0)
        return false;
    if (!keepGeometry) {
        const double d = type_.P1 * kMm;
        // The strip keeps its type's pocket count: the run never picks past the pockets it has.
        type_.n1 = 0;
        type_.n2 = 1;
        type_.x1 = x;
        type_.y1 = y;
        type_.x2 = x + d * std::cos(angle);
        // The angle argument counts opposite to angle_: with a positive pitch, a layout at 0.1 rad
        // gives a direction of -0.1 rad.
        type_.y2 = y - d * std::sin(angle);
    }
    // The pocket array holds kMaxReelPockets, whatever a file asked for.
    type_.n = ClampReelPocketCount(type_.n, type_.Name);
    pockets_.assign(kMaxReelPockets, ReelPocket{});
    ComputePositions();
    UpdateDirection();
    return true;
}

// The signed offset in inches from one pocket to the next. Points 1.5748 inch apart in X at pocket
// numbers 0 and 10 give 0.15748, which is 4 mm. Equal pocket numbers give no step.
std::optional<std::pair<float, float>> ReelStrip::Step() const {
    const double pockets = static_cast<double>(type_.n2) - type_.n1;
    if (pockets == 0)
        return std::nullopt;
    return std::pair{static_cast<float>((type_.x2 - type_.x1) / pockets),
                     static_cast<float>((type_.y2 - type_.y1) / pockets)};
}

void ReelStrip::SetPocketCount(int32_t n) {
    if (!pockets_.empty())
        type_.n = ClampReelPocketCount(n, type_.Name);
}

// Bounds the pocket loops. After a refused layout the type can still carry a positive count while
// the array is empty, so the smaller of the two counts.
int32_t ReelStrip::LaidOut() const {
    return std::min(type_.n, static_cast<int32_t>(pockets_.size()));
}

void ReelStrip::ComputePositions() {
    // This check also guards the dereference below, as Step() has no value when the two numbers
    // are equal. Only X and Y are rewritten later, so used marks survive teaching.
    if (pockets_.empty() || type_.n2 <= type_.n1)
        return;
    const auto [sx, sy] = *Step();
    const auto x1 = static_cast<float>(type_.x1), y1 = static_cast<float>(type_.y1);
    for (int32_t i = 0; i < LaidOut(); ++i) {
        pockets_[i].X = x1 + static_cast<float>(i) * sx;
        pockets_[i].Y = y1 + static_cast<float>(i) * sy;
    }
}

// The reel-type run turns each component by this angle: it follows the geometry, so it is right
// even before the strip was first drawn.
void ReelStrip::UpdateDirection() {
    // Without a step the previous direction stays in force.
    const auto step = Step();
    if (!step)
        return;
    angle_ = std::atan2(step->second, step->first);
    cos_ = std::cos(angle_);
    sin_ = std::sin(angle_);
}

// Works from the reference points in double precision, not from the pocket array, so n may lie
// beyond the laid out pockets. On false, x and y are untouched.
bool ReelStrip::GetPocketPosition(int32_t n, double& x, double& y) const {
    const ReelType& t = type_;
    if ((t.x1 == t.x2 && t.y1 == t.y2) || t.n1 == t.n2)
        return false;
    const double direction = std::atan2(t.y2 - t.y1, t.x2 - t.x1);
    const double pitch = std::hypot(t.x2 - t.x1, t.y2 - t.y1) / std::abs(static_cast<double>(t.n2) - t.n1);
    x = t.x1 + n * pitch * std::cos(direction);
    y = t.y1 + n * pitch * std::sin(direction);
    return true;
}

// Teaches that pocket n lies at (x, y), either by moving the whole strip or by turning it about
// its first point. Returns whether anything changes; checkOnly asks that without changing
// anything.
bool ReelStrip::SetPocketPosition(int32_t n, double x, double y, bool checkOnly, bool moveStrip) {
    ReelType& t = type_;
    if (moveStrip) {
        double px = 0, py = 0;
        if (!GetPocketPosition(n, px, py))
            return false;
        if (std::abs(px - x) <= kTeachTolerance && std::abs(py - y) <= kTeachTolerance)
            return false;
        if (checkOnly)
            return true;
        // Both points move by the same amount, which keeps pitch and direction.
        t.x1 += x - px;
        t.y1 += y - py;
        t.x2 += x - px;
        t.y2 += y - py;
    } else {
        // Pocket 0 is the fixed point here, so it gives no direction to turn to.
        if (n == 0)
            return false;
        const double dx = x - t.x1, dy = y - t.y1;
        if (std::abs(dx) <= kTeachTolerance && std::abs(dy) <= kTeachTolerance)
            return false;
        const double direction = std::atan2(dy, dx);
        const double nominal = std::abs(static_cast<double>(t.n1) - n) * t.P1 * kMm;
        const double measured = std::hypot(dx, dy);
        // The taught distance counts only within 1 percent of the nominal one; otherwise only its
        // direction is used. For n = 10 at 4 mm pitch the nominal is 1.5748 inch: 1.58 is kept,
        // while 1.62 becomes 1.5748.
        const double distance = measured > 0.99 * nominal && measured < 1.01 * nominal ? measured : nominal;
        const double x2 = t.x1 + distance * std::cos(direction);
        const double y2 = t.y1 + distance * std::sin(direction);
        // The same point under the same number is no change. The same point under another number
        // is one, which a check reports here and a real call stores below.
        if (x2 == t.x2 && y2 == t.y2 && (n == t.n2 || checkOnly))
            return n != t.n2;
        if (checkOnly)
            return true;
        t.n2 = n;
        t.x2 = x2;
        t.y2 = y2;
    }
    ComputePositions();
    UpdateDirection();
    return true;
}

// Divides the distance from the first point by the pitch and rounds: 0.4 inch at a pitch of
// 0.15748 is 2.54, so pocket 3. Direction is ignored and the result is not limited to the pocket
// count.
bool ReelStrip::PocketNumberAt(double x, double y, int32_t& n) const {
    const ReelType& t = type_;
    if ((t.x1 == t.x2 && t.y1 == t.y2) || t.n1 == t.n2)
        return false;
    const double pitch = std::hypot(t.x2 - t.x1, t.y2 - t.y1) / std::abs(static_cast<double>(t.n2) - t.n1);
    const double number = std::floor(std::hypot(x - t.x1, y - t.y1) / pitch + 0.5);
    if (!(number <= std::numeric_limits<int32_t>::max())) // also a point that is no number
        return false;
    n = static_cast<int32_t>(number);
    return true;
}

// Finds the k-th unused pocket, counting from 0, and returns its index in the strip. With pockets
// 0 and 2 used, k = 1 gives pocket 3. The outputs are set only on success.
int32_t ReelStrip::GetFreePocket(int32_t k, double& x, double& y, double& angle) const {
    if (type_.Name.empty() || type_.n <= 0 || k < 0 || k >= type_.n)
        return -1;
    int32_t free = 0;
    for (int32_t i = 0; i < LaidOut(); ++i) {
        if (pockets_[i].used)
            continue;
        if (free++ == k) {
            x = pockets_[i].X;
            y = pockets_[i].Y;
            angle = angle_;
            return i;
        }
    }
    return -1;
}

int32_t ReelStrip::PocketAt(double x, double y) const {
    // The hit area is a circle with the smaller pocket side as its diameter: sides of 3 and 2 mm
    // give a radius of 1 mm.
    const double r = std::min(type_.A, type_.B) * kMm / 2;
    for (int32_t i = 0; i < LaidOut(); ++i) {
        const double d2 =
            (pockets_[i].X - x) * (pockets_[i].X - x) + (pockets_[i].Y - y) * (pockets_[i].Y - y);
        if (d2 < r * r) {
            LogPrintf("FOUND %i %f, %f %f\r\n", i, pockets_[i].X, pockets_[i].Y, d2);
            return i;
        }
    }
    return -1;
}

bool ReelStrip::TogglePocketAt(double x, double y) {
    const int32_t i = PocketAt(x, y);
    if (i < 0)
        return false;
    pockets_[i].used = !pockets_[i].used;
    return true;
}

bool ReelStrip::MarkPocketUsed(int32_t i, bool used) {
    if (i < 0 || i >= LaidOut())
        return false;
    pockets_[size_t(i)].used = used;
    return true;
}

// Goes through the whole array, not just the laid out part, so marks beyond a reduced pocket count
// are cleared and reported too.
bool ReelStrip::MarkAllFree() {
    bool any = false;
    for (ReelPocket& p : pockets_) {
        any = any || p.used;
        p.used = false;
    }
    return any;
}

bool ReelStrip::Draw(Canvas& canvas, const StripView& view, uint32_t colour, bool details, int side) {
    const ReelType& t = type_;
    if (t.Name.empty() || t.n <= 0 || pockets_.empty())
        return false;

    // Without a pitch (n1 = n2) every pocket lies on the first.
    const auto step = Step().value_or(std::pair{0.0F, 0.0F});
    UpdateDirection();
    const double pitch = std::hypot(step.first, step.second); // inch along the strip per pocket

    // Desk drawing still waiting in the shared buffer goes first, with the pens it was meant for.
    if (&canvas == CurrentCanvas())
        PolylineBuffer::FlushContinue();
    const RasterOp oldOp = canvas.GetRasterOp();
    const uint32_t oldColour = canvas.PenColor();
    const int32_t oldWidth = canvas.PenWidth();
    const PenStyle oldStyle = canvas.GetPenStyle();
    // With XOR, drawing the same strip again erases it, provided that geometry, used marks, view,
    // colour and flags are unchanged between the two calls.
    canvas.SetRasterOp(RasterOp::Xor);
    canvas.SetPenStyle(PenStyle::Solid);
    canvas.SetPenColor(colour);
    canvas.SetPenWidth(view.thinPens ? 0 : std::max(1, Pixel(0.002 * view.pixelsPerInchX)));

    StripPainter paint(canvas, view, t.x1 + view.shiftX, view.deskHeight - (t.y1 + view.shiftY), cos_, sin_);
    const int32_t count = LaidOut();
    // The side, 1 or -1, mirrors the outline across the strip. With side 1, W 8 and F 3.5 the long
    // edges lie at c = 4.5 mm and -3.5 mm.
    if (details)
        paint.Rectangle(-t.P1 * kMm / 2, count * t.P1 * kMm, -side * (t.F - t.W) * kMm, -side * t.F * kMm);

    // Numbers only while 40 mil stay within a sane number of pixels.
    const bool numbers = 0.04 * view.pixelsPerInchX <= 1023;
    const double k = t.P1 < 2 ? 0.7 : 1.0;
    const double ux = 0.0012 * k, uy = 0.001 * k;
    const double smaller = std::min(t.A, t.B) * kMm;
    int32_t number = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double a = i * pitch;
        paint.Rectangle(a - t.A * kMm / 2, a + t.A * kMm / 2, -t.B * kMm / 2, t.B * kMm / 2);
        if (pockets_[i].used)
            continue;
        // Only unused pockets are counted, so the label is k + 1 for GetFreePocket's k and shifts
        // as pockets are used up.
        ++number;
        // The 10 units shift a single digit to about the middle of where two would stand, 19 units
        // apart. At full size the 11 units (0.0132 inch) exceed the digits' reach of 9 units
        // (0.009 inch), so they clear the pocket's edge.
        if (numbers)
            paint.Number(number, a - 0.7 * smaller / 4 + (number < 10 ? 10 * ux : 0),
                         -(11 * ux + t.B * kMm / 2), ux, uy);
    }

    if (details && t.P0 > 0 && t.P1 > 0) {
        // Splits P0 into spacings of about 4 mm: 4 gives one hole, 8 gives two. Ten pockets with
        // P1 = 8 and P0 = 4 get 20 holes.
        const double perPitch = std::max(1.0, std::floor(t.P0 / 4 + 0.5));
        const double holes = std::floor(count * perPitch * t.P1 / t.P0 + 0.5);
        // The cap bounds the drawing loop when the type's dimensions are absurd.
        const auto holeCount = static_cast<int32_t>(std::clamp(std::isfinite(holes) ? holes : 0.0, 0.0, 1e5));
        // The pitch in inches over P1 in millimetres both converts the unit and stretches the hole
        // spacing to the taught pitch, so the holes keep step with the pockets.
        for (int32_t j = 0; j < holeCount; ++j)
            paint.Circle(t.P2 * kMm + j * (t.P0 / perPitch) * (pitch / t.P1), -side * (t.F - t.E) * kMm,
                         0.75 * kMm);
    }

    // The canvas is shared with other drawing, so its raster operation and pen go back to what
    // they were.
    canvas.SetRasterOp(oldOp);
    canvas.SetPenColor(oldColour);
    canvas.SetPenWidth(oldWidth);
    canvas.SetPenStyle(oldStyle);
    return true;
}
