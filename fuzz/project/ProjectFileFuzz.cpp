// Any bytes opened as a project: the load either fails and leaves the project empty, or adds
// objects; nothing is written outside the private work folder and nothing crashes.
#include "base/Files.h"
#include "base/Settings.h"
#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "project/LayerImport.h"
#include "project/ProjectFacade.h"
#include "project/ProjectFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path root;

void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void Require(bool condition) {
    if (!condition)
        __builtin_trap();
}

void SetUpOnce() {
    char pattern[] = "/tmp/vk-project-fuzz-XXXXXX";
    root = mkdtemp(pattern);
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        std::filesystem::create_directories(root / var);
        setenv(var, (root / var).c_str(), 1);
    }
    std::atexit(RemoveRoot);
    UseDefaultDeskWithoutWindow();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (root.empty())
        SetUpOnce();
    const std::string path = (root / "input.PNJ").string();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const ProjectLoadResult r = LoadProjectFile(path, false);
    Require(r.ok == (CountProjectObjects() > 0));
    if (!r.ok)
        Require(RegisteredObjectGroups().empty());
    ClearProjectObjects();
    // Extracted sources stay until the window closes; here, until the next input.
    std::string work;
    if (GetWorkFolderPath(work))
        DeleteSubfoldersMatching(work, "~*", 8, 0);
    // Only the private folders may have changed.
    for (const auto& e : std::filesystem::directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        Require(name == "HOME" || name == "XDG_DATA_HOME" || name == "XDG_CONFIG_HOME" ||
                name == "input.PNJ");
    }
    return 0;
}
