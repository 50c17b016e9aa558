// Print capture: byte-string print files through the reader, the cut, the queue and the worker.
#include "viewer/PrintCapture.h"
#include "viewer/PrintStreamWriter.h"

#include "base/Files.h"
#include "tests/mainwindow/PumpEvents.h"

#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// Builds print files in memory from text commands and raw row bytes, reads them back and checks
// the cut page pixel by pixel. RowCmd writes a row command followed directly by the row's bytes,
// and Read collects the pages that ReadPrintStream hands to its callback. Pages from files go
// through a queue, which CreatePageQueue must set up before a page can be pushed. The
// PrintCaptureFiles tests drop a file under the port name in a temporary folder and let the
// capture take it from there, by direct calls or through the worker.
std::string RowCmd(int y, std::initializer_list<uint8_t> bytes) {
    std::string s = "#MoveCursorY<" + std::to_string(y) + ">";
    for (uint8_t b : bytes) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// 64 pixels wide: 8 line bytes, a 12-byte stride, 2 bytes of left padding.
const std::string kHead = "#StartJob#BeginDoc#SizeA4<10,64>#BeginPage";
// The ink marks both ends of a line: 0xFF covers pixels 0 to 7, and 0x01 in the last byte is pixel
// 63, as the highest bit is the leftmost pixel. Row 4 has its first pixel alone, which tells the
// two rows apart.
const std::string kInkRows =
    RowCmd(3, {0xFF, 0, 0, 0, 0, 0, 0, 0x01}) + RowCmd(4, {0x80, 0, 0, 0, 0, 0, 0, 0});

struct Outcome {
    bool ok = false;
    std::vector<CapturedPage> pages;
};

Outcome Read(const std::string& stream) {
    Outcome out;
    // fmemopen takes a pointer to writable memory, but the "rb" mode just reads, so the string is
    // not changed through the cast.
    std::FILE* f = fmemopen(const_cast<char*>(stream.data()), stream.size(), "rb");
    out.ok = ReadPrintStream(f, static_cast<int64_t>(stream.size()), [&](CapturedPage&& p) {
        // Pages are kept even if the reader fails later, so a test can also check that a refused
        // stream delivered none.
        out.pages.push_back(std::move(p));
        return true;
    });
    std::fclose(f);
    return out;
}

bool RowBlank(const CapturedPage& p, int y) {
    for (int x = 0; x < p.width; ++x) {
        if (p.PixelSet(x, y)) {
            return false;
        }
    }
    return true;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(PrintCapture, OnePageIsCutWithTwoBlankRowsAround) {
    // A second page in the same file is never read.
    const Outcome o =
        Read(kHead + kInkRows + "#EndPage" + "#BeginPage" + RowCmd(5, {0xFF}) + "#EndPage#EndDoc");
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.pages.size(), 1u);
    const CapturedPage& p = o.pages[0];
    // Ink in byte columns 2 and 9 of rows 3 and 4: cut to columns 1..10, rows 2..5, plus 2+2 rows.
    EXPECT_EQ(p.width, 96);
    EXPECT_EQ(p.bytesPerRow, 12);
    EXPECT_EQ(p.height, 8);
    EXPECT_EQ(p.resolutionX, 1000.0);
    EXPECT_EQ(p.resolutionY, 1000.0);
    // The cut starts at row 2 and two blank rows go in front, so ink rows 3 and 4 keep their
    // numbers here.
    for (int y : {0, 1, 2, 5, 6, 7}) {
        EXPECT_TRUE(RowBlank(p, y)) << y;
    }
    for (int x = 8; x < 16; ++x) {
        EXPECT_TRUE(p.PixelSet(x, 3)) << x;
    }
    // Byte column 9 becomes column 8 after the cut, which covers pixels 64 to 71; the lowest bit
    // is the last of them.
    EXPECT_TRUE(p.PixelSet(71, 3));
    EXPECT_FALSE(p.PixelSet(70, 3));
    EXPECT_TRUE(p.PixelSet(8, 4));
    EXPECT_FALSE(p.PixelSet(9, 4));
}

TEST(PrintCapture, ResolutionCommandsScaleTheGeometry) {
    struct Case {
        const char* name;
        std::string stream;
        double dpi;
    };
    // At 2000 dpi the row numbers are halved and rounded down, so 6 and 9 become 3 and 4. The
    // width of 128 halves to 64, which is why a line still has 8 bytes.
    const std::string rows2000 =
        RowCmd(6, {0xFF, 0, 0, 0, 0, 0, 0, 0x01}) + RowCmd(9, {0x80, 0, 0, 0, 0, 0, 0, 0});
    const Case cases[] = {
        {"none", kHead + kInkRows + "#EndPage", 1000.0},
        {"Res1000", "#Res1000" + kHead + kInkRows + "#EndPage", 1000.0},
        {"Res_2000 halves width, height and rows",
         "#StartJob#Res_2000#BeginDoc#SizeA4<20,128>#BeginPage" + rows2000 + "#EndPage", 2000.0},
        {"Res_4000", "#Res_4000" + kHead + kInkRows + "#EndPage", 4000.0},
    };
    for (const Case& c : cases) {
        const Outcome o = Read(c.stream);
        ASSERT_TRUE(o.ok) << c.name;
        ASSERT_EQ(o.pages.size(), 1u) << c.name;
        EXPECT_EQ(o.pages[0].width, 96) << c.name;
        EXPECT_EQ(o.pages[0].height, 8) << c.name;
        EXPECT_EQ(o.pages[0].resolutionX, c.dpi) << c.name;
        EXPECT_TRUE(o.pages[0].PixelSet(8, 4)) << c.name;
    }
}

TEST(PrintCapture, MalformedAndRefusedStreamsQueueNothing) {
    struct Case {
        const char* name;
        std::string stream;
    };
    // Rows count from 0, so row 10 is the first one outside a page of height 10; its bytes stay in
    // the stream, where the reader expects the next '#'. The 50 zero bytes are one line at the new
    // width of 400 pixels, built by count because a string literal would end at its first zero.
    // Ink already read does not help a file that ends without "#EndPage": no page may come out.
    const Case cases[] = {
        {"size with ',' and no width", "#StartJob#BeginDoc#SizeA4<10,>#BeginPage" + kInkRows + "#EndPage"},
        {"unknown keyword", "#StartJob#BeginDoc#Bogus"},
        {"no '#'", "StartJob"},
        {"row number without '>'", kHead + "#MoveCursorY<3x"},
        {"row at the page height: its bytes are not consumed",
         kHead + RowCmd(10, {1, 2, 3, 4, 5, 6, 7, 8}) + "#EndPage"},
        {"row far beyond the page", kHead + RowCmd(60000, {1, 2, 3, 4, 5, 6, 7, 8}) + "#EndPage"},
        {"width change inside a page", kHead + RowCmd(3, {0xFF, 0, 0, 0, 0, 0, 0, 0}) + "#SizeA4<10,400>" +
                                           RowCmd(4, std::initializer_list<uint8_t>{}) +
                                           std::string(50, '\0')},
        {"height change inside a page", kHead + "#SizeA4<60000>" + RowCmd(50000, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"page over the raster cap",
         "#StartJob#BeginDoc#Res_4000#SizeA4<99999,99999>#BeginPage" + RowCmd(3, {1}) + "#EndPage"},
        {"line cut off by the end of the file", kHead + RowCmd(3, {1, 2, 3})},
        {"file ends inside the page", kHead + kInkRows},
    };
    for (const Case& c : cases) {
        const Outcome o = Read(c.stream);
        EXPECT_FALSE(o.ok) << c.name;
        EXPECT_TRUE(o.pages.empty()) << c.name;
    }
}

TEST(PrintCapture, SizeRowsAndEndPageEdgeCases) {
    // A height-only size keeps the width; a row beyond the height followed at once by a command is
    // skipped; "#EndPage" right after a row's '>' ends the page.
    const Outcome o =
        Read("#StartJob#BeginDoc#SizeA4<5,64>#SizeA4<10>#BeginPage" +
             RowCmd(12, std::initializer_list<uint8_t>{}) + kInkRows + "#MoveCursorY<6>#EndPage");
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.pages.size(), 1u);
    EXPECT_EQ(o.pages[0].height, 8);
    EXPECT_EQ(o.pages[0].width, 96);

    // A document that ends before any page reads successfully with nothing queued.
    const Outcome empty = Read("#StartJob#BeginDoc#EndDoc");
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.pages.empty());
}

