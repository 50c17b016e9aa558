#pragma once
// The two virtual printers as CUPS queues: "VkCNC Printer" turns a printed page into the print
// stream the capture reads, "VkCNC Plotter" keeps the job's PDF. Both print through the backend
// "vkcnc" into the capture folder.
#include "viewer/PrintCapture.h"

#include <cstdint>
#include <string>

inline constexpr const char* kRasterPrinterName = "VkCNC Printer";
inline constexpr const char* kRasterPrinterQueue = "VkCNC_Printer";
inline constexpr const char* kPlotterPrinterName = "VkCNC Plotter";
inline constexpr const char* kPlotterPrinterQueue = "VkCNC_Plotter";
inline constexpr const char* kVirtualPrinterUri = "vkcnc:/";

// Index of the first CUPS queue whose name or description matches: the shorter text is not
// empty and is the start of the other (letter case counts). -1 when none does.
int32_t FindPrinterByName(const std::string& name);

// Asks CUPS in a child process, forked now, whether a queue matches `name` as FindPrinterByName
// matches it: the program that only looks never loads the CUPS libraries and those they bring
// (TLS, Kerberos, some 4 MB a process). Call it before other threads may be inside CUPS or loading
// libraries (before Qt starts); false when no child could be started. The program itself asks only
// once a page was printed to the capture printer, in its own process.
bool BeginPrinterLookAside(const std::string& name);
// The pipe the answer of the look begun comes on (readable once it has come or the child ended),
// -1 when none was begun or it was taken.
int PrinterLookAsideFd();
// The answer of the look begun, waiting for it when it has not come yet; ends the look (the pipe
// closed, the child reaped). False when none was begun or the child ended without answering.
bool TakePrinterLookAsideAnswer();

// Folder of CUPS's filters and backends ($CUPS_SERVERBIN, else /usr/lib/cups).
std::string CupsServerBin();

// Install the queue unless a matching one exists. driverFolder holds "VkCNC.ppd" / "VkCNCplt.ppd"
// and the programs "rastertovkcnc" and "vkcnc" (empty: the program folder); deviceUri "vkcnc:/"
// prints into the user's capture folder, "vkcnc:/<folder>" into that folder. Failures are logged
// with ERR#9010-ERR#9013 (the plotter's driver check with ERR#9311); report, when given, receives
// the same lines.
bool InstallRasterPrinter(const std::string& driverFolder = {},
                          const std::string& deviceUri = kVirtualPrinterUri, std::string* report = nullptr);
bool InstallPlotterPrinter(const std::string& driverFolder = {},
                           const std::string& deviceUri = kVirtualPrinterUri, std::string* report = nullptr);

// The raster printer's default resolution and page size; false when its queue is missing.
bool QueryVirtualPrinterPage(PrinterPageGeometry& geometry);
