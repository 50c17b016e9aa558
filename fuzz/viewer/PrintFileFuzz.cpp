// A print file of any bytes must read without harm; a page that comes out is consistent.
#include "viewer/PrintCapture.h"
#include "viewer/PrintStreamWriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::FILE* f = fmemopen(bytes.data(), bytes.size() + 1, "rb"); // +1: fmemopen refuses size 0
    if (f == nullptr)
        return 0;
    ReadPrintStream(f, static_cast<int64_t>(size), [](CapturedPage&& p) {
        if (p.width % 32 != 0 || p.bytesPerRow * 8 != p.width ||
            p.rows.size() != static_cast<size_t>(p.height) * p.bytesPerRow)
            std::abort();
        return true;
    });
    std::fclose(f);
    // The backend's splitter over the same bytes.
    PrintStreamSplitter splitter;
    size_t consumed = 0;
    while (consumed < bytes.size()) {
        const auto r = splitter.Scan(bytes, consumed);
        if (r != PrintStreamSplitter::kDocumentEnd)
            break;
    }
    if (consumed > bytes.size())
        std::abort();
    return 0;
}
