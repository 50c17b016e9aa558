#include "app/Process.h"

#if defined(__SANITIZE_ADDRESS__)
// Libraries that Qt loads keep caches until the process ends (fontconfig patterns, the D-Bus
// connection of the accessibility bridge); they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

int main(int argc, char** argv) {
    return RunProgram(argc, argv);
}
