/*
 * Finds and installs the virtual print queues through CUPS and lpadmin, and reads the raster
 * queue's default page. Installing notes missing driver files but still runs lpadmin, whose
 * outcome decides the result. The look-up can also run in a forked child: BeginPrinterLookAside
 * starts it, its descriptor signals the answer, and TakePrinterLookAsideAnswer collects it. One
 * such look can be open at a time, held in TheLook().
 */
#include "viewer/VirtualPrinters.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "platform/Folders.h"
#include "viewer/CupsLibrary.h"

#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Compares over the shorter of the two texts, so "Plot" and "Plotter 2" match in either order. An
// empty text matches nothing.
bool PrefixMatch(std::string_view entry, std::string_view name) {
    entry = entry.substr(0, 255);
    const size_t n = std::min(entry.size(), name.size());
    return n > 0 && entry.substr(0, n) == name.substr(0, n);
}

struct PrinterKind {
    const char* name;
    const char* queue;
    const char* ppd;
    const char* driverCode; // log code of a missing driver
};
constexpr PrinterKind kRaster = {kRasterPrinterName, kRasterPrinterQueue, "VkCNC.ppd", "ERR#9011"};
constexpr PrinterKind kPlotter = {kPlotterPrinterName, kPlotterPrinterQueue, "VkCNCplt.ppd", "ERR#9311"};

std::string SourceFolder(const std::string& driverFolder) {
    return driverFolder.empty() ? platform::ProgramFolder() : driverFolder;
}

// Logs a line of the installer and keeps it for the caller's report.
void Note(std::string* report, const std::string& line) {
    LogPrintf("%s\r\n", line.c_str());
    if (report != nullptr)
        *report += line + "\n";
}

// A program CUPS runs: there, owned by root unless CUPS runs as the user, and not writable by
// others. Logs the root step that installs it when it is not.
bool CheckServerProgram(const char* code, const std::string& source, const std::string& target,
                        const char* mode, std::string* report) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) == 0) {
        return true;
    }
    Note(report, std::string(code) + ": " + target + " is not installed; as root: install -m " + mode + " '" +
                     source + "' '" + target + "'");
    return false;
}

// A queue that is already found counts as success at once, before files are checked, so this
// neither updates nor repairs an existing one.
bool Install(const PrinterKind& kind, const std::string& driverFolder, const std::string& deviceUri,
             std::string* report) {
    if (FindPrinterByName(kind.name) >= 0) {
        return true;
    }
    const std::string source = SourceFolder(driverFolder);
    const std::string serverBin = CupsServerBin();
    const std::string ppd = source + "/" + kind.ppd;
    // The driver: the filter (the plotter needs none) and the PPD.
    bool driverOk = true;
    // Compares addresses, so callers must pass the kRaster constant itself and not a copy of it.
    if (&kind == &kRaster) {
        driverOk = CheckServerProgram(kind.driverCode, source + "/rastertovkcnc",
                                      serverBin + "/filter/rastertovkcnc", "0755", report);
    }
    if (!FileExists(ppd)) {
        Note(report, std::string(kind.driverCode) + ": pDataFile=" + ppd);
        driverOk = false;
    }
    // The port: the backend, run as root so that it can become the job's user.
    const bool portOk =
        CheckServerProgram("ERR#9010", source + "/vkcnc", serverBin + "/backend/vkcnc", "0700", report);
    // Only a note: lpadmin is still tried, and its own error then joins the report.
    if (!driverOk || !portOk) {
        Note(report, std::string("ERR#9012: ") + (portOk ? "driver files missing" : "port backend missing"));
    }
    QProcess lpadmin;
    // Merged so that lpadmin's error output is part of the readAll() text below.
    lpadmin.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments go as a list without a shell, so spaces in the printer name or the PPD path
    // need no quoting.
    lpadmin.start("lpadmin", {"-p", kind.queue, "-D", kind.name, "-E", "-v",
                              QString::fromStdString(deviceUri), "-P", QString::fromStdString(ppd)});
    // Blocks the caller, up to 10 seconds for the start and 60 for the end.
    bool ok = lpadmin.waitForStarted(10000) && lpadmin.waitForFinished(60000);
    const QString message = QString::fromLocal8Bit(lpadmin.readAll()).trimmed();
    ok = ok && lpadmin.exitStatus() == QProcess::NormalExit && lpadmin.exitCode() == 0;
    if (!ok) {
        // lpadmin may have printed nothing, for instance when it could not be started; Qt's own
        // error text is used then.
        const std::string text =
            message.isEmpty() ? lpadmin.errorString().toStdString() : message.toStdString();
        Note(report, "ERR#9013: " + text);
        return false;
    }
    return true;
}

} // namespace

