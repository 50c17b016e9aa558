#pragma once

// Shows the splash window once per process; later calls do nothing. It closes by itself after a
// short time or when clicked.
void ShowSplash();
// True once ShowSplash has shown the window (tests).
bool SplashWasShown();
// Closes the window if it is still up and lets the next ShowSplash show it again (tests).
void ResetSplashForTest();
