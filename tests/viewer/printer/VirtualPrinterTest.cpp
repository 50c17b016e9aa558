// The virtual printers through a private cupsd of the test's own: its socket, spool and ServerBin
// live in a temporary folder (ServerBin links the system's CUPS programs plus our filter and
// backend), so the system's CUPS is never touched. Skips where no cupsd can run.
#include "viewer/PrintCapture.h"
#include "viewer/VirtualPrinters.h"

#include "base/Files.h"
#include "tests/mainwindow/PumpEvents.h"

#include <cups/cups.h>

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// cupsd gets this environment as it stands when posix_spawn is called. The CUPS variables are set
// after that, so they reach the tools but not the daemon.
extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kCupsd = "/usr/sbin/cupsd";
const char* const kSystemServerBin = "/usr/lib/cups";

// Returns the exit code, or -1 if the program did not start within 10 seconds, did not finish
// within 60 more, or crashed. Error output is merged into the normal one, so a failing tool's
// message can be shown. After a failed start or a timeout, output is left as it was.
int RunTool(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        return -1;
    }
    if (output != nullptr) {
        *output = QString::fromLocal8Bit(p.readAll());
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool OnPath(const char* name) {
    // "command -v" is built into the shell and is no program of its own, so it has to go through
    // sh.
    return RunTool("sh", {"-c", QString("command -v %1").arg(name)}) == 0;
}

void WriteText(const std::string& path, const std::string& text) {
    // The stream is a temporary object and closes at the end of the statement, so the file is
    // complete before a tool is told to read it.
    std::ofstream(path, std::ios::binary) << text;
}

// A PDF page of w x h points with the content stream given.
std::string MakePdf(int w, int h, const std::string& content) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    // An object's offset is taken before its text is added, and its number is its place in the
    // order of calls. References such as "3 0 R" are written out by hand, so the calls below must
    // keep their order.
    auto obj = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
        "] /Contents 4 0 R /Resources << >> >>");
    // The length covers the content alone, without the line break before endstream.
    obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const size_t xref = pdf.size();
    // The table has one entry more than there are objects, because entry 0 is the head of the free
    // list.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[24];
        // A table entry must be exactly 20 bytes, because readers compute its position: ten
        // digits, a space, five digits, a space, the letter, a space and the line feed.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// PostScript pages of w x h points, each with a 1-inch square at (72, 72).
std::string MakePs(int w, int h, int pages) {
    std::string ps = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 " + std::to_string(w) + " " + std::to_string(h) +
                     "\n%%Pages: " + std::to_string(pages) + "\n%%EndComments\n";
    for (int i = 1; i <= pages; ++i) {
        // The square runs from 72 to 144 points, one inch on each side, so its width in pixels
        // equals the resolution. On a page of 144 x 144 points it reaches the upper right corner.
        ps += "%%Page: " + std::to_string(i) + " " + std::to_string(i) +
              "\n72 72 moveto 144 72 lineto 144 144 lineto 72 144 lineto closepath fill\nshowpage\n";
    }
    return ps + "%%EOF\n";
}

// Both edges belong to the box, hence the + 1. A page without ink keeps -1 everywhere and so has a
// width of 1, far from the hundreds of pixels the tests expect.
struct InkBox {
    int left = -1, top = -1, right = -1, bottom = -1;
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
};

InkBox MeasureInk(const CapturedPage& p) {
    InkBox box;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            if (p.PixelSet(x, y)) {
                if (box.left < 0 || x < box.left) {
                    box.left = x;
                }
                box.right = std::max(box.right, x);
                // Rows are scanned from the top, so the first row with ink is the upper edge and
                // the last one written is the lower. Columns need a real minimum and maximum.
                if (box.top < 0) {
                    box.top = y;
                }
                box.bottom = y;
            }
        }
    }
    return box;
}

