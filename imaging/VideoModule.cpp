#include "imaging/VideoModule.h"

#include <dlfcn.h>

namespace imaging {

namespace {

// The factories' names as the C++ ABI spells them for the declarations in background_segm.hpp.
constexpr const char* kMog2Symbol = "_ZN2cv30createBackgroundSubtractorMOG2Eidb";
constexpr const char* kKnnSymbol = "_ZN2cv29createBackgroundSubtractorKNNEidb";

} // namespace

VideoFactories LoadVideoFactories(const char* soname, std::string& error) {
    VideoFactories f;
    // Never closed: the subtractors it makes run its code until the process ends.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : std::string("cannot load ") + soname;
        return f;
    }
    f.mog2 = reinterpret_cast<decltype(f.mog2)>(dlsym(handle, kMog2Symbol));
    f.knn = reinterpret_cast<decltype(f.knn)>(dlsym(handle, kKnnSymbol));
    if (f.mog2 == nullptr || f.knn == nullptr) {
        error = std::string(soname) + " lacks the background subtractor factories";
        f = {};
    }
    return f;
}

} // namespace imaging
