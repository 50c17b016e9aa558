#pragma once
// Form placement on widgets: saving a form's geometry under its section and applying the stored
// one (base/FormPlacement.h computes it), and the unit-dependent controls of length values.
#include <cstdint>
#include <string_view>

class QComboBox;
class QWidget;

// Tells the core where the primary screen's available area is (called once at start-up; the
// restore functions set it themselves when nobody has).
void InstallScreenSizeProvider();

int32_t SaveFormPlacement(const QWidget* form, std::string_view section);
// True when a stored placement was applied.
bool RestoreFormPlacement(QWidget* form, std::string_view section, bool useScreenDefaults);
bool RestoreFormPlacementWithin(QWidget* form, std::string_view section, const QWidget* bounding);

// An edit's text of an inch value ("%.3f" mm or "%.1f" mil) and the value of its text.
void SetControlInchValue(QWidget* control, double inch);
bool GetControlInchValue(const QWidget* control, double& inch);
// Adds the 121 mil sizes 0.0 to 12.0 to a combo box.
void FillMilSizeItems(QComboBox* box);
