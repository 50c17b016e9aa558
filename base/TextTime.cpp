/*
 * Helpers for byte texts, UTF-16 texts, key="value" texts, durations, clock times and small
 * numeric conversions. The comparisons and searches that ignore case, key lookup among them, rest
 * on one ASCII-only folding, so other bytes must match exactly. Key lookup writes into the
 * caller's buffer to end the value it finds, and the typed getters copy that value before
 * converting it. Durations are printed with blank padding first and cleaned up afterwards. The one
 * piece of shared state is an atomic counter that feeds the unique numbers.
 */
#include "base/TextTime.h"

#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 sequences are never
// altered.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(char a, char b) {
    return LowerAscii(a) == LowerAscii(b);
}

// Blanks from "%2i" padding become zeros; with stripLeading the leading ones go first.
std::string ZeroPad(std::string text, bool stripLeading) {
    // Stripping has to come first, or the leading blanks would turn into zeros: " 5m 7s" becomes
    // "5m07s", not "05m07s".
    if (stripLeading)
        TrimLeadingSpaces(text);
    return SpacesToZeros(text);
}

std::string Printf(const char* format, auto... args) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    // snprintf returns the length it wanted, or a negative number on error; the clamp limits this
    // to the characters really in the buffer.
    return std::string(buffer, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer) - 1)));
}

bool LocalNow(std::tm& out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    // localtime_r fills the caller's structure rather than a shared one, so threads do not disturb
    // each other's result.
    return localtime_r(&seconds, &out) != nullptr;
}

// The folder-stamp counter: every unique folder and identifier stamp takes the next value.
std::atomic<uint32_t> g_folderStampCounter{0};

} // namespace

// ---- comparison and search ---------------------------------------------------------------------

bool StrEqualNoCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal takes its length from a alone and would
    // otherwise read past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), EqualNoCase);
}

bool MemEqualNoCase(const void* a, const void* b, int64_t count) {
    if (!a || !b)
        return false;
    // Null pointers compare unequal even for a count of 0, while two real pointers with a count of
    // 0 or less compare equal.
    const auto* pa = static_cast<const char*>(a);
    const auto* pb = static_cast<const char*>(b);
    return count <= 0 || std::equal(pa, pa + count, pb, EqualNoCase);
}

// The prefix is the first argument; an empty one matches any text.
bool StrHasPrefix(std::string_view prefix, std::string_view text) {
    return text.starts_with(prefix);
}

int32_t FindTextEnd(std::string_view text, std::string_view pattern, bool caseSensitive) {
    const auto it = caseSensitive
                        ? std::search(text.begin(), text.end(), pattern.begin(), pattern.end())
                        : std::search(text.begin(), text.end(), pattern.begin(), pattern.end(), EqualNoCase);
    // An empty pattern is found at the start, which in an empty text is also the end; the second
    // test keeps that from counting as a miss.
    if (it == text.end() && !pattern.empty())
        return -1;
    // The result is the position after the match: "bc" in "abcabc" gives 3.
    return static_cast<int32_t>(it - text.begin() + static_cast<ptrdiff_t>(pattern.size()));
}

int32_t FindInBufferNoCase(const void* buffer, std::string_view pattern, int64_t count) {
    if (!buffer || count <= 0)
        return -1;
    const auto* begin = static_cast<const char*>(buffer);
    const char* end = begin + count;
    const char* it = std::search(begin, end, pattern.begin(), pattern.end(), EqualNoCase);
    // Unlike FindTextEnd, this gives the start of the match; FindKeyValue adds the pattern's
    // length itself.
    return it == end && !pattern.empty() ? -1 : static_cast<int32_t>(it - begin);
}

bool WideMemEqual(const char16_t* a, const char16_t* b, int64_t count) {
    if (!a || !b)
        return false;
    return count <= 0 || std::equal(a, a + count, b);
}

// ---- changes in place --------------------------------------------------------------------------

char CharToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string& StrToUpper(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(), CharToUpper);
    return text;
}

char* StrToUpper(char* text) {
    // A null text is passed back as null.
    for (char* p = text; p && *p; ++p)
        *p = CharToUpper(*p);
    return text;
}

std::string& StrToLower(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(), LowerAscii);
    return text;
}

std::string& TrimLeadingSpaces(std::string& text) {
    // In a text of blanks only, the search gives npos, which is limited to the size here, so the
    // text becomes empty.
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    return text;
}

