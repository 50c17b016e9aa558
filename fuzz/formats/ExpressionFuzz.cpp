// Feeds texts to both evaluator instances. The first byte picks the instance (even: calculator,
// odd: aperture macro) and, for the macro, how many variables get values.
#include "formats/Expression.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    double value = 0;
    if (selector % 2 == 0) {
        ExprEvaluator calc;
        calc.Init(selector & 2);
        calc.TryEvaluate(text.c_str(), &value);
        calc.Release();
    } else {
        MacroExprEvaluator macro;
        const double values[] = {1.5, -2, 0, 1e300, 7};
        macro.Init(values, selector % 6);
        // Statements of a macro run one after the other on one context; '%' separates them here.
        std::string_view rest(text);
        for (;;) {
            const size_t end = std::min(rest.find('%'), rest.size());
            macro.EvaluateStatement(rest.substr(0, end), &value);
            if (end >= rest.size())
                break;
            rest.remove_prefix(end + 1);
        }
        macro.Release();
    }
    return 0;
}
