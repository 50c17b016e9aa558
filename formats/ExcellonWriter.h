#pragma once
// Writes the holes of a drill layer as an Excellon file: inch with explicit decimal points, one
// tool per distinct diameter (to 1/10000 inch), numbered from 1 in ascending order of diameter, so
// the output does not depend on the tool numbers of the file the holes came from.
#include <cstdint>
#include <string>
#include <string_view>

class KeyedArray;
class ExcellonReader;

// Flag bits of the writers: negate every X; keep Y as stored in the hit list (otherwise it is
// negated back to the file's direction).
inline constexpr int32_t kExcellonNegateX = 1;
inline constexpr int32_t kExcellonKeepStoredY = 2;

// The file's text (lines end with CR LF); empty when the hit list is missing or holds no hit. A
// title adds the four comment lines of the head.
std::string ComposeExcellonText(const KeyedArray* hits, const char* title, int32_t flags);

// Writes the reader's hits to path; false without hits or when the file cannot be written.
bool WriteExcellonFile(const ExcellonReader* reader, std::string_view path, const char* title, int32_t flags);
