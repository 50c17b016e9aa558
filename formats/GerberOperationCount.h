#pragma once
// A quick pass over a Gerber file's text that counts the draws and flashes the parser will store,
// before it stores any: a file that would take more than the memory budget is refused at once
// instead of after it has been parsed up to the budget.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

struct GerberOperationCount {
    // Blocks that draw a line or an arc with an offset: one primitive each. Outside regions a
    // block of coordinates alone draws while D01 is in force (plotters wrote them so).
    int64_t draws = 0;
    // D03 flashes by the D code selected, counted only once an aperture definition of that code
    // has been read (the parser flashes nothing with an undefined code).
    std::unordered_map<int32_t, int64_t> flashes;
    // Aperture definitions by D code (the parser keeps the first of several).
    std::unordered_map<int32_t, int32_t> definitions;
};

// The counts are a floor: whatever the parser stores is at least this. They follow the parser's
// own block splitting, comment, region and end-of-file rules.
GerberOperationCount CountGerberOperations(std::string_view content, size_t maxBlock,
                                           int32_t maxUnrecognised);

// The parser's block reader: from pos, spaces and line ends dropped (line ends counted in
// lineCount), '*' ends a body block and '%' a parameter block; an overlong block is cut at
// maxBlock and the rest read as the next block. False at the end of the text with nothing read.
bool ReadGerberBlock(std::string_view content, size_t& pos, std::string& block, size_t maxBlock,
                     int32_t& lineCount);
