#pragma once
// What a read of a drill file saw of its written numbers (formats/ExcellonSurvey.cpp takes every
// number format's holes from it).
#include <algorithm>
#include <cstdint>
#include <vector>

// The hole centres as written, whatever the number format: for each axis the smallest and largest
// written number per kind (digit count, decimal point) and per unit and zero rule in force, so
// that the centres' span under any number format is known without reading the file again. From
// the first hole placed by increments or by a repeat that moves on, the written numbers and holes
// are kept in order instead: a format only scales each number, so their sums can be taken again.
struct DrillCoordinateSurvey {
    // Digit counts kept apart; longer numbers overflow every format the search tries.
    static constexpr int32_t kDigitKinds = 16;
    static constexpr int32_t kPointKind = kDigitKinds;    // with a decimal point
    static constexpr int32_t kLongKind = kDigitKinds + 1; // more digits than kept apart
    static constexpr int32_t kKinds = kDigitKinds + 2;
    // Units and zero rule in force: 0 left to the reading format, then as stated in the file.
    static constexpr uint8_t kOpen = 0, kInch = 1, kMetric = 2;
    static constexpr uint8_t kLeadingOmitted = 1, kTrailingKept = 2;
    // A number's class: units, zero rule and kind, (units * 3 + zeros) * kKinds + kind.
    static constexpr int32_t kClasses = 3 * 3 * kKinds;
    static_assert(kClasses <= 256);
    struct Span {
        double min = 1e300, max = -1e300;
        bool any() const { return min <= max; }
        void Add(double v) {
            min = std::min(min, v);
            max = std::max(max, v);
        }
    };
    Span spans[2][3][3][kKinds]; // axis, units, zero rule, kind
    bool zeroAt[2] = {};         // a hole before any coordinate of the axis: at 0
    // False when the read cannot stand for every format (its hits ran over the limit).
    bool summable = true;
    int32_t hits = 0;
    int32_t longestDigitRun = -1;
    uint8_t finalUnits = kOpen, finalZeros = kOpen;
    // The units in force at the first number: a format names the units its first numbers take,
    // whatever the body switches to after them.
    uint8_t firstUnits = kOpen;
    bool numbersSeen = false;
    bool absolute = true;
    // The read began in absolute coordinates, as every format of the search does.
    bool startedAbsolute = true;
    // The read reached an end code; the read got through the file as a strict read does.
    bool ended = false;
    bool complete = false;

    // The steps, each class | axis << 8 | op << 9 (a repeat's axis bit: in incremental coordinates);
    // numbers, offsets, zero sets and repeats take their value (the written number, the count) from
    // stepValues in turn. kIncrementsFrom: increments go on from the position (a switch to
    // incremental coordinates); kZeroSet: later absolute numbers are measured from the number.
    enum StepOp : uint16_t {
        kAbsoluteNumber,
        kIncrement,
        kRepeatOffset,
        kRepeat,
        kHit,
        kIncrementsFrom,
        kZeroSet
    };
    std::vector<uint16_t> steps;
    std::vector<double> stepValues;
    bool stepping = false;
    int32_t hitsBeforeSteps = 0; // holes kept in the spans
};
