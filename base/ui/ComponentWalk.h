#pragma once
// The components a form or frame owns, and the class names they go by in the language and
// appearance tables.
//
// The tables name components by the form's class and the component's name and pick the action by
// the component's class ("TTntLabel", "TTntSpeedButton", ...). A Qt widget keeps objectName equal
// to the component name; its table class comes from, in this order: a "vclClass" dynamic property
// (for the classes Qt cannot tell apart, e.g. "TTntStaticText" or "TTntBitBtn"); the widget's own
// class when that is one of the program's form or frame classes ("TFormCNC", "TFrameDispenser");
// otherwise the Qt class that stands in for the Tnt control (QLabel -> "TTntLabel", QToolButton ->
// "TTntSpeedButton" or, on a tool bar, "TTntToolButton", a QTabWidget page -> "TTntTabSheet", ...).
#include <functional>
#include <string>

class QObject;

std::string ComponentClassName(const QObject* object);

// True for class names that begin with "TFrame" in any letter case.
bool IsFrameClassName(const std::string& className);

// Visits the named components below the container in tree order. Frames (named or not) are
// visited but not entered (their components belong to the frame); objects without a name and Qt's internal
// parts
// ("qt_..." names) are not visited themselves but their children are.
void ForEachOwnedComponent(QObject* container,
                           const std::function<void(QObject*, const std::string&)>& visit);
