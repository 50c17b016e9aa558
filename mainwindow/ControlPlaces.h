#pragma once
// The places of the window's buttons for a program that drives it from outside (the benchmarks
// click on their own X server): with VK_CONTROL_PLACES naming a file, each shown button with an
// object name stands there on a line "name x y" (the centre of its shown part, in screen pixels),
// written again when the places changed. Without the variable nothing is done.
class QWidget;

void PublishControlPlaces(const QWidget& window);
