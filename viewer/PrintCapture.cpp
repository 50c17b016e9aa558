/*
 * Turns print jobs that arrive as a file in the capture folder into cropped one-bit pages in a
 * queue. A detached worker polls for the port file, renames it, lets ReadPrintStream decode its
 * '#' commands into a raster, and queues the one page taken from each file; PopCapturedPage hands
 * the pages out in order. StartPrintCapture creates the queue before the worker, which holds its
 * own reference, so StopPrintCapture can give the queue up even if the worker is late.
 * RenderRichEditPage feeds the same queue by rasterising a text document itself.
 */
#include "viewer/PrintCapture.h"

#include "base/Files.h"
#include "base/FloatingPoint.h"
#include "base/HugePages.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "board/ViewState.h"

#include "viewer/PrintStreamWriter.h"
#include "viewer/VirtualPrinters.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t kWindowSize = 64 * 1024;
// Holds until the first size or resolution command makes RecomputeGeometry replace it.
constexpr int32_t kInitialStride = 8052;

// The index is the command code, so the order has to match the kCmd constants. A '<' belongs to
// the keyword, which leaves the read position on the first digit after a match.
constexpr std::array<const char*, 17> kKeywords = {"",
                                                   "MoveCursorY<",
                                                   "BeginDoc",
                                                   "EndDoc",
                                                   "BeginPage",
                                                   "EndPage",
                                                   "Res1000",
                                                   "Res_4000",
                                                   "Res_2000",
                                                   "Res_1000",
                                                   "Res_500",
                                                   "SizeA4<",
                                                   "SizeLetter<",
                                                   "SizeSolvane5<",
                                                   "SizeSolvane20x<",
                                                   "SizeSolvane30x<",
                                                   "StartJob"};

// Rows of spare room above and below a page raster, so that the page is cut inside it: every
// row moves to the same place or towards the start, never over a row not yet moved.
constexpr int32_t kSpareRowsAbove = 2;
// A full page of h rows is cut to at most h + 4 rows, written from the start of the buffer; the
// buffer has 2 + h + 3 = h + 5.
constexpr int32_t kSpareRowsBelow = 3;

// The state of one reading.
struct PrintStreamReader {
    std::vector<uint8_t> window = std::vector<uint8_t>(kWindowSize + 16);
    // Bytes pos to count - 1 of the window are read but not yet used.
    size_t count = 0;
    size_t pos = 0;
    PageBits raster;       // kSpareRowsAbove rows, the page's rows, kSpareRowsBelow rows
    int32_t inkFirst = -1; // rows that were written; the others are blank
    int32_t inkLast = -1;
    // Size of the page's own rows, without the spare ones; offsets from RowZero are checked
    // against it.
    size_t rasterBytes = 0;
    int32_t rasterRows = 0;
    // Stride and height at BeginPage. A later size command changes stride and pageHeight but not
    // these two, which is how a change inside a page is noticed.
    int32_t rasterStride = 0;
    int32_t rasterHeight = 0;
    int64_t fileSize = 0;
    int64_t fileRead = 0;
    std::FILE* file = nullptr;
    int32_t currentRow = 0;
    // Number of halvings of the page size; -1 means full size at 1000 dpi, as
    // ResolutionOfReduction reads it.
    int32_t reduction = -1;
    bool pageDone = false;
    int32_t lineBytes = 0;
    int32_t copyLength = 0;
    int32_t leftPadding = 0;
    int32_t pageHeight = 0;
    int32_t pageWidthPx = 0;
    int32_t pageHeightPx = 0;
    bool firstRowPending = true;
    int32_t firstRow = 0;
    int32_t stride = kInitialStride;
    // Line length measured in the stream; 0 until CopyRasterLine has measured it, and from then on
    // it replaces the computed length.
    int32_t knownLineLength = 0;

    size_t Available() const { return count - pos; }
    const uint8_t* At() const { return window.data() + pos; }
    uint8_t* RowZero() { return raster.data() + static_cast<size_t>(kSpareRowsAbove) * rasterStride; }
};

void RecomputeGeometry(PrintStreamReader& r) {
    // For a width of 6600 and reduction 1, w is 3300: a line has 413 bytes, the stride is 3347 /
    // 32 * 4 = 416, and the 3 spare bytes give a left padding of 1. The stride is a multiple of 4
    // and depends on the width alone, so measuring the line length later does not alter it.
    const int32_t shift = std::max(r.reduction, 0);
    const int32_t w = r.pageWidthPx >> shift;
    r.lineBytes = r.knownLineLength != 0 ? r.knownLineLength : (w + 7) / 8;
    r.stride = ((w + 47) / 32) * 4;
    const int32_t spare = r.stride - r.lineBytes;
    r.leftPadding = spare < -1 ? 0 : spare / 2;
    // A measured line longer than the stride is cut here, so a copy never runs into the next row.
    r.copyLength = std::min(r.lineBytes, r.stride);
    r.pageHeight = r.pageHeightPx >> shift;
}

