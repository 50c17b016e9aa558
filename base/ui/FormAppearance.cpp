/*
 * Restyles the widgets below a form or frame, choosing the treatment by the table class name
 * ForEachOwnedComponent reports for each. That walk stops at frames, so the four tree functions
 * call themselves on every frame they meet. The flat setting and face colour come from the hooks
 * stored by SetAppearanceHooks, or else default to not flat and the application palette. New hooks
 * restyle nothing by themselves; the functions have to be run again.
 */
#include "base/ui/FormAppearance.h"

#include "base/ui/ComponentWalk.h"
#include "base/ui/WindowHelpers.h"

#include <QApplication>
#include <QPalette>
#include <QToolButton>
#include <QWidget>

#include <initializer_list>
#include <mutex>
#include <string_view>

namespace {

// Guards hooks, both when it is replaced and while its callbacks run.
std::mutex hooksMutex;
AppearanceHooks hooks;

bool FlatButtonsSetting() {
    // The callback runs with the lock held and the mutex isn't recursive, so a flatButtonsSetting
    // hook must not call SetAppearanceHooks or the functions here that read the hooks.
    std::lock_guard guard(hooksMutex);
    return hooks.flatButtonsSetting ? hooks.flatButtonsSetting() : false;
}

QColor ButtonFaceColor() {
    {
        // The inner block ends the lock before the palette fallback. The skinColor hook itself
        // runs under the lock, with the same limit on calling back.
        std::lock_guard guard(hooksMutex);
        if (hooks.skinColor)
            return hooks.skinColor(1);
    }
    return QApplication::palette().color(QPalette::Button);
}

// Exact, case-sensitive comparison, unlike the frame test, which ignores case.
bool IsOneOf(const std::string& name, std::initializer_list<std::string_view> list) {
    for (std::string_view entry : list)
        if (entry == name)
            return true;
    return false;
}

void SetOpaque(QObject* object) {
    if (auto* widget = qobject_cast<QWidget*>(object))
        widget->setAutoFillBackground(true);
}

// Returns whether the button's state changed.
bool FollowFlatSetting(QObject* object, bool flat) {
    auto* button = qobject_cast<QToolButton*>(object);
    // Objects that are not a QToolButton, and buttons already in the wanted state, are left alone,
    // which saves a repaint.
    if (!button || button->autoRaise() == flat)
        return false;
    button->setAutoRaise(flat);
    button->update();
    return true;
}

void Repaint(QObject* object) {
    if (auto* widget = qobject_cast<QWidget*>(object))
        widget->update();
}

} // namespace

void SetAppearanceHooks(const AppearanceHooks& newHooks) {
    std::lock_guard guard(hooksMutex);
    hooks = newHooks;
}

bool ApplyFormAppearance(QWidget* form) {
    ApplyFlatButtons(form);
    // The form is passed twice: as the container to walk and as the control whose own background
    // is filled.
    ApplyOpaqueBuffered(form, form);
    return true;
}

bool ApplyFlatButtons(QObject* container) {
    // Read once, and the lock is released again before the walk, so the recursive call for a frame
    // can take it anew.
    const bool flat = FlatButtonsSetting();
    bool owns = false;
    ForEachOwnedComponent(container, [&](QObject* component, const std::string& className) {
        if (IsFrameClassName(className)) {
            // The frame's result is dropped: the return value tells only whether this container
            // owns a speed button itself, even if its state did not change.
            ApplyFlatButtons(component);
        } else if (className == "TTntSpeedButton") {
            owns = true;
            FollowFlatSetting(component, flat);
        }
    });
    return owns;
}

bool ApplyOpaqueBuffered(QObject* container, QWidget* ownControl) {
    if (ownControl)
        ownControl->setAutoFillBackground(true);
    ForEachOwnedComponent(container, [](QObject* component, const std::string& className) {
        if (IsFrameClassName(className)) {
            // Null for the own control: the components in the frame are treated, but the frame's
            // own fill setting stays as it is.
            ApplyOpaqueBuffered(component, nullptr);
        } else if (IsOneOf(className,
                           {"TPanel", "TTntCheckBox", "TTntGroupBox", "TTntStaticText", "TTntButton",
                            "TTntBitBtn", "TTntRadioButton", "TTabSheet", "TTntRadioGroup", "TTntToolBar",
                            "TPaintBox", "TTntSpeedButton", "TToolButton"})) {
            SetOpaque(component);
        } else if (className == "TTntLabel") {
            // Labels go the other way: without a fill of their own they show the background of the
            // widget behind them.
            if (auto* widget = qobject_cast<QWidget*>(component))
                widget->setAutoFillBackground(false);
        }
    });
    return true;
}

bool ApplyFlatLook(QObject* container) {
    // Colour and flat state are fetched before the walk, so all components directly owned by this
    // container get the same values. The container itself is not recoloured.
    const QColor face = ButtonFaceColor();
    const bool flat = FlatButtonsSetting();
    ForEachOwnedComponent(container, [&](QObject* component, const std::string& className) {
        if (IsFrameClassName(className)) {
            ApplyFlatLook(component);
        } else if (IsOneOf(className,
                           {"TPanel", "TMemo", "TTntListBox", "TListBox", "TTntCheckBox", "TTntGroupBox",
                            "TTntLabel", "TTntRadioButton", "TTntRadioGroup", "TTntToolBar", "TScrollBox",
                            "TTntPanel", "TTntComboBox", "TComboBox", "TColorBox"})) {
            if (auto* widget = qobject_cast<QWidget*>(component)) {
                // Works on a copy of the widget's palette, so roles other than these three, such
                // as the text colours, keep their values.
                QPalette palette = widget->palette();
                for (QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base})
                    palette.setColor(role, face);
                widget->setPalette(palette);
                widget->update();
            }
        } else if (className == "TTntSpeedButton") {
            // Needed besides the next call, which repaints only when the flat state changes.
            Repaint(component);
            FollowFlatSetting(component, flat);
        } else if (IsOneOf(className, {"TTntToolButton", "TTntButton", "TTntBitBtn", "TTntTabSheet",
                                       "TTrackBar", "TTntTabControlPages"})) {
            Repaint(component);
        }
    });
    return true;
}

bool HideFocusCuesTree(QWidget* control) {
    // Also ends the recursion for a frame component that is not a widget, since the cast below
    // then yields null.
    if (!control)
        return true;
    HideFocusCues(control);
    ForEachOwnedComponent(control, [](QObject* component, const std::string& className) {
        if (IsFrameClassName(className)) {
            // Unlike the other walks, this one treats the frame itself too, because the function
            // starts with the control it is given.
            HideFocusCuesTree(qobject_cast<QWidget*>(component));
            return;
        }
        if (IsOneOf(className,
                    {"TPanel", "TTntCheckBox", "TTntGroupBox", "TTntComboBox", "TTntStaticText", "TTntButton",
                     "TTntBitBtn", "TTntRadioButton", "TTntTabSheet", "TTntRadioGroup", "TTntToolBar"})) {
            if (auto* widget = qobject_cast<QWidget*>(component))
                HideFocusCues(widget);
        } else if (className == "TTntLabel") {
            // Labels get no focus treatment; only their background fill is switched off, as in
            // ApplyOpaqueBuffered.
            if (auto* widget = qobject_cast<QWidget*>(component))
                widget->setAutoFillBackground(false);
        }
    });
    return true;
}
