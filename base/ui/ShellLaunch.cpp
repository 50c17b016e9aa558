#include "base/ui/ShellLaunch.h"

#include "base/Memory.h"
#include "base/ShellLaunch.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QRegularExpression>

QUrl UrlForShellTarget(const char* target) {
    if (!target || !*target)
        return {};
    const QString text = QString::fromUtf8(target);
    // A scheme of two letters or more, so a drive letter such as C: is never taken for one.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (scheme.match(text).hasMatch()) {
        const QUrl url(text, QUrl::TolerantMode);
        if (url.isValid())
            return url;
    }
    return QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
}

bool OpenWithShell(QWidget* /*owner*/, const char* target, int /*showCommand*/) {
    if (!target || !*target)
        return false;
    const QUrl url = UrlForShellTarget(target);
    if (url.isValid() && QDesktopServices::openUrl(url))
        return true;
    LogPrintf("OpenWithShell: desktop refused %s, trying xdg-open\n", target);
    return LaunchByAssociation(target);
}
