/*
 * Provides text helpers for file names, marker pairs, quoted attributes, line-break codes, hex and
 * printf-style formatting. Most edits change the caller's string in place, while the marker
 * extraction functions return new MemAlloc blocks that the caller owns. Case-insensitive searches
 * in narrow text go through FindTextNoCase, on which LocateMarkers builds; the functions that
 * find, extract or remove marked spans build on LocateMarkers in turn. The functions share no
 * mutable state, so they need no order of calls, but the line-break coders must be used with
 * matching codes.
 */
#include "base/Text.h"

#include "base/Memory.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Folds ASCII letters without the C locale, so bytes from 128 on compare by their exact value.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void TrimSpaces(std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // The tail is cut first, so the index in first is still valid for the second erase. Tabs and
    // line breaks are not trimmed.
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
}

// Copies the content into a new block with a NUL at the end; the size counts that NUL, so "abc"
// reports 4. When the allocation fails, the result is null and size is left untouched.
char* NewCountedText(std::string_view content, int32_t* size) {
    char* block = static_cast<char*>(MemAlloc(static_cast<uint32_t>(content.size() + 1)));
    if (!block)
        return nullptr;
    std::memcpy(block, content.data(), content.size());
    block[content.size()] = '\0';
    if (size)
        *size = static_cast<int32_t>(content.size() + 1);
    return block;
}

} // namespace

// ---- hex text ----------------------------------------------------------------------------------

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// ---- file-name safety --------------------------------------------------------------------------

char ToFileNameChar(char c) {
    // Plain char may be signed, so the ranges are tested on the unsigned code; otherwise bytes
    // from 128 on would be negative and fall under the first test by accident.
    const auto code = static_cast<unsigned char>(c);
    if (code <= 13 || code >= 128)
        return '_';
    switch (c) {
    case ' ':
    case '*':
    case '<':
    case '>':
    case '?':
        return '_';
    case '"':
        return '\'';
    case '/':
    case '\\':
        return '-';
    default:
        return c;
    }
}

std::string& MakeFileNameSafe(std::string& text) {
    // Spaces are left out of the mapping so that words stay apart, although IsFileNameSafe rejects
    // them: "a/b c" becomes "a-b c", which still fails that test. A text made of spaces ends up
    // empty.
    for (char& c : text)
        if (c != ' ')
            c = ToFileNameChar(c);
    TrimSpaces(text);
    return text;
}

bool IsFileNameSafe(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return ToFileNameChar(c) == c; });
}

std::string& ReplaceFileNameUnsafe(std::string& text, char replacement) {
    // Works on a smaller set than ToFileNameChar: quotes, angle brackets and bytes from 128 on are
    // kept. The cast stops those high bytes from counting as below 32 where char is signed. The
    // replacement itself is not checked.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || c == '*' || c == '/' || c == '?' || c == '\\')
            c = replacement;
    return text;
}

// ---- characters and simple edits ---------------------------------------------------------------

void ReplaceChar(std::string& text, char c, char replacement) {
    std::replace(text.begin(), text.end(), c, replacement);
}

void ReplaceParenthesesWithSpaces(std::string& text) {
    for (char& c : text)
        if (c == '(' || c == ')')
            c = ' ';
}

void CutAtChar(std::string& text, char c) {
    std::size_t at = text.find(c);
    if (at == std::string::npos)
        return;
    // Drops a single space before the character, so "G1 ;x" cut at ';' gives "G1", while a second
    // space would stay.
    if (at > 0 && text[at - 1] == ' ')
        --at;
    text.resize(at);
}

bool FindCharFrom(std::string_view text, char c, std::size_t& position) {
    // A position at or past the end counts as not found. After a match the position is on the
    // character itself, so a caller looking for the next one must first step past it.
    const std::size_t at = position < text.size() ? text.find(c, position) : std::string_view::npos;
    if (at == std::string_view::npos) {
        position = text.size();
        return false;
    }
    position = at;
    return true;
}

void RemoveChars(std::string& text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; });
}

void TrimTrailingBreaks(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
}

