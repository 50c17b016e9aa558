#pragma once

// Shows the splash window once per process; later calls do nothing. It closes by itself after a
// short time or when clicked.
void ShowSplash();
// True once ShowSplash has shown the window (tests).
bool SplashWasShown();
