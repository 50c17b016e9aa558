#pragma once
// The bill of materials of the job: one row per footprint and comment of the visible component
// lists, with the number of parts and, when asked, their designators. Plain text, CR LF lines.
#include "pnp/ComponentList.h"

#include <string>
#include <string_view>
#include <vector>

// The report of the records (any order): rows sorted by footprint, then comment, bytes compared;
// the side takes no part, so equal rows of both sides merge. Empty for no records.
std::string FootprintReportText(std::vector<ComponentRecord> records, bool designators);

// The report of the visible lists of one side ('T', 'B') or both (0) written to path (created or
// replaced). False, and the file untouched, when there are no components or the write fails.
bool WriteFootprintReport(const std::string& path, char side, bool designators);
