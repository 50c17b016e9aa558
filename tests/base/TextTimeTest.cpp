/*
 * Checks the text, key-value, duration and number helpers by comparing results with fixed expected
 * values. Many of the helpers edit their argument in place, so several tests run a chain of calls
 * on one string and the order of the lines matters. The key-value lookups also write into the
 * buffer they search, which is why those tests use local char arrays and take a fresh copy when a
 * second value is wanted. Helpers that read the clock are checked by shape or difference only.
 */
#include "base/TextTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace {

TEST(TextTime, ComparisonAndSearch) {
    EXPECT_TRUE(StrEqualNoCase("Settings", "SETTINGS"));
    EXPECT_FALSE(StrEqualNoCase("Settings", "SETTING"));
    EXPECT_FALSE(StrEqualNoCase("\xE9", "\xC9")) << "only ASCII letters fold";
    EXPECT_TRUE(MemEqualNoCase("abcX", "ABCy", 3));
    EXPECT_FALSE(MemEqualNoCase("abcX", "ABCy", 4));
    EXPECT_FALSE(MemEqualNoCase(nullptr, "a", 1));
    // The prefix is the first argument and the text the second: "ab" starts "abc", while "abcd" is
    // longer than the text and fails. Unlike the comparisons above, this one is case-sensitive.
    EXPECT_TRUE(StrHasPrefix("", "abc"));
    EXPECT_TRUE(StrHasPrefix("ab", "abc"));
    EXPECT_FALSE(StrHasPrefix("AB", "abc"));
    EXPECT_FALSE(StrHasPrefix("abcd", "abc"));

    // want is the index just past the first match, not its start: "ca" begins at 2 in "abcabc", so
    // the result is 4. No match gives -1.
    struct Case {
        const char* text;
        const char* pattern;
        bool caseSensitive;
        int32_t want;
    };
    const Case cases[] = {
        {"abcabc", "ca", true, 4},  {"abcabc", "CA", false, 4}, {"abcabc", "CA", true, -1},
        {"abcabc", "abc", true, 3}, {"abc", "abcd", false, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindTextEnd(c.text, c.pattern, c.caseSensitive), c.want) << c.text << " / " << c.pattern;

    const char buffer[] = "xxHeLLo world";
    // The match covers bytes 2 to 6, so at least 7 bytes must be searched; a count of 6 cuts off
    // the final "o".
    EXPECT_EQ(FindInBufferNoCase(buffer, "hello", 13), 2);
    EXPECT_EQ(FindInBufferNoCase(buffer, "hello", 6), -1) << "only within count bytes";
    EXPECT_EQ(FindInBufferNoCase(buffer, "hello", 0), -1);
    EXPECT_EQ(FindInBufferNoCase(nullptr, "hello", 5), -1);

    // The count is in 16-bit units, not bytes. Three bytes would cover only "a" and half of "b",
    // and the next check would then find the texts equal.
    EXPECT_TRUE(WideMemEqual(u"abc", u"abd", 2));
    EXPECT_FALSE(WideMemEqual(u"abc", u"abd", 3));
    EXPECT_FALSE(WideMemEqual(nullptr, u"a", 1));
}

TEST(TextTime, InPlaceChanges) {
    // The escape \xE9 ends at "z" because that is no hex digit; a letter from a to f there would
    // be read as part of the escape.
    std::string s = "aBc\xE9z1";
    EXPECT_EQ(StrToUpper(s), "ABC\xE9Z1");
    EXPECT_EQ(StrToLower(s), "abc\xE9z1");
    char buf[] = "mixed Case";
    EXPECT_EQ(StrToUpper(buf), buf);
    EXPECT_STREQ(buf, "MIXED CASE");
    EXPECT_EQ(StrToUpper(static_cast<char*>(nullptr)), nullptr);
    EXPECT_EQ(CharToUpper('q'), 'Q');
    // '{' directly follows 'z' in ASCII, so this catches a letter range that is one too wide.
    EXPECT_EQ(CharToUpper('{'), '{');

    // Each call works on what the one before left in s: the leading spaces go, then the trailing
    // ones, then the inner space becomes a zero.
    s = "   12 3  ";
    EXPECT_EQ(TrimLeadingSpaces(s), "12 3  ");
    EXPECT_EQ(TrimTrailingSpaces(s), "12 3");
    EXPECT_EQ(SpacesToZeros(s), "1203");
    s = "    ";
    EXPECT_EQ(TrimTrailingSpaces(s), "");

    s = "a-b-c";
    EXPECT_EQ(RemoveChar(s, '-'), "abc");
    s = "a\\nb\\\\c\\";
    EXPECT_EQ(RemoveCharAndFollower(s, '\\', 'n'), "abc");
    s = "one two one";
    EXPECT_TRUE(RemoveFirstOccurrence(s, "one"));
    EXPECT_EQ(s, " two one");
    EXPECT_FALSE(RemoveFirstOccurrence(s, "three"));
    s = "it`s";
    EXPECT_EQ(ReplaceCharWithApostrophe(s, '`'), "it's");
    EXPECT_EQ(ReplaceApostrophe(s, '_'), "it_s");
}

TEST(TextTime, WideTexts) {
    EXPECT_EQ(WideStrLength(u"hello"), 5);
    EXPECT_EQ(WideStrLength(nullptr), 0);
    char16_t out[4] = {u'x', u'x', u'x', u'x'};
    // The size is in bytes: 8 bytes hold four units, so three characters and the terminator fit.
    // The result counts the characters without the terminator.
    EXPECT_EQ(WideStrCopy(out, u"hello", sizeof out), 3);
    EXPECT_EQ(std::u16string(out), u"hel");
    EXPECT_EQ(WideStrCopy(out, nullptr, sizeof out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(WideStrCopy(nullptr, u"a", 8), 0);

    // Lossless both ways, including characters above 255 and outside the basic plane.
    const std::u16string wide = u"a\u00E9\u65E5\U0001F600";
    const std::string narrow = WideToNarrow(wide);
    // The four characters take 1, 2, 3 and 4 bytes; the surrogate pair of the last must be joined
    // into one sequence.
    EXPECT_EQ(narrow, "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
    EXPECT_EQ(NarrowToWide(narrow), wide);
    EXPECT_EQ(WideToNarrow(std::u16string(1, char16_t(0xD800))), "?");
    EXPECT_EQ(NarrowToWide("\xE9x"), u"\u00E9x") << "stray byte stands for itself";
    EXPECT_EQ(NarrowToWide("\xE6\x97"), u"\u00E6\u0097") << "truncated sequence";
}

TEST(TextTime, KeyValues) {
    char line[] = "VkPNP12.exe OPEN=\"C:\\p\\a.pnj\" tail";
    const int32_t length = static_cast<int32_t>(std::strlen(line));
    EXPECT_EQ(GetKeyValueText(line, length, "open"), "C:\\p\\a.pnj");
    // The tail " tail" is 5 characters long, so the closing quote stood at length - 6. The lookup
    // puts a NUL there to end the value inside the caller's buffer.
    EXPECT_EQ(line[length - 6], '\0') << "closing quote overwritten";

    // A byte of value 1 inside a value stands for an apostrophe and is turned back when the value
    // is found.
    char apostrophe[] = "open=\"it\x01s\"";
    char* value = FindKeyValue("open", apostrophe, static_cast<int32_t>(std::strlen(apostrophe)), '"');
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "it's");

    char absent[] = "close=\"x\"";
    EXPECT_EQ(GetKeyValueText(absent, 9, "open"), "");
    EXPECT_EQ(FindKeyValue("open", absent, 9, '"'), nullptr);

    // The search stays inside the given length.
    char shortLength[] = "abc open=\"x\"";
    // Six bytes reach only "abc op", so the key is not complete within the searched part.
    EXPECT_EQ(GetKeyValueText(shortLength, 6, "open"), "");

    // No closing quote: the value runs to the end of the length.
    char open[] = {'k', '=', '"', '1', '2', '3', 'X', 'Y'};
    EXPECT_EQ(GetKeyValueText(open, 6, "k"), "123");

    char numbers[] = "n=\"42\" d=\"2.5\"";
    EXPECT_EQ(GetKeyValueInt(numbers, 14, "N"), 42);
    // The lookup above put a NUL over the quote after 42, so the second key is read from an
    // untouched copy.
    char numbers2[] = "n=\"42\" d=\"2.5\"";
    EXPECT_DOUBLE_EQ(GetKeyValueDouble(numbers2, 14, "d"), 2.5);
    EXPECT_EQ(GetKeyValueInt(numbers2, 14, "z"), 0);
}

TEST(TextTime, Durations) {
    struct Case {
        uint32_t seconds;
        const char* duration;
        const char* hms;
    };
    // 90061 is 86400 + 3600 + 60 + 1, one of each unit. Hours get two digits only once days are
    // shown, and the second format drops hours when they are zero. The last row is the largest
    // 32-bit value.
    const Case cases[] = {
        {0, "0h00:00", "0m00s"},          {65, "0h01:05", "1m05s"},
        {3909, "1h05:09", "1h05m09s"},    {90061, "1d01h01:01", "1d01h01m01s"},
        {86399, "23h59:59", "23h59m59s"}, {4294967295u, "49710d06h28:15", "49710d06h28m15s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDuration(c.seconds), c.duration) << c.seconds;
        EXPECT_EQ(FormatDurationHms(c.seconds), c.hms) << c.seconds;
    }
}

TEST(TextTime, ClockAndDateShapes) {
    EXPECT_TRUE(std::regex_match(FormatClockTime(), std::regex(R"(\d\d:\d\d:\d\d)")));
    EXPECT_TRUE(std::regex_match(FormatShortDate(), std::regex(R"(\d\d-\d\d-\d\d)")));
    const int64_t t = GetCalendarTime();
    EXPECT_GT(t, 1600000000);
    EXPECT_EQ(SecondsBetween(t, t + 90), 90);
}

TEST(TextTime, Numbers) {
    // Two calls in the same millisecond differ by 1 << 18; allow a tick between them.
    const uint32_t a = MakeUniqueNumber();
    const uint32_t b = MakeUniqueNumber();
    // Unsigned subtraction wraps, so the difference stays right even if the counter passes its top
    // between the calls.
    EXPECT_GE(b - a, 262144u);
    EXPECT_LT(b - a, 262144u + 1000u);

    struct Log2 {
        int32_t value;
        int32_t want;
    };
    // The result is the exponent of the highest power of two not above the value: 1023 gives 9 and
    // 1024 gives 10. Zero and negative input give 0.
    for (const Log2& c : {Log2{0, 0}, Log2{1, 0}, Log2{2, 1}, Log2{1023, 9}, Log2{1024, 10},
                          Log2{INT32_MAX, 30}, Log2{-5, 0}})
        EXPECT_EQ(FloorLog2(c.value), c.want) << c.value;

    EXPECT_DOUBLE_EQ(CelsiusToFahrenheit(100, false), 212);
    EXPECT_DOUBLE_EQ(CelsiusToFahrenheit(100, true), 100);
    EXPECT_DOUBLE_EQ(FahrenheitToCelsius(212), 100);

    // Only the start is judged: an optional sign, an optional point, then a digit. "0x" passes
    // because of its 0.
    for (const char* yes : {"7", "+1", "-.5", ".5", "0x"})
        EXPECT_TRUE(IsNumberStart(yes)) << yes;
    for (const char* no : {"", "+", "-.", ".", "x1", "+x", "-.x"})
        EXPECT_FALSE(IsNumberStart(no)) << no;

    struct Odd {
        double value, rate, want;
    };
    // The value is rounded first, halves going up: 2.5 counts as odd 3, but -2.5 as even -2. Even
    // values and a zero rate give 0; an odd value gives 499.99 / rate, halved again in the row
    // with rate 2000.
    for (const Odd& c : {Odd{2, 1000, 0}, Odd{2.4, 1000, 0}, Odd{2.5, 1000, 499.99 / 1000},
                         Odd{1, 1000, 0.49999}, Odd{-1, 500, 499.99 / 500}, Odd{-2.5, 500, 0},
                         Odd{3, 1001, 499.99 / 1001}, Odd{3, 2000, 499.99 / 2000 / 2}, Odd{3, 0, 0}})
        EXPECT_DOUBLE_EQ(OddStepTime(c.value, c.rate), c.want) << c.value << " " << c.rate;
}

} // namespace
