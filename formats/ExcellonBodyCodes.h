#pragma once
// The G and M codes of an Excellon body: what the reader does with each, and its name.
#include <cstdint>
#include <string>

// What the reader does with a G or M code of the body, by the format's definition: reads it (places,
// modes, stops and messages that draw nothing), notes it (it corrects the holes on the machine, by
// camera or scaling, which a drawing of the file cannot), or refuses the file (it makes holes or
// cuts this reader does not draw). Codes outside the format are noted, or refused when a place
// follows them.
struct BodyCode {
    enum Action : uint8_t { kRead, kNoted, kRefused, kUnknown } action;
    const char* what;
};

BodyCode BodyCodeOf(char letter, int32_t n);

// "G05", "M52".
std::string CodeName(char letter, int32_t n);

// "G84 (a canned circle)".
std::string BodyCodeText(char letter, int32_t n);
