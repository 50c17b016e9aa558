#pragma once
// Shows the dispenser set-up wizard over a partly calibrated tool table (a row in its editors, a
// processed and a disabled tool, a second needle with its maximum) and the needle offset dialog,
// for the screen test to settle and picture.
#include <functional>
#include <string>

class QWidget;
void ShootDispenserForms(const std::function<void(QWidget& form, const std::string& name)>& shoot);
