#pragma once
// Where dialogs were left (left, top, width, height under a section of the main settings file of
// their own) and the persistent counter behind unique object names ("Settings"/"unqid"). The
// widget side (reading and applying a form's geometry) is base/ui/FormPlacementUi.h.
#include <cstdint>
#include <string>
#include <string_view>

struct FormPlacement {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// The client area of a full-screen window on the primary screen; the widget layer sets the
// provider at start-up, without one the size reads as 0 x 0.
extern void (*FullScreenClientSizeProvider)(int32_t& width, int32_t& height);
void GetFullScreenClientSize(int32_t& width, int32_t& height);

// Writes each key that differs from the stored value (a missing key reads 0); returns 1.
int32_t WriteFormPlacement(std::string_view section, int32_t left, int32_t top, int32_t width,
                           int32_t height);
// Left and top default to 0; a negative default size means the full-screen client size; returns 1.
int32_t ReadFormPlacement(std::string_view section, int32_t& left, int32_t& top, int32_t& width,
                          int32_t& height, int32_t defaultWidth, int32_t defaultHeight);

// The placement a form gets back: sizes raised to the minimum sizes (when above 0), centred when
// an edge leaves the screen, never left of or above it. False (nothing to apply) when no size is
// stored and the screen defaults are off, or when a side is 64 pixels or less.
bool ComputeRestoredPlacement(std::string_view section, bool useScreenDefaults, int32_t minWidth,
                              int32_t minHeight, FormPlacement& out);
// As above without screen defaults; an edge that leaves the screen is pulled back to it, and with
// a bounding size (width and height above 0) to that too.
bool ComputeRestoredPlacementWithin(std::string_view section, int32_t minWidth, int32_t minHeight,
                                    int32_t boundWidth, int32_t boundHeight, bool bounded,
                                    FormPlacement& out);

// The next unique number: loaded from "Settings"/"unqid" on first use, written back at once.
int32_t NextUniqueId();
// "%s%i%s" of prefix, NextUniqueId and suffix, cut to size - 1 characters.
std::string MakeUniqueName(std::string_view prefix, std::string_view suffix, size_t size = 256);
std::string MakeUniqueObjectName(size_t size = 256);
// -1 when the counter was never loaded; else writes it and returns it.
int32_t SaveUniqueIdCounter();
// Forgets the loaded counter (tests, a new settings file).
void ResetUniqueIdCounter();
// The decimal value of a text that starts with a digit, else 0.
int32_t ParseLeadingNumber(std::string_view text);