std::string& TrimTrailingSpaces(std::string& text) {
    const size_t last = text.find_last_not_of(' ');
    // With no other character than blanks the erase starts at 0 and empties the text.
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

std::string& SpacesToZeros(std::string& text) {
    std::replace(text.begin(), text.end(), ' ', '0');
    return text;
}

std::string& RemoveChar(std::string& text, char c) {
    std::erase(text, c);
    return text;
}

std::string& RemoveCharAndFollower(std::string& text, char c, char follower) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != c) {
            out += text[i];
            continue;
        }
        // The follower goes only when it stands directly after c. With '%' and 's', "a%sb%"
        // becomes "ab".
        if (i + 1 < text.size() && text[i + 1] == follower)
            ++i;
    }
    text = std::move(out);
    return text;
}

bool RemoveFirstOccurrence(std::string& text, std::string_view pattern) {
    // An empty pattern would be found at position 0, so it is treated as not found.
    const size_t at = pattern.empty() ? std::string::npos : text.find(pattern);
    if (at == std::string::npos)
        return false;
    text.erase(at, pattern.size());
    return true;
}

std::string& ReplaceCharWithApostrophe(std::string& text, char c) {
    std::replace(text.begin(), text.end(), c, '\'');
    return text;
}

std::string& ReplaceApostrophe(std::string& text, char c) {
    std::replace(text.begin(), text.end(), '\'', c);
    return text;
}

// ---- wide texts --------------------------------------------------------------------------------