TEST(PrintCapture, FirstLineLengthIsMeasuredOnce) {
    // Lines of 4 bytes where the width implies 8: all lines are taken with 4 bytes, centred in the
    // 12-byte stride (left padding 4).
    const std::string stream = kHead + RowCmd(3, {0xFF, 0, 0, 0x01}) + RowCmd(4, {0x80, 0, 0, 0}) +
                               RowCmd(5, {0, 0, 0, 0x01}) + "#EndPage";
    // The padding is (12 - 4) / 2 = 4, so the first byte lands in column 4 and the last in column
    // 7. Ink in rows 3 to 5 gives rows 2 to 6 plus four blank ones, 9 in all.
    const Outcome o = Read(stream);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.pages.size(), 1u);
    const CapturedPage& p = o.pages[0];
    // Ink in byte columns 4..7: cut from column 3.
    EXPECT_EQ(p.height, 9);
    EXPECT_EQ(p.width, 64); // columns 3..8 = 6 bytes, rounded up to 8
    EXPECT_TRUE(p.PixelSet(8, 3));
    // Byte column 7 becomes column 4 of the cut, pixels 32 to 39, and 0x01 sets the last one.
    EXPECT_TRUE(p.PixelSet(39, 3));
    EXPECT_TRUE(p.PixelSet(8, 4));
    EXPECT_TRUE(p.PixelSet(39, 5));
}

