#pragma once
// Connects the component lists of the pick-and-place jobs to the board model: names, list ids and
// the list's record inside an object record. Called once at start-up.
void InstallComponentListLink();