// Keeps at least kWindowLow bytes (or the rest of the file) ahead of the read position: more than
// a command and the longest raster line the size fields allow, so topping up only then reads
// the same bytes as refilling before every command.
constexpr size_t kWindowLow = 32 * 1024;

void FillWindow(PrintStreamReader& r) {
    // The widest page five digits can name, 99999 pixels, gives lines of 12500 bytes; a measured
    // line may reach twice that, which with its command still lies below the 32 KiB mark.
    if (r.file == nullptr || r.fileRead >= r.fileSize || r.Available() >= kWindowLow) {
        return;
    }
    // Moves the unread rest to the front so that new bytes can follow it. The regions may overlap,
    // hence memmove. Pointers from At() taken before this are no longer valid.
    if (r.pos > 0) {
        std::memmove(r.window.data(), r.window.data() + r.pos, r.count - r.pos);
        r.count -= r.pos;
        r.pos = 0;
    }
    const size_t room = kWindowSize - r.count;
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), r.fileSize - r.fileRead));
    if (want == 0) {
        return;
    }
    const size_t got = std::fread(r.window.data() + r.count, 1, want, r.file);
    r.count += got;
    r.fileRead += static_cast<int64_t>(got);
    if (got < want) {
        r.fileRead = r.fileSize; // the file shrank or failed: read nothing more
    }
}

// Reads up to maxDigits decimal digits at the read position; false when none were there.
bool ReadNumber(PrintStreamReader& r, int32_t maxDigits, int32_t& value) {
    int32_t digits = 0;
    int32_t v = 0;
    // Digits beyond maxDigits stay unread, so the caller finds a digit instead of its '>' and
    // rejects the command. With no digit at all, value keeps what the caller put in.
    while (digits < maxDigits && r.pos < r.count && r.window[r.pos] >= '0' && r.window[r.pos] <= '9') {
        v = v * 10 + (r.window[r.pos] - '0');
        ++r.pos;
        ++digits;
    }
    if (digits > 0) {
        value = v;
    }
    return digits > 0;
}

int32_t NextPrintCommand(PrintStreamReader& r) {
    FillWindow(r);
    // Anything but a '#' here, the end of the data included, gives kCmdNone, which ends
    // ReadPrintStream.
    if (r.pos >= r.count || r.window[r.pos] != '#') {
        return kCmdNone;
    }
    int32_t code = kCmdNone;
    // Starts at 1 because entry 0 is the empty keyword and would match any '#'.
    for (int32_t c = 1; c < static_cast<int32_t>(kKeywords.size()); ++c) {
        const size_t len = std::strlen(kKeywords[c]);
        if (r.Available() >= len + 1 && std::memcmp(r.At() + 1, kKeywords[c], len) == 0) {
            code = c;
            break;
        }
    }
    if (code == kCmdNone) {
        return kCmdNone;
    }
    const size_t start = r.pos;
    r.pos += 1 + std::strlen(kKeywords[code]);
    if (code == kCmdMoveCursorY) {
        int32_t row = 0;
        ReadNumber(r, 6, row);
        if (r.pos >= r.count || r.window[r.pos] != '>') {
            // A malformed command leaves the read position on its '#', as if it had not been read.
            r.pos = start;
            return kCmdNone;
        }
        ++r.pos;
        // Rows are given at full resolution: row 400 at reduction 2 becomes row 100, matching the
        // page height shifted in RecomputeGeometry.
        if (r.reduction > 0) {
            row >>= r.reduction;
        }
        r.currentRow = row;
        if (r.firstRowPending) {
            r.firstRow = row;
            r.firstRowPending = false;
        }
        return code;
    }
    if (code >= kCmdSizeA4 && code <= kCmdSizeSolvane30x) {
        // Height comes first, then width: "#SizeA4<9000,6600>" is 9000 rows of 6600 pixels. A
        // missing number keeps the height, and a missing comma keeps the width.
        int32_t height = r.pageHeightPx;
        ReadNumber(r, 5, height);
        int32_t width = r.pageWidthPx;
        if (r.pos < r.count && r.window[r.pos] == ',') {
            ++r.pos;
            width = 0;
            ReadNumber(r, 5, width);
        }
        if (r.pos >= r.count || r.window[r.pos] != '>') {
            r.pos = start;
            return kCmdNone;
        }
        ++r.pos;
        // Stored only once the closing '>' has been seen, so a broken command leaves the geometry
        // untouched.
        r.pageHeightPx = height;
        r.pageWidthPx = width;
        RecomputeGeometry(r);
    }
    return code;
}

void SetReduction(PrintStreamReader& r, int32_t code) {
    r.reduction = code - kCmdRes1000 - 1; // Res1000 -1, Res_4000 0, Res_2000 1, Res_1000 2, Res_500 3
    RecomputeGeometry(r);
}

