#pragma once
// Drill files written by the tests in any number format, holes read back by our reader and by
// gerbv, and their comparison.
#include "formats/Excellon.h"

#include <string>
#include <vector>

struct TestHole {
    double diameter; // inch
    double x, y;     // inch, Y as in the file
    double endX, endY;
    bool slot;
};

struct TestDrillFormat {
    bool inch;
    char zero; // 'L' leading zeros omitted, 'T' trailing omitted, 0 none
    int ints, decs;
    bool header; // write an INCH/METRIC line that names the zero suppression
};

// One number in the format (value in the file's unit).
std::string FormatDrillNumber(double value, const TestDrillFormat& f);
// A drill file of the holes in the format; the holes are rounded to what the format holds.
std::string WriteTestDrillFile(const std::vector<TestHole>& holes, const TestDrillFormat& f);
// Holes of a reader's hit list (Y back in the file's direction).
std::vector<TestHole> HolesOf(const ExcellonReader& r);
// Holes as gerbv reads the file (through its RS-274X export); empty when gerbv is missing.
std::vector<TestHole> GerbvHoles(const std::string& drillFile, const std::string& scratch);
// gerbv reads no routed slots (M15 to M16): for a file that routes, the holes without the slots.
std::vector<TestHole> WithoutRoutedSlots(std::vector<TestHole> holes, const std::string& drillFile);
// Sorted comparison within a tolerance (inch); the first difference as text, empty when equal.
std::string CompareHoles(std::vector<TestHole> a, std::vector<TestHole> b, double tolerance,
                         bool compareDiameters = true);
