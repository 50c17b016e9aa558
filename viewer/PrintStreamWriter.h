#pragma once
// Writes the virtual printer's page stream: '#' commands and raw 1-bit raster lines, one
// self-contained document per page (the capture reads one page per port file). No Qt, so the
// CUPS filter and backend use it too.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// File in the capture folder that a running print capture holds a shared lock on (flock), so
// that the printer's backend can tell whether anybody will take its pages.
inline constexpr char kCaptureLockName[] = ".vkcnc-capture";

class PrintStreamWriter {
public:
    // Resolutions the stream can state: 500, 1000, 2000 and 4000 dpi.
    static bool SupportedResolution(int32_t dpi);

    // Starts a page of width x height pixels at dpi; false when the stream cannot describe it
    // (resolution, or a size beyond its five-digit fields). Appends to out.
    bool BeginPage(std::string& out, int32_t dpi, int32_t width, int32_t height);
    // One raster line of row y (0 top), exactly LineBytes() bytes, MSB leftmost, set bit = ink.
    void Row(std::string& out, int32_t y, std::span<const uint8_t> bits) const;
    void EndPage(std::string& out) const;
    size_t LineBytes() const { return lineBytes_; }

private:
    int32_t scale_ = 1; // stream units per pixel
    size_t lineBytes_ = 0;
};

// Splits a stream of such documents: feed bytes, and Next() reports where each document ends.
class PrintStreamSplitter {
public:
    enum Result { kNeedMore, kDocumentEnd, kBad };
    // Looks at data (the unread stream, starting where the last document ended or at the last
    // position returned in consumed) and advances consumed over what it understood.
    Result Scan(std::string_view data, size_t& consumed);

private:
    int state_ = 0; // 0 before the page, 1 in the page, 2 after it
    int32_t reduction_ = 0;
    int32_t widthPx_ = 0;
    size_t lineBytes_ = 0;
};