void CutAtSpaceBrace(std::string& text) {
    // The space is part of the pattern, so "Tool {5}" becomes "Tool" but "Tool{5}" is kept whole.
    if (const std::size_t at = text.find(" {"); at != std::string::npos)
        text.resize(at);
    TrimSpaces(text);
}

int FormatUIntDecimal(uint32_t value, std::string& out) {
    out = std::to_string(value);
    return static_cast<int>(out.size());
}

double WideTextToNumber(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    if (i < text.size() && text[i] == u'+')
        ++i;
    // from_chars keeps '.' as the decimal point whatever locale the UI has set.
    std::string narrow;
    // Copying stops at the first non-ASCII character, which also keeps the narrowing cast
    // lossless, and after 400 characters.
    for (; i < text.size() && text[i] < 128 && narrow.size() < 400; ++i)
        narrow += static_cast<char>(text[i]);
    double value = 0.0;
    // Conversion ends at the first character that does not belong to the number, so " +12.5mm"
    // gives 12.5. If nothing can be read or the number is out of range, value keeps its 0.0.
    std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    return value;
}

void SwapBytePairs(std::span<uint8_t> bytes) {
    // Testing i + 1 rather than size - 1 avoids an unsigned wrap on an empty span. With 5 bytes,
    // pairs 0/1 and 2/3 are swapped and byte 4 stays.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
}

char AxisIndexToLetter(int axis) {
    if (axis >= 0 && axis < 3)
        return static_cast<char>('X' + axis);
    // Index 3 gives 'A' and 5 gives 'C'. The index is not range checked, so callers must pass a
    // real axis.
    return static_cast<char>('A' + axis - 3);
}

int AxisLetterToIndex(char letter) {
    if (letter >= 'X' && letter <= 'Z')
        return letter - 'X';
    // 62 is 'A' (65) minus 3, which makes this the inverse of AxisIndexToLetter: 'C' (67) gives 5.
    // Letters must be uppercase, as no folding is done here.
    return letter - 62;
}

// ---- search ------------------------------------------------------------------------------------

int FindTextNoCase(std::string_view text, std::string_view pattern) {
    // The text is tested before the pattern, so two empty arguments give -1 and not 0.
    if (text.empty())
        return -1;
    if (pattern.empty())
        return 0;
    const auto it = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                                [](char a, char b) { return Upper(a) == Upper(b); });
    return it == text.end() ? -1 : static_cast<int>(it - text.begin());
}