// One cupsd serves all tests of the suite, because starting it is slow; folder, socket and process
// id are kept in state_. Each test has its own output folder and points the queue at it. If the
// daemon cannot run, the reason is stored once and each test skips with it.
class PrivateCups : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QProcess and the event pumping in Start need the application object, so it comes first.
        EnsureTestApplication();
        state_ = new Shared;
        std::string why = Start();
        if (!why.empty()) {
            state_->skipReason = why;
        }
    }
    static void TearDownTestSuite() {
        // A pid of 0 stands for no running child. The check is essential: kill with 0 would send
        // the signal to the test's own process group.
        if (state_->pid > 0) {
            ::kill(state_->pid, SIGTERM);
            int status = 0;
            ::waitpid(state_->pid, &status, 0);
        }
        if (!state_->dir.empty()) {
            std::error_code ec;
            // The daemon has been waited for by now, so it no longer writes into the folder while
            // it is being removed.
            fs::remove_all(state_->dir, ec);
        }
        // Later tests in the same process must not look for a socket that is gone.
        unsetenv("CUPS_SERVER");
        unsetenv("CUPS_SERVERBIN");
        delete state_;
        state_ = nullptr;
    }
    void SetUp() override {
        if (!state_->skipReason.empty()) {
            GTEST_SKIP() << state_->skipReason;
        }
        cupsSetServer(state_->socket.c_str());
        ASSERT_TRUE(out.isValid());
        outFolder = out.path().toStdString();
        ::chmod(outFolder.c_str(), 0777); // filters may run as the CUPS user
        // The capture watches the same folder that the device address names for the backend; if
        // the two differed, no page would ever arrive.
        SetPrintCaptureFolder(outFolder);
        ASSERT_TRUE(InstallRasterPrinter(VK_PRINTER_PROGRAMS, std::string("vkcnc:") + outFolder));
        // The queue keeps its first folder: point it at this test's.
        ASSERT_EQ(RunTool("lpadmin",
                          {"-p", kRasterPrinterQueue, "-v", QString::fromStdString("vkcnc:" + outFolder)}),
                  0);
    }
    void TearDown() override {
        // The capture has to stop before the fixture is destroyed, because the folder it watches
        // goes with the member out.
        StopPrintCapture();
        SetPrintCaptureFolder({});
    }

    // Returns an empty string once the daemon answers, otherwise the reason why the tests are
    // skipped. State is filled in as far as Start got, so TearDownTestSuite can clean up after a
    // start that broke off halfway.
    static std::string Start() {
        if (::access(kCupsd, X_OK) != 0) {
            return "no cupsd on this system";
        }
        for (const char* tool : {"lp", "lpadmin", "lpstat"}) {
            if (!OnPath(tool)) {
                return std::string("no ") + tool + " on this system";
            }
        }
        // Either of the two filters will do; each turns a PDF into the raster that our own filter
        // takes.
        if (!fs::exists(fs::path(kSystemServerBin) / "filter/pdftoraster") &&
            !fs::exists(fs::path(kSystemServerBin) / "filter/gstoraster")) {
            return "no raster filter (cups-filters) on this system";
        }
        // mkdtemp writes the final name into this array, so it cannot be a string constant. The
        // short path also matters for the socket below it, whose name may have only about 100
        // characters.
        char pattern[] = "/tmp/vkcnc-cupsd-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return "no temporary folder";
        }
        // Recorded at once, so that the folder is removed even if a later step fails.
        state_->dir = pattern;
        const fs::path d = state_->dir;
        std::error_code ec;
        for (const char* sub : {"root", "spool", "tmp", "cache", "state", "log", "bin"}) {
            fs::create_directories(d / sub, ec);
        }
        // The folders are made anew and only the programs in them are linked. That way our filter
        // and backend can be put beside the system's without writing to the system's folder.
        for (const auto& entry : fs::directory_iterator(kSystemServerBin, ec)) {
            if (!entry.is_directory()) {
                continue;
            }
            const fs::path sub = d / "bin" / entry.path().filename();
            fs::create_directories(sub, ec);
            for (const auto& program : fs::directory_iterator(entry.path(), ec)) {
                fs::create_symlink(program.path(), sub / program.path().filename(), ec);
            }
        }
        fs::create_directories(d / "bin/filter", ec);
        fs::create_directories(d / "bin/backend", ec);
        const fs::path programs = VK_PRINTER_PROGRAMS;
        fs::copy_file(programs / "rastertovkcnc", d / "bin/filter/rastertovkcnc", ec);
        fs::copy_file(programs / "vkcnc", d / "bin/backend/vkcnc", ec);
        if (ec) {
            return "cannot copy the filter and backend: " + ec.message();
        }
        ::chmod((d / "bin/filter/rastertovkcnc").c_str(), 0755);
        ::chmod((d / "bin/backend/vkcnc").c_str(), 0700);
        ::chmod(d.c_str(), 0755);
        ::chmod((d / "tmp").c_str(), 01777);
        const std::string ds = d.string();
        // Spool, cache, state and logs all lead into the temporary folder; only the data files are
        // the system's, which cupsd reads.
        WriteText(ds + "/cups-files.conf",
                  "ServerRoot " + ds + "/root\nServerBin " + ds +
                      "/bin\nDataDir /usr/share/cups\nRequestRoot " + ds + "/spool\nTempDir " + ds +
                      "/tmp\nCacheDir " + ds + "/cache\nStateDir " + ds + "/state\nErrorLog " + ds +
                      "/log/error_log\nAccessLog " + ds + "/log/access_log\nPageLog " + ds +
                      "/log/page_log\nPrintcap /dev/null\nSandboxing Relaxed\n");
        state_->socket = ds + "/cups.sock";
        // The daemon listens on the socket alone and opens no network port that could collide with
        // a running CUPS. Without authentication lpadmin can add queues without asking for a
        // password.
        WriteText(ds + "/cupsd.conf",
                  "LogLevel info\nListen " + state_->socket +
                      "\nBrowsing Off\nDefaultAuthType None\nWebInterface No\n"
                      "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                      "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n");
        // argv holds pointers into these two strings, so they must live until posix_spawn has
        // returned.
        const std::string conf = ds + "/cupsd.conf";
        const std::string files = ds + "/cups-files.conf";
        // The option -f keeps cupsd in the foreground. It therefore remains our direct child, and
        // the pid stays the one to wait for and to end.
        std::vector<char*> argv = {const_cast<char*>(kCupsd),
                                   const_cast<char*>("-f"),
                                   const_cast<char*>("-c"),
                                   const_cast<char*>(conf.c_str()),
                                   const_cast<char*>("-s"),
                                   const_cast<char*>(files.c_str()),
                                   nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = ds + "/log/cupsd.out";
        // Output goes to the log first and then descriptor 2 becomes a copy of 1. In the other
        // order, errors would still go to the test's own output.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&state_->pid, kCupsd, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            // After a failed spawn the content of pid is not defined, and the teardown would
            // signal whatever number it holds.
            state_->pid = 0;
            return "cupsd could not be started";
        }
        // The variables are for the tools started as child processes; cupsSetServer does the same
        // for the CUPS library inside this process.
        setenv("CUPS_SERVER", state_->socket.c_str(), 1);
        setenv("CUPS_SERVERBIN", (ds + "/bin").c_str(), 1);
        cupsSetServer(state_->socket.c_str());
        const bool ready = PumpEventsUntil(
            [&] {
                int status = 0;
                // If the daemon has already ended, waiting on would be pointless. This call has
                // collected it, so pid goes to 0, and the check behind the loop takes that for a
                // failure even though the wait itself reports success.
                if (::waitpid(state_->pid, &status, WNOHANG) == state_->pid) {
                    state_->pid = 0;
                    return true;
                }
                QString text;
                // The socket file may exist before the daemon answers, so lpstat must also say
                // that the scheduler runs.
                return fs::exists(state_->socket) && RunTool("lpstat", {"-r"}, &text) == 0 &&
                       text.contains("scheduler is running");
            },
            30000);
        // After a timeout pid is still set and the teardown ends the daemon. The first line of its
        // output goes into the skip reason.
        if (!ready || state_->pid == 0) {
            std::ifstream in(log);
            std::string first;
            std::getline(in, first);
            return "the private cupsd did not start: " + first;
        }
        return {};
    }

    // Prints and waits for the number of pages; the time from each port file to its page goes to
    // worstDelay.
    void PrintAndCollect(const std::string& file, const QStringList& options, size_t pages,
                         std::vector<CapturedPage>& got, std::chrono::milliseconds& worstDelay) {
        QStringList args = {"-d", kRasterPrinterQueue};
        args << options << QString::fromStdString(file);
        QString output;
        ASSERT_EQ(RunTool("lp", args, &output), 0) << output.toStdString();
        std::string port;
        BuildPrintFileNames(&port, nullptr);
        worstDelay = std::chrono::milliseconds(0);
        // Each round waits for one page and takes it out of the queue, so a job of three pages
        // needs three rounds, each with its own limit of 120 seconds.
        while (got.size() < pages) {
            std::chrono::steady_clock::time_point seen;
            ASSERT_TRUE(PumpEventsUntil(
                [&] {
                    // The default time point means that the file has not been seen in this round.
                    // Only the first sighting counts, so the delay runs from the file's appearance
                    // to the queued page.
                    if (seen == std::chrono::steady_clock::time_point{} && FileExists(port)) {
                        seen = std::chrono::steady_clock::now();
                    }
                    return CapturedPageCount() > 0;
                },
                120000))
                << "page " << got.size() + 1 << " did not arrive; see " << state_->dir << "/log/error_log";
            // A page can be queued without its file having been noticed between two looks; such a
            // round adds nothing to the worst delay.
            if (seen != std::chrono::steady_clock::time_point{}) {
                worstDelay = std::max(worstDelay, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - seen));
            }
            CapturedPage p;
            ASSERT_TRUE(PopCapturedPage(p));
            got.push_back(std::move(p));
        }
    }

    // Lives from SetUpTestSuite to TearDownTestSuite. An empty skipReason means that the daemon
    // runs.
    struct Shared {
        std::string skipReason;
        std::string dir;
        std::string socket;
        pid_t pid = 0;
    };
    // gtest makes a new fixture object for each test, so what the tests share has to be static.
    static Shared* state_;
    QTemporaryDir out;
    std::string outFolder;
};

