/*
 * Writes one-bit page rows as a stream of '#' commands and finds where such a document ends in
 * incoming bytes. For writing, BeginPage must come first, because it sets the scale and row length
 * that Row uses; EndPage closes page and document. For reading, Scan steps over one complete
 * command at a time and keeps resolution, row length and page state in members between calls. A
 * command cut off by the end of the data is not consumed, so the caller must offer its bytes again
 * with more behind them.
 */
#include "viewer/PrintStreamWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Five digits at most for sizes and six for rows, both within the seven that ReadNumber accepts.
constexpr int32_t kMaxSize = 99999;
constexpr int32_t kMaxRow = 999999;

struct ResolutionCommand {
    int32_t dpi;
    const char* command;
    int32_t scale; // stream units per pixel
};
// At 500 dpi a width of 3000 pixels is sent as 24000 units. The reductions in Scan are the
// matching shifts: scales 1, 2 and 8 correspond to 0, 1 and 3.
constexpr ResolutionCommand kResolutions[] = {
    {1000, "#Res1000", 1}, {4000, "#Res_4000", 1}, {2000, "#Res_2000", 2}, {500, "#Res_500", 8}};

const ResolutionCommand* FindResolution(int32_t dpi) {
    for (const auto& r : kResolutions) {
        if (r.dpi == dpi) {
            return &r;
        }
    }
    return nullptr;
}

bool StartsWith(std::string_view data, std::string_view prefix) {
    return data.size() >= prefix.size() && data.substr(0, prefix.size()) == prefix;
}

// Reads "digits" then terminator at data[pos]; kNeedMore when the data ends first.
PrintStreamSplitter::Result ReadNumber(std::string_view data, size_t& pos, char terminator, int64_t& value) {
    value = 0;
    size_t digits = 0;
    // The seven-digit cap keeps the value below 10,000,000, so it fits an int32_t. An eighth digit
    // is then taken for the terminator and gives kBad.
    while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9' && digits < 7) {
        value = value * 10 + (data[pos] - '0');
        ++pos;
        ++digits;
    }
    if (pos >= data.size()) {
        return PrintStreamSplitter::kNeedMore;
    }
    if (data[pos] != terminator) {
        return PrintStreamSplitter::kBad;
    }
    ++pos;
    return PrintStreamSplitter::kDocumentEnd; // means "read"
}

} // namespace

bool PrintStreamWriter::SupportedResolution(int32_t dpi) {
    return FindResolution(dpi) != nullptr;
}

bool PrintStreamWriter::BeginPage(std::string& out, int32_t dpi, int32_t width, int32_t height) {
    const ResolutionCommand* res = FindResolution(dpi);
    // The products are formed in 64 bits so that a large size cannot overflow before it is
    // compared. At 500 dpi, 12499 pixels give 99992 and pass, while 12500 give 100000 and fail.
    if (res == nullptr || width <= 0 || height <= 0 || int64_t{width} * res->scale > kMaxSize ||
        int64_t{height} * res->scale > kMaxSize) {
        return false;
    }
    scale_ = res->scale;
    // Rounds up to whole bytes: 1001 pixels need 126.
    lineBytes_ = (static_cast<size_t>(width) + 7) / 8;
    char text[96];
    // Height is written first and width second, the order Scan relies on.
    std::snprintf(text, sizeof text, "#StartJob#BeginDoc%s#SizeA4<%d,%d>#BeginPage", res->command,
                  height * scale_, width * scale_);
    out += text;
    return true;
}

void PrintStreamWriter::Row(std::string& out, int32_t y, std::span<const uint8_t> bits) const {
    if (int64_t{y} * scale_ > kMaxRow) {
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "#MoveCursorY<%d>", y * scale_);
    out += text;
    // Exactly lineBytes_ bytes must follow the command, since the reader skips them by count:
    // longer rows are cut and shorter ones padded with zeros.
    const size_t n = std::min(bits.size(), lineBytes_);
    out.append(reinterpret_cast<const char*>(bits.data()), n);
    out.append(lineBytes_ - n, '\0');
}

