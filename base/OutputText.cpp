/*
 * Collects generated text in one growing process-wide buffer and writes it to disk on request.
 * Formatted pieces pass through OutputTextPrintf to AppendOutputText, the one place here that
 * grows the buffer and advances the length. Pointer and length change together without a lock, so
 * callers have to take turns.
 */
#include "base/OutputText.h"

#include "base/Memory.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

char* OutputTextBuffer = nullptr;
int32_t OutputTextLength = 0;

void ClearOutputText() {
    MemFreeAndNull(&OutputTextBuffer);
    OutputTextLength = 0;
}

int32_t AppendOutputText(const void* bytes, int32_t count) {
    if (count <= 0)
        return count;
    // Keep the grow arithmetic of the buffer inside 32 bits.
    if (count > INT32_MAX / 2 - 256 - OutputTextLength)
        return 0;
    const int32_t written = GrowBufferWrite(&OutputTextBuffer, OutputTextLength, bytes, count);
    OutputTextLength += written;
    return written;
}

int32_t OutputTextPrintf(const char* format, ...) {
    // Formatted in two passes, so a long piece (paths, file content) is never cut or overrun.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The measuring pass uses up args, which is why the second pass needs its own copy.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n <= 0) {
        va_end(again);
        return 0;
    }
    // One byte more than the text, because vsnprintf also writes a terminating zero; the append
    // below leaves that byte out.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    AppendOutputText(text.data(), n);
    return n;
}

int32_t GetOutputTextLength() {
    return OutputTextLength;
}

void TruncateOutputText(int32_t length) {
    if (length < 0 || length >= OutputTextLength || !OutputTextBuffer)
        return;
    OutputTextBuffer[length] = 0;
    OutputTextLength = length;
}

bool SaveOutputText(const char* path) {
    if (!OutputTextBuffer || OutputTextLength <= 0 || !path || !*path)
        return false;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        LogPrintf("SaveOutputText: cannot create %s (%i)\n", path, errno);
        return false;
    }
    int64_t done = 0;
    while (done < OutputTextLength) {
        const ssize_t n = ::write(fd, OutputTextBuffer + done, static_cast<size_t>(OutputTextLength - done));
        // A write interrupted by a signal is tried again, while a short write advances done and
        // the loop sends the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // Closing can report a late write error, so it counts towards the result.
    const bool closed = ::close(fd) == 0;
    return closed && done == OutputTextLength;
}
