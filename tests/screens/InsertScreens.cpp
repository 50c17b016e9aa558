/*
 * Builds each insert and layout dialog with fixed sample values and passes it to the caller's
 * shoot function. Every dialog lives in its own block or loop pass, so it is destroyed before the
 * next one is built. Shoot must therefore finish with the form before it returns.
 */
#include "tests/screens/InsertScreens.h"

#include "forms/TFormExtraSettings.h"
#include "mainwindow/InsertDialogs.h"
#include "mainwindow/TFormCloning.h"
#include "mainwindow/TFormRotate.h"
#include "mainwindow/TFormVectorText.h"
#include "project/InsertCommands.h"
#include "project/MainSettings.h"

#include <QPlainTextEdit>

void ShootInsertForms(const std::function<void(QWidget& form, const std::string& name)>& shoot) {
    {
        // The text has two lines and ends in a Greek capital omega, a character outside Latin-1.
        TFormVectorText form(nullptr, "", nullptr, QStringLiteral("VkPNP 1.0\nStroke text \u03A9"));
        form.RenderText(false);
        shoot(form, "dialog-vector-text");
    }
    {
        TFormInsertFiducial form(nullptr, FiducialFolder(), "Target 3");
        shoot(form, "dialog-insert-fiducial");
    }
    {
        TFormInsertThroughHole form(nullptr, 0.0394, 0.06, true, false);
        shoot(form, "dialog-insert-through-hole");
    }
    {
        TFormInsertHole form(nullptr, 0.0394, true);
        shoot(form, "dialog-insert-hole");
    }
    {
        double tab = 0.02;
        TFormBreakoutTabSetup form(nullptr, tab, false);
        shoot(form, "dialog-breakout-tab");
    }
    {
        PanelizationHost host;
        TFormCloning form(nullptr, host, false);
        shoot(form, "dialog-panelization");
    }
    // The number goes into the picture's name as well, so the two variants do not overwrite each
    // other.
    for (const int rotation : {0, 1}) {
        TFormRotate form(nullptr, {}, false, rotation);
        shoot(form, "dialog-rotate-" + std::to_string(rotation));
    }
    {
        ApertureFormatRecord format;
        TFormExtraSettings form(nullptr, format);
        shoot(form, "dialog-rs274d-format");
    }
}
