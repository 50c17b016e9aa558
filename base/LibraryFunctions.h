#pragma once
// Function tables of installed libraries that load with their first use, not with the program.
#include "base/Memory.h"
#include "platform/InstalledLibrary.h"

#include <string>

// Opens `soname` and fills a table of its functions with `take(handle, table)`, which is false when
// the library lacks one. Either failure is logged after `user` and gives an empty table.
template <typename Table, typename Take>
Table LoadLibraryFunctions(const char* soname, const char* user, const char* lacks, Take take) {
    Table table;
    std::string error;
    void* handle = platform::OpenInstalledLibrary(soname, error);
    if (handle == nullptr) {
        LogPrintf("%s: %s\r\n", user, error.c_str());
        return table;
    }
    if (!take(handle, table)) {
        LogPrintf("%s: %s %s\r\n", user, soname, lacks);
        table = {};
    }
    return table;
}
