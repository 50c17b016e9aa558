/*
 * Draws prepared page pictures at full scale on a printer or any other painter. A page description
 * is first read from the device and validated, which derives its inch sizes; drawing then divides
 * pixels by inches to get a separate pixels-per-inch value for each axis. RenderPageToDevice fills
 * the background, places the picture, draws the caption and plays the recorded picture.
 * PrintLayerPages repeats that for each chosen slot of the shared page table inside one painter
 * session, and only reads the table and the global print scales.
 */
#include "viewer/PrintJob.h"

#include "viewer/PrintPages.h"

#include <QFont>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

#include <cmath>
#include <cstdio>

namespace {

// Halves go upward for either sign: 2.5 gives 3 and -2.5 gives -2.
int32_t RoundHalfUp(double v) {
    return static_cast<int32_t>(std::floor(v + 0.5));
}

} // namespace

PrinterPageInfo DefaultPrinterPageInfo() {
    PrinterPageInfo i;
    i.dpiX = i.dpiY = 96;
    i.widthMm = 254;
    i.heightMm = 305;
    i.aspectX = 96;
    i.physicalWidth = 960;
    i.physicalHeight = 1152;
    i.pageWidthIn = 10.0;
    i.pageHeightIn = 12.0;
    return i;
}

bool ValidatePrinterPageInfo(PrinterPageInfo& info) {
    const auto dpiOk = [](int32_t d) { return d >= 11 && d <= 99999999; };
    if (dpiOk(info.dpiX) && dpiOk(info.dpiY)) {
        // The resolution test comes first, so these divisions never see a zero dpi.
        info.pageWidthIn = double(info.physicalWidth) / info.dpiX;
        info.pageHeightIn = double(info.physicalHeight) / info.dpiY;
        if (info.pageWidthIn > 0.1 && info.pageHeightIn > 0.1) {
            info.valid = true;
            return true;
        }
    }
    // The whole record is replaced, so no measured field is left beside a default one, and a
    // caller that ignores the false result still has usable page sizes.
    info = DefaultPrinterPageInfo();
    return false;
}

bool GetPrinterPageInfo(const QPrinter* printer, PrinterPageInfo& info) {
    info = PrinterPageInfo{};
    if (printer == nullptr || !printer->isValid()) {
        info = DefaultPrinterPageInfo();
        return false;
    }
    const QPageLayout layout = printer->pageLayout();
    const int res = printer->resolution();
    info.dpiX = info.dpiY = res;
    // The page size comes from the whole paper; the paint rectangle supplies only the offsets and
    // the millimetre sizes. In full page mode Qt makes both rectangles equal, so the offsets are
    // then 0.
    const QRect paper = layout.fullRectPixels(res);
    const QRect paint = layout.paintRectPixels(res);
    info.physicalWidth = paper.width();
    info.physicalHeight = paper.height();
    info.offsetX = paint.left();
    info.offsetY = paint.top();
    const QRectF mm = layout.paintRect(QPageLayout::Millimeter);
    info.widthMm = RoundHalfUp(mm.width());
    info.heightMm = RoundHalfUp(mm.height());
    info.aspectX = res;
    info.aspectY = res;
    info.orientation = layout.orientation() == QPageLayout::Landscape ? 1 : 2;
    return ValidatePrinterPageInfo(info);
}

bool GetDevicePageInfo(const QPaintDevice* device, PrinterPageInfo& info) {
    info = PrinterPageInfo{};
    if (device == nullptr) {
        info = DefaultPrinterPageInfo();
        return false;
    }
    info.dpiX = device->logicalDpiX();
    info.dpiY = device->logicalDpiY();
    info.physicalWidth = device->width();
    info.physicalHeight = device->height();
    info.widthMm = device->widthMM();
    info.heightMm = device->heightMM();
    info.aspectX = info.dpiX;
    info.aspectY = info.dpiY;
    // A square device counts as portrait, because only a strictly greater width selects landscape.
    info.orientation = info.physicalWidth > info.physicalHeight ? 1 : 2;
    return ValidatePrinterPageInfo(info);
}

