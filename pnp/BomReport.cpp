/*
 * Builds a fixed-width text table by sorting the records so that equal footprint and comment pairs
 * stand together, then walking them once and writing a row whenever the pair changes. The sort and
 * the change test must compare the same two fields, or one pair would be split over several rows.
 */
#include "pnp/BomReport.h"

#include "base/Files.h"
#include "pnp/MountStates.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The view points into the record's own array, so it must not outlive the record; strnlen stops at
// the capacity when no NUL is found.
std::string_view Field(const char* text, size_t capacity) {
    return {text, strnlen(text, capacity)};
}

std::string_view FootprintOf(const ComponentRecord& r) {
    return Field(r.footprint, sizeof r.footprint);
}

std::string_view CommentOf(const ComponentRecord& r) {
    return Field(r.comment, sizeof r.comment);
}

// Longer text is written whole; the size test also keeps the unsigned subtraction from wrapping.
void AppendPadded(std::string& out, std::string_view text, size_t width) {
    out += text;
    if (text.size() < width)
        out.append(width - text.size(), ' ');
}

} // namespace

std::string FootprintReportText(std::vector<ComponentRecord> records, bool designators) {
    if (records.empty())
        return {};
    std::stable_sort(records.begin(), records.end(), [](const ComponentRecord& a, const ComponentRecord& b) {
        const int f = FootprintOf(a).compare(FootprintOf(b));
        return f != 0 ? f < 0 : CommentOf(a) < CommentOf(b);
    });
    // Starting from the heading lengths keeps the headings aligned over short data.
    size_t footprintWidth = 9, commentWidth = 11; // "Footprint", "Description"
    for (const ComponentRecord& r : records) {
        footprintWidth = std::max(footprintWidth, FootprintOf(r).size());
        commentWidth = std::max(commentWidth, CommentOf(r).size());
    }
    std::string out;
    AppendPadded(out, "Footprint", footprintWidth);
    out += ' ';
    AppendPadded(out, "Description", commentWidth);
    out += designators ? "    # Designators\r\n" : "    #\r\n";

    std::vector<std::string> run;
    const auto writeRun = [&](const ComponentRecord& r) {
        AppendPadded(out, FootprintOf(r), footprintWidth);
        out += ' ';
        AppendPadded(out, CommentOf(r), commentWidth);
        char count[16];
        std::snprintf(count, sizeof count, " %4i", int(run.size()));
        out += count;
        if (designators) {
            std::stable_sort(run.begin(), run.end(),
                             [](const std::string& a, const std::string& b) { return LessNoCase(a, b); });
            for (const std::string& d : run)
                out += ' ' + d;
        }
        out += "\r\n";
    };
    for (size_t j = 0; j < records.size(); ++j) {
        const ComponentRecord& r = records[j];
        // The pairs A, A, B write A with count 2 at j = 2; B is left for the call after the loop.
        if (j > 0 &&
            (FootprintOf(r) != FootprintOf(records[j - 1]) || CommentOf(r) != CommentOf(records[j - 1]))) {
            writeRun(records[j - 1]);
            run.clear();
        }
        run.emplace_back(Field(r.designator, sizeof r.designator));
    }
    // The loop writes a run only when another follows, so the last one is written here; the empty
    // check at the top makes back() valid.
    writeRun(records.back());
    return out;
}

bool WriteFootprintReport(const std::string& path, char side, bool designators) {
    const std::string text = FootprintReportText(GatherVisibleComponents(side), designators);
    if (text.empty())
        return false;
    return WriteFileBytes(path, text.data(), int64_t(text.size()));
}
