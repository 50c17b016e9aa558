#include "viewer/CupsLibrary.h"

#include "base/Memory.h"
#include "platform/InstalledLibrary.h"

#include <string>

const CupsLibrary* Cups() {
    static const CupsLibrary library = [] {
        CupsLibrary l;
        std::string error;
        void* handle = platform::OpenInstalledLibrary(VK_CUPS_SONAME, error);
        if (handle == nullptr) {
            LogPrintf("Printers: %s\r\n", error.c_str());
            return l;
        }
        const bool all = platform::TakeFunction(handle, "cupsGetDests2", l.getDests2) &&
                         platform::TakeFunction(handle, "cupsGetDest", l.getDest) &&
                         platform::TakeFunction(handle, "cupsFreeDests", l.freeDests) &&
                         platform::TakeFunction(handle, "cupsGetOption", l.getOption) &&
                         platform::TakeFunction(handle, "cupsGetNamedDest", l.getNamedDest) &&
                         platform::TakeFunction(handle, "cupsCopyDestInfo", l.copyDestInfo) &&
                         platform::TakeFunction(handle, "cupsFreeDestInfo", l.freeDestInfo) &&
                         platform::TakeFunction(handle, "cupsFindDestDefault", l.findDestDefault) &&
                         platform::TakeFunction(handle, "cupsGetDestMediaDefault", l.getDestMediaDefault) &&
                         platform::TakeFunction(handle, "ippGetResolution", l.getResolution);
        if (!all) {
            LogPrintf("Printers: %s lacks the functions used\r\n", VK_CUPS_SONAME);
            l = {};
        }
        return l;
    }();
    return library.getDests2 != nullptr ? &library : nullptr;
}
