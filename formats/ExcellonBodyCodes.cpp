/*
 * Two switch tables, one for G and one for the rest, turn a code's letter and number into an
 * action and a short phrase. CodeName writes the code in its usual two-digit form, and
 * BodyCodeText joins that form with the phrase for messages. Nothing is stored between calls, so
 * the functions can be called in any order.
 */
#include "formats/ExcellonBodyCodes.h"

#include "formats/Excellon.h"

#include <cstdio>

// Only 'G' is tested: any other letter is looked up as an M code, so the caller must pass nothing
// but G or M. The phrases are string literals, so the returned pointer stays valid and is not to
// be freed.
BodyCode BodyCodeOf(char letter, int32_t n) {
    using B = BodyCode;
    if (letter == 'G') {
        switch (n) {
        case 0:
        case 1:
        case 2:
        case 3:
            return {B::kRead, "route mode"};
        case 4:
            return {B::kRead, "a dwell"};
        case 5:
            return {B::kRead, "drill mode"};
        case 7:
            return {B::kRead, "a feed or speed override"};
        case 32:
        case 33:
            return {B::kRefused, "a routed circle"};
        case 34:
            return {B::kNoted, "a vision tool"};
        case 35:
        case 45:
            return {B::kNoted, "a vision offset"};
        case 36:
        case 46:
            return {B::kNoted, "a vision translation"};
        case 37:
        case 47:
            return {B::kNoted, "the end of a vision correction"};
        case 38:
        case 48:
            return {B::kNoted, "a vision-corrected hole"};
        case 39:
            return {B::kNoted, "a vision calibration"};
        case 40:
            return {B::kRead, "no cutter compensation"};
        case 41:
        case 42:
            return {B::kRead, "cutter compensation"};
        case 81:
        case 82:
            // The two codes share a name but not an action: G81 is noted and reading goes on, G82
            // refuses the file.
            return {n == 81 ? B::kNoted : B::kRefused, "a dual-in-line package"};
        case 83:
            return {B::kRefused, "an eight-pin L package"};
        case 84:
            return {B::kRefused, "a canned circle"};
        case 85:
            return {B::kRead, "a slot"};
        case 87:
            return {B::kRefused, "a routed step slot"};
        case 70:
        case 71:
            return {B::kRead, "units"};
        case 90:
        case 91:
            return {B::kRead, "absolute or incremental coordinates"};
        case 93:
            return {B::kRead, "a zero set"};
        default:
            return {B::kUnknown, "no Excellon code"};
        }
    }
    // The same number can mean different things in the two tables: G70 is units, but M70 swaps the
    // axes, and the M codes for units are 71 and 72.
    switch (n) {
    case 0:
    case 30:
        return {B::kRead, "the end"};
    case 1:
    case 25:
        return {B::kRead, "a pattern's end or beginning"};
    case 2:
        return {B::kRead, "a repeated pattern"};
    case 6:
    case 9:
        return {B::kRead, "a stop"};
    case 8:
        return {B::kRead, "the end of a step and repeat"};
    case 14:
    case 15:
    case 16:
    case 17:
        return {B::kRead, "the router up or down"};
    case 18:
        return {B::kRead, "a tool tip check"};
    case 45:
    case 47:
        return {B::kRead, "a message"};
    case 48:
    case 95:
        return {B::kRead, "a header"};
    case 50:
    case 51:
        return {B::kRefused, "a vision step and repeat"};
    case 52:
        return {B::kNoted, "a vision step and repeat counter"};
    case 60:
    case 61:
        return {B::kNoted, "reference scaling"};
    case 62:
    case 63:
        return {B::kRead, "peck drilling"};
    case 71:
    case 72:
        return {B::kRead, "units"};
    case 70:
        return {B::kNoted, "a swap of the X and Y axes"};
    case 80:
        return {B::kNoted, "a mirror in X"};
    case 90:
        return {B::kNoted, "a mirror in Y"};
    case 97:
    case 98:
        return {B::kRefused, "drilled text"};
    case 99:
        return {B::kNoted, "a stored pattern"};
    default:
        return {B::kUnknown, "no Excellon code"};
    }
}

// "G05", "M52".
std::string CodeName(char letter, int32_t n) {
    // The longest int32_t takes 11 characters with its sign, so letter, number and terminator need
    // 13 of the 16 bytes.
    char text[16];
    // Numbers below ten are padded, 5 to "G05", while a longer one keeps its digits, as "G100". A
    // code without a readable number is written as 00.
    std::snprintf(text, sizeof text, "%c%02d", letter, n == ExcellonInvalidNumber ? 0 : n);
    return text;
}

// "G84 (a canned circle)".
std::string BodyCodeText(char letter, int32_t n) {
    // A number outside the table still gives a full text: G06 becomes "G06 (no Excellon code)".
    return CodeName(letter, n) + " (" + BodyCodeOf(letter, n).what + ")";
}