PrivateCups::Shared* PrivateCups::state_ = nullptr;

} // namespace

TEST_F(PrivateCups, InstallerAddsTheQueueOnceAndFindsItAfterwards) {
    // The lookup accepts both the printer's display name and its queue name, and a "(copy 2)"
    // behind the name still leads to the same printer.
    EXPECT_GE(FindPrinterByName(kRasterPrinterName), 0);
    EXPECT_GE(FindPrinterByName(kRasterPrinterQueue), 0);
    EXPECT_EQ(FindPrinterByName("VkCNC Printer (copy 2)"), FindPrinterByName(kRasterPrinterName));
    EXPECT_EQ(FindPrinterByName("Nothing like it"), -1);
    // A second run finds the queue and changes nothing.
    EXPECT_TRUE(InstallRasterPrinter(VK_PRINTER_PROGRAMS, "vkcnc:/nonexistent"));
    QString uri;
    // The second installation named another folder, yet the queue must still have the address that
    // SetUp gave it.
    RunTool("lpstat", {"-v", kRasterPrinterQueue}, &uri);
    EXPECT_TRUE(uri.contains(QString::fromStdString(outFolder))) << uri.toStdString();
    // A missing PPD fails with lpadmin's own message in the log.
    QTemporaryDir empty;
    EXPECT_FALSE(InstallPlotterPrinter(empty.path().toStdString(), "vkcnc:" + outFolder));
    PrinterPageGeometry geometry;
    ASSERT_TRUE(QueryVirtualPrinterPage(geometry));
    // Page sizes are in dots at this resolution: the 210 mm of A4 are 8.268 inch or 8268 dots, and
    // the 8.5 inch of Letter are 8500.
    EXPECT_EQ(geometry.resolutionX, 1000);
    // CUPS gives the PPD's A4 or the system's default paper.
    EXPECT_TRUE(geometry.pageWidth == 8268 || geometry.pageWidth == 8500) << geometry.pageWidth;
}

