#pragma once
// Pages printed on the virtual printer become image layers of the project.
#include <string>

struct CapturedPage;
class ProjectObject;

// Adds the page as an image layer named name, centred on the desk; null when it cannot be loaded
// or the project is full.
ProjectObject* AddCapturedPageLayer(const CapturedPage& page, const std::string& name);
