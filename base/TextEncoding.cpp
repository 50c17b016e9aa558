// UTF-8 and UTF-16 text files and conversions.
#include "base/TextEncoding.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/TextTime.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// More than 3 bytes are required, so a buffer holding nothing but the mark counts as unmarked and
// DecodeMarkedText returns it unchanged.
bool HasUtf8Mark(std::string_view bytes) {
    return bytes.size() > 3 && bytes.substr(0, 3) == kUtf8Mark;
}
// The size test asks for the mark and at least one whole unit after it.
bool HasUtf16LeMark(std::string_view bytes) {
    return bytes.size() > 3 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE;
}
bool HasUtf16BeMark(std::string_view bytes) {
    return bytes.size() > 3 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF;
}

// Code 0x1F600 less 0x10000 is 0xF600; its upper bits 0x3D and lower ten bits 0x200 give the pair
// D83D DE00. Surrogate codes below 0x10000 go through unchanged.
void AppendUnit(std::u16string& out, uint32_t code) {
    if (code < 0x10000) {
        out += char16_t(code);
    } else if (code <= 0x10FFFF) {
        out += char16_t(0xD800 + ((code - 0x10000) >> 10));
        out += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
        out += u'?'; // five- and six-byte forms have no UTF-16 spelling
    }
}

// The UTF-16 units of UTF-8 bytes, decoded sequence by sequence as Utf8DecodeChar does.
std::u16string Utf8Units(std::string_view text) {
    std::u16string out;
    // One unit per byte is the upper limit, since even a four-byte sequence gives only two units.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The decoder leaves i on the last byte of the sequence, and the loop's own increment then
    // steps to the next lead byte.
    for (std::size_t i = 0; i < text.size(); ++i)
        AppendUnit(out, Utf8DecodeChar(bytes, text.size(), &i));
    return out;
}

// A new counted block holding the bytes and a NUL after them.
char* CountedCopy(std::string_view bytes) {
    // This limit keeps the size with its NUL within int32_t, the type in which callers store
    // lengths.
    if (bytes.size() >= size_t(std::numeric_limits<int32_t>::max()))
        return nullptr;
    auto* block = static_cast<char*>(MemAlloc(uint32_t(bytes.size() + 1)));
    if (!block)
        return nullptr;
    std::memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = '\0';
    return block;
}

// Replaces *buffer with a counted copy of text; false (buffer kept) when it cannot be made.
bool ReplaceBlock(char** buffer, int32_t* length, std::string_view text) {
    // The copy is made before the old block is freed, so a failure leaves the caller's buffer and
    // length as they were.
    char* block = CountedCopy(text);
    if (!block)
        return false;
    MemFreeAndNull(buffer);
    *buffer = block;
    *length = int32_t(text.size());
    return true;
}

void AppendEntity(std::string& out, uint32_t code) {
    // The longest result, "&#4294967295;", takes 13 characters and a NUL, so 16 bytes are enough.
    char entity[16];
    const int n = std::snprintf(entity, sizeof entity, "&#%u;", code);
    out.append(entity, size_t(n));
}

// Both outputs are optional and are cleared first, so a failed load leaves an empty list and a
// zero length.
int LoadLines(std::string_view path, std::vector<std::string>* lines, int32_t* length, bool marked) {
    if (length)
        *length = 0;
    if (lines)
        lines->clear();
    char* block = nullptr;
    int32_t n = 0;
    if (!LoadFileToMemory(path, &block, &n))
        return 0;
    std::string_view bytes(block, size_t(n));
    // The text owns its bytes in both cases, which lets the file block go before the lines are
    // split.
    const std::string text = marked ? DecodeMarkedText(bytes) : std::string(bytes);
    MemFreeAndNull(&block);
    if (lines)
        *lines = SplitTextLines(text);
    // This counts the decoded text, so for a marked file it can differ from the file's size.
    if (length)
        *length = int32_t(text.size());
    return 1;
}

} // namespace

// ---- single sequences --------------------------------------------------------------------------

