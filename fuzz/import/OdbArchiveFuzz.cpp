#include "base/Memory.h"
#include "import/odb/ArchiveExtract.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// The input is unpacked as a zip and as a tar archive into a scratch folder, which is removed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    SetMemoryBudgetMB(8);
    const fs::path root = fs::temp_directory_path() / ("vk-fuzz-archive-" + std::to_string(getpid()));
    fs::create_directories(root);
    const std::string archive = (root / "in.bin").string();
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    odb::ExtractZipArchive({"", "-x", archive, "-d", (root / "zip").string()});
    odb::ExtractTarGzArchive({"", archive}, (root / "tar").string());
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
