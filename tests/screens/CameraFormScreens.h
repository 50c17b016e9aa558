#pragma once
// Shows the camera setup, property and bottom-camera forms one after the other for the screen
// test to settle and picture; false when the simulated camera or a form did not open.
#include <functional>
#include <string>

class QWidget;
bool ShootCameraForms(const std::function<void(QWidget& form, const std::string& name)>& shoot);
