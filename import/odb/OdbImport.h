#pragma once
// The headless part of the main window's ODB++ commands: a job folder or an archive converted into
// a fresh session folder, which the Gerber browser then opens.
#include "import/odb/OdbConverter.h"

#include <functional>
#include <string>
#include <vector>

namespace odb {

struct OdbImportResult {
    bool ok = false;
    bool cancelled = false; // no step was chosen (the session folder was removed)
    std::string folder;     // the converted files (empty on failure: the session folder was removed)
    std::string error;      // why it failed, for the operator
    std::vector<OdbWrittenFile> files; // the converted files with their roles
    std::vector<std::string> problems; // layers left out, each with the reason
};

// Picks the step of a job that has several (in the job's order, each with what it holds): its
// name, or empty to cancel the import.
using OdbStepChooser = std::function<std::string(const std::vector<OdbStepSummary>& steps)>;

// Unpacks the archive into MakeSessionTempPath(its name) and converts it there. A job of several
// steps converts the one chooseStep picks (the first without a chooser).
OdbImportResult PrepareOdbArchive(const std::string& archivePath, const OdbStepChooser& chooseStep = {});
// Converts the job folder into MakeSessionTempPath(its last component).
OdbImportResult PrepareOdbFolder(const std::string& jobFolder, const OdbStepChooser& chooseStep = {});

} // namespace odb
