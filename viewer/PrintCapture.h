#pragma once
// Print capture: the virtual raster printer writes each page as a stream of '#' commands and raw
// 1-bit raster lines into its port file; a worker thread takes the file over, reads the page and
// queues it for a consumer on any thread.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class QTextDocument;

// Zeroed memory straight from the system for page rasters: untouched parts cost nothing, large
// ones take huge pages where the system offers them, and a page is cut inside the raster it was
// read into instead of being copied out of it.
class PageBits {
public:
    PageBits() = default;
    PageBits(PageBits&& other) noexcept;
    PageBits& operator=(PageBits&& other) noexcept;
    PageBits(const PageBits&) = delete;
    PageBits& operator=(const PageBits&) = delete;
    ~PageBits() { Reset(); }

    // Replaces the contents with bytes zeroed bytes; false (and empty) when the system refuses.
    bool Allocate(size_t bytes);
    void Reset();
    // Keeps the first bytes and gives the memory after them back.
    void Shrink(size_t bytes);

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t* begin() { return data_; }
    uint8_t* end() { return data_ + size_; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};

// One captured page: rows top first, one bit per pixel (MSB leftmost), a set bit where ink was.
struct CapturedPage {
    int32_t width = 0;       // pixels, a multiple of 32
    int32_t height = 0;      // rows
    int32_t bytesPerRow = 0; // a multiple of 4
    PageBits rows;
    double resolutionX = 0.0; // dots per inch
    double resolutionY = 0.0;

    bool PixelSet(int32_t x, int32_t y) const {
        return (rows[static_cast<size_t>(y) * bytesPerRow + x / 8] & (0x80 >> (x % 8))) != 0;
    }
};

// Command codes of the stream (0: no command could be read).
enum PrintCommand : int32_t {
    kCmdNone = 0,
    kCmdMoveCursorY = 1,
    kCmdBeginDoc = 2,
    kCmdEndDoc = 3,
    kCmdBeginPage = 4,
    kCmdEndPage = 5,
    kCmdRes1000 = 6,
    kCmdRes4000Full = 7,
    kCmdRes2000 = 8,
    kCmdRes1000Reduced = 9,
    kCmdRes500 = 10,
    kCmdSizeA4 = 11,
    kCmdSizeLetter = 12,
    kCmdSizeSolvane5 = 13,
    kCmdSizeSolvane20x = 14,
    kCmdSizeSolvane30x = 15,
    kCmdStartJob = 16,
};

// The keyword of a command code (without '#'); empty for an unknown code.
const char* PrintCommandKeyword(int32_t code);

// Largest page raster a stream may announce, in bytes; a larger page fails its file.
inline constexpr size_t kMaxPageRasterBytes = size_t{256} << 20;

// Cuts the ink of a raster (rows of stride bytes, rowCount rows) with two blank rows above and
// below. firstRowHint and lastRowHint bound a page without ink. False when nothing is left.
bool CropPageRaster(const uint8_t* raster, int32_t rowCount, int32_t firstRowHint, int32_t lastRowHint,
                    int32_t stride, CapturedPage& page);

// Reads one page from an open stream of the given size (one print file yields at most its first
// page) and hands it to sink. True when a page was handed over and taken, or the document ended
// before any page; false for a malformed stream, a page with nothing left after cutting, a refused
// page, or when the program is closing.
bool ReadPrintStream(std::FILE* file, int64_t fileSize, const std::function<bool(CapturedPage&&)>& sink);

// ---- the page queue (one for the program, used under its own lock)
bool CreatePageQueue();
void FreePageQueue();
bool PushCapturedPage(CapturedPage&& page);
bool PopCapturedPage(CapturedPage& page);
size_t CapturedPageCount();

// ---- port files
// Folder that receives the port files: the user's documents folder, without a trailing '/'.
std::string PrintCaptureFolder();
// Replaces the capture folder (tests; an empty text restores the documents folder).
void SetPrintCaptureFolder(const std::string& folder);
// Port file path and a fresh temporary file path in the capture folder; either may be null.
void BuildPrintFileNames(std::string* portFile, std::string* tempFile, const std::string& portName = "VkCNC");
bool DeletePrintFile();
// Reads a print file and queues its page (see ReadPrintStream).
bool ParsePrintFile(const std::string& path);
// Waits up to 20 s (or until a stop request) for the port file and renames it to a fresh temporary
// file, whose path goes to tempPath. True when taken over.
bool WaitForPrintFile(std::string& tempPath);

// ---- the worker
// Called by the worker before it reads each taken file (tests hold a reading with it).
void SetPrintCaptureReadHook(std::function<void(const std::string&)> hook);
bool StartPrintCapture();
// Stops the worker (at most 10 s; a worker that still runs then keeps its own queue until it ends)
// and frees the queue with its pages.
bool StopPrintCapture();
void PausePrintCapture();
void ResumePrintCapture();
bool PrintCaptureRunning();

// ---- text pages and programs
struct RenderedPageInfo {
    int32_t resolutionX = 0;
    int32_t resolutionY = 0;
    bool rendered = false;
};
// Page of the virtual printer: resolution and page size in pixels.
struct PrinterPageGeometry {
    int32_t resolutionX = 1000;
    int32_t resolutionY = 1000;
    int32_t pageWidth = 8268; // A4 at 1000 dpi
    int32_t pageHeight = 11693;
};
// Renders a document of the given width (1/96 inch) at the printer's resolution (its queue's
// defaults when geometry is null) into a queued page.
bool RenderRichEditPage(const QTextDocument& document, double widthIn96th, RenderedPageInfo& info,
                        const PrinterPageGeometry* geometry = nullptr);
// Starts a program with an argument vector, detached; true when it started.
bool StartProgramOnDesktop(const std::string& program, const std::vector<std::string>& arguments);
