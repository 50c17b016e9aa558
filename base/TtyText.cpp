/*
 * Keeps console text in one flat array where a zero byte ends a line, with the view position as a
 * byte offset into it. Append trims the front when space runs short and shifts that offset along
 * with the text, so it stays between 0 and length_; the scroll and row methods rely on this as
 * they walk from line end to line end. A separate ring holds typed keys. The free functions at the
 * end number status lines, write such a number into log text behind a marker and find it there
 * again.
 */
#include "base/TtyText.h"

#include <algorithm>
#include <atomic>
#include <cstring>

int32_t ClampTtyCapacity(int32_t capacity) {
    return std::clamp(capacity, TtyMinCapacity, TtyMaxCapacity);
}

std::vector<std::string> SplitTtyPieces(std::string_view text) {
    std::vector<std::string> pieces;
    for (size_t pos = 0; pos < text.size(); pos += TtyPieceSize) {
        std::string piece(text.substr(pos, TtyPieceSize));
        // Append stops at a zero byte, so one left in a piece would lose the rest of that piece.
        std::replace(piece.begin(), piece.end(), '\0', ' ');
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Members are built in declaration order, text_ before capacity_, so the clamp is computed again
// rather than read from capacity_. The extra bytes leave room for the terminator when length_
// equals the capacity.
TtyTextBuffer::TtyTextBuffer(int32_t capacity)
    : text_(size_t(ClampTtyCapacity(capacity)) + 17, '\0'), capacity_(ClampTtyCapacity(capacity)),
      keys_(TtyKeyQueueSize, 0) {}

TtyTextBuffer::AppendResult TtyTextBuffer::Append(std::string_view bytes) {
    AppendResult r;
    r.previousLength = length_;
    // A piece never exceeds the capacity; a longer one is cut rather than trusted.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(bytes.size(), size_t(capacity_)));
    if (n == 0)
        return r;
    // Trimming starts early and frees a tenth of the capacity beyond n, so it does not recur on
    // each call. With capacity 8192, length 8000 and n = 100, 8200 reaches the limit of 8176 and
    // at least 819 + 100 = 919 bytes go.
    if (length_ + 2 * n >= capacity_ - 16) {
        int32_t cut = std::min(capacity_ / 10 + n, length_);
        // Moves the cut on to a line end so that no partial line is left in front; that zero byte
        // stays as the first byte. Without a further line end the whole text goes.
        while (cut < length_ && text_[size_t(cut)] != '\0')
            ++cut;
        std::memmove(text_.data(), text_.data() + cut, size_t(length_ - cut));
        length_ -= cut;
        r.removed = cut;
        if (viewStart_ - cut <= 0) {
            viewStart_ = 0;
            r.viewReset = true;
        } else {
            viewStart_ -= cut;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        const char c = bytes[size_t(i)];
        if (c == '\0')
            break;
        // Dropping CR makes CR LF count as one line end.
        if (c == '\r' || c == 27 || c == 31)
            continue;
        if (length_ >= capacity_)
            break;
        text_[size_t(length_++)] = c == '\n' ? '\0' : c;
    }
    text_[size_t(length_)] = '\0';
    // Shifted by the trimmed bytes, so it still marks where the new text begins in the buffer as
    // it is now.
    r.previousLength -= r.removed;
    return r;
}

// Typed keys that have not been read yet are discarded along with the text.
void TtyTextBuffer::Clear() {
    viewStart_ = 0;
    length_ = 0;
    FlushKeys();
    std::fill(text_.begin(), text_.end(), '\0');
}

void TtyTextBuffer::SetViewStart(int32_t offset) {
    viewStart_ = std::clamp(offset, 0, length_);
}

bool TtyTextBuffer::LineUp() {
    if (viewStart_ <= 0)
        return false;
    // Starting one byte back keeps a view that already stands on a line end from finding the same
    // one again. In "ab", 0, "cd", 0, "ef" a view at 5 moves to 2, and then to 0.
    int32_t p = viewStart_ - 1;
    while (p >= 1 && text_[size_t(p)] != '\0')
        --p;
    viewStart_ = p >= 1 ? p : 0;
    return true;
}

bool TtyTextBuffer::LineDown() {
    for (int32_t p = viewStart_ + 1; p < length_; ++p)
        if (text_[size_t(p)] == '\0') {
            viewStart_ = p;
            return true;
        }
    return false;
}

// Snaps to the first line end at or after the position. When there is none the view stays where it
// was.
bool TtyTextBuffer::ThumbTo(int32_t position) {
    for (int32_t p = std::max(position, 0); p < length_; ++p)
        if (text_[size_t(p)] == '\0') {
            const bool moved = p != viewStart_;
            viewStart_ = p;
            return moved;
        }
    return false;
}

// Long lines are not wrapped: a row ends only at a zero byte. For "ab", 0, "cd" seen from 0, the
// end is at row 1, column 2.
TtyTextBuffer::Place TtyTextBuffer::Locate(int32_t position) const {
    Place place;
    const int32_t end = std::clamp(position, viewStart_, length_);
    for (int32_t p = viewStart_; p < end; ++p) {
        if (text_[size_t(p)] == '\0') {
            ++place.row;
            place.column = 0;
        } else {
            ++place.column;
        }
    }
    return place;
}

bool TtyTextBuffer::FollowEnd(int32_t rows) {
    rows = std::max(rows, 1);
    int32_t excess = RowsFromView() - rows;
    if (excess <= 0)
        return false;
    // Steps over as many line ends as there are rows too many and stops just behind the last of
    // them: 5 rows needed with 3 available passes two. The view is not moved back here.
    int32_t p = viewStart_;
    while (excess > 0 && p < length_) {
        if (text_[size_t(p)] == '\0')
            --excess;
        ++p;
    }
    viewStart_ = p;
    return true;
}

void TtyTextBuffer::ShowEnd(int32_t rows) {
    rows = std::max(rows, 1);
    // Back from the end over rows - 1 line ends: that line's start is the first row shown.
    int32_t p = length_;
    int32_t ends = 0;
    while (p > 0) {
        // The line end that completes the count belongs to the row above the view, so the walk
        // stops just after it. For "a", 0, "b", 0, "c" and 2 rows, p stops at 2, the "b".
        if (text_[size_t(p - 1)] == '\0' && ++ends == rows)
            break;
        --p;
    }
    viewStart_ = p;
}

std::string TtyTextBuffer::SaveText() const {
    std::string out;
    // Worst case: every byte is a line end and doubles.
    out.reserve(size_t(length_) * 2);
    for (int32_t i = 0; i < length_; ++i) {
        if (text_[size_t(i)] == '\0')
            out += "\r\n";
        else
            out += text_[size_t(i)];
    }
    return out;
}

bool TtyTextBuffer::PutKey(uint8_t key) {
    int32_t count = keyWrite_ - keyRead_;
    // The write index has wrapped round: write 5 and read 31990 give -31985, which becomes 15
    // keys.
    if (count < 0)
        count += TtyKeyQueueSize;
    // One slot stays free because equal indexes mean an empty ring; a completely full one would
    // look the same. The key is refused, and older ones are kept.
    if (count > TtyKeyQueueSize - 2)
        return false;
    keys_[size_t(keyWrite_)] = key;
    keyWrite_ = (keyWrite_ + 1) % TtyKeyQueueSize;
    return true;
}

// The wider return type keeps -1 for an empty ring distinct from a key byte of 255.
int32_t TtyTextBuffer::GetKey() {
    if (keyRead_ == keyWrite_)
        return -1;
    const uint8_t key = keys_[size_t(keyRead_)];
    keyRead_ = (keyRead_ + 1) % TtyKeyQueueSize;
    return key;
}

void TtyTextBuffer::FlushKeys() {
    keyRead_ = keyWrite_ = 0;
}

// ---- status lines ------------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> g_lineCounter{0};
}

uint64_t NextSpecialTtyLineId() {
    // Both halves count up together; one atomic step keeps ids unique across threads.
    const uint64_t k = g_lineCounter.fetch_add(1) + 1;
    // The first call has k = 1 and yields 0x0000000180000001.
    const uint32_t low = static_cast<uint32_t>(0x80000000u + k);
    return (k << 32) | low;
}

std::string FormatHex64(uint64_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        out[size_t(i)] = digits[value & 15];
    return out;
}

uint64_t ParseHex64(std::string_view text) {
    uint64_t value = 0;
    for (size_t i = 0; i < 16; ++i) {
        // Missing digits count as zeros on the right, so "1F" gives 0x1F00000000000000, not 0x1F.
        const char c = i < text.size() ? text[i] : '0';
        uint64_t d = 0;
        if (c >= '0' && c <= '9')
            d = uint64_t(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = uint64_t(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = uint64_t(c - 'a' + 10);
        value = value << 4 | d;
    }
    return value;
}

std::string SpecialTtyPlaceholder(uint64_t id) {
    return std::string(SpecialTtyMarker) + FormatHex64(id);
}

SpecialTtyLine MakeSpecialTtyLine(uint64_t id, std::string_view text, int32_t kind) {
    SpecialTtyLine line;
    line.text = std::string(text.substr(0, SpecialTtyTextMax));
    line.id = id;
    switch (kind) {
    case 1:
        line.textColour = 0x000000;
        line.backColour = 0x00FF00;
        break;
    case 2:
        line.textColour = 0xFFF000;
        line.backColour = 0x800000;
        break;
    default:
        line.textColour = 0x000000;
        line.backColour = 0xFFF000;
        break;
    }
    return line;
}

std::optional<PlaceholderSplit> SplitAtPlaceholder(std::string_view line) {
    const size_t at = line.find(SpecialTtyMarker, 0, 4);
    if (at == std::string_view::npos)
        return std::nullopt;
    PlaceholderSplit s;
    s.before = line.substr(0, at);
    // The layout must match SpecialTtyPlaceholder: 4 marker bytes, then 16 digits. A line that
    // ends early gives fewer digits, which ParseHex64 accepts.
    const std::string_view digits = line.substr(at + 4, 16);
    s.id = ParseHex64(digits);
    // substr throws when its start lies past the end, hence the limit for a cut-off placeholder.
    // Both text parts are views into the caller's line and are valid only as long as it is.
    s.after = line.substr(std::min(line.size(), at + 4 + 16));
    return s;
}
