#pragma once
// Text of the writers: one printf-formatted line at a time, each ending with CR LF.
#include <string>

void AppendCrLfLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
