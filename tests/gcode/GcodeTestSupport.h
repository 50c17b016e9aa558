#pragma once
// A fresh interpreter for each test: the interpreter keeps its state between runs by design, so the
// tests start it from the program-start state themselves.
#include "gcode/Canon.h"
#include "gcode/CanonRecord.h"
#include "gcode/GcodeDriver.h"
#include "gcode/Interp.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

inline void ResetInterpreterForTest() {
    GcodeEnd();
    DetachCanonList();
    Interp = InterpSetup{};
    Canon = CanonState{};
    CurrentLineIndex = -1;
    ResetCanonExtents(true);
}

class InterpFixture : public testing::Test {
protected:
    std::unique_ptr<CanonList> list;

    void SetUp() override {
        ResetInterpreterForTest();
        GcodeBegin(list);
    }
    void TearDown() override { GcodeEnd(); }

    int32_t Run(const char* line) { return GcodeRunLine(line, list); }

    // Runs the lines in order and returns the result of the last one; stops at a failure.
    int32_t RunAll(std::initializer_list<const char*> lines) {
        int32_t r = 0;
        for (const char* line : lines) {
            r = Run(line);
            if (r >= InterpMinError)
                return r;
        }
        return r;
    }

    std::vector<CanonRecord> Records() const {
        return list ? std::vector<CanonRecord>(list->Records().begin(), list->Records().end())
                    : std::vector<CanonRecord>{};
    }

    std::vector<CanonRecord> RecordsOf(int32_t op) const {
        std::vector<CanonRecord> out;
        for (const CanonRecord& r : Records())
            if (r.Op == op)
                out.push_back(r);
        return out;
    }
};
