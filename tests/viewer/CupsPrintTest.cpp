// A page printed through a queue of a private CUPS daemon (cups-pdf's PPD writing PostScript to a
// file) measures true at 1000 dpi.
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

#include <chrono>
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
    // Waits for the socket and adds the queue; false when the daemon does not come up.
    bool AddFileQueue(const std::string& name, const fs::path& output) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(socket_) && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(20);
        if (!fs::exists(socket_))
            return false;
        QProcess add;
        add.start("lpadmin", {"-h", QString::fromStdString(socket_), "-p", QString::fromStdString(name), "-E",
                              "-v", QString::fromStdString("file://" + output.string()), "-P", kPpd});
        return add.waitForFinished(60000) && add.exitCode() == 0;
    }
    // Waits until no job of the daemon is pending or processing.
    bool WaitIdle(std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            cups_job_t* jobs = nullptr;
            const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
            cupsFreeJobs(n, jobs);
            if (n == 0)
                return true;
            QThread::msleep(50);
        }
        return false;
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

using CupsPrintTest = PrintTest;

TEST_F(CupsPrintTest, APagePrintedThroughAQueueMeasuresTrue) {
    if (!fs::exists(kDaemon) || !fs::exists(kPpd) || QStandardPaths::findExecutable("gs").isEmpty() ||
        QStandardPaths::findExecutable("lpadmin").isEmpty())
        GTEST_SKIP() << "cupsd, cups-pdf, lpadmin or Ghostscript missing";
    PrivateCups cups;
    const fs::path output = cups.Root() / "out.ps";
    ASSERT_TRUE(cups.AddFileQueue("VkFilm", output));
    const double lineDots = 50.0 / 25.4 * 1000.0;
    AddLayer(kLayerGerber, 0,
             {Flash(1500, 1500, 4, 1000, 1000), Stroke(1000, 3000, 1000 + lineDots, 3000, 20)});
    ASSERT_EQ(BuildLayerPrintMetafiles(), 1);
    PrintLayerOptions[0].caption = 0;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName("VkFilm");
    ASSERT_TRUE(printer.isValid());
    ASSERT_TRUE(PrintLayerPages(printer, "Film"));
    ASSERT_TRUE(cups.WaitIdle(std::chrono::seconds(120)));
    ASSERT_TRUE(fs::exists(output) && fs::file_size(output) > 0);
    const fs::path png = cups.Root() / "out.png";
    QProcess gs;
    gs.start("gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pnggray", "-r1000",
                    QString::fromStdString("-sOutputFile=" + png.string()),
                    QString::fromStdString(output.string())});
    ASSERT_TRUE(gs.waitForFinished(180000));
    QImageReader reader(QString::fromStdString(png.string()));
    reader.setAllocationLimit(0);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString() << " "
                                 << gs.readAllStandardError().toStdString();
    const QRect all = InkBox(image, 0, image.height());
    QRect square = InkBox(image, 0, all.top() + all.height() / 2);
    QRect line = InkBox(image, all.top() + all.height() / 2, image.height());
    if (line.height() > square.height())
        std::swap(square, line);
    EXPECT_NEAR(square.width(), 1000, 2);
    EXPECT_NEAR(square.height(), 1000, 2);
    EXPECT_NEAR(line.width() - 20, lineDots, 2);
}
