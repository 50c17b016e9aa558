#pragma once
// Installed shared libraries that are loaded with their first use instead of being linked: what
// a start does not need stays unmapped.
#include <string>

namespace platform {

// Opens the installed library `soname` for the rest of the process (never closed: what it made
// runs its code until the end); null when it cannot be opened, and `error` then says why.
void* OpenInstalledLibrary(const char* soname, std::string& error);

// The address of the symbol `name` in an opened library; null when it lacks it.
void* FindSymbol(void* library, const char* name);

// Sets `function` to the symbol `name` of an opened library; false when it lacks it.
template <typename F> bool TakeFunction(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(FindSymbol(library, name));
    return function != nullptr;
}

// Takes each function of a list of pairs (name, function, name, function, ...); false when the
// library lacks any of them.
inline bool TakeFunctions(void*) {
    return true;
}
template <typename F, typename... Rest>
bool TakeFunctions(void* library, const char* name, F& function, Rest&... rest) {
    return TakeFunction(library, name, function) && TakeFunctions(library, rest...);
}

} // namespace platform
