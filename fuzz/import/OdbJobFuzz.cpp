/*
 * Builds a scratch job folder from the input, runs the ODB++ conversions over it and deletes it
 * again. One output stream carries the text: a header line closes the current file and may open
 * the next, and body lines go to whichever file is open. Conversion starts after the last file is
 * closed, so that it reads complete text.
 */
#include "base/Memory.h"
#include "import/odb/OdbConverter.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

// The input is a small job: lines "==> path" start a file of the job folder (a path below it,
// made of letters, digits and "_+-./"), the lines after it are the file's text. Every step is
// converted, then every file written is converted again in each mode through ConvertLayer.
namespace {

bool SafeRelativePath(std::string_view path) {
    if (path.empty() || path.size() > 120 || path.front() == '/' || path.back() == '/')
        return false;
    for (char c : path)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string_view("_+-./").find(c) == std::string_view::npos)
            return false;
    // Two dots are refused anywhere, so "a..b" fails as "a/../b" does; single dots pass.
    return path.find("..") == std::string_view::npos && path.find("//") == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    SetMemoryBudgetMB(64);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path root = fs::temp_directory_path() / ("vk-fuzz-odbjob-" + std::to_string(getpid()));
    std::error_code ec;
    // Inputs of one process share this folder name, so leftovers must not mix into the new job.
    fs::remove_all(root, ec);
    // Output lies beside the job folder, which keeps converted files out of the walk over the job
    // below.
    const fs::path job = root / "job", out = root / "out";
    fs::create_directories(job, ec);
    fs::create_directories(out, ec);
    std::ofstream file;
    int files = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        // Keeps the line feed where there is one: "ab\ncd" gives "ab\n", then "cd".
        const std::string_view line = text.substr(start, end - start + (end < text.size() ? 1 : 0));
        start = end + 1;
        if (line.substr(0, 4) == "==> ") {
            file.close();
            std::string_view path = line.substr(4);
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
                path.remove_suffix(1);
            // A refused path does not count towards the 32; either way no file is open, so the
            // lines that follow are dropped.
            if (!SafeRelativePath(path) || ++files > 32)
                continue;
            const fs::path target = job / std::string(path);
            fs::create_directories(target.parent_path(), ec);
            // After "a/b", a header "a" names a folder and opens nothing.
            if (!fs::is_directory(target, ec))
                file.open(target, std::ios::binary);
            continue;
        }
        if (file.is_open())
            file.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    file.close();
    for (const std::string& step : odb::OdbJobSteps(job.string())) {
        odb::OdbConversion conversion;
        odb::ODB2Gerber(job.string(), out.string(), step, conversion);
    }
    int written = 0;
    odb::ODB2Gerber(job.string(), out.string(), &written);
    odb::OdbConverter converter;
    for (const auto& entry : fs::recursive_directory_iterator(job, ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        // Packages come before Placement on the shared converter, so that placements find package
        // names.
        for (odb::ConvertMode mode :
             {odb::ConvertMode::Packages, odb::ConvertMode::Gerber, odb::ConvertMode::DrillPlated,
              odb::ConvertMode::DrillNonPlated, odb::ConvertMode::Placement})
            converter.ConvertLayer(entry.path().string(), (out / "again").string(), "layer", mode);
    }
    fs::remove_all(root, ec);
    return 0;
}
