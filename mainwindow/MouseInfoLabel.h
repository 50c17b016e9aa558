#pragma once
// The mouse-info label of the desk view: the cursor's position or its distance from the measure
// reference, drawn beside the cursor by inverting pixels, with the measure line from the reference.
#include "mainwindow/DeskView.h"

#include <QPoint>
#include <optional>
#include <string>

// The label's four lines, CR LF between them; bytes 1, 2 and 3 are the built-in font's delta,
// degree and phi. State 3: position and offsets; states 1 and 2: distance, offsets and angle.
// Millimetres with 3 decimals, inch with 4; the angle always with 3.
std::string MouseInfoLabelText(int state, double x, double y, double dX, double dY, bool mm);

// The pixels the label inverts: the text with its top-left corner at the cursor and, when a
// reference point is given, the line from it to the cursor. A pixel of both is inverted twice.
XorMark MouseInfoLabelMark(QPoint cursor, std::optional<QPoint> reference, const std::string& text);
