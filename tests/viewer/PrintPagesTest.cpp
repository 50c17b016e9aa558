// The print pages: which layers land on which page, the settings of section "Print", and pages
// drawn at full scale into images and PDF files.
#include "PrintFixture.h"

#include "base/Settings.h"
#include "viewer/PrintJob.h"
#include "viewer/PrintLayers.h"

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes that run at the same time apart. Whatever an
// earlier run left under the same name is removed first, so the caller gets an empty folder, and
// the caller also removes it at the end.
fs::path TempDir(const char* name) {
    const fs::path dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A page counts as soon as its slot holds a metafile. The indices come out ascending, so a test
// can compare them directly with a sorted list.
std::vector<int32_t> PagesWithPictures() {
    std::vector<int32_t> pages;
    for (int32_t i = 0; i < kPrintSlotCount; ++i)
        if (PrintLayerOptions[size_t(i)].metafile)
            pages.push_back(i);
    return pages;
}

// Bounding box of the dark pixels (or light ones on a negative page) in the rows [top, bottom).
QRect InkBox(const QImage& picture, int top, int bottom, bool negative = false) {
    // One byte per pixel, whatever format the picture came in, so the threshold of 128 below works
    // on plain gray values.
    const QImage image = picture.convertToFormat(QImage::Format_Grayscale8);
    // The limits start inside out, so the first ink pixel sets all four of them, and r still being
    // -1 at the end means that no ink was found.
    int l = image.width(), r = -1, t = image.height(), b = -1;
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // With negative false the pixels below 128 count; with true the comparison turns round
            // and those of 128 and above count.
            if ((row[x] < 128) != negative) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
        }
    }
    // A QRect made of two corner points includes both, so ink in columns 10 to 19 has a width of
    // 10. Without ink the result is the null rectangle of width and height 0.
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

// A 1-inch square pad at the top and a 50 mm line (round caps, 0.02 inch wide) 1 inch below it.
constexpr double kLineDots = 50.0 / 25.4 * 1000.0;
// Coordinates are thousandths of an inch. The pad reaches from 1000 to 2000 around its centre at
// 1500, and the line runs from x = 1000 to 2968.5 at y = 3000. MeasureBoxes depends on these
// proportions.
void AddTestLayer() {
    PrintTest::AddLayer(kLayerGerber, 0,
                        {Flash(1500, 1500, 4, 1000, 1000), Stroke(1000, 3000, 1000 + kLineDots, 3000, 20)});
}

// The square and the line of a picture: the upper and lower halves' boxes, the taller the square.
struct Measured {
    QRect square, line;
    bool squareOnTop = false;
};
Measured MeasureBoxes(const QImage& image, bool negative) {
    const QRect all = InkBox(image, 0, image.height(), negative);
    // The middle of all ink has to fall into the gap between the two shapes. At 1000 dpi the ink
    // is about 2010 rows high, so the middle is row 1005, just past the 1000 rows of the square;
    // with the line on top it lies just before the square. A thicker line or a smaller gap needs a
    // look at this split.
    const int middle = all.top() + all.height() / 2;
    const QRect upper = InkBox(image, 0, middle, negative),
                lower = InkBox(image, middle, image.height(), negative);
    // The line is only 0.02 inch high against 1 inch for the square, so height alone tells them
    // apart, even when a page is flipped or its axes have different resolutions.
    if (upper.height() > lower.height())
        return {upper, lower, true};
    return {lower, upper, false};
}

// The page rendered into an image of the resolutions, measured.
Measured RenderAndMeasure(int dpiX, int dpiY, double scaleX, double scaleY, const PrintLayerSlot& page) {
    // The image is a page of 4 x 4 inches; its pixel size follows each axis' own resolution.
    QImage image(int(4.0 * dpiX), int(4.0 * dpiY), QImage::Format_Grayscale8);
    // GetDevicePageInfo gets nothing but the image, so the resolution must be set on it before
    // that call. Qt keeps whole dots per metre: 1000 dpi becomes 39370.
    image.setDotsPerMeterX(int(std::lround(dpiX / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpiY / 0.0254)));
    PrinterPageInfo info;
    EXPECT_TRUE(GetDevicePageInfo(&image, info));
    {
        // The block ends the painter before the image is read for measuring.
        QPainter painter(&image);
        RenderPageToDevice(painter, info, page, scaleX, scaleY);
    }
    return MeasureBoxes(image, page.negative != 0);
}

} // namespace

