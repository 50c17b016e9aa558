/*
 * Pins down the text helpers with small inputs and exact results, mostly as tables of input and
 * expected output. Many helpers edit a string in place, while others work on allocated blocks that
 * the test must free. The cases concentrate on the edges where similar helpers differ: empty
 * input, a missing marker, letter case, and whether a returned position or length includes the
 * delimiters.
 */
#include "base/Text.h"

#include "base/Memory.h"

#include <array>
#include <gtest/gtest.h>

namespace {

TEST(TextTest, ToFileNameCharTable) {
    // Not all control characters are replaced: carriage return is, but 0x0E and 0x1F pass through,
    // as do the colon and the bar. Bytes from 0x80 up become underscores.
    const struct {
        char in;
        char out;
    } cases[] = {{'\0', '_'}, {'\r', '_'}, {'\x0e', '\x0e'}, {'\x1f', '\x1f'}, {' ', '_'},   {'*', '_'},
                 {'<', '_'},  {'>', '_'},  {'?', '_'},       {'"', '\''},      {'/', '-'},   {'\\', '-'},
                 {':', ':'},  {'|', '|'},  {'a', 'a'},       {'\x80', '_'},    {'\xff', '_'}};
    for (const auto& c : cases)
        EXPECT_EQ(ToFileNameChar(c.in), c.out) << static_cast<int>(static_cast<unsigned char>(c.in));
}

TEST(TextTest, FileNameSafety) {
    // Blanks at the ends are trimmed, while the inner one survives.
    std::string name = " a/b c? ";
    EXPECT_EQ(MakeFileNameSafe(name), "a-b c_");
    // This check is stricter than the conversion above: a space fails it, and so does an empty
    // name.
    const struct {
        const char* text;
        bool safe;
    } cases[] = {{"", false}, {"a b", false}, {"\xc3\xa9t\xc3\xa9", false}, {"C:x", true}, {"ok.txt", true}};
    for (const auto& c : cases)
        EXPECT_EQ(IsFileNameSafe(c.text), c.safe) << c.text;
    std::string unsafe = "a*b/c?d\\e\tf:g";
    EXPECT_EQ(ReplaceFileNameUnsafe(unsafe, '#'), "a#b#c#d#e#f:g");
}

TEST(TextTest, SimpleEdits) {
    // Lambdas without captures convert to this pointer type, which lets helpers with extra
    // arguments share the table.
    const struct {
        void (*edit)(std::string&);
        const char* in;
        const char* out;
    } cases[] = {
        {ReplaceParenthesesWithSpaces, "f(x)", "f x "},
        {RemoveChars, "a-b.c_d e", "abcde"},
        {TrimTrailingBreaks, "line \t\r\n \n", "line \t"},
        {CutAtSpaceBrace, "  name {x} ", "name"},
        {CutAtSpaceBrace, " no{brace ", "no{brace"},
        {[](std::string& t) { CutAtChar(t, '='); }, "key =v", "key"},
        {[](std::string& t) { CutAtChar(t, '='); }, "key=v", "key"},
        {[](std::string& t) { CutAtChar(t, '='); }, "novalue", "novalue"},
        {[](std::string& t) { ReplaceChar(t, 'a', 'o'); }, "banana", "bonono"},
    };
    // In the table, CutAtSpaceBrace cuts only where a space comes directly before the brace, and
    // CutAtChar also drops the blank before its character.
    for (const auto& c : cases) {
        std::string text = c.in;
        c.edit(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(TextTest, CharactersAndNumbers) {
    // The position is both input and output: the search starts there, and a failed one leaves it
    // at the length of the text, here 5.
    std::size_t at = 2;
    EXPECT_TRUE(FindCharFrom("a,b,c", ',', at));
    EXPECT_EQ(at, 3u);
    at = 4;
    EXPECT_FALSE(FindCharFrom("a,b,c", ',', at));
    EXPECT_EQ(at, 5u);

    std::string digits;
    EXPECT_EQ(FormatUIntDecimal(0, digits), 1);
    EXPECT_EQ(digits, "0");
    // The largest 32-bit value has ten digits. The string is replaced, not extended, so the
    // earlier "0" is gone.
    EXPECT_EQ(FormatUIntDecimal(4294967295u, digits), 10);
    EXPECT_EQ(digits, "4294967295");

    // Leading blanks and a trailing unit are ignored; text that does not begin with a number gives
    // 0.
    EXPECT_DOUBLE_EQ(WideTextToNumber(u"  12.5mm"), 12.5);
    EXPECT_DOUBLE_EQ(WideTextToNumber(u"-3e2"), -300.0);
    EXPECT_DOUBLE_EQ(WideTextToNumber(u"x1"), 0.0);
    EXPECT_DOUBLE_EQ(WideTextToNumber(u""), 0.0);

    // With an odd count the last byte has no partner and stays in place.
    std::array<uint8_t, 5> bytes{1, 2, 3, 4, 5};
    SwapBytePairs(bytes);
    EXPECT_EQ(bytes, (std::array<uint8_t, 5>{2, 1, 4, 3, 5}));

    const char letters[] = {'X', 'Y', 'Z', 'A', 'B', 'C'};
    for (int axis = 0; axis < 6; ++axis) {
        EXPECT_EQ(AxisIndexToLetter(axis), letters[axis]);
        EXPECT_EQ(AxisLetterToIndex(letters[axis]), axis);
    }
}

TEST(TextTest, Search) {
    EXPECT_EQ(FindTextNoCase("Hello World", "WORLD"), 6);
    EXPECT_EQ(FindTextNoCase("Hello", "xyz"), -1);
    EXPECT_EQ(FindTextNoCase("", "a"), -1);
    EXPECT_EQ(FindTextNoCase("abc", ""), 0);
    // The result is the position after the match, 1 + 3 = 4, whereas FindTextNoCase returns where
    // the match starts. An empty search text gives -1 here but 0 there.
    EXPECT_EQ(FindAsciiInWideString(u"xUSB#", "usb", false), 4);
    EXPECT_EQ(FindAsciiInWideString(u"xUSB#", "usb", true), -1);
    EXPECT_EQ(FindAsciiInWideString(u"xUSB#", "", false), -1);
    EXPECT_EQ(FindAsciiInWideString(u"", "u", false), -1);
}

TEST(TextTest, MarkerPairs) {
    std::size_t start = 0, length = 0;
    // The span includes both markers: 3 + 3 + 4 = 10 characters from position 2. Letter case in
    // the markers does not matter.
    EXPECT_TRUE(FindMarkerPair("ab[V]1.2[/v]cd", "[v]", "[/V]", &start, &length));
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(length, 10u);
    // An empty content counts as not found here, while the pair itself is still found below.
    EXPECT_FALSE(FindBetweenMarkers("[v][/v]", "[v]", "[/v]", &start, &length));
    EXPECT_TRUE(FindMarkerPair("[v][/v]", "[v]", "[/v]", &start, &length));
    EXPECT_FALSE(FindMarkerPair("[/v][v]", "[v]", "[/v]", &start, &length)); // end before start

    char* content = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(ExtractTagContent("x[x]12[/X]y", "X", &content, &size));
    EXPECT_STREQ(content, "12");
    // The size counts the terminator: two characters and the NUL.
    EXPECT_EQ(size, 3);
    MemFreeAndNull(&content);
    EXPECT_FALSE(ExtractTagContent("[x][/x]", "x", &content, &size));
    EXPECT_EQ(content, nullptr);

    std::string text = "a(b)c";
    EXPECT_TRUE(RemoveMarkedSpan(text, "(", ")"));
    EXPECT_EQ(text, "ac");
    EXPECT_FALSE(RemoveMarkedSpan(text, "(", ")"));

    std::string out;
    EXPECT_TRUE(CopyBetweenDelimiters("name<value>", '<', '>', out));
    EXPECT_EQ(out, "value");
    // An opening delimiter at the very start is refused; some text must come before it.
    EXPECT_FALSE(CopyBetweenDelimiters("<value>", '<', '>', out));
    EXPECT_FALSE(CopyBetweenDelimiters("a<value", '<', '>', out));
}

TEST(TextTest, ReplaceTextInBlock) {
    char* block = StrDup("Version OLD here");
    // The replacement is longer than OLD, so the block may have to move and is passed by address.
    EXPECT_EQ(ReplaceTextInBlock(&block, "old", "1.2.3"), 1);
    EXPECT_STREQ(block, "Version 1.2.3 here");
    EXPECT_EQ(ReplaceTextInBlock(&block, "missing", "x"), 0);
    EXPECT_EQ(ReplaceTextInBlock(&block, "1.2.3 ", {}), 1);
    EXPECT_STREQ(block, "Version here");
    MemFreeAndNull(&block);
}

TEST(TextTest, QuotedAttributes) {
    // The byte 0x01 inside a value stands for an apostrophe and is turned back on reading.
    const std::string buffer = "<item SIZE=\"42\" name=\"it\x01s\" scale=\"2.5\">";
    EXPECT_EQ(GetQuotedAttributeInt(buffer.data(), buffer.size(), "size"), 42);
    EXPECT_DOUBLE_EQ(GetQuotedAttributeDouble(buffer.data(), buffer.size(), "Scale"), 2.5);
    EXPECT_EQ(GetQuotedAttributeInt(buffer.data(), buffer.size(), "none"), 0);
    std::string value;
    EXPECT_TRUE(GetQuotedAttributeText(buffer.data(), buffer.size(), "name", value, 100));
    EXPECT_EQ(value, "it's");
    EXPECT_TRUE(GetQuotedAttributeText(buffer.data(), buffer.size(), "name", value, 2));
    EXPECT_EQ(value, "it");

    // No closing quote: the value runs to the end of the buffer (or 63 characters).
    const std::string open = "size=\"12345";
    // Only the first eight characters are offered, which ends the value after 12; the given size
    // is the limit, not the string's terminator.
    EXPECT_EQ(GetQuotedAttributeInt(open.data(), 8, "size"), 12);
    const std::string last = "size=\"";
    EXPECT_TRUE(GetQuotedAttributeText(last.data(), last.size(), "size", value, 10));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(FindQuotedAttribute("k", "k='v'", 5, '\'', value, 10));
    EXPECT_EQ(value, "v");
}

TEST(TextTest, LineBreakCodes) {
    // Carriage return becomes 0x1F and line feed 0x1E, so a pair and a lone line feed stay
    // distinct and decoding restores both.
    std::string text = "a\r\nb\nc";
    EncodeLineBreaks(text);
    EXPECT_EQ(text, "a\x1f\x1e"
                    "b\x1e"
                    "c");
    DecodeLineBreaks(text);
    EXPECT_EQ(text, "a\r\nb\nc");
    // The first character stands for the line feed and the second for the carriage return.
    // Restoring is exact here because the text contains neither beforehand.
    ReplaceLineBreaks(text, '|', '~');
    EXPECT_EQ(text, "a~|b|c");
    RestoreLineBreaks(text, '|', '~');
    EXPECT_EQ(text, "a\r\nb\nc");
}

TEST(TextTest, HexToBytesInPlace) {
    const struct {
        const char* in;
        bool ok;
        std::string out;
    } cases[] = {
        {"4a6B", true, "\x4a\x6b"},
        {"4G", false, "4G"},
        {"abc", false, "abc"},
        {"", false, ""},
        {"00ff", true, std::string("\x00\xff", 2)},
    };
    // In "4G" the first digit is valid, yet the failed call leaves the whole text unchanged.
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(HexToBytesInPlace(text), c.ok) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(TextTest, FormatTextHasNoLengthLimit) {
    const std::string longName(10000, 'n');
    // 10000 characters, the space and the x.
    EXPECT_EQ(FormatText("%s %s", longName.c_str(), "x").size(), 10002u);
    EXPECT_EQ(FormatText("~%08X%04X", 0xABCu, 0x1000u), "~00000ABC1000");
}

} // namespace