int32_t WideStrLength(const char16_t* text) {
    int32_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

int32_t WideStrCopy(char16_t* out, const char16_t* text, int32_t sizeBytes) {
    if (!out || sizeBytes < 2)
        return 0;
    // sizeBytes counts bytes with the terminator included: 7 bytes leave room for 2 units and the
    // ending zero.
    const int32_t room = (sizeBytes - 2) / 2;
    int32_t n = 0;
    while (text && n < room && text[n]) {
        out[n] = text[n];
        ++n;
    }
    out[n] = 0;
    return n;
}

std::string WideToNarrow(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate and the low one after it join into one code point; a surrogate without
        // its partner becomes '?' in the branch below, as UTF-8 has no form for it.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // The code is split into 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string NarrowToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = byte(i);
        // Leads of 0xF5 and above fall into the length 3 case here; the lead test in the next step
        // rejects them.
        const size_t length = lead >= 0xF0 && lead <= 0xF4  ? 4
                              : lead >= 0xE0                ? 3
                              : lead >= 0xC2 && lead < 0xE0 ? 2
                                                            : 1;
        uint32_t c = lead;
        bool valid = length > 1 && lead < 0xF5 && i + length <= text.size();
        if (valid) {
            // The mask leaves 5, 4 or 3 payload bits for lengths 2, 3 and 4.
            c = lead & (0xFF >> (length + 1));
            for (size_t k = 1; k < length && valid; ++k) {
                valid = (byte(i + k) & 0xC0) == 0x80;
                c = (c << 6) | (byte(i + k) & 0x3F);
            }
            // The minimum rejects overlong forms; the range tests after it reject surrogates and
            // codes above U+10FFFF.
            const uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
            valid = valid && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        // A byte that starts no valid sequence becomes the unit of the same value, so a lone 0xB0
        // gives U+00B0 and Latin-1 text survives. Only one byte is skipped, and the next one is
        // tried as a new lead.
        if (!valid) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

// ---- key-value texts ---------------------------------------------------------------------------

char* FindKeyValue(const char* key, char* text, int32_t length, char quote) {
    if (!key || !text || length <= 0)
        return nullptr;
    // For the key Name and a double quote the search text is Name=", matched without regard to
    // case; the first match counts.
    std::string pattern = key;
    pattern += '=';
    pattern += quote;
    const int32_t at = FindInBufferNoCase(text, pattern, length);
    if (at < 0)
        return nullptr;
    char* value = text + at + static_cast<int32_t>(pattern.size());
    char* const end = text + length;
    // The caller's text is changed: the closing quote becomes a NUL and each byte 1 before it an
    // apostrophe. A second lookup of the same key still works, since the scan then stops at that
    // NUL. Without a closing quote or a NUL the value runs to the end of the text and is not
    // terminated.
    for (char* p = value; p < end && *p; ++p) {
        if (*p == quote) {
            *p = 0;
            break;
        }
        if (*p == 1)
            *p = '\'';
    }
    return value;
}

namespace {

// The value bounded by the text length, whether or not a terminator follows it.
std::string KeyValue(char* text, int32_t length, const char* key) {
    const char* value = FindKeyValue(key, text, length, '"');
    if (!value)
        return {};
    const char* end = text + length;
    return std::string(value, std::find(value, end, '\0'));
}

} // namespace

std::string GetKeyValueText(char* text, int32_t length, const char* key) {
    return KeyValue(text, length, key);
}

int32_t GetKeyValueInt(char* text, int32_t length, const char* key) {
    // A missing key gives an empty string and so 0, the same as a stored 0. Characters after the
    // number are ignored.
    return static_cast<int32_t>(std::strtol(KeyValue(text, length, key).c_str(), nullptr, 10));
}

double GetKeyValueDouble(char* text, int32_t length, const char* key) {
    // strtod expects the decimal point of the current C locale.
    return std::strtod(KeyValue(text, length, key).c_str(), nullptr);
}

// ---- time and durations ------------------------------------------------------------------------

std::string FormatDuration(uint32_t seconds) {
    // 90061 seconds split into 1 day, 1 hour, 1 minute and 1 second and print as "1d01h01:01";
    // 3725 seconds print as "1h02:05".
    const uint32_t days = seconds / 86400;
    const uint32_t hours = seconds % 86400 / 3600;
    const uint32_t minutes = seconds % 3600 / 60;
    const uint32_t secs = seconds % 60;
    if (days == 0)
        return ZeroPad(Printf("%uh%2u:%2u", hours, minutes, secs), false);
    return ZeroPad(Printf("%ud%2uh%2u:%2u", days, hours, minutes, secs), false);
}

std::string FormatDurationHms(uint32_t seconds) {
    const uint32_t days = seconds / 86400;
    const uint32_t hours = seconds % 86400 / 3600;
    const uint32_t minutes = seconds % 3600 / 60;
    const uint32_t secs = seconds % 60;
    // Below an hour the minutes come first and lose their padding: 65 seconds give "1m05s", 3725
    // seconds give "1h02m05s".
    if (seconds < 3600)
        return ZeroPad(Printf("%2um%2us", minutes, secs), true);
    if (days == 0)
        return ZeroPad(Printf("%uh%2um%2us", hours, minutes, secs), true);
    return ZeroPad(Printf("%ud%2uh%2um%2us", days, hours, minutes, secs), true);
}

std::string FormatClockTime() {
    std::tm t{};
    if (!LocalNow(t))
        return "00:00:00";
    return Printf("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
}

std::string FormatShortDate() {
    std::tm t{};
    if (!LocalNow(t))
        return "00-00-00";
    // The day comes first. tm_mon counts from 0 and tm_year from 1900, so a tm_year of 124 prints
    // as 24.
    return Printf("%02d-%02d-%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
}

int64_t GetCalendarTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}

int64_t SecondsBetween(int64_t a, int64_t b) {
    // The result is negative when b is earlier than a.
    return b - a;
}

// ---- numbers -----------------------------------------------------------------------------------

uint32_t MakeUniqueNumber() {
    // Each call moves the counter's share by 2^18, or 262144 ms of ticks, so calls within the same
    // tick still differ. The atomic increment gives concurrent callers different counter values,
    // and the sum wraps at 32 bits.
    return platform::SystemTickMs() + (g_folderStampCounter.fetch_add(1) << 18);
}

int32_t FloorLog2(int32_t value) {
    // Zero and negative values also give 0; without this test, zero would come out as -1.
    if (value < 2)
        return 0;
    // 1000 has 22 leading zero bits, which gives 9, as 512 <= 1000 < 1024.
    return 31 - std::countl_zero(static_cast<uint32_t>(value));
}

double CelsiusToFahrenheit(double value, bool alreadyFahrenheit) {
    return alreadyFahrenheit ? value : value * 9 / 5 + 32;
}

double FahrenheitToCelsius(double value) {
    return (value - 32) * 5 / 9;
}

double OddStepTime(double value, double rate) {
    // Written as a negation so that a NaN rate also returns 0.
    if (!(rate > 0))
        return 0;
    const double rounded = std::floor(value + 0.5);
    // The value is rounded to the nearest whole number and even ones give 0. A value of 3 at rate
    // 50 gives 499.99 / 50 = 9.9998; above a rate of 1001 the time is halved.
    if (std::fmod(rounded, 2.0) == 0)
        return 0;
    const double time = 499.99 / rate;
    return rate > 1001 ? time / 2 : time;
}

bool IsNumberStart(std::string_view text) {
    // Both helpers check the index first, so short texts such as "-" or "." are never read past
    // their end.
    const auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    const auto at = [&](size_t i, char c) { return i < text.size() && text[i] == c; };
    if (digit(0))
        return true;
    // After a sign either a digit or a point with a digit must follow: "-5" and "+.5" pass, "-"
    // and "-." do not.
    if (at(0, '+') || at(0, '-'))
        return digit(1) || (at(1, '.') && digit(2));
    return at(0, '.') && digit(1);
}
