/*
 * Turns pages printed to the program's raster printer into image layers of the open project. A
 * page already waiting in the capture folder, or one a folder watch notices later, leads to a
 * check that the printer is installed; only then does the capture start, along with a timer that
 * polls it. Each tick drains the captured pages, adds a layer for each that loads and refreshes
 * the window once for the batch. Installing the printer from the menu goes straight to the
 * capture. The closing flag is tested before pages are taken, so a window on its way out gains no
 * more layers.
 */
#include "mainwindow/PrintCaptureLayers.h"

#include "base/Files.h"
#include "base/Settings.h"
#include "base/WorkPaths.h"
#include "board/BoardGlobals.h"
#include "board/LayerDocument.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "mainwindow/VkCNCu.h"
#include "platform/MessageBox.h"
#include "project/ProjectFacade.h"
#include "viewer/PrintCapture.h"
#include "viewer/VirtualPrinters.h"

#include "ui_TFormCNC.h"

#include <QAction>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

ProjectObject* AddCapturedPageLayer(CapturedPage page, const std::string& name) {
    // The buffer must hold every row: 100 rows of 13 bytes need at least 1300, and a longer buffer
    // passes. The cast makes the product size_t, so a tall page cannot overflow an int.
    if (page.width <= 0 || page.height <= 0 ||
        page.rows.size() < static_cast<size_t>(page.height) * page.bytesPerRow)
        return nullptr;
    // A printed page marks its ink with set bits; an image layer, like a picture file read in,
    // has its dark pixels clear.
    for (uint8_t& b : page.rows)
        b = static_cast<uint8_t>(~b);
    auto object = std::make_unique<ProjectObject>();
    object->SetImageScaleMode(1);
    object->Refresh(&LiveViewState);
    // Borrows the pixels of the by-value page, which stays alive until the function returns.
    const RawImage raw{page.width,       page.height,      page.bytesPerRow,
                       page.rows.data(), page.resolutionX, page.resolutionY};
    // On failure the unique_ptr frees the object, and the project list has not been touched yet.
    if (!object->LoadImageFile(name, ThumbnailSize, kLayerImage, &raw))
        return nullptr;
    // Ownership moves here, so only the returned pointer is used from now on.
    ProjectObject* listed = AddProjectObject(std::move(object));
    if (listed != nullptr)
        listed->Refresh(&LiveViewState);
    return listed;
}

std::string PrinterInstallFailureMessage(const std::string& printerName, const std::string& report) {
    const std::string log = GetDataPath("PrinterInstall.log");
    // An empty path skips the write and counts as not kept; the report still appears in the
    // message either way.
    const bool kept = !log.empty() && WriteBufferToFile(log, report.data(), int64_t(report.size()));
    std::string text = "The printer \"" + printerName + "\" could not be installed.";
    if (!report.empty())
        text += "\n\n" + report;
    text += kept ? "\nThe log file " + log + " keeps these lines."
                 : "\nThe log file " + (log.empty() ? std::string("PrinterInstall.log") : log) +
                       " could not be written.";
    return text;
}

void TFormCNC::WirePrintCapture() {
    auto* install = new QAction(QStringLiteral("Install VkCNC Printer"), this);
    install->setObjectName(QStringLiteral("InstallVkCNCPrinter1"));
    ui->MenuFile->addAction(install);
    connect(install, &QAction::triggered, this, [this] {
        std::string report;
        if (!InstallRasterPrinter({}, kVirtualPrinterUri, &report)) {
            platform::ShowMessageBox(PrinterInstallFailureMessage(kRasterPrinterName, report), "VkPNP",
                                     platform::MsgButtons::Ok, platform::MsgIcon::Warning);
            return;
        }
        StartCapturedPageLayers();
    });
}

void TFormCNC::StartCaptureIfPrinterInstalled() {
    // A negative descriptor means there is no answer to wait for, so the printer is looked up
    // directly.
    const int look = PrinterLookAsideFd();
    if (look < 0) {
        if (!closing_ && FindPrinterByName(kRasterPrinterName) >= 0)
            StartCapturedPageLayers();
        return;
    }
    // Asked at start-up in a child process: the answer is taken when it comes.
    auto* answer = new QSocketNotifier(look, QSocketNotifier::Read, this);
    connect(answer, &QSocketNotifier::activated, this, [this, answer] {
        // Deletion waits for the event loop, and a descriptor still readable would fire the
        // notifier again before then.
        answer->setEnabled(false);
        answer->deleteLater();
        if (TakePrinterLookAsideAnswer() && !closing_)
            StartCapturedPageLayers();
    });
}

namespace {

// The page the capture printer's backend left in the capture folder for the capture to take.
bool PrintedPageWaits() {
    std::string portFile;
    BuildPrintFileNames(&portFile, nullptr);
    // An empty file does not count as a page.
    return GetFileSizeByName(portFile) > 0;
}

} // namespace

void TFormCNC::WatchForPrintedPages() {
    if (PrintedPageWaits()) {
        StartCaptureIfPrinterInstalled();
        return;
    }
    // The folder, or the folder it will be made in.
    const QString folder = QString::fromStdString(PrintCaptureFolder());
    printWatch_ = new QFileSystemWatcher(this);
    // A folder that does not exist cannot be watched; its parent reports when it is created, and
    // the handler then adds the folder itself.
    if (!printWatch_->addPath(folder))
        printWatch_->addPath(QFileInfo(folder).absolutePath());
    connect(printWatch_, &QFileSystemWatcher::directoryChanged, this, [this, folder] {
        if (printWatch_ == nullptr)
            return;
        if (!PrintedPageWaits()) {
            if (!printWatch_->directories().contains(folder))
                printWatch_->addPath(folder); // made since
            return;
        }
        // The watcher is emitting this signal, so its deletion is deferred; the null pointer makes
        // a further notification return at once.
        printWatch_->deleteLater();
        printWatch_ = nullptr;
        StartCaptureIfPrinterInstalled();
    });
}

void TFormCNC::StartCapturedPageLayers() {
    if (!StartPrintCapture())
        return;
    // The timer is made and connected once, so a repeated start only restarts its 500 ms interval
    // and pages are not taken twice per tick.
    if (printCaptureTimer_ == nullptr) {
        printCaptureTimer_ = new QTimer(this);
        connect(printCaptureTimer_, &QTimer::timeout, this, [this] { TakeCapturedPages(); });
    }
    printCaptureTimer_->start(500);
}

int TFormCNC::TakeCapturedPages() {
    int added = 0;
    CapturedPage page;
    while (!closing_ && PopCapturedPage(page)) {
        // The number advances even when loading fails: if page 2 is rejected, the next layer is
        // still "Printed page 3".
        const std::string name = "Printed page " + std::to_string(++printedPages_);
        if (AddCapturedPageLayer(std::move(page), name) != nullptr) {
            ++added;
        } else {
            ConsoleLine(name + " could not be loaded as a layer");
        }
    }
    if (added > 0) {
        SetProjectChanged(true);
        RefreshObjectTree();
        ui->BoardView->InvalidateDesk();
        UpdateControlStates(true);
    }
    return added;
}

void TFormCNC::StopCapturedPageLayers() {
    // Polling ends before the capture does; either step is skipped if it was never started.
    if (printCaptureTimer_ != nullptr)
        printCaptureTimer_->stop();
    if (PrintCaptureRunning())
        StopPrintCapture();
}
