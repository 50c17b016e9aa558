// Process settings of the image library tests, made before the first test runs.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The library's log goes to a private runtime folder, never to a developer's running listener; the
// folder goes when the test program ends.
struct PrivateRuntimeFolder {
    std::filesystem::path dir;
    PrivateRuntimeFolder()
        : dir(std::filesystem::temp_directory_path() / ("vkocv64-test-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        // OpenCV's OpenCL loader opens libOpenCL at run time; its thread-local blocks trip the leak
        // checker's thread walk at exit. The tests need the CPU paths only.
        setenv("OPENCV_OPENCL_RUNTIME", "disabled", 1);
    }
    ~PrivateRuntimeFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};
const PrivateRuntimeFolder g_environment;

} // namespace
