#pragma once
// The reel-type dialog opened from the main window.
#include "pnp/ReelType.h"

class QWidget;

// Runs the reel-type dialog on the type modally, then asks the main window to reload its reel-type
// box. The dialog selects the main window's current reel type when it is listed.
void ShowReelTypeDialog(QWidget* owner, const ReelType& reelType);