std::string FormatPrinterInfo(const PrinterPageInfo& info, bool millimetres) {
    char line[160];
    std::string text;
    if (millimetres)
        std::snprintf(line, sizeof line, "Page size [mm]: %.1f x %.1f ", info.pageWidthIn * 25.4,
                      info.pageHeightIn * 25.4);
    else
        std::snprintf(line, sizeof line, "Page size [in]: %.2f x %.2f ", info.pageWidthIn, info.pageHeightIn);
    text += line;
    if (info.dpiX == info.dpiY)
        std::snprintf(line, sizeof line, "\nResolution: %idpi", info.dpiX);
    else
        std::snprintf(line, sizeof line, "\nResolution: %ix%idpi", info.dpiX, info.dpiY);
    text += line;
    static const char* const kOrientation[3] = {"Unknown", "Landscape", "Portait"};
    // The double modulo keeps the index within 0..2 even for unexpected values: 4 becomes 1, and
    // -1 becomes 2.
    const int32_t o = ((info.orientation % 3) + 3) % 3;
    std::snprintf(line, sizeof line, "\nOrientation: %s", kOrientation[o]);
    text += line;
    return text;
}

QRect PicturePlacement(const PrintLayerSlot& page, const QRect& pageRect, double pixelsPerInchX,
                       double pixelsPerInchY, double scaleX, double scaleY) {
    const double wIn = (page.bounds[2] - page.bounds[0]) / kMetafileUnitsPerInch;
    const double hIn = (page.bounds[3] - page.bounds[1]) / kMetafileUnitsPerInch;
    // A picture 2 inches wide at 50 percent and 600 pixels per inch is 2 * 50 / 100 * 600 = 600
    // pixels wide. On a page 1000 pixels wide it starts at 200; a picture wider than the page gets
    // a negative offset and hangs over both edges.
    const int32_t w = RoundHalfUp(wIn * scaleX / 100.0 * pixelsPerInchX);
    const int32_t h = RoundHalfUp(hIn * scaleY / 100.0 * pixelsPerInchY);
    const int32_t left = pageRect.left() + (pageRect.width() - w) / 2;
    const int32_t top = pageRect.top() + (pageRect.height() - h) / 2;
    return {left, top, w, h};
}

QRect FitPageRect(int32_t w, int32_t h, double pageWidthIn, double pageHeightIn) {
    int32_t pw, ph;
    // The side with fewer pixels per page inch limits the fit. For a 408 x 600 area and a 10 x 12
    // inch page, 600 / 12 = 50 exceeds 408 / 10 = 40.8, so the width rules: 400 x 480 pixels at
    // (4, 60). Both inch sizes are divisors and must not be zero.
    if (h / pageHeightIn >= w / pageWidthIn) {
        pw = w - 8;
        ph = static_cast<int32_t>(pageHeightIn * (w - 8) / pageWidthIn);
    } else {
        ph = h - 8;
        pw = static_cast<int32_t>((h - 8) * pageWidthIn / pageHeightIn);
    }
    return {(w - pw) / 2, (h - ph) / 2, pw, ph};
}