TEST(PrintCapture, BlankPageIsCutBetweenFirstAndLastRowSeen) {
    // Row 5 is named without bytes, yet it counts as the last row seen. With no ink to go by, the
    // cut uses rows 2 and 5 with one more on each side.
    const Outcome o = Read(kHead + RowCmd(2, {0, 0, 0, 0, 0, 0, 0, 0}) + "#MoveCursorY<5>#EndPage");
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.pages.size(), 1u);
    // Rows 1..6 plus 4 blank rows, the whole stride wide.
    EXPECT_EQ(o.pages[0].height, 10);
    EXPECT_EQ(o.pages[0].width, 96);
    for (int y = 0; y < 10; ++y) {
        EXPECT_TRUE(RowBlank(o.pages[0], y));
    }
}

TEST(PrintCapture, CutOfRasterEdges) {
    // Ink in the last column and the second-to-last row: the cut stays inside the raster.
    std::vector<uint8_t> raster(4 * 6, 0);
    // Row 4, byte column 3 of a raster with 4 bytes a row.
    raster[4 * 4 + 3] = 0x01;
    CapturedPage p;
    ASSERT_TRUE(CropPageRaster(raster.data(), 6, 0, 5, 4, p));
    // Rows 3 to 5 are kept, three of them, and four blank rows make 7.
    EXPECT_EQ(p.height, 5 - 3 + 5);
    EXPECT_EQ(p.bytesPerRow, 4);
    EXPECT_TRUE(p.PixelSet(15, 3)); // column 3 becomes column 1
    // A single row has nothing left after cutting.
    EXPECT_FALSE(CropPageRaster(raster.data(), 1, 0, 0, 4, p));
}

TEST(PrintCapture, QueueKeepsOrder) {
    CreatePageQueue();
    // The height serves as a label to tell the pages apart.
    CapturedPage a, b, c, out;
    a.height = 1;
    b.height = 2;
    c.height = 3;
    ASSERT_TRUE(PushCapturedPage(std::move(a)));
    ASSERT_TRUE(PushCapturedPage(std::move(b)));
    ASSERT_TRUE(PopCapturedPage(out));
    EXPECT_EQ(out.height, 1);
    // Pushing between two pops shows that a new page goes behind the one still waiting.
    ASSERT_TRUE(PushCapturedPage(std::move(c)));
    ASSERT_TRUE(PopCapturedPage(out));
    EXPECT_EQ(out.height, 2);
    ASSERT_TRUE(PopCapturedPage(out));
    EXPECT_EQ(out.height, 3);
    EXPECT_FALSE(PopCapturedPage(out));
    FreePageQueue();
    // Once the queue is freed, pushing and popping fail instead of creating a new one.
    EXPECT_FALSE(PushCapturedPage(CapturedPage{}));
    EXPECT_FALSE(PopCapturedPage(out));
}

