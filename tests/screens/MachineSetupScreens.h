#pragma once
// Shows the machine set-up windows one after the other for the screen test to settle and picture:
// the set-up block editor on the simulated camera, squareness with its worked example, both pages
// of the settings dialog, the material dialog in degrees C and F and the small machine dialogs.
#include <functional>
#include <string>

class QWidget;
void ShootMachineSetupForms(const std::function<void(QWidget& form, const std::string& name)>& shoot);