bool AllocatePageRaster(PrintStreamReader& r) {
    // Multiplied as size_t, as the product of two int32 values could overflow before the limit is
    // tested.
    const size_t bytes = static_cast<size_t>(r.stride) * static_cast<size_t>(r.pageHeight);
    if (bytes > kMaxPageRasterBytes) {
        LogPrintf("Print capture: page of %i x %i bytes refused\r\n", r.stride, r.pageHeight);
        return false;
    }
    const size_t spare = static_cast<size_t>(r.stride) * (kSpareRowsAbove + kSpareRowsBelow);
    // The mapping comes zero-filled from the system, so rows the stream never writes are blank
    // without being cleared.
    if (bytes == 0 || !r.raster.Allocate(bytes + spare)) {
        return false;
    }
    r.rasterBytes = bytes;
    r.rasterRows = r.pageHeight;
    r.rasterStride = r.stride;
    r.rasterHeight = r.pageHeight;
    return true;
}

// Measures the first line once, then copies one line into the raster. False when the line is cut
// off by the end of the file.
bool CopyRasterLine(PrintStreamReader& r) {
    // The real line length is the distance to the next cursor command, sought within twice the
    // computed length. If 413 was computed and the command follows after 414 bytes, 414 is used
    // from here on. On a page with a single line nothing is found and the computed length stays.
    if (r.knownLineLength == 0) {
        static constexpr std::string_view kNext = "#MoveCursorY<";
        const size_t span = std::min(r.Available(), static_cast<size_t>(r.lineBytes) * 2);
        size_t found = span;
        for (size_t i = 0; i < span; ++i) {
            if (r.At()[i] == '#' && r.Available() - i >= kNext.size() &&
                std::memcmp(r.At() + i, kNext.data(), kNext.size()) == 0) {
                found = i;
                break;
            }
        }
        r.knownLineLength = found < span ? static_cast<int32_t>(found) : r.lineBytes;
        RecomputeGeometry(r);
    }
    if (r.Available() < static_cast<size_t>(r.lineBytes)) {
        return false;
    }
    const size_t offset = static_cast<size_t>(r.currentRow) * r.rasterStride + r.leftPadding;
    // A line that would end beyond the page's rows is not copied, but its bytes are still skipped
    // below so that the next command is found.
    if (r.copyLength > 0 && offset + r.copyLength <= r.rasterBytes) {
        std::memcpy(r.RowZero() + offset, r.At(), r.copyLength);
        // Taken as minimum and maximum because rows need not arrive in ascending order.
        r.inkFirst = r.inkFirst < 0 ? r.currentRow : std::min(r.inkFirst, r.currentRow);
        r.inkLast = std::max(r.inkLast, r.currentRow);
    }
    r.pos += r.lineBytes;
    return true;
}

double ResolutionOfReduction(int32_t reduction) {
    static constexpr std::array<double, 4> kDpi = {4000.0, 2000.0, 1000.0, 500.0};
    // Reductions -1 and 2 both mean 1000 dpi, but -1 takes the page size as given while 2 divides
    // it by 4. SetReduction yields nothing above 3, the last index of the table.
    return reduction < 0 ? 1000.0 : kDpi[static_cast<size_t>(reduction)];
}

bool RowHasInk(const uint8_t* row, size_t bytes) {
    size_t i = 0;
    // Tests eight bytes at a time, loading them with memcpy because a row need not be aligned for
    // uint64_t; the second loop covers the remaining bytes.
    for (; i + 8 <= bytes; i += 8) {
        uint64_t v;
        std::memcpy(&v, row + i, 8);
        if (v != 0) {
            return true;
        }
    }
    for (; i < bytes; ++i) {
        if (row[i] != 0) {
            return true;
        }
    }
    return false;
}

bool Closing() {
    return MainFormClosing.load() != 0;
}

} // namespace

const char* PrintCommandKeyword(int32_t code) {
    // The keyword comes without its leading '#'. Code 0 and codes outside the table give an empty
    // string instead of reading past it.
    return code > 0 && code < static_cast<int32_t>(kKeywords.size()) ? kKeywords[code] : "";
}