int FindAsciiInWideString(std::u16string_view text, std::string_view pattern, bool caseSensitive) {
    if (text.empty() || pattern.empty())
        return -1;
    const auto fold = [caseSensitive](char16_t c) -> char16_t {
        return (!caseSensitive && c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
    };
    const auto it =
        std::search(text.begin(), text.end(), pattern.begin(), pattern.end(), [&](char16_t a, char b) {
            // Going through unsigned char prevents sign extension, which would turn a pattern byte
            // from 128 on into a code near 0xFFFF.
            return fold(a) == fold(static_cast<char16_t>(static_cast<unsigned char>(b)));
        });
    if (it == text.end())
        return -1;
    // Adds the pattern length so that the caller can read on behind the match: "ab" in "xxab"
    // gives 4, not 2.
    return static_cast<int>((it - text.begin()) + static_cast<long>(pattern.size()));
}

// ---- marker pairs ------------------------------------------------------------------------------

namespace {

// Finds start, then end after it; content bounds.
bool LocateMarkers(std::string_view text, std::string_view start, std::string_view end, std::size_t& startAt,
                   std::size_t& contentAt, std::size_t& endAt) {
    // An empty marker would match at once through FindTextNoCase, so it is refused here.
    if (start.empty() || end.empty())
        return false;
    const int s = FindTextNoCase(text, start);
    if (s < 0)
        return false;
    startAt = static_cast<std::size_t>(s);
    contentAt = startAt + start.size();
    // The search for the end begins behind the start marker, so an earlier end marker is ignored.
    // The result is relative to contentAt, which is added back below. If the end is missing,
    // startAt and contentAt have already been written, so callers must use the outputs only on
    // true.
    const int e = FindTextNoCase(text.substr(contentAt), end);
    if (e < 0)
        return false;
    endAt = contentAt + static_cast<std::size_t>(e);
    return true;
}

} // namespace

bool FindMarkerPair(std::string_view text, std::string_view start, std::string_view end,
                    std::size_t* spanStart, std::size_t* spanLength) {
    std::size_t s = 0, c = 0, e = 0;
    if (!LocateMarkers(text, start, end, s, c, e))
        return false;
    if (spanStart)
        *spanStart = s;
    // In "a[b]x[/b]c" the start is at 1, the content at 4 and the end marker at 5, so the length
    // is 5 + 4 - 1 = 8. Empty content is accepted here, unlike in FindBetweenMarkers, so
    // RemoveMarkedSpan can delete an empty pair.
    if (spanLength)
        *spanLength = e + end.size() - s;
    return true;
}

bool FindBetweenMarkers(std::string_view text, std::string_view start, std::string_view end,
                        std::size_t* contentStart, std::size_t* contentLength) {
    std::size_t s = 0, c = 0, e = 0;
    if (!LocateMarkers(text, start, end, s, c, e) || e == c)
        return false;
    if (contentStart)
        *contentStart = c;
    if (contentLength)
        *contentLength = e - c;
    return true;
}

bool ExtractBetweenMarkers(std::string_view text, std::string_view start, std::string_view end, char** out,
                           int32_t* size) {
    std::size_t c = 0, n = 0;
    if (!out || !FindBetweenMarkers(text, start, end, &c, &n))
        return false;
    *out = NewCountedText(text.substr(c, n), size);
    // A failed allocation leaves null in out and gives false. When the markers are not found, out
    // keeps its old value, so a caller that frees it afterwards should set it to null beforehand.
    return *out != nullptr;
}

bool ExtractBetweenMarkersCopy(std::string_view text, std::string_view start, std::string_view end,
                               char** out, int32_t* size) {
    return ExtractBetweenMarkers(text, start, end, out, size);
}

namespace {

// "[tag]" or "[/tag]", built by appending: GCC 12 warns falsely (-Wrestrict) on "[" + string.
std::string TagMarker(std::string_view lead, std::string_view tag) {
    std::string marker(lead);
    marker += tag;
    marker += ']';
    return marker;
}

} // namespace

bool ExtractTagContent(std::string_view text, std::string_view tag, char** out, int32_t* size) {
    // The marker strings are temporaries that live until the call has returned, which is long
    // enough because just the content is copied out.
    return ExtractBetweenMarkers(text, TagMarker("[", tag), TagMarker("[/", tag), out, size);
}

bool RemoveMarkedSpan(std::string& text, std::string_view start, std::string_view end) {
    std::size_t at = 0, n = 0;
    if (!FindMarkerPair(text, start, end, &at, &n))
        return false;
    text.erase(at, n);
    return true;
}

bool CopyBetweenDelimiters(std::string_view text, char start, char end, std::string& out) {
    const std::size_t s = text.find(start);
    if (s == std::string_view::npos || s == 0)
        return false;
    // Searching from s + 1 allows the same character on both sides. Neighbouring delimiters give
    // an empty text and true, unlike the marker functions.
    const std::size_t e = text.find(end, s + 1);
    if (e == std::string_view::npos)
        return false;
    out = text.substr(s + 1, e - s - 1);
    return true;
}

int ReplaceTextInBlock(char** block, std::string_view search, std::string_view replacement) {
    if (!block || !*block || search.empty())
        return 0;
    // The block's length is taken from its NUL, so it must hold a terminated text.
    const std::string_view text(*block);
    const int at = FindTextNoCase(text, search);
    if (at < 0)
        return 0;
    std::string result(text.substr(0, static_cast<std::size_t>(at)));
    result += replacement;
    result += text.substr(static_cast<std::size_t>(at) + search.size());
    char* fresh = NewCountedText(result, nullptr);
    if (!fresh)
        return 0;
    // The old block is freed only after the new one exists, so a failed allocation leaves the
    // caller's text intact. The view and the replacement may point into the old block; both have
    // been copied by now. Other pointers into that block become invalid.
    MemFreeAndNull(block);
    *block = fresh;
    return 1;
}

// ---- quoted attributes -------------------------------------------------------------------------

bool FindQuotedAttribute(std::string_view name, const char* buffer, std::size_t length, char quote,
                         std::string& value, std::size_t n) {
    if (!buffer || name.empty())
        return false;
    // The equals sign and the quote are part of the search key, so a space around the equals sign
    // prevents a match.
    const std::string key = std::string(name) + "=" + quote;
    const int at = FindTextNoCase(std::string_view(buffer, length), key);
    if (at < 0)
        return false;
    // Cleared after the search, so value keeps its old content when the attribute is absent.
    value.clear();
    // A missing closing quote is no failure: copying ends at the buffer's end or after n
    // characters. With n = 3, size="1234" gives "123".
    for (std::size_t i = static_cast<std::size_t>(at) + key.size(); i < length && value.size() < n; ++i) {
        if (buffer[i] == quote)
            break;
        value += buffer[i] == '\x01' ? '\'' : buffer[i];
    }
    return true;
}

bool GetQuotedAttributeText(const char* buffer, std::size_t length, std::string_view name, std::string& value,
                            std::size_t n) {
    return FindQuotedAttribute(name, buffer, length, '"', value, n);
}

int GetQuotedAttributeInt(const char* buffer, std::size_t length, std::string_view name) {
    std::string value;
    if (!FindQuotedAttribute(name, buffer, length, '"', value, 63))
        return 0;
    // Digits are read up to the first other character, and a value without leading digits gives 0,
    // just like an absent attribute.
    return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

double GetQuotedAttributeDouble(const char* buffer, std::size_t length, std::string_view name) {
    std::string value;
    if (!FindQuotedAttribute(name, buffer, length, '"', value, 63))
        return 0.0;
    return std::strtod(value.c_str(), nullptr);
}

// ---- line breaks -------------------------------------------------------------------------------

void ReplaceLineBreaks(std::string& text, char forLineFeed, char forCarriageReturn) {
    for (char& c : text) {
        // The else-if chain changes a character at most once, so a carriage return used as the
        // line-feed replacement is not replaced again.
        if (c == '\n')
            c = forLineFeed;
        else if (c == '\r')
            c = forCarriageReturn;
    }
}

void RestoreLineBreaks(std::string& text, char lineFeedStandIn, char carriageReturnStandIn) {
    for (char& c : text) {
        if (c == lineFeedStandIn)
            c = '\n';
        else if (c == carriageReturnStandIn)
            c = '\r';
    }
}

void DecodeLineBreaks(std::string& text) {
    RestoreLineBreaks(text, SettingsLineFeedCode, SettingsCarriageReturnCode);
}

// The round trip through DecodeLineBreaks is exact as long as the text does not already contain
// codes 30 or 31, which would come back as line breaks.
void EncodeLineBreaks(std::string& text) {
    ReplaceLineBreaks(text, SettingsLineFeedCode, SettingsCarriageReturnCode);
}

// ---- hex ---------------------------------------------------------------------------------------

bool HexToBytesInPlace(std::string& text) {
    if (text.empty() || text.size() % 2 != 0)
        return false;
    // Decoding goes into a separate string, so a bad digit halfway through leaves the caller's
    // text untouched. For example, "4a" becomes the single byte 4 * 16 + 10 = 74, the letter 'J'.
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    text = std::move(bytes);
    return true;
}

// ---- formatting --------------------------------------------------------------------------------

std::string FormatTextV(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // writing pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A negative n means a formatting error and gives an empty text, as does a result of length 0.
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n));
        // The size includes one more byte for the NUL, which lands on the string's own terminator.
        // The caller's args are used up here, and the caller still has to end them with va_end.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    return text;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    return text;
}
