#pragma once
// Translation of forms and frames from the language tables (base/Language.h).
//
// Keys are "<form or frame class>.<component name>.Txt" (caption or text) and ".Hint" (tool tip).
// Only the Tnt classes of the table are translated: TTntMenuItem, TTntCheckBox, TTntGroupBox,
// TTntLabel, TTntStaticText, TTntRadioButton, TTntTabSheet, TTntRadioGroup and TTntToolBar (text),
// and TTntSpeedButton, TTntToolButton, TTntButton and TTntBitBtn (text, then hint). Frames are
// translated under their own class name; a frame's own caption is not looked up. See
// base/ui/ComponentWalk.h for how Qt widgets map to these class names.
#include <QString>

class QObject;
class QWidget;

// With the force flag or a language other than English: translates the form (its title from
// "<class>.<objectName>.Txt") and everything it owns; the result of TranslateComponents. In
// English without force nothing changes (the forms carry the English texts) and the result is true.
bool TranslateForm(QWidget* form, bool force = false);

// The walk; false at once when translation is disabled or the tables are missing. Logs
// "Translate %i ms" for the container and for each frame in it.
bool TranslateComponents(QObject* container, QWidget* ownControl);
bool TranslateOwnedComponents(QObject* container);

// TranslateText (base/Language.h) for Qt texts.
QString TranslateQText(const char* identifier, const QString& defaultText);
