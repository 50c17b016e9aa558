#pragma once
// The fields of a delimited placement list: the separator its header line uses (a tab, a
// semicolon or a comma), and the fields of a line split at that separator alone, with quotes as
// CSV writers use them.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr int32_t kMaxHeaderFields = 54;

// Where the first a or b lies at or after i; the text's size when there is none. Sixteen bytes
// are compared at once where the vector unit has them; else eight together: a byte equal to the
// one sought leaves a zero byte after the XOR, and the lowest zero byte is found exactly.
[[gnu::always_inline]] inline size_t FindEither(std::string_view text, size_t i, char a, char b) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const auto zeroBytes = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    const char* const data = text.data();
    const size_t n = text.size();
#if defined(__SSE2__)
    // Spread from a whole register: a byte set alone went through memory, a stall on every field.
    const __m128i va = _mm_set1_epi32(int32_t(uint8_t(a) * 0x01010101u)),
                  vb = _mm_set1_epi32(int32_t(uint8_t(b) * 0x01010101u));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const auto found =
            unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
        if (found != 0)
            return i + size_t(std::countr_zero(found));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t word = 0;
            std::memcpy(&word, data + i, 8);
            const uint64_t found =
                zeroBytes(word ^ (kOnes * uint8_t(a))) | zeroBytes(word ^ (kOnes * uint8_t(b)));
            if (found != 0)
                return i + size_t(std::countr_zero(found) >> 3);
        }
    }
    while (i < n && data[i] != a && data[i] != b)
        ++i;
    return i;
}

// The separators a delimited list may use, in the order a header line is tried with them.
inline constexpr std::array<char, 3> kListSeparators = {'\t', ';', ','};

// Which separators the line holds outside quoted fields: bit k for kListSeparators[k].
uint32_t SeparatorsIn(std::string_view line);

// The fields of one line: at most one more than a header may name, as a longer line names no
// column. Kept on the stack and counted apart, so that storing a field reloads nothing.
struct Fields {
    static constexpr size_t kMost = size_t(kMaxHeaderFields) + 1;
    std::array<std::string_view, kMost> items;
    size_t count = 0;

    size_t size() const { return count; }
    std::string_view operator[](size_t i) const { return items[i]; }
    const std::string_view* begin() const { return items.data(); }
    const std::string_view* end() const { return items.data() + count; }
};

// A quoted field with a doubled quote or text after its closing quote, made in `out` from just
// after its opening quote; i ends on the separator or the line's end. `open`: no quote closed it.
std::string_view UnquoteField(std::string_view line, size_t& i, char separator, std::string& out, bool& open);

// Reads one line's fields in turn the way CSV readers split them: the separator alone separates,
// blanks before a field are skipped, a field that opens with a quote runs to its closing quote
// ("" inside is one quote; the separator inside belongs to the field). The fields are views into
// the line, or into `unquoted` where a quote had to be taken out.
class FieldCursor {
public:
    FieldCursor(std::string_view line, char separator, std::string& unquoted)
        : line_(line), unquoted_(unquoted), separator_(separator) {
        unquoted_.clear();
    }

    // The next field; false after the last.
    [[gnu::always_inline]] bool Next(std::string_view& field) {
        const char* const data = line_.data();
        const size_t n = line_.size();
        if (i_ > n)
            return false;
        size_t i = i_;
        while (i < n && data[i] == ' ')
            ++i;
        if (i < n && data[i] == '"') {
            const size_t start = ++i;
            const size_t close = FindEither(line_, start, '"', '"');
            if (close == n) {
                field = {data + start, n - start};
                i = n;
                open_ = true;
            } else if (close + 1 < n && data[close + 1] != separator_) {
                field = UnquoteField(line_, i, separator_, unquoted_, open_);
            } else {
                field = {data + start, close - start};
                i = close + 1;
            }
        } else {
            const size_t start = i;
            i = FindEither(line_, i, separator_, separator_);
            field = {data + start, i - start};
        }
        // Past the separator, or past the end when the line ends here.
        i_ = i >= n ? n + 1 : i + 1;
        return true;
    }

    // The part of the line not read yet.
    std::string_view Rest() const { return i_ >= line_.size() ? std::string_view() : line_.substr(i_); }

    // The last field read opened with a quote that the line does not close (as FollowQuotes
    // leaves a line): a line break after it belongs to the field.
    bool EndsOpen() const { return open_; }

private:
    std::string_view line_;
    std::string& unquoted_;
    size_t i_ = 0;
    char separator_;
    bool open_ = false;
};

// Splits at most `most` fields of one line (and no more than Fields holds); the result is the part
// of the line left unsplit.
std::string_view SplitDelimited(std::string_view line, char separator, Fields& fields, std::string& unquoted,
                                size_t most = Fields::kMost);

// How CSV quoting leaves a row read so far: a quoted field still open (a line break that follows
// belongs to the field), and the field it is in, from 0.
struct QuoteState {
    bool open = false;
    size_t field = 0;
};

// Follows the quoting of one line of a row from `s`: a field that opens with a quote (after blanks)
// runs to its closing quote, "" inside it is one quote, and after its closing quote the field runs
// unquoted to the separator.
void FollowQuotes(std::string_view line, char separator, QuoteState& s);

// No field holds text; `rest` is the part of the line left unsplit.
bool AllBlank(const Fields& fields, std::string_view rest, char separator);
