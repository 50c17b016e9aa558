#pragma once
// The finishing touches every form gets after it is built and translated: speed buttons follow
// the flat-buttons setting, containers and buttons paint their own background, labels are
// transparent, and on a change of look boxes and panels take the skin's button-face colour.
// Components are picked by their table class name (base/ui/ComponentWalk.h); frames are walked
// recursively.
//
// Qt paints every widget through a double-buffered backing store, so "double buffering" needs
// nothing; "opaque" is autoFillBackground on, "transparent" autoFillBackground off; a flat speed
// button is a QToolButton with autoRaise.
#include <QColor>

class QObject;
class QWidget;

// The two values of the main window the walkers read: the "FlatButtons" setting and the skin
// colours (index 1 = button face). The main window installs them at start-up; until then buttons
// are not flat and the skin colour is the application palette's button colour.
struct AppearanceHooks {
    bool (*flatButtonsSetting)() = nullptr;
    QColor (*skinColor)(int index) = nullptr;
};
void SetAppearanceHooks(const AppearanceHooks& hooks);

// ApplyFlatButtons on the form, then ApplyOpaqueBuffered with the form as own control; true.
bool ApplyFormAppearance(QWidget* form);

// Speed buttons whose flat state differs from the setting are changed and repainted. True when the
// container itself (not one of its frames) owns at least one speed button.
bool ApplyFlatButtons(QObject* container);

// Opaque for the own control, panels, check boxes, group boxes, static texts, buttons, radio
// buttons, tab sheets, radio groups, tool bars, paint boxes, speed buttons and tool buttons;
// labels transparent. True.
bool ApplyOpaqueBuffered(QObject* container, QWidget* ownControl);

// Boxes, panels, lists, combo boxes, labels and tool bars take the skin's button-face colour;
// buttons and tab sheets are repainted; speed buttons also follow the flat setting. True.
bool ApplyFlatLook(QObject* container);

// Asks the control and its panels, boxes and buttons not to draw focus rectangles; labels become
// transparent. True.
bool HideFocusCuesTree(QWidget* control);
