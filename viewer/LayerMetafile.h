#pragma once
// Print pages of Gerber-type layers: a vector recording of filled polygons and polylines at 10,000
// units per inch (Y down, black on white or inverted), and the renderer that turns a layer's
// primitives into one. Only one page is recorded at a time; the caller brackets the layers of a page
// with BeginLayerMetafile and EndLayerMetafile and then takes the page out of LastLayerMetafile.
#include <QColor>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <memory>
#include <vector>

class PlotContext;
class QPainter;
class QRectF;

inline constexpr double kMetafileUnitsPerInch = 10000.0;

// One recorded shape. Colours are 0x000000 or 0xFFFFFF; a polyline of one point (or of equal points)
// is a round dot of the pen width.
struct MetafileShape {
    bool filled = false; // polygon: filled without outline; else a polyline with round pen
    uint32_t colour = 0;
    int32_t penWidth = 1; // units
    std::vector<QPoint> points;
};

class LayerMetafile {
public:
    void AddPolygon(uint32_t colour, std::vector<QPoint> points);
    void AddPolyline(uint32_t colour, int32_t penWidth, std::vector<QPoint> points);
    const std::vector<MetafileShape>& Shapes() const { return shapes_; }
    bool Empty() const { return shapes_.empty(); }
    // The extent drawn, pens included: left and top inclusive, right and bottom exclusive.
    QRect Bounds() const;
    int32_t BoundsLeft() const { return left_; }
    int32_t BoundsTop() const { return top_; }
    int32_t BoundsRight() const { return right_; }
    int32_t BoundsBottom() const { return bottom_; }
    // Draws the page so that its bounds fill target (any aspect; X and Y scale independently).
    void Play(QPainter& painter, const QRectF& target) const;

private:
    void Grow(double x1, double y1, double x2, double y2);
    std::vector<MetafileShape> shapes_;
    int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

// The renderer's switches, set by the caller before BeginLayerMetafile.
extern bool LayerMetafileNegative;
extern bool LayerMetafileMirror;
// The page EndLayerMetafile closed last; the caller takes it.
extern std::unique_ptr<LayerMetafile> LastLayerMetafile;

bool BeginLayerMetafile();
void EndLayerMetafile();
void DiscardLayerMetafile();
// Draws every primitive of the plot that is not deleted into the open page; the number drawn.
int32_t RenderPlotToMetafile(PlotContext& plot, int32_t tag);
