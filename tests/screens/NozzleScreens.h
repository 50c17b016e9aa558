#pragma once
// Shows the nozzles dialog and the component panel with its footprint preview and nozzle strip
// over a filled holder table, for the screen test to settle and picture.
#include <functional>
#include <string>

class QWidget;
void ShootNozzleForms(const std::function<void(QWidget& form, const std::string& name)>& shoot);
