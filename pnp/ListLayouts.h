#pragma once
// The layouts a placement list is read in, each from the same lines (ListRows.h): each reads what
// it can into the reader's records and says how far it came.
#include "pnp/ListRows.h"

namespace listfile {

// Delimited rows under a header line (ListDelimitedRows.cpp).
LayoutResult ReadDelimited(ComponentListReader& r, const Lines& lines);
// Fixed-column reports whose header words mark the columns (ListFixedColumns.cpp).
LayoutResult ReadFixed(ComponentListReader& r, const Lines& lines);
// The sectioned text whose placements name component definitions (ListSections.cpp).
LayoutResult ReadSectioned(ComponentListReader& r, std::string_view text, const Lines& lines);

} // namespace listfile