void PrintStreamWriter::EndPage(std::string& out) const {
    out += "#EndPage#EndDoc";
}

PrintStreamSplitter::Result PrintStreamSplitter::Scan(std::string_view data, size_t& consumed) {
    // Fixed commands: text, then the reduction a resolution command sets (-1: none).
    static constexpr std::pair<std::string_view, int32_t> kFixed[] = {
        {"#StartJob", -1}, {"#BeginDoc", -1}, {"#BeginPage", -1}, {"#EndPage", -1}, {"#EndDoc", -1},
        {"#Res1000", 0},   {"#Res_4000", 0},  {"#Res_2000", 1},   {"#Res_500", 3}};
    static constexpr std::string_view kSize = "#SizeA4<";
    static constexpr std::string_view kRow = "#MoveCursorY<";
    while (consumed < data.size()) {
        const std::string_view rest = data.substr(consumed);
        std::string_view matched;
        int32_t reduction = -1;
        for (const auto& [c, red] : kFixed) {
            if (StartsWith(rest, c)) {
                matched = c;
                reduction = red;
                break;
            }
        }
        for (std::string_view c :
             {kFixed[0].first, kFixed[1].first, kFixed[2].first, kFixed[3].first, kFixed[4].first,
              kFixed[5].first, kFixed[6].first, kFixed[7].first, kFixed[8].first, kSize, kRow}) {
            // A tail such as "#Begin" may still grow into a command, so more data is requested
            // instead of reporting an error.
            if (matched.empty() && rest.size() < c.size() && c.substr(0, rest.size()) == rest) {
                return kNeedMore;
            }
        }
        if (!matched.empty()) {
            consumed += matched.size();
            if (reduction >= 0) {
                reduction_ = reduction;
            } else if (matched == "#BeginPage") {
                state_ = 1;
            } else if (matched == "#EndPage") {
                state_ = 2;
            } else if (matched == "#EndDoc") {
                state_ = 0;
                // Clearing the row length makes the next document send its own size before any
                // row. The end command is already consumed, so the next call starts right after
                // it.
                lineBytes_ = 0;
                return kDocumentEnd;
            }
            continue;
        }
        size_t pos = 0;
        int64_t value = 0;
        if (StartsWith(rest, kSize)) {
            pos = kSize.size();
            Result r = ReadNumber(rest, pos, ',', value);
            // kDocumentEnd here only means that a number was read. The second call overwrites the
            // first value, leaving the width.
            if (r == kDocumentEnd) {
                r = ReadNumber(rest, pos, '>', value);
            }
            if (r != kDocumentEnd) {
                return r;
            }
            widthPx_ = static_cast<int32_t>(value);
            // Undoes the writer's scale: 16000 units at 500 dpi are 16000 >> 3 = 2000 pixels, or
            // 250 bytes. The resolution command must therefore come before the size.
            lineBytes_ = (static_cast<size_t>(widthPx_ >> reduction_) + 7) / 8;
            consumed += pos;
            continue;
        }
        if (StartsWith(rest, kRow)) {
            // Rows are accepted only between page begin and end, and only once a size has given
            // the row length.
            if (state_ != 1 || lineBytes_ == 0) {
                return kBad;
            }
            pos = kRow.size();
            const Result r = ReadNumber(rest, pos, '>', value);
            if (r != kDocumentEnd) {
                return r;
            }
            // The row is consumed only when all its bytes are present. They are skipped by count
            // and not searched, so a '#' inside the bitmap is not taken for a command.
            if (rest.size() < pos + lineBytes_) {
                return kNeedMore;
            }
            consumed += pos + lineBytes_;
            continue;
        }
        return kBad;
    }
    return kNeedMore;
}
