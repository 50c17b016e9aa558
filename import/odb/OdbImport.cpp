/*
 * Turns an ODB++ job, given as an archive or as a folder, into converted files in a session
 * folder. Both entry points first ask for that folder's path and stop if it comes back empty; an
 * archive is then unpacked into it, while a job folder is read where it lies. Both end in Convert,
 * which settles the step before converting and removes the session folder again on cancel or
 * failure.
 */
#include "import/odb/OdbImport.h"

#include "base/Files.h"
#include "base/WorkPaths.h"
#include "import/odb/ArchiveExtract.h"
#include "import/odb/OdbConverter.h"

#include <filesystem>

namespace odb {

namespace {

// A failed import leaves no folder behind: its own and, when nothing else is in it, the session's.
void RemoveSessionFolder(const std::string& folder) {
    // The plain remove fails on a parent that still has entries, and ec takes that failure instead
    // of an exception.
    std::error_code ec;
    const std::filesystem::path path(folder);
    std::filesystem::remove_all(path, ec);
    std::filesystem::remove(path.parent_path(), ec);
}

OdbImportResult Convert(const std::string& jobFolder, const std::string& target,
                        const OdbStepChooser& chooseStep) {
    OdbImportResult result;
    std::string step;
    // With one step or no chooser, step stays empty, which ODB2Gerber takes as the first step.
    if (chooseStep && OdbJobSteps(jobFolder).size() > 1) {
        step = chooseStep(OdbJobStepSummaries(jobFolder));
        if (step.empty()) {
            RemoveSessionFolder(target);
            result.cancelled = true;
            return result;
        }
    }
    OdbConversion conversion;
    const bool converted = ODB2Gerber(jobFolder, target, step, conversion);
    result.problems = std::move(conversion.problems);
    if (!converted) {
        RemoveSessionFolder(target);
        result.error = "No layer of the ODB++ job could be converted: " + jobFolder;
        for (const std::string& problem : result.problems)
            result.error += "\n" + problem;
        return result;
    }
    result.ok = true;
    result.folder = target;
    result.files = std::move(conversion.files);
    return result;
}

} // namespace

OdbImportResult PrepareOdbArchive(const std::string& archivePath, const OdbStepChooser& chooseStep) {
    OdbImportResult result;
    const std::string target = MakeSessionTempPath(ExtractNameFromPath(archivePath));
    if (target.empty()) {
        result.error = "Cannot make a temporary folder for " + archivePath;
        return result;
    }
    if (!UnpackOdbArchive(archivePath, target)) {
        RemoveSessionFolder(target);
        result.error = "Cannot unpack '" + archivePath + "': " + LastExtractionError();
        return result;
    }
    // The unpacked job and the converted files share one folder, so removing target clears both.
    return Convert(target, target, chooseStep);
}

OdbImportResult PrepareOdbFolder(const std::string& jobFolder, const OdbStepChooser& chooseStep) {
    OdbImportResult result;
    std::string folder = jobFolder;
    // "/jobs/a/" becomes "/jobs/a", so the last component is "a"; a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string target = MakeSessionTempPath(ExtractNameFromPath(folder));
    if (target.empty()) {
        result.error = "Cannot make a temporary folder for " + jobFolder;
        return result;
    }
    return Convert(folder, target, chooseStep);
}

} // namespace odb