namespace {

// What is left of a raster after cutting: rows top..bottom from byte column left, copy bytes of
// each, in rows of rowSize bytes with two blank rows above and below.
struct PageCut {
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    size_t copy = 0;
    size_t rowSize = 0;
    int32_t rows = 0;
    size_t Bytes() const { return rowSize * static_cast<size_t>(rows); }
};

// Only rows inkFirst..inkLast can hold ink (the others are known blank and are never read).
bool FindPageCut(const uint8_t* raster, int32_t rowCount, int32_t firstRowHint, int32_t lastRowHint,
                 int32_t stride, int32_t inkFirst, int32_t inkLast, PageCut& cut) {
    const int32_t h = rowCount;
    const size_t s = static_cast<size_t>(stride);
    if (raster == nullptr || h <= 0 || stride <= 0) {
        return false;
    }
    auto row = [&](int32_t y) { return raster + static_cast<size_t>(y) * s; };
    // Leaves one row of margin at each end: ink in rows 100 to 200 of 1000 gives top 99 and bottom
    // 201. If no row has ink, the hints decide instead.
    int32_t top = firstRowHint - 1;
    for (int32_t y = std::max(inkFirst, 0); y <= std::min(inkLast, h - 1); ++y) {
        if (RowHasInk(row(y), s)) {
            top = y - 1;
            break;
        }
    }
    top = std::max(top, 0);
    int32_t bottom = -1;
    // Starts no lower than row h - 2, so that bottom = y + 1 is still a row of the raster.
    for (int32_t y = std::min(h - 2, inkLast); y > top; --y) {
        if (RowHasInk(row(y), s)) {
            bottom = y + 1;
            break;
        }
    }
    if (bottom < 0) {
        bottom = std::min(lastRowHint + 1, h - 1);
    }
    bottom = std::min(bottom, h - 1); // rows past the raster are never read
    if (top >= bottom) {
        return false;
    }
    int32_t first = stride;
    int32_t last = -1;
    for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* p = row(y);
        // Each row is searched only outside the columns already known to hold ink, so the scan
        // gets shorter as the range widens.
        for (int32_t x = 0; x < first; ++x) {
            if (p[x] != 0) {
                first = x;
                break;
            }
        }
        for (int32_t x = stride - 1; x > last; --x) {
            if (p[x] != 0) {
                last = x;
                break;
            }
        }
    }
    // One byte, 8 pixels, of margin stays to the left where there is one. Without ink the full
    // width is kept.
    const int32_t left = last < 0 ? 0 : std::max(first - 1, 0);
    const int32_t right = last < 0 ? stride : last + 1;
    const int32_t limit = std::min(stride, right);
    if (left >= limit) {
        return false;
    }
    int32_t widthBytes = limit - left;
    // One more byte is the margin on the right. Ink in bytes 10 to 50 of 416 gives left 9 and
    // width 42, then 43 with the margin, and a row size of 44 after rounding up to 4 bytes.
    if (widthBytes < stride) {
        ++widthBytes;
    }
    cut.top = top;
    cut.bottom = bottom;
    cut.left = left;
    cut.rowSize = static_cast<size_t>((widthBytes * 8 + 31) / 32 * 4); // never above the stride
    cut.copy = std::min<size_t>(widthBytes, s - left);
    // Rows top to bottom, both included, plus two blank ones at each end: 99 to 201 makes 103 + 4
    // = 107.
    cut.rows = bottom - top + 5;
    return true;
}

// Writes the cut page to out. out may be the raster's own memory when the raster's row 0 stands
// at least two strides after out: rows then move only towards the start, each before it is
// overwritten.
void MovePageCut(const uint8_t* raster, size_t stride, const PageCut& cut, uint8_t* out) {
    // When cutting in place these two rows lie within the spare rows before row 0, so clearing
    // them first destroys no source row.
    std::memset(out, 0, 2 * cut.rowSize);
    for (int32_t y = cut.top; y <= cut.bottom; ++y) {
        uint8_t* to = out + static_cast<size_t>(y - cut.top + 2) * cut.rowSize;
        const uint8_t* from = raster + static_cast<size_t>(y) * stride + cut.left;
        if (to != from) {
            std::memmove(to, from, cut.copy);
        }
        // Clears the padding explicitly, because in place it still holds bytes of older rows.
        std::memset(to + cut.copy, 0, cut.rowSize - cut.copy);
    }
    // Done after the moves: in place, these rows may cover source rows that had still to be read.
    std::memset(out + static_cast<size_t>(cut.rows - 2) * cut.rowSize, 0, 2 * cut.rowSize);
}

void SetPageSize(const PageCut& cut, CapturedPage& page) {
    // The width counts the padding bits as well, so it is a multiple of 32.
    page.width = static_cast<int32_t>(cut.rowSize * 8);
    page.height = cut.rows;
    page.bytesPerRow = static_cast<int32_t>(cut.rowSize);
}

} // namespace

