#pragma once
// A reel strip: a length of carrier tape of one ReelType lying on the desk, with one pocket per
// component. Its first pocket (x1, y1, n1) and a reference pocket (x2, y2, n2) of the type's copy
// place it; the reel-type run takes components from its free pockets in order, and the operator
// marks single pockets used or free. Positions are desk inch (callers convert machine steps).
#include "pnp/ReelType.h"

#include <cstdint>
#include <optional>
#include <vector>

class Canvas;
struct ViewState;

struct ReelPocket {
    double X = 0; // inch
    double Y = 0;
    bool used = false;
};

// Where a strip is drawn: screen pixel = (desk position + shift) mapped as the desk view maps it,
// X = x * pixelsPerInchX + offsetX, Y = (deskHeight - y) * pixelsPerInchY + offsetY.
struct StripView {
    double pixelsPerInchX = 96;
    double pixelsPerInchY = 96;
    double offsetX = 0; // pixels
    double offsetY = 0;
    double deskHeight = 0; // inch; screen Y grows downward from it
    double shiftX = 0;     // inch added to every desk position
    double shiftY = 0;
    bool thinPens = false;       // zero-width pens
    bool screenRotation = false; // turn points by the desk view's screen rotation
};

// The desk view's mapping (zoom, scroll, margins, thin-line flag and screen rotation).
StripView DeskStripView(const ViewState& view);
// The reel-type dialog's preview of a client clientHeight pixels high: the tape width plus 4 mm
// fills the height.
StripView PreviewStripView(const ReelType& reelType, int32_t clientHeight);
// The live video overlay: centre (cx, cy) in video pixels, the video's pixels per inch, and the
// desk position (inch) the camera shows at the centre.
StripView VideoStripView(double cx, double cy, double pixelsPerInchX, double pixelsPerInchY, double cameraX,
                         double cameraY);

class ReelStrip {
public:
    // Without a type: no pockets, draws nothing.
    ReelStrip() = default;
    explicit ReelStrip(const ReelType& reelType, bool keepGeometry);

    // Copies the type and lays it out (Layout).
    bool Set(const ReelType& reelType, bool keepGeometry, double x, double y, double angle);
    // Lays out the type's pockets, all free. Unless keepGeometry, the strip starts at (x, y) and
    // runs in the direction angle (radians; desk Y up) with pockets 0 and 1 as first and reference.
    // A count above kMaxReelPockets is limited. False (no pockets) when the type has no name or no
    // pockets.
    bool Layout(bool keepGeometry, double x, double y, double angle);

    const ReelType& Type() const { return type_; }
    bool HasPockets() const { return !pockets_.empty(); }
    const std::vector<ReelPocket>& Pockets() const { return pockets_; }

    // Position of pocket n counted from the first along the strip; false when the first and
    // reference pockets coincide or share their number.
    bool GetPocketPosition(int32_t n, double& x, double& y) const;
    // moveStrip: teaches (x, y) as the position of pocket n, shifting the whole strip. Else teaches
    // pocket n as the reference pocket: the direction is measured, the distance kept at the nominal
    // n pitches unless the measured one lies within 1 % of it. Used flags are kept. True when
    // something changed (with checkOnly: would change; nothing is changed).
    bool SetPocketPosition(int32_t n, double x, double y, bool checkOnly, bool moveStrip);
    // Lays out n pockets (limited as a file's count is); their positions follow the next
    // SetPocketPosition. Used flags are kept.
    void SetPocketCount(int32_t n);
    // The pocket number nearest to a desk point along the strip; false as GetPocketPosition, and
    // for a point beyond every number.
    bool PocketNumberAt(double x, double y, int32_t& n) const;
    // Index of the k-th free pocket (k from 0), its position and the strip's direction angle; -1
    // when there is none.
    int32_t GetFreePocket(int32_t k, double& x, double& y, double& angle) const;
    // The index of the first pocket whose centre lies closer to the point than half the smaller
    // pocket dimension; -1 when none.
    int32_t PocketAt(double x, double y) const;
    bool IsPointOnPocket(double x, double y) const { return PocketAt(x, y) >= 0; }
    // Flips the used flag of the pocket under the point; false when there is none.
    bool TogglePocketAt(double x, double y);
    // Marks pocket i (from the first) used, as a pick empties it, or full again (used false: a part
    // put back); false when it is not laid out.
    bool MarkPocketUsed(int32_t i, bool used = true);
    // Every pocket free again (a new strip at the same place); true when any was used.
    bool MarkAllFree();

    // Draws the strip with XOR pens (drawing twice removes it): pocket outlines, the numbers of the
    // free pockets and, with details, the tape outline and the sprocket holes. side is -1 on the
    // desk and video, +1 in the dialog's preview (holes towards the top). The canvas's pens and
    // raster operation are left as they were. False (nothing drawn) without name or pockets.
    bool Draw(Canvas& canvas, const StripView& view, uint32_t colour, bool details, int side);

    // The direction of the strip (radians, desk Y up); 90.0 until a geometry is known.
    double DirectionAngle() const { return angle_; }

private:
    void ComputePositions();
    void UpdateDirection();
    // The pocket step in single precision; none when n1 = n2.
    std::optional<std::pair<float, float>> Step() const;
    int32_t LaidOut() const;

    ReelType type_;
    std::vector<ReelPocket> pockets_;
    double angle_ = 90.0;
    double cos_ = 0;
    double sin_ = 0;
};
