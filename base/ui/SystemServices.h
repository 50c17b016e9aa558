#pragma once
// Desktop-side services of the process environment: the power and screen-saver inhibits behind
// KeepSystemAwake / SuspendScreenSaver (base/ProcessEnv.h) and copies of built-in resources.
#include <cstdint>
#include <string>

class QWidget;

// Installs the D-Bus inhibits (login1 on the system bus, org.freedesktop.ScreenSaver on the
// session bus) as the power hooks. Without D-Bus support in the build the hooks stay empty and
// the calls are logged no-ops.
void InstallPowerHooks();

// Copies the built-in resource ":/<type>/<name>" (":/<name>" for an empty type) into a new counted
// block with three NUL bytes after it; true with the block (the caller frees it with
// MemFreeAndNull) and its size; false with null and 0 when the resource is missing.
bool LoadResourceCopy(const char* name, const char* type, char** data, uint32_t* size);

// Shows the page set-up (document properties) of the named printer over the owner; true when the
// user confirmed it with OK. False at once for a printer the print system does not know.
bool ShowPrinterDocumentProperties(QWidget* owner, const std::string& printerName);
