// Language table files come from the user-writable data folder: decode and split any bytes, then
// look every line's name up and check its text against a fixed set of program defaults.
#include "base/Language.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const std::string text = DecodeLanguageText(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto lines = SplitTableLines(text);
    static constexpr std::string_view defaults[] = {"", "Slow", "Zoom:\n%.0f%%", " Holder[%i]: %s  %s [%s]",
                                                    "%ld"};
    std::string value;
    for (const std::string& line : lines) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (!FindTableValue(lines, std::string_view(line).substr(0, eq), value))
            __builtin_trap(); // a line with a name must be found by it (or an earlier twin)
        std::string signature;
        ExtractFormatSignature(value, signature);
        for (std::string_view d : defaults)
            (void)FormatSignaturesMatch(value, d);
        ReplaceBarsWithNewLines(value);
    }
    return 0;
}
