#pragma once
// The headless part of the main window's ODB++ commands: a job folder or an archive converted into
// a fresh session folder, which the Gerber browser then opens.
#include <string>

namespace odb {

struct OdbImportResult {
    bool ok = false;
    std::string folder; // the converted files (empty on failure: the session folder was removed)
    std::string error;  // why it failed, for the operator
};

// Unpacks the archive into MakeSessionTempPath(its name) and converts it there.
OdbImportResult PrepareOdbArchive(const std::string& archivePath);
// Converts the job folder into MakeSessionTempPath(its last component).
OdbImportResult PrepareOdbFolder(const std::string& jobFolder);

} // namespace odb
