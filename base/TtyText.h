#pragma once
// The text of a log console, without the window: a bounded byte buffer of lines that drops its
// oldest lines when full, the view's first line, the scroll steps, the save text and the typed-key
// ring; and the status lines of the progress console (placeholders naming a line by a 64-bit id).
// Used on the UI thread only; writers on other threads go through the console's feed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int32_t TtyMinCapacity = 8192;
inline constexpr int32_t TtyMaxCapacity = 65280;
// Posted text travels in pieces of at most this many bytes (the least capacity, so one piece
// always fits after trimming).
inline constexpr int32_t TtyPieceSize = 8192;
inline constexpr int32_t TtyKeyQueueSize = 32000;
// The formatted text of one TtyPrintf call is cut to this many bytes.
inline constexpr int32_t TtyPrintfLimit = 16384;

int32_t ClampTtyCapacity(int32_t capacity);

// The pieces a text is posted in, every NUL turned into a blank.
std::vector<std::string> SplitTtyPieces(std::string_view text);

class TtyTextBuffer {
public:
    explicit TtyTextBuffer(int32_t capacity);

    struct AppendResult {
        int32_t previousLength = 0;
        int32_t removed = 0;    // bytes trimmed from the front
        bool viewReset = false; // the view start fell to 0 through trimming: repaint all
    };
    // Makes room (dropping the oldest lines) and appends the bytes up to a NUL: LF ends a line, CR,
    // ESC and 31 are dropped. Bytes beyond the capacity are not taken.
    AppendResult Append(std::string_view bytes);
    void Clear();

    int32_t Capacity() const { return capacity_; }
    int32_t Length() const { return length_; }
    // The text in use; line ends are NUL bytes.
    std::string_view Text() const { return {text_.data(), size_t(length_)}; }

    int32_t ViewStart() const { return viewStart_; }
    void SetViewStart(int32_t offset);

    // Scroll steps of the view start; true when it moved.
    bool LineUp();
    bool LineDown();
    bool ThumbTo(int32_t position);

    // Rows and the column at which `position` is drawn when the view starts at the view start
    // (position at or after the view start).
    struct Place {
        int32_t row = 0;
        int32_t column = 0;
    };
    Place Locate(int32_t position) const;
    // The place after the end of the text (where the cursor stands).
    Place EndPlace() const { return Locate(length_); }
    // Rows needed to show the text from the view start to its end.
    int32_t RowsFromView() const { return EndPlace().row + 1; }
    // Moves the view start forward so that the end of the text lies in the last of `rows` rows.
    // True when it moved.
    bool FollowEnd(int32_t rows);
    // Places the view start so that the end of the text lies in the last of `rows` rows, moving it
    // back as well when the view grew (the text from the start when it needs fewer rows).
    void ShowEnd(int32_t rows);

    // The text with CR LF for every line end; empty for an empty text.
    std::string SaveText() const;

    // Typed characters: a ring of 32,000 bytes holding at most 31,999.
    bool PutKey(uint8_t key);
    int32_t GetKey();
    void FlushKeys();

private:
    std::vector<char> text_;
    int32_t capacity_;
    int32_t length_ = 0;
    int32_t viewStart_ = 0;
    std::vector<uint8_t> keys_;
    int32_t keyRead_ = 0, keyWrite_ = 0;
};

// ---- status lines of the progress console -------------------------------------------------------

inline constexpr char SpecialTtyMarker[] = "\x04\x04\x04\x04";
inline constexpr int32_t SpecialTtyTextMax = 127;
inline constexpr uint32_t SpecialTtyKeepColour = 0xFFFFFFFF;

struct SpecialTtyLine {
    std::string text; // at most 127 characters
    uint64_t id = 0;
    uint32_t textColour = SpecialTtyKeepColour; // 0xRRGGBB, or keep the console's colour
    uint32_t backColour = SpecialTtyKeepColour;
};

// A new status line identifier: (B << 32) | A with A from 0x80000001 and B from 1.
uint64_t NextSpecialTtyLineId();
// 16 upper-case hex digits.
std::string FormatHex64(uint64_t value);
// The value of 16 hex digits (either case); any other character counts as 0, missing ones too.
uint64_t ParseHex64(std::string_view digits);
// The marker and the digits of an identifier, as a log line carries it.
std::string SpecialTtyPlaceholder(uint64_t id);
// A status record of a kind: 1 finished (black on green), 2 failed (yellow on maroon), else in
// progress (black on yellow); the text cut to 127 characters.
SpecialTtyLine MakeSpecialTtyLine(uint64_t id, std::string_view text, int32_t kind);

// A log line split at its first placeholder.
struct PlaceholderSplit {
    std::string_view before;
    uint64_t id = 0;
    std::string_view after;
};
std::optional<PlaceholderSplit> SplitAtPlaceholder(std::string_view line);