uint32_t Utf8DecodeChar(const uint8_t* bytes, std::size_t size, std::size_t* index) {
    // The caller must pass an index below size; the byte there is read without a test.
    const std::size_t i = *index;
    const uint8_t lead = bytes[i];
    if (lead < 0xC0)
        return lead;
    // Leads of 0xF8 and above are also read as four-byte forms.
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > size - i) {
        // Cut by the end of the data: the rest is one unknown character.
        *index = size - 1;
        return '?';
    }
    // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
    // E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC.
    uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (bytes[i + k] & 0x3F);
    *index = i + length - 1;
    return code;
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = uint8_t(bytes[i]);
        const auto b = uint8_t(bytes[i + 1]);
        // Bytes AC 20 give 0x20AC with the low byte first and 0xAC20 with the high byte first.
        const auto unit = bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
        if (unit == 0)
            break;
        out += unit;
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of plain ASCII, the bulk of most texts, pass 32 bytes at a time.
        uint64_t words[4];
        // The mask tests the top bit of all 32 bytes at once. Copying into words avoids reading
        // the text through a misaligned pointer.
        while (i + 32 <= text.size() &&
               (std::memcpy(words, text.data() + i, 32),
                ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) == 0))
            i += 32;
        // The fast run can end exactly at the end of the text, where no byte is left to read.
        if (i >= text.size())
            break;
        const auto c = uint8_t(text[i]);
        std::size_t extra = 0;
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        // i is below the size here, so the subtraction cannot wrap.
        if (extra > text.size() - i - 1)
            return false;
        // For ASCII this mask also drops bit 6, which does no harm because the code is used only
        // for the range tests below.
        uint32_t code = c & (0x7F >> (extra + 1));
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (uint8_t(text[i + k]) & 0x3F);
        }
        // Overlong forms fall below the minimum: E0 80 AF decodes to 0x2F, under 0x800. Two-byte
        // forms need no minimum because leads C0 and C1 were already refused.
        const uint32_t minimum = extra == 2 ? 0x800 : extra == 3 ? 0x10000 : 0;
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char ch : text) {
        const auto c = uint8_t(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Byte 0xE9 becomes C3 A9: the top two bits go into the lead, the low six into the
            // continuation byte.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- whole buffers -----------------------------------------------------------------------------

int Utf8ToUtf16(char** buffer, int32_t* length) {
    if (!buffer || !*buffer || !length || *length < 0)
        return 0;
    std::string_view text(*buffer, size_t(*length));
    // The first three bytes are dropped without being looked at, so the caller must know that the
    // mark is there; NormalizeTextEncoding tests for it first.
    text.remove_prefix(std::min<size_t>(3, text.size()));
    const std::u16string units = Utf8Units(text);
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + units.size() * 2);
    for (const char16_t u : units) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    return ReplaceBlock(buffer, length, bytes) ? 1 : 0;
}

bool NormalizeTextEncoding(char** buffer, int32_t* length) {
    if (!buffer || !*buffer || !length || *length < 0)
        return false;
    const std::string_view bytes(*buffer, size_t(*length));
    if (HasUtf16BeMark(bytes)) {
        // The swap starts at byte 0, so the mark itself turns from FE FF into FF FE. The length
        // stays the same, and an odd last byte is left in place.
        for (int32_t i = 0; i + 1 < *length; i += 2)
            std::swap((*buffer)[i], (*buffer)[i + 1]);
        return true;
    }
    if (HasUtf8Mark(bytes))
        return Utf8ToUtf16(buffer, length) != 0;
    // Little-endian text already has the wanted form; only the answer is given and the buffer is
    // not touched.
    return HasUtf16LeMark(bytes);
}

int Utf8ToAsciiEntities(char** buffer, int32_t* length) {
    if (!buffer || !*buffer || !length || *length < 0)
        return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(*buffer);
    const auto size = size_t(*length);
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        // C2 B0 decodes to 176 and comes out as "&#176;". A stray continuation byte decodes to its
        // own value and is written as a reference too.
        const uint32_t code = Utf8DecodeChar(bytes, size, &i);
        if (code < 0x80)
            out += char(code); // ASCII, or the '?' of a cut sequence
        else
            AppendEntity(out, code);
    }
    // The bytes read above lie in the old block, so it may be replaced only after the whole output
    // is built.
    return ReplaceBlock(buffer, length, out) ? 1 : 0;
}

int WideToAsciiEntities(const char16_t* text, int32_t count, char** out, int32_t* outLength) {
    // The outputs are reset before the arguments are checked, so a return of 0 never leaves stale
    // values in them.
    if (out)
        *out = nullptr;
    if (outLength)
        *outLength = 0;
    if (!text || count <= 0 || !out || !outLength)
        return 0;
    std::string ascii;
    ascii.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        uint32_t code = text[i];
        if (code < 0x80) {
            ascii += char(code);
            continue;
        }
        // Only a high surrogate directly followed by a low one is joined. An unpaired one keeps
        // its own number, so a lone 0xD800 becomes "&#55296;".
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as "&#128512;".
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        AppendEntity(ascii, code);
    }
    char* block = CountedCopy(ascii);
    if (!block)
        return 0;
    *out = block;
    *outLength = int32_t(ascii.size());
    return 1;
}

// ---- text files --------------------------------------------------------------------------------

