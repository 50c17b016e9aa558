#pragma once
// The current component's marks for the camera picture, from the record as its list holds it.
#include "vision/ComponentMarks.h"

// False when there is no current component or its list has neither pad nor mid columns.
bool SelectedComponentMarks(ComponentMarks* marks);