TEST(PrintCapture, WriterOutputReadsBackAtEveryResolution) {
    for (int dpi : {500, 1000, 2000, 4000}) {
        PrintStreamWriter w;
        std::string s;
        ASSERT_TRUE(w.BeginPage(s, dpi, 64, 10));
        w.Row(s, 3, std::vector<uint8_t>{0xFF, 0, 0, 0, 0, 0, 0, 0x01});
        // The reader takes all lines with the length of the first, so the writer has to bring this
        // single byte up to the full 8.
        w.Row(s, 4, std::vector<uint8_t>{0x80});
        w.EndPage(s);
        const Outcome o = Read(s);
        ASSERT_TRUE(o.ok) << dpi;
        ASSERT_EQ(o.pages.size(), 1u);
        EXPECT_EQ(o.pages[0].resolutionX, dpi);
        EXPECT_EQ(o.pages[0].height, 8) << dpi;
        EXPECT_TRUE(o.pages[0].PixelSet(8, 4)) << dpi;

        // The splitter finds the document's end however the bytes arrive.
        PrintStreamSplitter split;
        std::string pending;
        size_t consumed = 0;
        size_t ends = 0;
        // Two documents in a row arrive one byte at a time. The same splitter must find both ends
        // without being reset, while the caller drops the finished bytes and sets consumed back to
        // 0.
        for (char ch : s + s) {
            pending.push_back(ch);
            const auto r = split.Scan(pending, consumed);
            ASSERT_NE(r, PrintStreamSplitter::kBad) << dpi;
            if (r == PrintStreamSplitter::kDocumentEnd) {
                ++ends;
                EXPECT_EQ(consumed, s.size());
                pending.clear();
                consumed = 0;
            }
        }
        EXPECT_EQ(ends, 2u);
    }
    PrintStreamWriter w;
    std::string s;
    // The writer refuses a resolution outside the four above, and also a width of 100000 at 4000
    // dpi.
    EXPECT_FALSE(w.BeginPage(s, 600, 64, 10));
    EXPECT_FALSE(w.BeginPage(s, 4000, 100000, 10));
}

class PrintCaptureFiles : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTestApplication();
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        // The folder has to be set first, because the port file's name is built from it.
        SetPrintCaptureFolder(folder);
        BuildPrintFileNames(&portFile, nullptr);
    }
    // The worker is stopped before the hook and the folder change under it. Resuming clears a
    // pause that a failed test may have left, so it does not hold up the next one.
    void TearDown() override {
        StopPrintCapture();
        SetPrintCaptureReadHook({});
        ResumePrintCapture();
        SetPrintCaptureFolder({});
    }
    // Written under another name and renamed, as the printer's backend does.
    void DropPortFile(const std::string& bytes) {
        // Both names are in the same folder, so the rename puts the complete file in place in one
        // step and the worker cannot pick up a half-written one.
        WriteFile(folder + "/.part", bytes);
        ASSERT_TRUE(RenameFileLogged(folder + "/.part", portFile));
    }
    QTemporaryDir dir;
    std::string folder;
    std::string portFile;
};

TEST_F(PrintCaptureFiles, WaitForPrintFileTakesThePortFileOver) {
    DropPortFile(kHead + kInkRows + "#EndPage#EndDoc");
    std::string temp;
    ASSERT_TRUE(WaitForPrintFile(temp));
    // The file has moved to a temporary name, which leaves the port name free for the next print.
    EXPECT_FALSE(FileExists(portFile));
    EXPECT_EQ(temp.rfind(folder + "/~vkcnctemp~", 0), 0u);
    // No worker runs in this test, so the queue that ParsePrintFile fills is created by hand.
    CreatePageQueue();
    EXPECT_TRUE(ParsePrintFile(temp));
    EXPECT_EQ(CapturedPageCount(), 1u);
    FreePageQueue();
}

