#include "formats/Excellon.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// The reader works on files: each input is written to a private temporary file and loaded both
// leniently and strictly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/vk_fuzz_excellon_" + std::to_string(getpid()) + ".drl";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (int strict = 0; strict < 2; ++strict) {
        ExcellonReader r;
        r.Init(path, strict ? 3 : 0);
        if (strict)
            r.LoadStrict();
        else
            r.Load();
    }
    std::remove(path.c_str());
    return 0;
}
