// A CAM350 export of any bytes converts or fails cleanly; the files stay in the output folder.
#include "import/cam350/Cam350Conversion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string folder;

// The error code overload keeps a failed removal from throwing out of an exit handler.
void RemoveFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

const std::string& OutputFolder() {
    // An empty name means that no folder has been made yet, so a failed mkdtemp is tried again at
    // the next input.
    if (folder.empty()) {
        std::string name = "/tmp/vk-cam350-fuzz-XXXXXX";
        if (mkdtemp(name.data()) != nullptr)
            folder = name;
        std::atexit(RemoveFolder);
    }
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& out = OutputFolder();
    if (out.empty())
        return 0;
    Cam350Conversion c;
    c.ParseCamText(std::string(reinterpret_cast<const char*>(data), size), out);
    for (int i = 0; i < int(c.LayerFileNames().size()); ++i) {
        const std::string path = c.LayerPath(i);
        // Compares path text only: a layer name with a separator, such as "a/b", gives the parent
        // out/a and aborts.
        if (std::filesystem::path(path).parent_path() != std::filesystem::path(out))
            std::abort();
    }
    // Emptied after each input, since the folder itself lasts until the process exits.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(out, ec))
        std::filesystem::remove(e.path(), ec);
    return 0;
}
