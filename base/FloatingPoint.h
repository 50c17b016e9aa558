#pragma once

// Puts the calling thread's floating-point state into the one the program's arithmetic relies on:
// rounding to nearest and no pending exception flags (the exception masks are left as they are).
// Start-up and every worker thread call it when they begin.
void ResetFloatingPointMode();
