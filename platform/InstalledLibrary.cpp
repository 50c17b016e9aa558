/*
 * Opens shared libraries through the dynamic loader and looks up their symbols.
 */
#include "platform/InstalledLibrary.h"

#include <dlfcn.h>

namespace platform {

void* OpenInstalledLibrary(const char* soname, std::string& error) {
    // RTLD_NOW makes unresolved functions fail here, not at a later call.
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : std::string("cannot load ") + soname;
    }
    return library;
}

void* FindSymbol(void* library, const char* name) {
    return dlsym(library, name);
}

} // namespace platform
