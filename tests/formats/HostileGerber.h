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

// `count` circles of 5 inches' radius about the origin (format 2.4, inches, multi-quadrant), one
// way round and the other in turn: some 31 inches of arc each.
inline std::string CirclesRoundTheOrigin(int count) {
    std::string text = "G75*\n";
    for (int i = 0; i < count; ++i)
        text +=
            i % 2 == 0 ? "X50000Y0D02*G03X50000Y0I-50000J0D01*\n" : "X50000Y0D02*G02X50000Y0I-50000J0D01*\n";
    return text;
}
