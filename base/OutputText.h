#pragma once
// The process-wide text buffer into which program generators (G-code, dispenser programs) write
// their lines until the text is saved or handed on. Used by one generator at a time on the UI
// thread.
#include <cstdint>

// Grow buffer (base/Memory.h): null or one counted block, always zero-terminated.
extern char* OutputTextBuffer;
extern int32_t OutputTextLength;

// Frees the buffer; the length becomes 0.
void ClearOutputText();
// Appends count bytes; returns what was written (count for count <= 0, 0 when growing failed).
int32_t AppendOutputText(const void* bytes, int32_t count);
// Appends formatted text; returns the formatted length.
int32_t OutputTextPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int32_t GetOutputTextLength();
// Cuts the text to the given length when that is shorter.
void TruncateOutputText(int32_t length);
// Writes the text to a new file; false when the buffer is empty or not all bytes were written.
bool SaveOutputText(const char* path);
