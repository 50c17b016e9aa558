/*
 * Checks the conversions between UTF-8, UTF-16 and entity text, first on small buffers with known
 * bytes and then on whole files. Buffer operations take the addresses of a block and its length
 * and may replace both, so the helpers own such blocks and free them through the same allocator.
 * The last two tests build marked files with shell tools and compare what the loader returns with
 * the unmarked source or with Python's decoding. They are skipped when the corpus or a tool is
 * absent.
 */
#include "base/TextEncoding.h"
#include "base/Memory.h"
#include "tests/base/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Returns what the command wrote to standard output. The status is the raw value from pclose, or
// -1 when the pipe could not be opened; callers only test it for zero.
std::string RunShell(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    *status = pclose(p);
    return out;
}

// The shell's own lookup exits with non-zero when the name is not found.
bool HaveTool(const char* name) {
    int status = 0;
    RunShell(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

// Copies the loaded block into a string and frees it. An unreadable file gives a marker text, so a
// comparison fails with something legible.
std::string LoadAsAnsi(const std::string& path) {
    char* block = nullptr;
    int32_t length = 0;
    if (!LoadTextFileAsAnsi(path, &block, &length))
        return "<unreadable>";
    std::string text(block, size_t(length));
    // The length does not count the terminator, so block[length] is still inside the block.
    EXPECT_EQ(block[length], '\0') << "the loaded text ends with a NUL";
    MemFreeAndNull(&block);
    return text;
}

// A counted block holding bytes, as the buffer operations take it.
struct Counted {
    // One byte more than the text is allocated, while the length stays that of the text.
    explicit Counted(std::string_view bytes) {
        block = static_cast<char*>(MemAlloc(uint32_t(bytes.size() + 1)));
        std::copy(bytes.begin(), bytes.end(), block);
        length = int32_t(bytes.size());
    }
    // An operation may have swapped the block, so this frees whichever one is held at the end.
    ~Counted() { MemFreeAndNull(&block); }
    std::string Text() const { return std::string(block, size_t(length)); }
    char* block = nullptr;
    int32_t length = 0;
};

} // namespace

TEST(TextEncoding, DecodesOneSequenceWithoutReadingPastTheData) {
    struct Case {
        std::string bytes;
        uint32_t code;
        size_t index; // after the call
    };
    // The index is left on the last byte used, not on the one after it: the three-byte euro sign
    // ends at 2, and a loop's own increment then reaches the next character. A sequence cut by the
    // end gives one question mark for the bytes that remain.
    const Case cases[] = {
        {"A", 'A', 0},
        {"\xC2\xB0", 0xB0, 1},
        {"\xE2\x82\xAC", 0x20AC, 2},
        {"\xF0\x9F\x98\x80", 0x1F600, 3}, // one code point, not two units
        {"\x85", 0x85, 0},                // a stray continuation byte stands for itself
        {"\xE2\x82", '?', 1},             // cut by the end: bounded by the bytes left
        {"\xF0\x9F\x98", '?', 2},
        {"\xC2", '?', 0},
    };
    for (const Case& c : cases) {
        // An exact-size heap copy, so that ASan sees any read past the end.
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        size_t i = 0;
        EXPECT_EQ(Utf8DecodeChar(bytes.data(), bytes.size(), &i), c.code) << c.bytes;
        EXPECT_EQ(i, c.index) << c.bytes;
    }
}

TEST(TextEncoding, EntityConversions) {
    struct Case {
        std::string utf8;
        std::string ascii;
    };
    // Entities carry the decimal code point: 0xB0 is 176 and 0x20AC is 8364. The euro literal is
    // split before the b because a hex escape would otherwise swallow it.
    const Case cases[] = {
        {"\xC2\xB0", "&#176;"},
        {"a\xE2\x82\xAC"
         "b",
         "a&#8364;b"},
        {"\xF0\x9F\x98\x80", "&#128512;"},
        {"plain", "plain"},
        {"AB\xE2\x82", "AB?"},
    };
    for (const Case& c : cases) {
        Counted b(c.utf8);
        // Two bytes of UTF-8 grow to the six of an entity, so the block and its length are passed
        // by address.
        ASSERT_EQ(Utf8ToAsciiEntities(&b.block, &b.length), 1);
        EXPECT_EQ(b.Text(), c.ascii);
    }
    // Four UTF-16 units, since the emoji takes two; the pair must come out as one entity, not as
    // two halves.
    const std::u16string wide = u"a\u00B0\U0001F600";
    char* out = nullptr;
    int32_t n = 0;
    ASSERT_EQ(WideToAsciiEntities(wide.data(), int32_t(wide.size()), &out, &n), 1);
    EXPECT_EQ(std::string(out, size_t(n)), "a&#176;&#128512;");
    MemFreeAndNull(&out);
    EXPECT_EQ(WideToAsciiEntities(wide.data(), 0, &out, &n), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(TextEncoding, NormalisesMarkedBuffersToLittleEndian) {
    struct Case {
        std::string bytes;
        bool result;
        std::string after;
    };
    // The first case turns three mark bytes, A and a two-byte degree sign into a two-byte mark and
    // two units, six bytes in both forms. Strings with zero bytes need an explicit length, or they
    // would end at the first zero. False means that the buffer was left as it was.
    const Case cases[] = {
        {"\xEF\xBB\xBF"
         "A\xC2\xB0",
         true,
         std::string("\xFF\xFE"
                     "A\0\xB0\0",
                     6)},
        {std::string("\xFE\xFF\0A\0B", 6), true,
         std::string("\xFF\xFE"
                     "A\0B\0",
                     6)},
        {std::string("\xFF\xFE"
                     "A\0",
                     4),
         true,
         std::string("\xFF\xFE"
                     "A\0",
                     4)},
        {"\xEF\xBB\xBF", false, "\xEF\xBB\xBF"}, // three bytes are never marked
        {"ABCD", false, "ABCD"},
    };
    for (const Case& c : cases) {
        Counted b(c.bytes);
        EXPECT_EQ(NormalizeTextEncoding(&b.block, &b.length), c.result);
        EXPECT_EQ(b.Text(), c.after);
    }
    // 0x1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00; the low byte of each
    // comes first.
    Counted emoji("\xEF\xBB\xBF\xF0\x9F\x98\x80");
    ASSERT_EQ(Utf8ToUtf16(&emoji.block, &emoji.length), 1);
    EXPECT_EQ(emoji.Text(), std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)) << "a surrogate pair";
}

TEST(TextEncoding, LoadsMarkedFilesAsNarrowText) {
    TempFolder dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Marked files come out as UTF-8 without their mark, so 0x03A9 becomes CE A9 from either byte
    // order. An unmarked file passes through byte for byte, including E9 and its line breaks, and
    // a file of only the UTF-8 mark keeps it.
    const Case cases[] = {
        {"utf8",
         "\xEF\xBB\xBF"
         "AB",
         "AB"},
        {"mark-only", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"le", std::string("\xFF\xFE\xA9\x03x\0", 6), "\xCE\xA9x"}, // omega stays omega
        {"be", std::string("\xFE\xFF\x03\xA9\0x", 6), "\xCE\xA9x"},
        {"le-pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"unmarked", "caf\xE9\r\nx", "caf\xE9\r\nx"},
        {"utf8-cut",
         "\xEF\xBB\xBF"
         "ok\xE2\x82",
         "ok?"},
    };
    for (const Case& c : cases) {
        WriteText(dir / c.name, c.bytes);
        EXPECT_EQ(LoadAsAnsi(dir / c.name), c.text) << c.name;
    }
    // Junk values show that a failed load resets both outputs.
    char* block = reinterpret_cast<char*>(1);
    int32_t length = 7;
    EXPECT_EQ(LoadTextFileAsAnsi(dir / "missing", &block, &length), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0);

    WriteText(dir / "lines", "\xEF\xBB\xBF"
                             "a\r\nb\nc\r\n");
    std::vector<std::string> lines;
    // Both kinds of line break end a line, and the final one adds no empty entry. The length of 8
    // counts the text and its breaks without the three mark bytes.
    EXPECT_EQ(LoadTextFileToStringList(dir / "lines", &lines, &length), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(length, 8);
    // The plain loader leaves the mark on the first line. It also replaces the earlier contents of
    // the list instead of adding to them.
    EXPECT_EQ(LoadPlainTextFileToStringList(dir / "lines", &lines, &length), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"\xEF\xBB\xBF"
                                               "a",
                                               "b", "c"}));
    EXPECT_EQ(LoadTextFileToStringList(dir / "missing", &lines, &length), 0);
    EXPECT_TRUE(lines.empty());
}

TEST(TextEncoding, WideBufferGrowsBeforeCopying) {
    // Starting from null, the first append allocates the block.
    char16_t* buffer = nullptr;
    const std::u16string piece(1000, u'x');
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AppendWide(&buffer, piece.data(), 1000), 1000);
    // Room for 2000 + 4096 bytes was made for the first piece; 3100 characters no longer fit.
    const int64_t before = MemBlockSize(buffer);
    EXPECT_LT(before, 3100 * 2 + 16);
    const std::u16string more(100, u'y');
    ASSERT_EQ(AppendWide(&buffer, more.data(), 100), 100);
    // The same threshold was out of reach before the append and is met after it, so the block has
    // grown in between.
    EXPECT_GE(MemBlockSize(buffer), 3100 * 2 + 16);
    EXPECT_EQ(std::u16string(buffer), std::u16string(3000, u'x') + more);

    // The position counts characters, not bytes. The text ends after what was written, so the
    // remaining x characters are dropped.
    EXPECT_EQ(WriteWideTextAt(&buffer, 1, u"AB"), 2);
    EXPECT_EQ(std::u16string(buffer), u"xAB");
    EXPECT_EQ(WriteWideAt(&buffer, 9, u"C", 1), 0) << "past the end of the text";
    EXPECT_EQ(AppendWide(&buffer, nullptr, 3), 0);
    EXPECT_EQ(AppendWide(&buffer, u"C", 0), 0);

    // The count is in UTF-16 units: three for "42-", one for the degree sign and two for the
    // emoji, which is a single wchar_t on Linux.
    EXPECT_EQ(AppendWideFormat(&buffer, L"%d-%ls", 42, L"\u00B0\U0001F600"), 6);
    EXPECT_EQ(std::u16string(buffer), u"xAB42-\u00B0\U0001F600");
    MemFreeAndNull(&buffer);
}

TEST(TextEncoding, WideFormatIsCutAtItsScratch) {
    char16_t* buffer = nullptr;
    const std::wstring longText(10000, L'z');
    // One place of the scratch goes to the terminator. The input must stay longer than the scratch
    // for the cut to happen.
    EXPECT_EQ(AppendWideFormat(&buffer, L"%ls", longText.c_str()), WideFormatScratchChars - 1);
    EXPECT_EQ(std::u16string(buffer), std::u16string(WideFormatScratchChars - 1, u'z'));
    MemFreeAndNull(&buffer);
}

// Every placement list of the corpus, re-encoded by iconv, loads as the original.
TEST(TextEncodingCorpus, ReencodedPlacementListsLoadAsTheOriginal) {
    const fs::path root = fs::path(VK_CORPUS_DIR) / "pnp";
    if (!fs::is_directory(root) || !HaveTool("iconv"))
        GTEST_SKIP() << "no placement corpus or no iconv";
    TempFolder dir;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string src = entry.path().string();
        // The source files carry no mark themselves, so this is their text to compare with. They
        // must be valid UTF-8, or iconv fails and the status check below stops the test.
        const std::string original = LoadAsAnsi(src);
        struct Form {
            const char* name;
            const char* mark;
            const char* code;
        };
        // The marks are octal escapes for the shell's printf, because iconv writes none when the
        // byte order is part of the encoding name.
        for (const Form& f : {Form{"u8", "\\357\\273\\277", "UTF-8"}, Form{"le", "\\377\\376", "UTF-16LE"},
                              Form{"be", "\\376\\377", "UTF-16BE"}}) {
            const std::string out = dir / f.name;
            int status = 0;
            RunShell(std::string("{ printf '") + f.mark + "'; iconv -f UTF-8 -t " + f.code + " '" + src +
                         "'; } > '" + out + "'",
                     &status);
            ASSERT_EQ(status, 0) << src;
            EXPECT_EQ(LoadAsAnsi(out), original) << src << " as " << f.code;
        }
        ++files;
    }
    // Without this, a folder with no files in it would pass unnoticed.
    EXPECT_GT(files, 0);
}

