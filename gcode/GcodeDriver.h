#pragma once
// The interpreter driver: the only way the rest of the program uses the G-code interpreter.
#include "gcode/CanonRecord.h"

#include <cstdint>
#include <memory>
#include <string>

struct GcodeExtents {
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    double endMinX = 0, endMinY = 0;
};

// Resets the extents, starts the driver without a file and hands out a fresh list.
bool GcodeBegin(std::unique_ptr<CanonList>& list);
bool GcodeEnd();
// Interprets one line into `list` (a fresh list is made when it is null); the interpreter's result.
int32_t GcodeRunLine(const char* text, std::unique_ptr<CanonList>& list);
// As GcodeRunLine, then copies the extents when `extents` is not null.
int32_t GcodeRunLineExtents(const char* text, std::unique_ptr<CanonList>& list, GcodeExtents* extents);
// Interprets a whole file; 1 when it ended with a result below 4. The list and extents are written
// unless the file could not be opened.
int32_t GcodeRunFile(const std::string& fileName, std::unique_ptr<CanonList>& list, GcodeExtents* extents);
// Selects G20 (inch) or G21 and sets the current position; the canonical end point in millimetres.
int32_t GcodeSetPosition(double x, double y, double z, bool inch);

// Mirrors a program about Y = h / 2 (y' = h - y): the records into a new list, arcs turning the
// other way, and the Y extents. False, with list and extents unchanged, when memory runs out.
bool FlipProgramY(std::unique_ptr<CanonList>& list, GcodeExtents& extents, double h);

// The driver's last error text ("Error G%i"); errors are otherwise silent.
const std::string& GcodeDriverErrorText();
