// Pages printed through a queue of a private CUPS daemon (cups-pdf's PPD writing PostScript to a
// file) measure true at 1000 dpi and come out the right way up.
#include "PrintFixture.h"

#include "viewer/PrintJob.h"
#include "viewer/PrintLayers.h"

#include <QImage>
#include <QImageReader>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cups/cups.h>

#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDaemon = "/usr/sbin/cupsd";
constexpr const char* kPpd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";

// cupsd in the foreground on a socket of a temporary folder, stopped with the object.
class PrivateCups {
public:
    PrivateCups() : root_(fs::temp_directory_path() / ("vk-cups-" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        for (const char* d : {"spool", "tmp", "cache", "state"})
            fs::create_directories(root_ / d);
        // Filters run as the daemon's unprivileged user.
        fs::permissions(root_, fs::perms::all);
        fs::permissions(root_ / "tmp", fs::perms::all);
        socket_ = (root_ / "cups.sock").string();
        std::ofstream(root_ / "cupsd.conf")
            << "Listen " << socket_ << "\nLogLevel warn\nErrorLog " << (root_ / "error_log").string()
            << "\nWebInterface No\nBrowsing No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
               "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  "
               "</Limit>\n</Policy>\n";
        std::ofstream(root_ / "cups-files.conf")
            << "ServerRoot " << root_.string() << "\nRequestRoot " << (root_ / "spool").string()
            << "\nTempDir " << (root_ / "tmp").string() << "\nCacheDir " << (root_ / "cache").string()
            << "\nStateDir " << (root_ / "state").string()
            << "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nFileDevice Yes\n"
            << "SystemGroup root\nSandboxing Relaxed\n";
        pid_ = fork();
        if (pid_ == 0) {
            execl(kDaemon, kDaemon, "-f", "-c", (root_ / "cupsd.conf").c_str(), "-s",
                  (root_ / "cups-files.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setenv("CUPS_SERVER", socket_.c_str(), 1);
        cupsSetServer(socket_.c_str());
    }
    ~PrivateCups() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        cupsSetServer(nullptr);
        unsetenv("CUPS_SERVER");
        fs::remove_all(root_);
    }
    // Waits for the socket and adds the queue; false when the daemon ended without one. The waits
    // follow the daemon, however slowly a loaded machine starts it (the test's timeout ends a hang).
    bool AddFileQueue(const std::string& name, const fs::path& output) {
        while (!fs::exists(socket_)) {
            if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            QThread::msleep(20);
        }
        QProcess add;
        add.start("lpadmin", {"-h", QString::fromStdString(socket_), "-p", QString::fromStdString(name), "-E",
                              "-v", QString::fromStdString("file://" + output.string()), "-P", kPpd});
        return add.waitForFinished(-1) && add.exitCode() == 0;
    }
    // Waits until no job of the daemon is pending or processing; false when it cannot be asked.
    bool WaitIdle() const {
        for (;;) {
            cups_job_t* jobs = nullptr;
            const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
            cupsFreeJobs(n, jobs);
            if (n == 0)
                return true;
            if (n < 0)
                return false;
            QThread::msleep(50);
        }
    }
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
    std::string socket_;
    pid_t pid_ = -1;
};

QRect InkBox(const QImage& picture, int top, int bottom) {
    const QImage image = picture.convertToFormat(QImage::Format_Grayscale8);
    int l = image.width(), r = -1, t = image.height(), b = -1;
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] < 128) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
        }
    }
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

} // namespace

class CupsPrintTest : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        if (!fs::exists(kDaemon) || !fs::exists(kPpd) || QStandardPaths::findExecutable("gs").isEmpty() ||
            QStandardPaths::findExecutable("lpadmin").isEmpty())
            GTEST_SKIP() << "cupsd, cups-pdf, lpadmin or Ghostscript missing";
    }

    // The pages built from the layers, printed through a file queue of a private daemon and drawn
    // back by Ghostscript at 1000 dpi, one picture a page.
    std::vector<QImage> PrintedPages() {
        PrivateCups cups;
        const fs::path output = cups.Root() / "out.ps";
        EXPECT_TRUE(cups.AddFileQueue("VkFilm", output));
        QPrinter printer(QPrinter::HighResolution);
        printer.setPrinterName("VkFilm");
        EXPECT_TRUE(printer.isValid());
        if (!printer.isValid() || !PrintLayerPages(printer, "Film") || !cups.WaitIdle() ||
            !fs::exists(output) || fs::file_size(output) == 0) {
            ADD_FAILURE() << "nothing printed";
            return {};
        }
        QProcess gs;
        gs.start("gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pnggray", "-r1000",
                        QString::fromStdString("-sOutputFile=" + (cups.Root() / "out%d.png").string()),
                        QString::fromStdString(output.string())});
        EXPECT_TRUE(gs.waitForFinished(-1));
        std::vector<QImage> pages;
        for (int i = 1; fs::exists(cups.Root() / ("out" + std::to_string(i) + ".png")); ++i) {
            QImageReader reader(
                QString::fromStdString((cups.Root() / ("out" + std::to_string(i) + ".png")).string()));
            reader.setAllocationLimit(0);
            pages.push_back(reader.read());
            EXPECT_FALSE(pages.back().isNull()) << reader.errorString().toStdString();
        }
        return pages;
    }
};

