#pragma once
// What the Gerber browser hands to the main window: mechanical layers merged into one file and
// layers edited in the viewer written out anew.
#include <string>
#include <vector>

class PlotContext;

// The texts of several mechanical files as one: every "M02*" / "M2*" end (after a line break,
// letter case ignored) is removed from all but the last; texts of 10 characters or less are left
// out.
std::string MergeMechanicalTexts(const std::vector<std::string>& texts);
// Merges the files into "Mechanical.GM" in `folder`; one file is handed over as it is. Empty when
// there is nothing to hand over or the file cannot be written.
std::string MergeMechanicalFiles(const std::vector<std::string>& paths, const std::string& folder);

// A fresh folder for rewritten layers below the work folder; empty when none can be made.
std::string MakeHandOverFolder();
// An edited Gerber layer written as RS-274X under its own name in a fresh folder; empty on failure.
std::string WriteEditedGerber(PlotContext& plot, const std::string& path, int mirrorFlags);
std::string WriteEditedDrill(PlotContext& plot, const std::string& path, int mirrorFlags);