std::string DecodeMarkedText(std::string_view bytes) {
    // The mark is cut off before decoding. UTF-16 text ends at its first zero unit, while the
    // UTF-8 branch below keeps zero bytes.
    if (HasUtf16LeMark(bytes))
        return WideToNarrow(DecodeUtf16(bytes.substr(2), false));
    if (HasUtf16BeMark(bytes))
        return WideToNarrow(DecodeUtf16(bytes.substr(2), true));
    // Going through UTF-16 and back rewrites loosely formed input as regular UTF-8; a sequence cut
    // by the end of the data becomes '?'.
    if (HasUtf8Mark(bytes))
        return WideToNarrow(Utf8Units(bytes.substr(3)));
    return std::string(bytes);
}

int LoadTextFileAsAnsi(std::string_view path, char** buffer, int32_t* length) {
    if (buffer)
        *buffer = nullptr;
    if (length)
        *length = 0;
    if (!buffer || !length)
        return 0;
    char* block = nullptr;
    int32_t n = 0;
    if (!LoadFileToMemory(path, &block, &n))
        return 0;
    const std::string_view bytes(block, size_t(n));
    // An unmarked file needs no conversion, so the loaded block itself passes to the caller
    // without a copy.
    if (!HasUtf8Mark(bytes) && !HasUtf16LeMark(bytes) && !HasUtf16BeMark(bytes)) {
        *buffer = block;
        *length = n;
        return 1;
    }
    const bool ok = ReplaceBlock(&block, &n, DecodeMarkedText(bytes));
    // ReplaceBlock keeps the old block on failure, so the loaded file still has to be freed here.
    if (!ok) {
        MemFreeAndNull(&block);
        return 0;
    }
    *buffer = block;
    *length = n;
    return 1;
}

int LoadTextFileToStringList(std::string_view path, std::vector<std::string>* lines, int32_t* length) {
    return LoadLines(path, lines, length, true);
}

// A mark at the start of the file remains part of the first line.
int LoadPlainTextFileToStringList(std::string_view path, std::vector<std::string>* lines, int32_t* length) {
    return LoadLines(path, lines, length, false);
}

std::vector<std::string> SplitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(start, stop - start);
        // A CR goes only when an LF follows it: "a\r\nb\r" gives "a" and "b\r". Blank lines in the
        // middle are kept as empty strings.
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos)
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// ---- wide-text buffer ----------------------------------------------------------------------------

int32_t WriteWideAt(char16_t** buffer, int32_t index, const char16_t* source, int32_t length) {
    if (!buffer || !source || length <= 0 || index < 0)
        return 0;
    // Without a buffer the requested index is ignored and the text starts at 0. Otherwise an index
    // equal to the current length is allowed and appends.
    if (!*buffer)
        index = 0;
    else if (index > WideStrLength(*buffer))
        return 0;
    // The byte sizes, the terminator and the grow buffer's 16 spare bytes must fit in 32 bits.
    constexpr int32_t kMaxUnits = (std::numeric_limits<int32_t>::max() - 4096) / 2 - 64;
    // The room left is found by subtraction, because index + length could itself overflow.
    if (length > kMaxUnits || index > kMaxUnits - length)
        return 0;
    // The grow buffer keeps the sizing rule; the second terminator byte lies within its spare room.
    char* bytes = reinterpret_cast<char*>(*buffer);
    // The grow buffer counts bytes, so index and length are doubled. Text that stood after the
    // written units is cut off by the new terminator.
    if (GrowBufferWrite(&bytes, index * 2, source, length * 2) != length * 2)
        return 0;
    bytes[(index + length) * 2 + 1] = 0;
    *buffer = reinterpret_cast<char16_t*>(bytes);
    return length;
}

int32_t AppendWide(char16_t** buffer, const char16_t* source, int32_t length) {
    if (!buffer)
        return 0;
    return WriteWideAt(buffer, *buffer ? WideStrLength(*buffer) : 0, source, length);
}

int32_t WriteWideTextAt(char16_t** buffer, int32_t index, const char16_t* source) {
    if (!source)
        return 0;
    return WriteWideAt(buffer, index, source, WideStrLength(source));
}

int32_t AppendWideFormat(char16_t** buffer, const wchar_t* format, ...) {
    if (!buffer || !format)
        return 0;
    std::vector<wchar_t> scratch(WideFormatScratchChars, L'\0');
    va_list args;
    va_start(args, format);
    // A result longer than the scratch is cut there (vswprintf reports -1 but fills it).
    std::vswprintf(scratch.data(), scratch.size(), format, args);
    va_end(args);
    // Guarantees an end for the loop below even when the result was cut.
    scratch.back() = L'\0';
    std::u16string units;
    // Where wchar_t holds a whole code point, AppendUnit splits those above 0xFFFF into a pair.
    for (const wchar_t* p = scratch.data(); *p; ++p)
        AppendUnit(units, uint32_t(*p));
    // An empty result has length 0, so WriteWideAt returns 0 and creates no buffer.
    return AppendWide(buffer, units.data(), int32_t(units.size()));
}
