#pragma once
// CUPS, loaded with the first printer query instead of being linked: it brings TLS, Kerberos and
// service discovery (some twelve shared libraries) that a start of the program need not map.
#include <cups/cups.h>

struct CupsLibrary {
    // decltype leaves the functions unreferenced, so nothing links the library.
    decltype(&cupsGetDests2) getDests2 = nullptr;
    decltype(&cupsGetDest) getDest = nullptr;
    decltype(&cupsFreeDests) freeDests = nullptr;
    decltype(&cupsGetOption) getOption = nullptr;
    decltype(&cupsGetNamedDest) getNamedDest = nullptr;
    decltype(&cupsCopyDestInfo) copyDestInfo = nullptr;
    decltype(&cupsFreeDestInfo) freeDestInfo = nullptr;
    decltype(&cupsFindDestDefault) findDestDefault = nullptr;
    decltype(&cupsGetDestMediaDefault) getDestMediaDefault = nullptr;
    decltype(&ippGetResolution) getResolution = nullptr;
};

// The installed CUPS library, loaded once for the process; null when it cannot be loaded or lacks
// a function (the log says why), and then no printer is known.
const CupsLibrary* Cups();