using PrintPagesTest = PrintTest;

// Each case builds a small project and names the pages that must get a picture, in ascending order
// as PagesWithPictures returns them.
TEST_F(PrintPagesTest, LayersLandOnThePagesOfTheirKindAndSide) {
    const PlotPrimitive pad = Flash(1000, 1000, 1, 50, 50);
    struct Case {
        const char* name;
        std::function<void()> build;
        std::vector<int32_t> pages;
    };
    const std::vector<Case> cases = {
        {"bottom copper only: page 1", [&] { AddLayer(kLayerGerber, 1, {pad}); }, {1}},
        {"a hidden layer is not printed",
         [&] {
             AddLayer(kLayerGerber, 0, {pad});
             AddLayer(kLayerGerber, 1, {pad})->visible = 0;
         },
         {0}},
        {"vector text counts as copper, stencils go to the paste pages",
         [&] {
             // The trailing true makes the second layer a stencil: on side 1 it lands on page 3,
             // where the plain layer of the first case went to page 1.
             AddLayer(kLayerVectorText, 0, {pad});
             AddLayer(kLayerGerber, 1, {pad}, true);
         },
         {0, 3}},
        {"info, silk and mask kinds",
         [&] {
             // Odd kinds go on side 1 and even ones on side 0. The eight layers must fill eight
             // pages, 6 to 13; which kind took which page is not checked here.
             for (int32_t k : {14, 15, 16, 17, 10, 11, 12, 13})
                 AddLayer(k, (k % 2) == 1 ? 1 : 0, {pad});
         },
         {6, 7, 8, 9, 10, 11, 12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Layers of the previous case would otherwise add their pages to this one.
        DeleteAllProjectObjects();
        InitProjectObjects();
        c.build();
        EXPECT_EQ(BuildLayerPrintMetafiles(), int32_t(c.pages.size()));
        EXPECT_EQ(PagesWithPictures(), c.pages);
        for (int32_t p : c.pages)
            EXPECT_EQ(PrintLayerOptions[size_t(p)].print, 1);
        FreeLayerPrintMetafiles();
        EXPECT_EQ(CountLayerPrintMetafiles(), 0);
    }
}

// The mechanical layer is on side 1 only. Page 0 must still take it in once its option is set,
// while the layer keeps its own page 5.
TEST_F(PrintPagesTest, IncludedMechanicalLayersFallBackToTheBottomSide) {
    AddLayer(kLayerGerber, 0, {Flash(1000, 1000, 1, 50, 50)});
    AddLayer(kLayerMechanical, 1, {Stroke(0, 0, 3000, 0, 10)});
    BuildLayerPrintMetafiles();
    // The width is kept as a number, because the next build makes the page's picture anew. It is
    // that of the small pad alone; the 3000 long stroke then has to widen it.
    const int32_t without =
        PrintLayerOptions[0].metafile->BoundsRight() - PrintLayerOptions[0].metafile->BoundsLeft();
    PrintLayerOptions[0].includeMechanical = 1;
    BuildLayerPrintMetafiles();
    ASSERT_TRUE(PrintLayerOptions[0].metafile);
    EXPECT_EQ(PrintLayerOptions[0].metafile->Shapes().size(), 2u);
    EXPECT_GT(PrintLayerOptions[0].metafile->BoundsRight() - PrintLayerOptions[0].metafile->BoundsLeft(),
              without);
    EXPECT_EQ(PagesWithPictures(), (std::vector<int32_t>{0, 5}));
}

TEST_F(PrintPagesTest, PrintSettingsRoundTripInTheirKeyOrderAndOnlyAfterAPreview) {
    const fs::path dir = TempDir("vk-print-settings");
    // The order matters: first the variable, then the reset, then the question for the path. Only
    // so does the ini lie in the temporary folder and not among the user's own settings.
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    ResetSettingsPathsForTest();
    const std::string ini = GetMainIniPath();
    fs::create_directories(fs::path(ini).parent_path());
    {
        std::ofstream out(ini);
        // A scale of 5 is not taken over and 100 stands after loading, while 1000 is accepted. The
        // number after P is the index of the page slot.
        out << "[Print]\r\nPrintScaleX=5\r\nPrintScaleY=1000\r\nP3.N=1\r\nP20.MCH=1\r\n";
    }
    LoadPrintSettings();
    EXPECT_EQ(PrintScaleX, 100.0);
    EXPECT_EQ(PrintScaleY, 1000.0);
    EXPECT_EQ(PrintLayerOptions[3].negative, 1);
    EXPECT_EQ(PrintLayerOptions[20].includeMechanical, 1);
    EXPECT_EQ(PrintLayerOptions[1].mirror, 1); // missing keys keep the current values
    // Not written before a preview was opened.
    EXPECT_FALSE(SavePrintSettings());
    // With the old file gone, what is read below can only come from the save, which the open count
    // of 1 now permits.
    fs::remove(ini);
    PrintPreviewOpenCount = 1;
    PrintPrinterName = "Film";
    PrintScaleX = 250.0;
    ASSERT_TRUE(SavePrintSettings());
    std::ifstream in(ini);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // A missing key gives npos, which is larger than any position, so a comparison with it on the
    // left fails. The equals sign in the keys keeps P0.M apart from P0.MC and P0.MCH.
    const auto at = [&](const char* key) { return s.find(key); };
    EXPECT_LT(at("Printer=Film"), at("PrintScaleX=250"));
    EXPECT_LT(at("PrintScaleX="), at("PrintScaleY="));
    EXPECT_LT(at("PrintScaleY="), at("P0.N="));
    EXPECT_LT(at("P0.N="), at("P0.M="));
    EXPECT_LT(at("P0.M="), at("P0.C="));
    EXPECT_LT(at("P0.C="), at("P0.MC="));
    EXPECT_LT(at("P0.MC="), at("P0.MCH="));
    EXPECT_NE(at("P31.MCH="), std::string::npos);
    // Options and X scale are changed in memory first, so the values checked below must have come
    // back from the file.
    ResetPrintLayerOptions();
    PrintScaleX = 100;
    LoadPrintSettings();
    EXPECT_EQ(PrintPrinterName, "Film");
    EXPECT_EQ(PrintScaleX, 250.0);
    EXPECT_EQ(PrintLayerOptions[20].includeMechanical, 1);
    fs::remove_all(dir);
    ResetSettingsPathsForTest();
}

TEST_F(PrintPagesTest, FullScalePagesMeasureTrueInEachAxis) {
    AddTestLayer();
    ASSERT_EQ(BuildLayerPrintMetafiles(), 1);
    PrintLayerSlot& page = PrintLayerOptions[0];
    // Without a caption the square and the line are the only ink that goes into the boxes.
    page.caption = 0;
    struct Case {
        const char* name;
        int dpiX, dpiY;
        double scaleX, scaleY;
    };
    // The square must measure 1000 x 1000, then 600 x 1200, then 2000 x 1000 pixels, which shows
    // that neither resolution nor scale of one axis leaks into the other.
    for (const Case& c : {Case{"1000 dpi", 1000, 1000, 100, 100}, Case{"600 x 1200 dpi", 600, 1200, 100, 100},
                          Case{"200 % X", 1000, 1000, 200, 100}}) {
        SCOPED_TRACE(c.name);
        const Measured m = RenderAndMeasure(c.dpiX, c.dpiY, c.scaleX, c.scaleY, page);
        // The tolerance is 0.05 mm in pixels plus one pixel for rounding: about 3 at 1000 dpi and
        // 3.4 at 1200.
        const double tolX = 0.05 / 25.4 * c.dpiX + 1, tolY = 0.05 / 25.4 * c.dpiY + 1;
        EXPECT_NEAR(m.square.width(), c.dpiX * c.scaleX / 100, tolX);
        EXPECT_NEAR(m.square.height(), c.dpiY * c.scaleY / 100, tolY);
        // The line's length without its round caps.
        const double length = (m.line.width() - 0.02 * c.dpiX * c.scaleX / 100);
        // At 1000 dpi and 100 % the box is about 1988.5 wide; less the 20 for the two half caps,
        // the 50 mm leave 1968.5.
        EXPECT_NEAR(length, kLineDots / 1000.0 * c.dpiX * c.scaleX / 100, tolX);
    }
}

TEST_F(PrintPagesTest, NegativeAndMirroredPages) {
    AddTestLayer();
    PrintLayerOptions[0].caption = 0;
    ASSERT_EQ(BuildLayerPrintMetafiles(), 1);
    // The page shows the desk with Y up: the line, below the pad in the layer's rows, lies above it.
    const Measured plain = RenderAndMeasure(500, 500, 100, 100, PrintLayerOptions[0]);
    EXPECT_FALSE(plain.squareOnTop);
    PrintLayerOptions[0].negative = 1;
    PrintLayerOptions[0].mirror = 1;
    ASSERT_EQ(BuildLayerPrintMetafiles(), 1);
    // Light ink on a black page, flipped top to bottom.
    const Measured m = RenderAndMeasure(500, 500, 100, 100, PrintLayerOptions[0]);
    EXPECT_TRUE(m.squareOnTop);
    EXPECT_NEAR(m.square.width(), 500, 2);
    EXPECT_NEAR(m.square.height(), 500, 2);
    // At 500 dpi the two half caps together take 10 pixels, and the 50 mm are 984.25.
    EXPECT_NEAR(m.line.width() - 10, kLineDots / 2, 2);
}

TEST_F(PrintPagesTest, PdfPagesMeasureTrueAt1000Dpi) {
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty() ||
        QStandardPaths::findExecutable("pdfinfo").isEmpty())
        GTEST_SKIP() << "poppler-utils missing";
    AddTestLayer();
    ASSERT_EQ(BuildLayerPrintMetafiles(), 1);
    PrintLayerOptions[0].caption = 0;
    const fs::path dir = TempDir("vk-print-pdf");
    const fs::path pdf = dir / "page.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    // ExactMatch keeps Qt from replacing the size with a standard paper close to it. At 72 points
    // per inch the 4 inches are the 288 points that pdfinfo must report.
    printer.setPageSize(QPageSize(QSizeF(4, 4), QPageSize::Inch, "Test", QPageSize::ExactMatch));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    ASSERT_TRUE(PrintLayerPages(printer, "Test"));
    QProcess info;
    info.start("pdfinfo", {QString::fromStdString(pdf.string())});
    ASSERT_TRUE(info.waitForFinished(60000));
    EXPECT_TRUE(info.readAllStandardOutput().contains("288 x 288 pts"));
    QProcess raster;
    // At 1000 dpi one pixel is a thousandth of an inch, so the boxes compare with kLineDots
    // without conversion.
    raster.start("pdftoppm", {"-r", "1000", "-gray", "-png", QString::fromStdString(pdf.string()),
                              QString::fromStdString((dir / "page").string())});
    ASSERT_TRUE(raster.waitForFinished(120000));
    QImage image;
    // pdftoppm adds a page number to the name it is given, so the picture is found by its
    // extension. One metafile was built, hence one page.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png")
            image.load(QString::fromStdString(e.path().string()));
    ASSERT_FALSE(image.isNull());
    const Measured m = MeasureBoxes(image, false);
    EXPECT_NEAR(m.square.width(), 1000, 2);
    EXPECT_NEAR(m.square.height(), 1000, 2);
    EXPECT_NEAR(m.line.width() - 20, kLineDots, 2);
    if (!QStandardPaths::findExecutable("qpdf").isEmpty()) {
        QProcess check;
        // qpdf ends with a code other than 0 for warnings as well as for errors, so either fails
        // the test.
        check.start("qpdf", {"--check", QString::fromStdString(pdf.string())});
        ASSERT_TRUE(check.waitForFinished(60000));
        EXPECT_EQ(check.exitCode(), 0);
    }
    fs::remove_all(dir);
}
