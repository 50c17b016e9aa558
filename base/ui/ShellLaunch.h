#pragma once
// Opening documents and web addresses through the desktop (QDesktopServices), with xdg-open
// (base/ShellLaunch.h) as the fallback.
#include <QUrl>

class QWidget;

// The URL the desktop is asked to open for a text: web and file addresses as they stand, anything
// else as a local file (relative names against the current folder).
QUrl UrlForShellTarget(const char* target);

// False for a null or empty text; otherwise asks the desktop to open it and, when the desktop
// refuses, falls back to LaunchByAssociation and returns its result. owner and showCommand are
// accepted for the callers' sake; the desktop decides where the program appears.
bool OpenWithShell(QWidget* owner, const char* target, int showCommand = 1);
