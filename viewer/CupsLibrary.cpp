/*
 * Fills a table of CUPS function pointers by symbol name on the first call and hands the same
 * table to later callers.
 */
#include "viewer/CupsLibrary.h"

#include "base/LibraryFunctions.h"
#include "base/Memory.h"

#include <string>

// Loaded as the archive and speech libraries are: only the list of functions differs.
const CupsLibrary* Cups() {
    // A function-local static is initialised once, even with several threads calling, so a failed
    // load is not tried again in this process.
    static const CupsLibrary library = LoadLibraryFunctions<CupsLibrary>(
        VK_CUPS_SONAME, "Printers", "lacks the functions used", [](void* handle, CupsLibrary& l) {
            // clang-format off
            return platform::TakeFunctions(handle,
                "cupsGetDests2", l.getDests2,
                "cupsGetDest", l.getDest,
                "cupsFreeDests", l.freeDests,
                "cupsGetOption", l.getOption,
                "cupsGetNamedDest", l.getNamedDest,
                "cupsCopyDestInfo", l.copyDestInfo,
                "cupsFreeDestInfo", l.freeDestInfo,
                "cupsFindDestDefault", l.findDestDefault,
                "cupsGetDestMediaDefault", l.getDestMediaDefault,
                "ippGetResolution", l.getResolution);
            // clang-format on
        });
    // One pointer stands for the whole table, so callers need only test the result for null.
    return library.getDests2 != nullptr ? &library : nullptr;
}