// Matches the queue name or its printer-info text and stops at the first hit. The index refers to
// a list freed before returning, so it serves mainly as a found or not found answer; -1 also
// covers a missing CUPS library.
int32_t FindPrinterByName(const std::string& name) {
    const CupsLibrary* cups = Cups();
    if (cups == nullptr)
        return -1;
    cups_dest_t* dests = nullptr;
    const int count = cups->getDests2(CUPS_HTTP_DEFAULT, &dests);
    int32_t found = -1;
    for (int i = 0; i < count && found < 0; ++i) {
        const char* info = cups->getOption("printer-info", dests[i].num_options, dests[i].options);
        if (PrefixMatch(dests[i].name, name) || (info != nullptr && PrefixMatch(info, name))) {
            found = i;
        }
    }
    cups->freeDests(count, dests);
    return found;
}

namespace {

// The look begun by BeginPrinterLookAside: the pipe's read end and the child.
struct PrinterLook {
    // -1 means that no look is open; the functions below test this field alone.
    int fd = -1;
    pid_t child = -1;
};
PrinterLook& TheLook() {
    static PrinterLook look;
    return look;
}

} // namespace

// Lets the caller go on while a child asks CUPS. True obliges the caller to take the answer later,
// since an open look makes the next call return false.
bool BeginPrinterLookAside(const std::string& name) {
    PrinterLook& look = TheLook();
    if (look.fd >= 0)
        return false;
    int fds[2];
    // Close-on-exec keeps the pipe out of programs started by the parent while the look is open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        // It holds none of the parent's files open (whoever waits for the end of the program's
        // output would wait for it too) and writes nothing but the answer, into descriptor 3.
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        constexpr int kAnswerFd = 3;
        // Skipped when the pipe already sits on 3; otherwise the copy on 3 is what survives the
        // closefrom below.
        if (fds[1] != kAnswerFd)
            dup2(fds[1], kAnswerFd);
        closefrom(kAnswerFd + 1);
        const char answer = FindPrinterByName(name) >= 0 ? '1' : '0';
        ssize_t n = 0;
        do {
            n = write(kAnswerFd, &answer, 1);
        } while (n < 0 && errno == EINTR);
        // Nothing of the parent's (its exit handlers, its buffered output) runs here.
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies without answering shows up
    // as end of file instead of an endless wait.
    close(fds[1]);
    look = {fds[0], child};
    return true;
}

// Becomes readable when the answer is there or the child has ended; -1 when no look is open.
int PrinterLookAsideFd() {
    return TheLook().fd;
}

// Waits for the child if called before the descriptor is readable. It closes the pipe, reaps the
// child and resets the look, so the descriptor must not be used afterwards.
bool TakePrinterLookAsideAnswer() {
    PrinterLook& look = TheLook();
    if (look.fd < 0)
        return false;
    char answer = 0;
    ssize_t n = 0;
    do {
        n = read(look.fd, &answer, 1);
    } while (n < 0 && errno == EINTR);
    close(look.fd);
    while (waitpid(look.child, nullptr, 0) < 0 && errno == EINTR) {
    }
    look = {};
    // End of file (n of 0) and a read error both count as "not found".
    return n == 1 && answer == '1';
}

std::string CupsServerBin() {
    const char* env = std::getenv("CUPS_SERVERBIN");
    return env != nullptr && *env != '\0' ? env : "/usr/lib/cups";
}

bool InstallRasterPrinter(const std::string& driverFolder, const std::string& deviceUri,
                          std::string* report) {
    return Install(kRaster, driverFolder, deviceUri, report);
}

bool InstallPlotterPrinter(const std::string& driverFolder, const std::string& deviceUri,
                           std::string* report) {
    return Install(kPlotter, driverFolder, deviceUri, report);
}

// True means only that the queue exists. Values CUPS does not supply are left as they came, so the
// caller should fill in defaults first.
bool QueryVirtualPrinterPage(PrinterPageGeometry& geometry) {
    const CupsLibrary* cups = Cups();
    cups_dest_t* dest =
        cups != nullptr ? cups->getNamedDest(CUPS_HTTP_DEFAULT, kRasterPrinterQueue, nullptr) : nullptr;
    if (dest == nullptr) {
        return false;
    }
    cups_dinfo_t* info = cups->copyDestInfo(CUPS_HTTP_DEFAULT, dest);
    if (info != nullptr) {
        if (ipp_attribute_t* res =
                cups->findDestDefault(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution")) {
            ipp_res_t units = IPP_RES_PER_INCH;
            int y = 0;
            const int x = cups->getResolution(res, 0, &y, &units);
            // Other units are ignored, because the page size below is computed in pixels per inch.
            if (units == IPP_RES_PER_INCH && x > 0 && y > 0) {
                geometry.resolutionX = x;
                geometry.resolutionY = y;
            }
        }
        cups_size_t size{};
        if (cups->getDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) != 0) {
            // CUPS gives sizes in hundredths of a millimetre, 2540 to the inch. This must follow
            // the resolution step: a width of 21000 at 1000 dpi gives 8267.7, rounded to 8268
            // pixels.
            geometry.pageWidth = static_cast<int32_t>(size.width / 2540.0 * geometry.resolutionX + 0.5);
            geometry.pageHeight = static_cast<int32_t>(size.length / 2540.0 * geometry.resolutionY + 0.5);
        }
        cups->freeDestInfo(info);
    }
    cups->freeDests(1, dest);
    return true;
}
