#pragma once
// Page geometry and drawing of the print preview and of printing: the selected printer's page
// description, where a page's picture lies at full scale, its caption, and the print job itself.
#include <QRect>
#include <QRectF>

#include <cstdint>
#include <string>

class QPainter;
class QPaintDevice;
class QPrinter;
struct PrintLayerSlot;

struct PrinterPageInfo {
    int32_t dpiX = 0, dpiY = 0;
    int32_t widthMm = 0, heightMm = 0;
    int32_t aspectX = 0, aspectY = 0;
    int32_t physicalWidth = 0, physicalHeight = 0; // device pixels
    int32_t offsetX = 0, offsetY = 0;
    int32_t scalingX = 0, scalingY = 0;
    bool valid = false;
    double pageWidthIn = 0, pageHeightIn = 0;
    int32_t orientation = 0; // 0 unknown, 1 landscape, 2 portrait
};

// The invalid record: 96 dpi, a 10 x 12 inch page.
PrinterPageInfo DefaultPrinterPageInfo();
// Checks the resolutions (11..99,999,999) and the page size (over 0.1 inch) and sets the inch sizes;
// an invalid record becomes the defaults. Returns valid.
bool ValidatePrinterPageInfo(PrinterPageInfo& info);
// The page of a printer (its whole paper, in its own resolution) or of any paint device.
bool GetPrinterPageInfo(const QPrinter* printer, PrinterPageInfo& info);
bool GetDevicePageInfo(const QPaintDevice* device, PrinterPageInfo& info);
// "Page size [mm]: ..." / "Page size [in]: ...", resolution and orientation, three lines.
std::string FormatPrinterInfo(const PrinterPageInfo& info, bool millimetres);

// The picture of a page of the given bounds (page units) at pixelsPerInch in each axis and the
// print scales (percent), centred in the page rectangle.
QRect PicturePlacement(const PrintLayerSlot& page, const QRect& pageRect, double pixelsPerInchX,
                       double pixelsPerInchY, double scaleX, double scaleY);
// The page rectangle fitted into a client area of w x h pixels with a 4-pixel border.
QRect FitPageRect(int32_t w, int32_t h, double pageWidthIn, double pageHeightIn);
// The caption " name " 0.2 inch high under the picture, when it fits above the page bottom.
void DrawPageCaption(QPainter& painter, const PrintLayerSlot& page, const QRect& picture, int32_t pageBottom,
                     double pixelsPerInch);
// Fills the whole device page and draws the page at full scale, each axis at its own resolution.
void RenderPageToDevice(QPainter& painter, const PrinterPageInfo& info, const PrintLayerSlot& page,
                        double scaleX, double scaleY);
// Prints every page that has a picture and is marked for printing (or only `only` when >= 0) as
// one job; true when at least one page was printed.
bool PrintLayerPages(QPrinter& printer, const std::string& title, int32_t only = -1);
