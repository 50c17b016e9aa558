/*
 * Formats the machine API's log and console lines and passes them to the hooks, the debug log or
 * the link's console. The observer hook gets each line before the log switch is tested, so it sees
 * lines even while logging is off.
 */
#include "machine/link/MachineHooks.h"

#include "base/Memory.h"
#include "machine/link/LinkHooks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

std::atomic<bool> MachineLogOn{false};

std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // Measuring uses up an argument list, hence the copy. For "abc" n is 3, the buffer takes 4
    // with the terminator, and the resize drops it; an empty text or a format error gives an empty
    // string.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string text(size_t(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(n));
    return text;
}

void Observe(const std::string& line) {
    if (auto& observe = GetMachineHooks().observeLog)
        observe(line);
}

} // namespace

MachineHooks& GetMachineHooks() {
    static MachineHooks hooks;
    return hooks;
}

void SetMachineLogEnabled(bool on) {
    MachineLogOn = on;
}

bool IsMachineLogEnabled() {
    return MachineLogOn;
}

int32_t MachineLogPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    if (text.size() > 4095)
        text.resize(4095); // the machine log's line buffer
    // The observer gets the cut text without the line end, which the returned length leaves out
    // too.
    Observe(text);
    if (!MachineLogOn)
        return 0;
    LogWrite((text + "\r\n").c_str(), 0);
    return int32_t(text.size());
}

void MachineDebugf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    Observe(text);
    if (MachineLogOn)
        LogPrintf("%s", text.c_str());
}

void TtyPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    Observe(text);
    // The link's own console post is a fallback, used only while this hook is unset.
    if (auto& print = GetMachineHooks().ttyPrint)
        print(text);
    else if (auto& post = GetLinkHooks().ttyPost)
        post(text);
}

void MarkMachinePanel() {
    if (auto& mark = GetMachineHooks().markPanelRefresh)
        mark();
}