// Text beyond Latin-1 decodes as Python decodes it.
TEST(TextEncodingCorpus, TextBeyondLatin1MatchesPython) {
    if (!HaveTool("iconv") || !HaveTool("python3"))
        GTEST_SKIP() << "iconv or python3 missing";
    TempFolder dir;
    // Mixes two- and three-byte characters with one that needs a surrogate pair. The literal is
    // split before the F, which would otherwise be read as part of the hex escape.
    const std::string text = "Designator,Comment\r\nR1,10k \xCE\xA9\r\nU2,\xE6\x97\xA5\xE6\x9C\xAC "
                             "\xF0\x9F\x98\x80 \xE2\x80\x94 \xC2\xB5"
                             "F\r\n";
    WriteText(dir / "src", text);
    struct Form {
        const char* mark;
        const char* code;
        const char* python;
    };
    // Python's utf-16 codec takes the byte order from the mark and drops it, so one name serves
    // both orders; utf-8-sig drops the UTF-8 mark likewise.
    for (const Form& f :
         {Form{"\\357\\273\\277", "UTF-8", "utf-8-sig"}, Form{"\\377\\376", "UTF-16LE", "utf-16"},
          Form{"\\376\\377", "UTF-16BE", "utf-16"}}) {
        const std::string out = dir / "enc";
        int status = 0;
        RunShell(std::string("{ printf '") + f.mark + "'; iconv -f UTF-8 -t " + f.code + " '" +
                     (dir / "src") + "'; } > '" + out + "'",
                 &status);
        ASSERT_EQ(status, 0);
        const std::string python = RunShell(
            std::string("python3 -c \"import sys; sys.stdout.buffer.write(open(sys.argv[1], 'rb').read()"
                        ".decode('") +
                f.python + "').encode('utf-8'))\" '" + out + "'",
            &status);
        ASSERT_EQ(status, 0);
        // Confirms the reference itself before the loader is measured against it.
        EXPECT_EQ(python, text);
        EXPECT_EQ(LoadAsAnsi(out), python) << f.code;
    }
}
