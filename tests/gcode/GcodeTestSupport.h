#pragma once
// A fresh interpreter for each test: the interpreter keeps its state between runs by design, so the
// tests start it from the program-start state themselves.
#include "gcode/Canon.h"
#include "gcode/CanonRecord.h"
#include "gcode/GcodeDriver.h"
#include "gcode/Interp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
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

// One step of a hand-worked record sequence: the op and the values defined for it (end X, Y, Z of
// moves; P0 of dwells, spindle, rate records; mode in `flag` and tolerance in p0 of path control).
struct RecordStep {
    int32_t op;
    double p0 = 0, p1 = 0, p2 = 0;
    int32_t flag = 0;
};

// The records from `from` on without the rate and acceleration limits every move brings along.
inline std::vector<CanonRecord> StepsOf(std::span<const CanonRecord> records, size_t from = 0) {
    std::vector<CanonRecord> out;
    for (size_t i = from; i < records.size(); ++i)
        if (records[i].Op != CanonRateLimits && records[i].Op != CanonAccelerationLimit)
            out.push_back(records[i]);
    return out;
}

inline void ExpectSteps(const std::vector<CanonRecord>& got, const std::vector<RecordStep>& want) {
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const RecordStep& w = want[i];
        ASSERT_EQ(got[i].Op, w.op);
        switch (w.op) {
        case CanonTraverse:
        case CanonFeed:
            EXPECT_NEAR(got[i].P0, w.p0, 1e-9);
            EXPECT_NEAR(got[i].P1, w.p1, 1e-9);
            EXPECT_NEAR(got[i].P2, w.p2, 1e-9);
            break;
        case CanonPathControlMode:
            EXPECT_EQ(got[i].Flag, w.flag);
            EXPECT_NEAR(got[i].P0, w.p0, 1e-9);
            break;
        case CanonDwell:
        case CanonSpindleClockwise:
        case CanonSpindleCounterClockwise:
        case CanonFeedRate:
        case CanonSpindleSpeed:
            EXPECT_NEAR(got[i].P0, w.p0, 1e-9);
            break;
        default:
            break;
        }
    }
}
