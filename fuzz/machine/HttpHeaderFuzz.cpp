// The response header reader: the end of the header found byte by byte, then its fields.
#include "machine/ui/UpdateTransfer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    HttpHeaderEnd end;
    std::string header;
    for (size_t i = 0; i < size; ++i) {
        if (end.Feed(char(data[i])))
            break;
        header.push_back(char(data[i]));
    }
    const HttpResponseHead head = ParseHttpResponseHead(header);
    if (head.valid && head.statusLine.size() > 126)
        __builtin_trap();
    return 0;
}
