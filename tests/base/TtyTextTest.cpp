// The console's text buffer without a window: trimming, filtering, scrolling, saving, keys, and the
// status-line identifiers and placeholders of the progress console.
#include "base/TtyText.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::string Visible(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\0')
            c = '|';
    return out;
}
} // namespace

TEST(TtyText, CapacityIsClampedAndPiecesCarryNoNul) {
    EXPECT_EQ(TtyTextBuffer(100).Capacity(), 8192);
    EXPECT_EQ(TtyTextBuffer(100000).Capacity(), 65280);
    EXPECT_EQ(TtyTextBuffer(32000).Capacity(), 32000);

    std::string text(20000, 'x');
    text[10] = '\0';
    const auto pieces = SplitTtyPieces(text);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 8192u);
    EXPECT_EQ(pieces[1].size(), 8192u);
    EXPECT_EQ(pieces[2].size(), 3616u);
    EXPECT_EQ(pieces[0][10], ' ');
}

TEST(TtyText, AppendFiltersControlBytesAndStoresLineEnds) {
    struct Case {
        std::string in;
        const char* want;
    };
    const Case cases[] = {
        {"A\r\nB", "A|B"},
        {"a\x1b[1mb\x1fz", "a[1mbz"},
        {std::string("ab\0cd", 5), "ab"}, // an append stops at a NUL
        {"\n\n", "||"},
    };
    for (const Case& c : cases) {
        TtyTextBuffer b(8192);
        b.Append(c.in);
        EXPECT_EQ(Visible(b.Text()), c.want);
    }
}

TEST(TtyText, FullBufferDropsItsOldestLinesUpToALineEnd) {
    TtyTextBuffer b(32000);
    // Lines of 99 characters and a line end; 31,800 bytes in all, so 100 more need room.
    std::string line(99, 'x');
    line += '\n';
    for (int i = 0; i < 318; ++i)
        b.Append(line);
    ASSERT_EQ(b.Length(), 31800);
    b.SetViewStart(5000);
    const auto r = b.Append(std::string(100, 'y'));
    // cut = 3,200 + 100 = 3,300, moved to the line end at 3,399: that line end stays as an empty
    // first line.
    EXPECT_EQ(r.removed, 3399);
    EXPECT_EQ(b.Text()[0], '\0');
    EXPECT_EQ(b.Length(), 31800 - 3399 + 100);
    EXPECT_EQ(b.ViewStart(), 5000 - 3399);
    EXPECT_FALSE(r.viewReset);

    // A trim past the view start puts the view at the top.
    b.SetViewStart(10);
    for (int i = 0; i < 40; ++i)
        b.Append(line);
    EXPECT_EQ(b.ViewStart(), 0);
    EXPECT_LE(b.Length(), b.Capacity());
}

TEST(TtyText, BufferNeverOutgrowsItsCapacity) {
    for (const int32_t capacity : {8192, 32000, 65280}) {
        TtyTextBuffer b(capacity);
        // Pieces of every size up to the limit, with and without line ends; and one too long.
        for (int i = 0; i < 400; ++i) {
            std::string piece(size_t((i * 977) % TtyPieceSize + 1), 'q');
            if (i % 3)
                piece[piece.size() / 2] = '\n';
            b.Append(piece);
            ASSERT_LE(b.Length(), b.Capacity());
        }
        b.Append(std::string(size_t(capacity) * 3, 'z'));
        EXPECT_LE(b.Length(), b.Capacity());
    }
}

TEST(TtyText, CursorPlaceAndFollowingTheEnd) {
    TtyTextBuffer b(8192);
    b.Append("one\ntwo\n");
    EXPECT_EQ(b.EndPlace().row, 2);
    EXPECT_EQ(b.EndPlace().column, 0);
    b.Append("three");
    EXPECT_EQ(b.EndPlace().row, 2);
    EXPECT_EQ(b.EndPlace().column, 5);

    EXPECT_TRUE(b.FollowEnd(2));
    EXPECT_EQ(Visible(b.Text().substr(size_t(b.ViewStart()))), "two|three");
    EXPECT_FALSE(b.FollowEnd(2));
}