// The source is left empty, so the mapping is unmapped once, by its new owner.
PageBits::PageBits(PageBits&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBits& PageBits::operator=(PageBits&& other) noexcept {
    if (this != &other) {
        Reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

bool PageBits::Allocate(size_t bytes) {
    // The old block goes first, so a failed allocation leaves the object empty rather than with
    // its former content. Zero bytes succeed without memory.
    Reset();
    if (bytes == 0) {
        return true;
    }
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    AdviseHugePages(p, static_cast<int64_t>(bytes));
    data_ = static_cast<uint8_t*>(p);
    // size_ is what the user asked for, mapped_ what munmap has to be given; they part company in
    // Shrink.
    size_ = mapped_ = bytes;
    return true;
}

void PageBits::Reset() {
    if (data_ != nullptr) {
        ::munmap(data_, mapped_);
    }
    data_ = nullptr;
    size_ = mapped_ = 0;
}

void PageBits::Shrink(size_t bytes) {
    if (bytes >= size_) {
        return;
    }
    if (bytes == 0) {
        Reset();
        return;
    }
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // munmap takes whole pages from a page boundary, so the kept part is rounded up: with
    // 4096-byte pages, 10000 bytes keep 12288. The data does not move, and if unmapping fails,
    // mapped_ still covers everything for Reset.
    const size_t keep = (bytes + page - 1) / page * page;
    if (keep < mapped_ && ::munmap(data_ + keep, mapped_ - keep) == 0) {
        mapped_ = keep;
    }
    size_ = bytes;
}

bool CropPageRaster(const uint8_t* raster, int32_t rowCount, int32_t firstRowHint, int32_t lastRowHint,
                    int32_t stride, CapturedPage& page) {
    PageCut cut;
    // The whole raster is searched here because nothing is known about which rows were written.
    // The page is left alone when there is nothing to cut.
    if (!FindPageCut(raster, rowCount, firstRowHint, lastRowHint, stride, 0, rowCount - 1, cut)) {
        return false;
    }
    page = CapturedPage{};
    if (!page.rows.Allocate(cut.Bytes())) {
        return false;
    }
    // Copies into a buffer of its own, unlike ReadPrintStream; the resolution is left for the
    // caller to fill in.
    MovePageCut(raster, static_cast<size_t>(stride), cut, page.rows.data());
    SetPageSize(cut, page);
    return true;
}

bool ReadPrintStream(std::FILE* file, int64_t fileSize, const std::function<bool(CapturedPage&&)>& sink) {
    if (file == nullptr) {
        return false;
    }
    PrintStreamReader r;
    r.file = file;
    r.fileSize = std::max<int64_t>(fileSize, 0);
    FillWindow(r);
    // State 1 waits for BeginDoc, 2 is inside the document, 3 inside a page. Size commands take
    // effect within NextPrintCommand in any state, resolution commands only outside a page.
    int state = 1;
    bool ok = false;
    bool done = false;
    while (!done && !Closing()) {
        const int32_t cmd = NextPrintCommand(r);
        if (cmd == kCmdNone) {
            break;
        }
        if (state == 1 || state == 2) {
            if (cmd >= kCmdRes1000 && cmd <= kCmdRes500) {
                SetReduction(r, cmd);
            } else if (state == 1 && cmd == kCmdBeginDoc) {
                state = 2;
            } else if (state == 2 && cmd == kCmdEndDoc) {
                // A document that ends without a page counts as read, though the sink is not
                // called.
                ok = true;
                done = true;
            } else if (state == 2 && cmd == kCmdBeginPage) {
                // A size command has to come before BeginPage; until then lineBytes and pageHeight
                // are 0 and the page is refused.
                if (r.lineBytes == 0 || r.copyLength == 0 || r.pageHeight == 0 || !AllocatePageRaster(r)) {
                    break;
                }
                state = 3;
            }
            continue;
        }
        // In a page: the raster was sized for this geometry, so a page that changes it is refused.
        if (r.stride != r.rasterStride || r.pageHeight != r.rasterHeight) {
            LogPrintf("Print capture: page size changed inside a page\r\n");
            break;
        }
        if (cmd == kCmdEndPage) {
            r.pageDone = true;
        } else if (cmd == kCmdMoveCursorY) {
            if (r.currentRow >= std::min(r.pageHeight, r.rasterRows)) {
                continue;
            }
            static constexpr std::string_view kEndPage = "#EndPage";
            // A cursor command followed directly by the page end carries no line; it just sets
            // currentRow, which serves below as the hint for the last row.
            if (r.Available() >= kEndPage.size() &&
                std::memcmp(r.At(), kEndPage.data(), kEndPage.size()) == 0) {
                r.pos += kEndPage.size();
                r.pageDone = true;
            } else if (!CopyRasterLine(r)) {
                break;
            }
        }
        if (r.pageDone) {
            // The page is cut where it was read: its raster becomes the page's rows.
            PageCut cut;
            if (FindPageCut(r.RowZero(), r.pageHeight, r.firstRow, r.currentRow, r.rasterStride, r.inkFirst,
                            r.inkLast, cut)) {
                // Writes from the start of the buffer, two strides before row 0, which is the
                // distance MovePageCut asks for.
                MovePageCut(r.RowZero(), static_cast<size_t>(r.rasterStride), cut, r.raster.data());
                CapturedPage page;
                page.rows = std::move(r.raster);
                // Returns the unused tail to the system, so a queued page costs about its cut size
                // and not that of the full raster.
                page.rows.Shrink(cut.Bytes());
                SetPageSize(cut, page);
                page.resolutionX = page.resolutionY = ResolutionOfReduction(r.reduction);
                ok = sink(std::move(page));
            }
            // Reading stops after the first page, whether or not the sink accepted it.
            done = true;
        }
    }
    return ok && !Closing();
}

// ---- page queue --------------------------------------------------------------------------------

namespace {

struct PageQueue {
    // Guards pages, while queueSlotLock guards just the pointer to the queue.
    std::mutex lock;
    std::deque<CapturedPage> pages;
};

std::mutex queueSlotLock;
std::shared_ptr<PageQueue> queueSlot;

std::shared_ptr<PageQueue> CurrentQueue() {
    // Handing out a reference means the slot lock is free again before a queue lock is taken, and
    // a queue given up meanwhile lives until its user is done.
    std::lock_guard guard(queueSlotLock);
    return queueSlot;
}

bool PushTo(const std::shared_ptr<PageQueue>& queue, CapturedPage&& page) {
    if (!queue) {
        return false;
    }
    std::lock_guard guard(queue->lock);
    queue->pages.push_back(std::move(page));
    return true;
}

} // namespace

bool CreatePageQueue() {
    std::lock_guard guard(queueSlotLock);
    // An existing queue is kept together with its pages.
    if (!queueSlot) {
        queueSlot = std::make_shared<PageQueue>();
    }
    return true;
}

void FreePageQueue() {
    std::shared_ptr<PageQueue> old;
    {
        std::lock_guard guard(queueSlotLock);
        // Swapped out under the lock but released after it, so unmapping many pages does not hold
        // up other threads.
        old.swap(queueSlot);
    }
    // A worker that still runs holds its own reference; the pages go when the last one does.
}

bool PushCapturedPage(CapturedPage&& page) {
    return PushTo(CurrentQueue(), std::move(page));
}

bool PopCapturedPage(CapturedPage& page) {
    const auto queue = CurrentQueue();
    if (!queue) {
        return false;
    }
    std::lock_guard guard(queue->lock);
    if (queue->pages.empty()) {
        return false;
    }
    // The oldest page goes first. On a false return page is left unchanged.
    page = std::move(queue->pages.front());
    queue->pages.pop_front();
    return true;
}

size_t CapturedPageCount() {
    const auto queue = CurrentQueue();
    if (!queue) {
        return 0;
    }
    std::lock_guard guard(queue->lock);
    return queue->pages.size();
}

// ---- port files --------------------------------------------------------------------------------

namespace {

std::mutex folderLock;
std::string captureFolder;

bool ParseInto(const std::string& path, const std::shared_ptr<PageQueue>& queue) {
    std::string printer;
    MakeWorkSubfolder(printer, "Printer");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    // Measured once; it bounds the reading, so bytes appended later are not looked at.
    const int64_t size = GetFileSizeByName(path);
    const bool ok =
        ReadPrintStream(file, size, [&](CapturedPage&& page) { return PushTo(queue, std::move(page)); });
    std::fclose(file);
    return ok;
}

// Shared between the controlling thread and a worker, which keeps it alive while it runs.
struct WorkerState {
    std::atomic<bool> stopRequest{false};
    // Set last by the worker; StopPrintCapture waits for it and StartPrintCapture uses it to see
    // whether a new worker is needed.
    std::atomic<bool> ended{false};
    std::shared_ptr<PageQueue> queue;
    // Copied when the worker starts, so a hook set later applies from the next start on.
    std::function<void(const std::string&)> readHook;
};

std::atomic<bool> pauseFlag{false};
// Ends WaitForPrintFile early; StopPrintCapture sets it.
std::atomic<bool> waitStopRequest{false};
std::mutex workerLock;
std::shared_ptr<WorkerState> worker;
std::function<void(const std::string&)> readHook;

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Takes a port file over when it holds data; true when it was renamed to tempFile.
bool TakePortFile(const std::string& portFile, const std::string& tempFile) {
    SleepMs(150); // let the writer finish
    // Clears a leftover under the temporary name before the rename. Renaming frees the port name
    // for the next job; if it fails, the port file stays and the next poll tries again.
    DeleteFileForced(tempFile);
    return RenameFileLogged(portFile, tempFile);
}

// A shared lock on the capture folder's lock file for as long as the worker runs: the printer's
// backend holds a job at once when nobody holds it, instead of waiting for a page to be taken.
class CaptureLock {
public:
    explicit CaptureLock(const std::string& folder) {
        const std::string path = folder + "/" + kCaptureLockName;
        // O_CLOEXEC matters because an flock lock belongs to the open file: a program started from
        // here would otherwise inherit it and keep the lock after the worker ended. O_NOFOLLOW
        // refuses a symbolic link under that name.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0 && ::flock(fd_, LOCK_SH) != 0) {
            ::close(fd_);
            // Without the lock the worker still runs; the failure is only logged.
            fd_ = -1;
        }
        if (fd_ < 0) {
            LogPrintf("Print capture: cannot lock %s: %s\r\n", path.c_str(), std::strerror(errno));
        }
    }
    ~CaptureLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    CaptureLock(const CaptureLock&) = delete;
    CaptureLock& operator=(const CaptureLock&) = delete;

private:
    int fd_ = -1;
};

void CaptureLoop(const std::shared_ptr<WorkerState>& state) {
    std::string portFile;
    // Resolved once, so a folder set later reaches the port file's name at the next start.
    BuildPrintFileNames(&portFile, nullptr);
    const CaptureLock lock(PrintCaptureFolder());
    while (!Closing()) {
        SleepMs(1);
        if (state->stopRequest.load()) {
            break;
        }
        if (pauseFlag.load()) {
            SleepMs(50);
        } else if (std::atomic_ref<int32_t>(MachineModeActive).load(std::memory_order_relaxed) != 0) {
            SleepMs(500);
        } else {
            const int64_t size = GetFileSizeByName(portFile);
            if (size > 0) {
                std::string tempFile;
                BuildPrintFileNames(nullptr, &tempFile);
                if (TakePortFile(portFile, tempFile)) {
                    // The hook sees the file before it is parsed, while it still exists.
                    if (state->readHook) {
                        state->readHook(tempFile);
                    }
                    ParseInto(tempFile, state->queue);
                    // Deleted even when parsing failed, so a broken job is not read over and over.
                    DeleteFileForced(tempFile);
                }
            } else {
                // An empty port file is looked at again after 100 ms, sooner than when its size
                // cannot be had.
                SleepMs(size == 0 ? 100 : 500);
            }
        }
    }
}

void PrintCaptureWorker(const std::shared_ptr<WorkerState>& state) {
    ResetFloatingPointMode();
    CaptureLoop(state); // its lock is gone once the worker counts as ended
    state->ended.store(true);
}

} // namespace

std::string PrintCaptureFolder() {
    std::lock_guard guard(folderLock);
    // The documents folder is looked up at the first use and kept. The root "/" is not stripped,
    // as that would leave an empty path. Setting an empty folder brings this default back at the
    // next call.
    if (captureFolder.empty()) {
        captureFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
        while (captureFolder.size() > 1 && captureFolder.back() == '/') {
            captureFolder.pop_back();
        }
    }
    return captureFolder;
}

void SetPrintCaptureFolder(const std::string& folder) {
    std::lock_guard guard(folderLock);
    captureFolder = folder;
}

void BuildPrintFileNames(std::string* portFile, std::string* tempFile, const std::string& portName) {
    const std::string folder = PrintCaptureFolder();
    if (portFile != nullptr) {
        *portFile = folder + "/" + portName;
    }
    if (tempFile != nullptr) {
        static std::atomic<uint32_t> serial{0};
        char name[64];
        // The serial shifts the tick count by 0x100000 for each call, so two names built in the
        // same tick differ.
        std::snprintf(name, sizeof name, "/~vkcnctemp~%X.tmp", GetTicks2ms() + (serial++ << 20));
        *tempFile = folder + name;
    }
}

bool DeletePrintFile() {
    std::string portFile;
    BuildPrintFileNames(&portFile, nullptr);
    return DeleteFileForced(portFile);
}

bool ParsePrintFile(const std::string& path) {
    // Fails for a file with a page when there is no queue to take it.
    return ParseInto(path, CurrentQueue());
}

bool WaitForPrintFile(std::string& tempPath) {
    std::string portFile;
    // tempPath is filled in even if the wait then ends without a file.
    BuildPrintFileNames(&portFile, &tempPath);
    // Cleared on entry, so only a stop requested during this wait ends it.
    waitStopRequest.store(false);
    const uint32_t start = GetTicks2ms();
    while (!waitStopRequest.load()) {
        SleepMs(50);
        if (GetFileSizeByName(portFile) > 0 && TakePortFile(portFile, tempPath)) {
            return true;
        }
        SleepMs(1);
        // The unsigned difference stays right when the tick counter wraps around.
        if (GetTicks2ms() - start > 10000) {
            break;
        }
    }
    return false;
}

void SetPrintCaptureReadHook(std::function<void(const std::string&)> hook) {
    std::lock_guard guard(workerLock);
    readHook = std::move(hook);
}

bool StartPrintCapture() {
    CreatePageQueue();
    std::lock_guard guard(workerLock);
    // A running worker is left as it is. One that has ended by itself, as it does when the main
    // form closes, is replaced.
    if (worker && !worker->ended.load()) {
        return true;
    }
    auto state = std::make_shared<WorkerState>();
    state->queue = CurrentQueue();
    state->readHook = readHook;
    waitStopRequest.store(false);
    try {
        // The thread gets its own copy of the shared pointer, so its state outlives the slot in
        // worker.
        std::thread(PrintCaptureWorker, state).detach();
    } catch (const std::system_error&) {
        return false;
    }
    worker = std::move(state);
    return true;
}

bool StopPrintCapture() {
    std::shared_ptr<WorkerState> state;
    {
        std::lock_guard guard(workerLock);
        // Taken out under the lock, but waited for without it, so other calls are not blocked for
        // up to 10 seconds.
        state.swap(worker);
    }
    waitStopRequest.store(true);
    if (state) {
        state->stopRequest.store(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!state->ended.load() && std::chrono::steady_clock::now() < deadline) {
            SleepMs(50);
        }
        if (!state->ended.load()) {
            LogPrintf("Print capture: worker did not stop in time\r\n");
        }
    }
    // Also done after a timeout: a late worker goes on writing to the queue it holds, and those
    // pages vanish with it.
    FreePageQueue();
    return true;
}

void PausePrintCapture() {
    // Takes effect at the worker's next poll; a file it is already reading is finished.
    pauseFlag.store(true);
}
void ResumePrintCapture() {
    pauseFlag.store(false);
}

bool PrintCaptureRunning() {
    std::lock_guard guard(workerLock);
    return worker && !worker->ended.load();
}

bool StartProgramOnDesktop(const std::string& program, const std::vector<std::string>& arguments) {
    QStringList args;
    for (const auto& a : arguments) {
        args << QString::fromStdString(a);
    }
    return QProcess::startDetached(QString::fromStdString(program), args);
}

bool RenderRichEditPage(const QTextDocument& document, double widthIn96th, RenderedPageInfo& info,
                        const PrinterPageGeometry* geometry) {
    info = RenderedPageInfo{};
    if (document.isEmpty()) {
        return false;
    }
    PrinterPageGeometry g;
    if (geometry != nullptr) {
        g = *geometry;
    } else if (!QueryVirtualPrinterPage(g)) {
        return false;
    }
    if (g.resolutionX <= 0 || g.resolutionY <= 0 || g.pageWidth <= 0 || g.pageHeight <= 0) {
        return false;
    }
    info.resolutionX = g.resolutionX;
    info.resolutionY = g.resolutionY;
    const int32_t pixelWidth = std::min(
        static_cast<int32_t>(static_cast<float>(widthIn96th) * static_cast<float>(g.resolutionX) / 96.0f),
        g.pageWidth);
    // Rounded up to 32 pixels so that the stride is a whole multiple of 4 bytes. A text width of
    // 794 at 1000 dpi gives 8270 pixels, a width of 8288 and a stride of 1036.
    const int32_t width = (std::clamp(pixelWidth, 1, 32000) + 31) / 32 * 32;
    const int32_t height = std::min(g.pageHeight, 16000);
    const size_t stride = static_cast<size_t>(width) / 8;
    std::vector<uint8_t> raster(stride * static_cast<size_t>(height), 0);

    // Setting the text width lays the document out again, so that is done on a clone and the
    // caller's document keeps its layout.
    std::unique_ptr<QTextDocument> doc(document.clone());
    doc->setTextWidth(widthIn96th);
    const double sx = g.resolutionX / 96.0;
    const double sy = g.resolutionY / 96.0;
    // Rendered in bands so a full page never needs a grey image of its whole size.
    constexpr int32_t kBand = 1024;
    for (int32_t y0 = 0; y0 < height; y0 += kBand) {
        // At a width of 8288 a band takes about 8.5 MB of grey pixels, where 16000 rows at once
        // would take over 130 MB.
        const int32_t rows = std::min(kBand, height - y0);
        QImage band(width, rows, QImage::Format_Grayscale8);
        band.fill(Qt::white);
        {
            QPainter painter(&band);
            // Translating before scaling makes y0 count in printer pixels, while the document
            // draws in units of 1/96 inch.
            painter.translate(0, -y0);
            painter.scale(sx, sy);
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette.setColor(QPalette::Text, Qt::black);
            // The clip is in document units, hence the divisions. The extra unit at the bottom
            // covers what rounding could cut off at the band's edge.
            context.clip = QRectF(0, y0 / sy, width / sx, rows / sy + 1);
            painter.setClipRect(context.clip);
            doc->documentLayout()->draw(&painter, context);
        }
        for (int32_t y = 0; y < rows; ++y) {
            const uchar* src = band.constScanLine(y);
            uint8_t* dst = raster.data() + static_cast<size_t>(y0 + y) * stride;
            for (int32_t x = 0; x < width; ++x) {
                if (src[x] < 128) {
                    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. A set bit
                    // is ink, as the cutting code expects.
                    dst[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
        }
    }
    CapturedPage page;
    // The hints span the full height, so a page without ink is kept whole.
    if (!CropPageRaster(raster.data(), height, 0, height, static_cast<int32_t>(stride), page)) {
        return false;
    }
    page.resolutionX = g.resolutionX;
    page.resolutionY = g.resolutionY;
    // Needs an existing queue; without one the page is dropped and the result is false.
    info.rendered = PushCapturedPage(std::move(page));
    return info.rendered;
}