TEST_F(PrintCaptureFiles, WorkerQueuesOnePagePerFileInOrder) {
    ASSERT_TRUE(StartPrintCapture());
    for (int i = 1; i <= 3; ++i) {
        // Page i has i ink rows.
        std::string rows;
        for (int y = 0; y < i; ++y) {
            rows += RowCmd(3 + y, {0xFF, 0, 0, 0, 0, 0, 0, 0});
        }
        DropPortFile(kHead + rows + "#EndPage#EndDoc");
        // There is one port name, so the next file may be dropped only after this one is gone;
        // otherwise the rename would replace a print not yet read. Pages stay queued until the end
        // to check their order.
        ASSERT_TRUE(PumpEventsUntil([&] {
            return !FileExists(portFile) && CapturedPageCount() == static_cast<size_t>(i);
        })) << i;
    }
    // A file dropped while paused is taken once the capture resumes.
    PausePrintCapture();
    // This file holds no page, so the queue keeps the three pages from above.
    DropPortFile("#StartJob");
    ResumePrintCapture();
    ASSERT_TRUE(PumpEventsUntil([&] { return !FileExists(portFile); }));
    for (int i = 1; i <= 3; ++i) {
        CapturedPage p;
        ASSERT_TRUE(PopCapturedPage(p));
        // For i = 1 the ink is in row 3, the cut takes rows 2 to 4, and four blank rows make 7.
        EXPECT_EQ(p.height, i + 6) << i; // rows 2..3+i plus four blank rows
    }
    EXPECT_TRUE(StopPrintCapture());
    EXPECT_FALSE(PrintCaptureRunning());
}

TEST_F(PrintCaptureFiles, StopGivesUpOnAStuckReadingAndKeepsItsQueueAlive) {
    struct Gate {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<bool> left{false};
    };
    // The hook holds its own share of the gate, since the worker may still be waiting on it after
    // the test has returned early.
    auto gate = std::make_shared<Gate>();
    SetPrintCaptureReadHook([gate](const std::string&) {
        gate->entered = true;
        while (!gate->release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        gate->left = true;
    });
    ASSERT_TRUE(StartPrintCapture());
    DropPortFile(kHead + kInkRows + "#EndPage#EndDoc");
    // Stopping before the worker is inside the hook would test an ordinary stop and not a stuck
    // one.
    ASSERT_TRUE(PumpEventsUntil([&] { return gate->entered.load(); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(StopPrintCapture());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // The program's queue is gone; the stuck worker finishes into its own.
    EXPECT_FALSE(PushCapturedPage(CapturedPage{}));
    gate->release = true;
    ASSERT_TRUE(PumpEventsUntil([&] { return gate->left.load(); }));
    EXPECT_EQ(CapturedPageCount(), 0u);
}

TEST(PrintCapture, RichTextRendersIntoAQueuedPage) {
    EnsureTestApplication();
    CreatePageQueue();
    QTextDocument doc;
    doc.setPlainText("VkCNC");
    RenderedPageInfo info;
    PrinterPageGeometry geometry;
    geometry.resolutionX = geometry.resolutionY = 500;
    // 4134 x 5846 dots at 500 dpi are about 8.27 x 11.69 inches, an A4 page.
    geometry.pageWidth = 4134;
    geometry.pageHeight = 5846;
    ASSERT_TRUE(RenderRichEditPage(doc, 96.0 * 2, info, &geometry));
    EXPECT_TRUE(info.rendered);
    EXPECT_EQ(info.resolutionX, 500);
    CapturedPage p;
    ASSERT_TRUE(PopCapturedPage(p));
    EXPECT_EQ(p.resolutionX, 500.0);
    // The cut adds four blank rows, so a greater height means rows of the text itself were kept.
    // The width limit, far below the 4134 dots of the page, shows that the sides were cut too.
    EXPECT_GT(p.height, 4);
    EXPECT_LE(p.width, 1024);
    FreePageQueue();

    QTextDocument none;
    // info still says rendered from the call above, so an empty document must both fail and reset
    // it.
    EXPECT_FALSE(RenderRichEditPage(none, 96.0, info, &geometry));
    EXPECT_FALSE(info.rendered);
}
