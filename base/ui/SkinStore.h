#pragma once
// The program's skins: eleven named looks made of Qt style sheets, one of them active. The main
// window registers itself as the skin's target; forms take the active skin over on request.
#include <QColor>

#include <string>

class QComboBox;
class QWidget;

inline constexpr int SkinCount = 11;

// The skin names in store order.
const char* SkinName(int index);
// Index of the active skin (-1 before the first ApplySkin).
int CurrentSkin();
// The window that ApplySkin dresses (the main window); null to forget it.
void SetSkinTarget(QWidget* target);
// Makes the skin (index modulo 11) the active one and applies it to the target.
void ApplySkin(int index);
// Applies the active skin to a form; nothing when no skin is active.
void ApplySkinToForm(QWidget* form);
// Makes the skin active without dressing anything (start-up, from the settings).
void SelectSkin(int index);
// Fills the combo with the skin names and selects the current skin (modulo 11); 0.
int FillSkinComboBox(QComboBox* combo);
// 1 button face, 2 button shadow, 3 button highlight of the active skin; the system's colour
// when no skin is active or no target is set.
QColor GetSkinColor(int kind);
// The style sheet of a skin (tests and the forms that dress themselves).
std::string SkinStyleSheet(int index);