// The program asks at start-up in a child process: its answer is the lookup's, the look ends with
// it, and a name that matches nothing is not found there either.
TEST_F(PrivateCups, TheLookAsideAnswersAsTheLookupDoes) {
    // With no look open the descriptor is -1 and taking an answer gives false, which is also what
    // a name that is not found gives.
    EXPECT_EQ(PrinterLookAsideFd(), -1);
    EXPECT_FALSE(TakePrinterLookAsideAnswer());
    for (const char* name : {kRasterPrinterName, kRasterPrinterQueue, "Nothing like it"}) {
        ASSERT_TRUE(BeginPrinterLookAside(name)) << name;
        EXPECT_GE(PrinterLookAsideFd(), 0) << name;
        EXPECT_FALSE(BeginPrinterLookAside(name)) << "a second look while one is open";
        EXPECT_EQ(TakePrinterLookAsideAnswer(), FindPrinterByName(name) >= 0) << name;
        // Taking the answer closes the look, and only then can the next name begin one.
        EXPECT_EQ(PrinterLookAsideFd(), -1) << name;
    }
    EXPECT_TRUE(FindPrinterByName(kRasterPrinterName) >= 0);
}

TEST_F(PrivateCups, PrintedSquareArrivesAsAPageOfTrueSize) {
    ASSERT_TRUE(StartPrintCapture());
    struct Case {
        const char* name;
        std::string file;
        QStringList options;
        int dpi;
    };
    const std::string pdf = outFolder + "/square.pdf";
    // The rectangle is 72 points wide and high, one inch, on an A4 page of 595 x 842 points.
    WriteText(pdf, MakePdf(595, 842, "0 g 72 72 72 72 re f"));
    const std::string ps = outFolder + "/square.ps";
    WriteText(ps, MakePs(144, 144, 1));
    const Case cases[] = {
        {"PDF, A4 at 1000 dpi", pdf, {"-o", "Resolution=1000dpi"}, 1000},
        {"PostScript, 2-inch page at 4000 dpi",
         ps,
         {"-o", "media=Custom.144x144", "-o", "Resolution=4000dpi"},
         4000},
    };
    for (const Case& c : cases) {
        std::vector<CapturedPage> pages;
        std::chrono::milliseconds delay{};
        // A failed ASSERT inside the helper only leaves the helper, so the number of pages is
        // checked again here before the first one is used.
        PrintAndCollect(c.file, c.options, 1, pages, delay);
        ASSERT_EQ(pages.size(), 1u) << c.name;
        EXPECT_EQ(pages[0].resolutionX, c.dpi) << c.name;
        const InkBox ink = MeasureInk(pages[0]);
        // The square is one inch, so its size in pixels must be the resolution itself: 1000 for
        // the first case and 4000 for the second.
        EXPECT_NEAR(ink.Width(), c.dpi, 2) << c.name;
        EXPECT_NEAR(ink.Height(), c.dpi, 2) << c.name;
        // Well within the capture's polling on a quiet machine; a loaded one only shows the delay.
        std::printf("%s: page queued %lld ms after its file\n", c.name, (long long)delay.count());
        EXPECT_LE(delay.count(), 60000) << c.name;
    }
}

