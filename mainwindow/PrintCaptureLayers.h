#pragma once
// Pages printed on the virtual printer become image layers of the project.
#include "viewer/PrintCapture.h"

#include <string>

class ProjectObject;

// Adds the page as an image layer named name, centred on the desk; null when it cannot be loaded
// or the project is full.
ProjectObject* AddCapturedPageLayer(CapturedPage page, const std::string& name);

// Keeps the installer's report in a log file of the data folder and returns the operator's
// message: what failed, why, and where the log file lies.
std::string PrinterInstallFailureMessage(const std::string& printerName, const std::string& report);