TEST_F(CupsPrintTest, APagePrintedThroughAQueueMeasuresTrue) {
    const double lineDots = 50.0 / 25.4 * 1000.0;
    AddLayer(kLayerGerber, 0,
             {Flash(1500, 1500, 4, 1000, 1000), Stroke(1000, 3000, 1000 + lineDots, 3000, 20)});
    ASSERT_EQ(BuildLayerPrintMetafiles(), 1);
    PrintLayerOptions[0].caption = 0;
    const std::vector<QImage> pages = PrintedPages();
    ASSERT_EQ(pages.size(), 1u);
    const QImage& image = pages.front();
    const QRect all = InkBox(image, 0, image.height());
    QRect square = InkBox(image, 0, all.top() + all.height() / 2);
    QRect line = InkBox(image, all.top() + all.height() / 2, image.height());
    if (line.height() > square.height())
        std::swap(square, line);
    EXPECT_NEAR(square.width(), 1000, 2);
    EXPECT_NEAR(square.height(), 1000, 2);
    EXPECT_NEAR(line.width() - 20, lineDots, 2);
}

// A board that reads differently mirrored (a pad at the lower left, a track to the right and then
// up), on the top and the bottom copper: the top page comes out as the board seen from above, the
// bottom page mirrored top to bottom, and both measure true along and across at 1000 dpi.
TEST_F(CupsPrintTest, TheTopPageReadsAsSeenFromAboveAndTheBottomPageMirrored) {
    const double across = 50.0 / 25.4 * 1000.0, up = 40.0 / 25.4 * 1000.0;
    const PlotPrimitive pad = Flash(1000, 1000, 4, 400, 400),
                        along = Stroke(1000, 1000, 1000 + across, 1000, 20),
                        rising = Stroke(1000 + across, 1000, 1000 + across, 1000 + up, 20);
    AddLayer(kLayerGerber, 0, {pad, along, rising});
    AddLayer(kLayerGerber, 1, {pad, along, rising});
    ASSERT_EQ(BuildLayerPrintMetafiles(), 2);
    ASSERT_EQ(PrintLayerOptions[0].mirror, 0);
    ASSERT_EQ(PrintLayerOptions[1].mirror, 1);
    PrintLayerOptions[0].caption = PrintLayerOptions[1].caption = 0;
    const std::vector<QImage> pages = PrintedPages();
    ASSERT_EQ(pages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "top" : "bottom");
        const QImage image = pages[i].convertToFormat(QImage::Format_Grayscale8);
        const QRect all = InkBox(image, 0, image.height());
        // The pad's half and the track's round end around the track's length.
        EXPECT_NEAR(all.width() - 210, across, 2);
        EXPECT_NEAR(all.height() - 210, up, 2);
        const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
        const QPoint lowerPad(all.left() + 100, all.bottom() - 100),
            upperPad(all.left() + 100, all.top() + 100);
        const QPoint lowerTrackEnd(all.right() - 5, all.bottom() - 200),
            upperTrackEnd(all.right() - 5, all.top() + 200);
        if (i == 0) {
            EXPECT_TRUE(dark(lowerPad.x(), lowerPad.y()));
            EXPECT_FALSE(dark(upperPad.x(), upperPad.y()));
        } else {
            EXPECT_FALSE(dark(lowerPad.x(), lowerPad.y()));
            EXPECT_TRUE(dark(upperPad.x(), upperPad.y()));
        }
        // The track runs up the right edge either way: the page is never turned left to right.
        EXPECT_TRUE(dark(lowerTrackEnd.x(), lowerTrackEnd.y()));
        EXPECT_TRUE(dark(upperTrackEnd.x(), upperTrackEnd.y()));
    }
}
