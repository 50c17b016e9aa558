#pragma once
// What the placement list tests share: a list read from a text given in the test, the parts a
// table of lists expects, and Python's csv module's reading of the same lists (csv_placements.py)
// to compare the reader with.
#include "base/Memory.h"
#include "base/TaggedRecordStream.h"
#include "pnp/ComponentList.h"
#include "pnp/ComponentListFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace listtest {

// Reads a text given in the test as if it were a file.
inline std::unique_ptr<ComponentListReader> Read(const std::string& text, int32_t units = -1,
                                                 int32_t flags = 0) {
    auto r = std::make_unique<ComponentListReader>("fixture.csv", flags, units);
    ReadComponentListBytes(*r, text);
    return r;
}

struct Part {
    const char* designator;
    double x, y, rotation; // inch, Y as stored (sign inverted)
    char layer;
};
struct SeparatorCase {
    const char* name;
    const char* delimiter; // as the independent reading names it; null: not CSV
    std::string text;
    std::vector<Part> parts;
    std::vector<std::string> warnings;
    std::vector<int32_t> incomplete;
    bool assumed = false;
};

// Each record's designator, mid X and Y, rotation and side, in the list's order.
inline void ExpectParts(const ComponentListReader& r, const std::vector<Part>& parts) {
    ASSERT_EQ(r.records.size(), parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const ComponentRecord& rec = r.records[i];
        EXPECT_STREQ(rec.designator, part.designator);
        EXPECT_NEAR(rec.midX, part.x, 1e-9) << part.designator;
        EXPECT_NEAR(rec.midY, part.y, 1e-9) << part.designator;
        EXPECT_DOUBLE_EQ(rec.rotation, part.rotation) << part.designator;
        EXPECT_EQ(rec.layer, part.layer) << part.designator;
    }
}

// The nested record a valid list writes into its object's record, as a project keeps it: its bytes
// are the record's own and freed with it.
class ListRecord {
public:
    explicit ListRecord(const ComponentListReader& list) {
        TaggedRecordStream object(0);
        int32_t length = 0;
        if (list.SaveToRecord(object) && object.GetBlob(kTagComponentList, &blob_, &length))
            nested.Attach(blob_, length);
    }
    ~ListRecord() { MemFreeAndNull(&blob_); }
    ListRecord(const ListRecord&) = delete;
    ListRecord& operator=(const ListRecord&) = delete;

    bool Written() const { return blob_ != nullptr; }

    TaggedRecordStream nested{0};

private:
    void* blob_ = nullptr;
};

// A list of the table read in mm where it states no units: valid, with the table's warnings,
// incomplete rows, units note and parts.
inline void ExpectCase(const SeparatorCase& c) {
    SCOPED_TRACE(c.name);
    auto r = Read(c.text, 2);
    ASSERT_TRUE(r->IsValid()) << r->refusal;
    EXPECT_EQ(r->warnings, c.warnings);
    EXPECT_EQ(r->incompleteRows, c.incomplete);
    EXPECT_EQ(r->unitsAssumed, c.assumed);
    ExpectParts(*r, c.parts);
}

// Python's csv module's reading of list files (csv_placements.py), each given with its delimiter
// and the units it is read in where it states none: per file, per part, the designator, X and Y
// in inch, rotation and side, or "skip" and the designator for a row it finds unreadable.
using PythonParts = std::map<std::string, std::vector<std::vector<std::string>>>;

inline PythonParts ReadWithPython(const std::vector<std::array<std::string, 3>>& files) {
    std::string command = "python3 '" VK_SOURCE_DIR "/tests/pnp/csv_placements.py'";
    for (const auto& f : files)
        command += " '" + f[0] + "' " + f[1] + " " + f[2];
    PythonParts parts;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return parts;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        text.append(buffer, n);
    pclose(p);
    std::istringstream in(text);
    std::vector<std::vector<std::string>>* file = nullptr;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string f; std::getline(split, f, '\t');)
            fields.push_back(f);
        if (fields.size() == 2 && fields[0] == "=")
            file = &parts[fields[1]];
        else if (file != nullptr)
            file->push_back(fields);
        else
            ADD_FAILURE() << line;
    }
    return parts;
}

// Each part Python reads is in the list at the same place; a designator met again is the next
// record of that name.
inline void ExpectAsPython(const ComponentListReader& r, const std::vector<std::vector<std::string>>& parts) {
    ASSERT_FALSE(parts.empty());
    std::map<std::string, size_t> seen;
    const auto next = [&](const std::string& designator) -> const ComponentRecord* {
        size_t k = seen[designator]++;
        for (const ComponentRecord& c : r.records)
            if (designator == c.designator && k-- == 0)
                return &c;
        return nullptr;
    };
    for (const std::vector<std::string>& part : parts) {
        ASSERT_GE(part.size(), 2u) << part[0];
        if (part[0] == "skip") {
            // Unreadable to Python: left out, or kept with a warning and not placed.
            if (const ComponentRecord* c = next(part[1]); c != nullptr) {
                EXPECT_NE(std::find(r.incompleteRows.begin(), r.incompleteRows.end(), c->row),
                          r.incompleteRows.end())
                    << part[1];
            }
            continue;
        }
        ASSERT_EQ(part.size(), 5u) << part[0];
        const ComponentRecord* c = next(part[0]);
        ASSERT_NE(c, nullptr) << part[0];
        EXPECT_NEAR(c->midX, std::stod(part[1]), 1e-3) << part[0];
        EXPECT_NEAR(c->midY, -std::stod(part[2]), 1e-3) << part[0];
        EXPECT_NEAR(c->rotation, std::stod(part[3]), 1e-3) << part[0];
        EXPECT_EQ(c->layer, part[4][0]) << part[0];
    }
}

} // namespace listtest