void DrawPageCaption(QPainter& painter, const PrintLayerSlot& page, const QRect& picture, int32_t pageBottom,
                     double pixelsPerInch) {
    const int32_t c = RoundHalfUp(0.2 * pixelsPerInch);
    // The box takes the strip from 2c to c above the page bottom, leaving c free below it. At 600
    // pixels per inch c is 120, so on a page 7200 pixels high the picture must end above 6960 or
    // the caption is dropped.
    if (c <= 0 || pageBottom - 2 * c <= picture.top() + picture.height())
        return;
    const QString text = QStringLiteral(" %1 ").arg(QString::fromStdString(page.name));
    QFont font(QStringLiteral("Sans"));
    // The text is measured at a fixed size and then scaled into the box, so this number affects
    // only the measuring, not the printed height.
    font.setPixelSize(100);
    const QFontMetrics metrics(font);
    const double naturalW = metrics.horizontalAdvance(text), naturalH = metrics.height();
    if (naturalW <= 0 || naturalH <= 0)
        return;
    // Keeps the text's proportions at 0.2 inch height: 500 x 125 measured pixels at 600 per inch
    // give 500 * 0.2 / 125 * 600 = 480 pixels.
    const int32_t width = RoundHalfUp(naturalW * 0.2 / naturalH * pixelsPerInch);
    const int32_t x = picture.left() + (picture.width() - width) / 2;
    painter.save();
    // A stretched text line: the caption's box is c high whatever the font's own proportions.
    QTransform t;
    if (page.mirrorCaption) {
        // The negative Y scale draws upward from the lower edge of the box, so the flipped text
        // covers the same strip as the upright one.
        t.translate(x, pageBottom - c);
        t.scale(width / naturalW, -c / naturalH);
    } else {
        t.translate(x, pageBottom - 2 * c);
        t.scale(width / naturalW, c / naturalH);
    }
    // The true argument combines this with the painter's current transform instead of replacing
    // it, so an offset or scale set by the caller still applies.
    painter.setTransform(t, true);
    painter.setFont(font);
    const bool negative = page.negative != 0;
    painter.fillRect(QRectF(0, 0, naturalW, naturalH), negative ? Qt::black : Qt::white);
    painter.setPen(negative ? Qt::white : Qt::black);
    painter.drawText(QRectF(0, 0, naturalW, naturalH), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

void RenderPageToDevice(QPainter& painter, const PrinterPageInfo& info, const PrintLayerSlot& page,
                        double scaleX, double scaleY) {
    // Each axis at its own resolution: films and stencils must come out full scale on devices whose
    // vertical resolution differs from the horizontal one.
    const double px = info.pageWidthIn > 0 ? info.physicalWidth / info.pageWidthIn : info.dpiX;
    const double py = info.pageHeightIn > 0 ? info.physicalHeight / info.pageHeightIn : info.dpiY;
    const QRect pageRect(0, 0, info.physicalWidth, info.physicalHeight);
    // Filled before the picture test, so a page without a picture still gets its background.
    painter.fillRect(pageRect, page.negative ? Qt::black : Qt::white);
    if (!page.metafile)
        return;
    const QRect picture = PicturePlacement(page, pageRect, px, py, scaleX, scaleY);
    // The caption goes down first, so the picture is painted over it wherever the two meet.
    if (page.caption)
        DrawPageCaption(painter, page, picture, info.physicalHeight, py);
    page.metafile->Play(painter, QRectF(picture));
}

bool PrintLayerPages(QPrinter& printer, const std::string& title, int32_t only) {
    printer.setDocName(QString::fromStdString(title));
    // Full page mode puts the painter's origin at the paper corner, which is where the page
    // rectangle of RenderPageToDevice starts. Without it the margins would shift the output.
    printer.setFullPage(true);
    PrinterPageInfo info;
    if (!GetPrinterPageInfo(&printer, info))
        return false;
    QPainter painter;
    int32_t printed = 0;
    for (int32_t i = 0; i < kPrintSlotCount; ++i) {
        const PrintLayerSlot& page = PrintLayerOptions[size_t(i)];
        if (!page.metafile || !page.print || (only >= 0 && i != only))
            continue;
        // The painter begins at the first page that qualifies, and that already opens page one.
        // newPage is therefore called only between pages: three pages take one begin and two
        // newPage calls.
        if (printed == 0) {
            if (!painter.begin(&printer))
                return false;
        } else if (!printer.newPage()) {
            printer.abort();
            return false;
        }
        RenderPageToDevice(painter, info, page, PrintScaleX, PrintScaleY);
        ++printed;
    }
    if (printed == 0) {
        printer.abort();
        return false;
    }
    // The result of closing the job decides success, even after every page was drawn.
    return painter.end();
}