TEST(TtyText, ShowEndMovesTheViewBackWhenItGrows) {
    TtyTextBuffer b(8192);
    b.Append("one\ntwo\nthree\n");
    // Text taken while the view had one row: only the cursor's empty row shows.
    b.FollowEnd(1);
    EXPECT_EQ(b.ViewStart(), b.Length());
    const struct {
        int32_t rows;
        const char* shown;
    } cases[] = {{1, ""}, {2, "three|"}, {3, "two|three|"}, {4, "one|two|three|"}, {9, "one|two|three|"}};
    for (const auto& c : cases) {
        b.ShowEnd(c.rows);
        EXPECT_EQ(Visible(b.Text().substr(size_t(b.ViewStart()))), c.shown) << c.rows;
        EXPECT_LE(b.RowsFromView(), std::max(c.rows, 1)) << c.rows;
    }
}

TEST(TtyText, ScrollStepsMoveBetweenLineEnds) {
    TtyTextBuffer b(8192);
    b.Append("aa\nbb\ncc\ndd");
    b.SetViewStart(9); // "dd"
    EXPECT_TRUE(b.LineUp());
    EXPECT_EQ(b.ViewStart(), 8); // the line end before "dd": an empty rest, then "dd"
    EXPECT_TRUE(b.LineUp());
    EXPECT_EQ(b.ViewStart(), 5);
    EXPECT_TRUE(b.LineUp());
    EXPECT_EQ(b.ViewStart(), 2);
    EXPECT_TRUE(b.LineUp());
    EXPECT_EQ(b.ViewStart(), 0);
    EXPECT_FALSE(b.LineUp());
    EXPECT_TRUE(b.LineDown());
    EXPECT_EQ(b.ViewStart(), 2);
    EXPECT_TRUE(b.ThumbTo(6));
    EXPECT_EQ(b.ViewStart(), 8);
    EXPECT_FALSE(b.ThumbTo(9)); // no line end after it
}

TEST(TtyText, SaveTextAndKeyQueue) {
    TtyTextBuffer b(8192);
    EXPECT_EQ(b.SaveText(), "");
    b.Append("a\nb\n");
    EXPECT_EQ(b.SaveText(), "a\r\nb\r\n");

    for (int i = 0; i < TtyKeyQueueSize - 1; ++i)
        ASSERT_TRUE(b.PutKey(uint8_t('a' + i % 26)));
    EXPECT_FALSE(b.PutKey('!'));
    EXPECT_EQ(b.GetKey(), 'a');
    EXPECT_TRUE(b.PutKey('!'));
    b.FlushKeys();
    EXPECT_EQ(b.GetKey(), -1);
    b.PutKey('k');
    b.Clear();
    EXPECT_EQ(b.Length(), 0);
    EXPECT_EQ(b.GetKey(), -1);
}

TEST(SpecialTtyText, IdentifiersPlaceholdersAndKinds) {
    const uint64_t first = NextSpecialTtyLineId();
    const uint64_t second = NextSpecialTtyLineId();
    EXPECT_EQ(second - first, 0x100000001ull);
    EXPECT_GE(uint32_t(first), 0x80000001u);

    EXPECT_EQ(FormatHex64(0x180000001ull), "0000000180000001");
    EXPECT_EQ(ParseHex64("00000001800000aB"), 0x1800000ABull);
    EXPECT_EQ(ParseHex64("zz"), 0u);

    const std::string line = "Dispenser 3 " + SpecialTtyPlaceholder(0x180000001ull) + " ('pad')";
    const auto split = SplitAtPlaceholder(line);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->before, "Dispenser 3 ");
    EXPECT_EQ(split->id, 0x180000001ull);
    EXPECT_EQ(split->after, " ('pad')");
    EXPECT_FALSE(SplitAtPlaceholder("plain"));
    // A marker at the very end carries no digits: id 0, nothing after.
    EXPECT_EQ(SplitAtPlaceholder("x\x04\x04\x04\x04")->id, 0u);

    EXPECT_EQ(MakeSpecialTtyLine(1, std::string(200, 'z'), 0).text.size(), 127u);
    EXPECT_EQ(MakeSpecialTtyLine(1, "ok", 1).backColour, 0x00FF00u);
    EXPECT_EQ(MakeSpecialTtyLine(1, "bad", 2).backColour, 0x800000u);
    EXPECT_EQ(MakeSpecialTtyLine(1, "run", 7).backColour, 0xFFF000u);
}