TEST_F(PrivateCups, ThreePageJobGivesThreePagesInTurn) {
    ASSERT_TRUE(StartPrintCapture());
    const std::string ps = outFolder + "/three.ps";
    WriteText(ps, MakePs(144, 144, 3));
    std::vector<CapturedPage> pages;
    std::chrono::milliseconds delay{};
    PrintAndCollect(ps, {"-o", "media=Custom.144x144", "-o", "Resolution=500dpi"}, 3, pages, delay);
    ASSERT_EQ(pages.size(), 3u);
    for (const CapturedPage& p : pages) {
        // All three pages must keep the job's resolution and show the one-inch square, 500 pixels
        // wide.
        EXPECT_EQ(p.resolutionX, 500.0);
        EXPECT_NEAR(MeasureInk(p).Width(), 500, 2);
    }
    std::printf("pages queued at most %lld ms after their files\n", (long long)delay.count());
    EXPECT_LE(delay.count(), 60000);
}

TEST_F(PrivateCups, PlotterKeepsTheJobsPdf) {
    // No capture is started here: the test itself reads the file that the plotter queue leaves in
    // the folder.
    ASSERT_TRUE(InstallPlotterPrinter(VK_PRINTER_PROGRAMS, "vkcnc:" + outFolder));
    const std::string pdf = outFolder + "/plot.pdf";
    WriteText(pdf, MakePdf(595, 842, "0 g 72 72 72 72 re f"));
    ASSERT_EQ(RunTool("lp", {"-d", kPlotterPrinterQueue, QString::fromStdString(pdf)}), 0);
    std::string port;
    BuildPrintFileNames(&port, nullptr, "VkCNC2");
    // More than 4 bytes must be there before the head is read. "%PDF" then shows that the job
    // arrived as a PDF and not as a raster.
    ASSERT_TRUE(PumpEventsUntil([&] { return GetFileSizeByName(port) > 4; }, 120000));
    std::string head(4, '\0');
    std::ifstream(port, std::ios::binary).read(head.data(), 4);
    EXPECT_EQ(head, "%PDF");
}
