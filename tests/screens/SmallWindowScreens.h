#pragma once
// Shows the update check dialog mid-check and its boxes, the calculator, a notepad, the text
// search box, the splash window and the About box, one after the other, for the screen test to
// settle and picture.
#include <functional>
#include <string>

class QWidget;
void ShootSmallWindows(const std::function<void(QWidget& form, const std::string& name)>& shoot);
