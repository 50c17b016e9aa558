#pragma once
// Shows the print preview (on a negative page), the printer selection and the Gerber data and
// export dialogs one after the other for the screen test to settle and picture.
#include <functional>
#include <string>

class QWidget;
void ShootPrintForms(const std::string& folder,
                     const std::function<void(QWidget& form, const std::string& name)>& shoot);
