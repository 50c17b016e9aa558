#pragma once
// A canvas that draws nothing and logs every drawing call with the state it was made in, so tests
// can check what the layer engine drew (number of calls, points, colours, widths, raster
// operations) without pixels.
#include "board/Canvas.h"

#include <string>
#include <vector>

class RecordingCanvas final : public Canvas {
public:
    enum class Op : uint8_t { Polyline, Polygon, LineTo, FillRect, Text };

    struct Call {
        Op op;
        uint32_t penColor;
        int32_t penWidth;
        PenStyle penStyle;
        uint32_t brushColor;
        RasterOp rasterOp;
        std::vector<ScreenPoint> points; // LineTo: from and to; FillRect: two corners
        size_t pointCount;               // points given (kept also when points are not stored)
        std::string text;                // Text: the text, its colour and the font
        uint32_t textColour = 0;
        CanvasFont font;
    };

    // The canvas reports this rectangle as its clip box (the whole surface unless clipped).
    explicit RecordingCanvas(ScreenRect surface = {0, 0, 1920, 1080}) : surface_(surface) {}

    void SetClipRect(const ScreenRect& rect) override {
        clipped_ = true;
        clip_ = rect;
    }
    void ClearClip() override { clipped_ = false; }
    ScreenRect ClipBox() const override { return clipped_ ? clip_ : surface_; }

    void Polyline(std::span<const ScreenPoint> points) override {
        if (points.size() >= 2)
            Record(Op::Polyline, points);
    }
    void Polygon(std::span<const ScreenPoint> points) override {
        if (points.size() >= 2)
            Record(Op::Polygon, points);
    }
    void LineTo(int32_t x, int32_t y) override {
        const ScreenPoint line[2] = {current_, {x, y}};
        Record(Op::LineTo, line);
        current_ = {x, y};
    }
    void FillRect(const ScreenRect& rect, uint32_t /*colour*/) override {
        const ScreenPoint corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
        Record(Op::FillRect, corners);
    }

    void TextOut(int32_t x, int32_t y, std::string_view text, uint32_t colour) override {
        const ScreenPoint at[1] = {{x, y}};
        Record(Op::Text, at);
        calls_.back().text.assign(text);
        calls_.back().textColour = colour;
        calls_.back().font = Font();
    }

    // Long layers: keep only the first and last point of each call.
    void SetKeepAllPoints(bool keep) { keepAllPoints_ = keep; }
    const std::vector<Call>& Calls() const { return calls_; }
    void Clear() { calls_.clear(); }
    size_t Count(Op op) const {
        size_t n = 0;
        for (const Call& c : calls_)
            n += c.op == op ? 1 : 0;
        return n;
    }
    // One line per call, for test failure messages.
    std::string Describe() const;

private:
    void Record(Op op, std::span<const ScreenPoint> points) {
        Call call{op, PenColor(), PenWidth(), GetPenStyle(), BrushColor(), GetRasterOp(), {}, points.size(),
                  {}, 0,          {}};
        if (keepAllPoints_ || points.size() <= 2)
            call.points.assign(points.begin(), points.end());
        else
            call.points = {points.front(), points.back()};
        calls_.push_back(std::move(call));
    }

    ScreenRect surface_;
    ScreenRect clip_;
    bool clipped_ = false;
    bool keepAllPoints_ = true;
    std::vector<Call> calls_;
};
