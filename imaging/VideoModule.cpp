#include "imaging/VideoModule.h"

#include "platform/InstalledLibrary.h"

namespace imaging {

namespace {

// The factories' names as the C++ ABI spells them for the declarations in background_segm.hpp.
constexpr const char* kMog2Symbol = "_ZN2cv30createBackgroundSubtractorMOG2Eidb";
constexpr const char* kKnnSymbol = "_ZN2cv29createBackgroundSubtractorKNNEidb";

} // namespace

VideoFactories LoadVideoFactories(const char* soname, std::string& error) {
    VideoFactories f;
    void* handle = platform::OpenInstalledLibrary(soname, error);
    if (handle == nullptr)
        return f;
    const bool mog2 = platform::TakeFunction(handle, kMog2Symbol, f.mog2);
    const bool knn = platform::TakeFunction(handle, kKnnSymbol, f.knn);
    if (!mog2 || !knn) {
        error = std::string(soname) + " lacks the background subtractor factories";
        f = {};
    }
    return f;
}

} // namespace imaging
