#pragma once
// Shows the vector text, insert, breakout tab, panelization, rotate and RS-274-D format dialogs
// for the screen test to settle and picture.
#include <functional>
#include <string>

class QWidget;
void ShootInsertForms(const std::function<void(QWidget& form, const std::string& name)>& shoot);
