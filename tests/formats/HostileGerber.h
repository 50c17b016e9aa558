#pragma once
// Gerber text of hostile sizes, shared by the tests and the benchmarks.
#include <string>

// Flashes at `count` places on a grid of 0.1 inch (format 2.4, inches), 100 to a row and 100 rows,
// again and again.
inline std::string GridFlashes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text +=
            "X" + std::to_string((i % 100) * 1000) + "Y" + std::to_string((i / 100 % 100) * 1000) + "D03*\n";
    return text;
}
