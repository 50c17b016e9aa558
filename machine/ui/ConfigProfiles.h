#pragma once
// Configuration profiles (".mpf" files of the data folder, carried unread) and the per-machine
// calibration-data folder "CalData/<last three characters of the serial text>".
#include <string>
#include <string_view>

class QComboBox;

// A name that stays a single file in the folder it is joined to: not empty, no '/' or '\\', no
// control character, not "." or "..".
bool IsBareFileName(std::string_view name);
// The text with every character made file-safe (ToFileNameChar); empty when the result would
// still name a folder step ("", "." or "..").
std::string FileSafeName(std::string_view text);

// Fills the combo box with the ".mpf" files of the data folder and selects `current` (nothing
// when it is missing).
void FillParameterFileCombo(QComboBox* combo, const std::string& current);
// Makes an existing profile of the data folder the current one (at most 63 characters kept);
// false, with `current` unchanged, for an empty, missing or not bare name.
bool SelectParameterFile(std::string_view name, std::string& current);
// The text (at most 127 characters) with its extension replaced by ".mpf", then selected.
bool SelectParameterFileFromText(std::string_view text, std::string& current);
bool SelectParameterFileFromControl(const QComboBox* control, std::string& current);
// Called after every successful selection; nothing to do here.
void OnParameterFileSelected();

// The calibration-data folder for a serial text: "<data>/CalData/<last 3>" (the serial made
// file-safe first). Creates both folders; false (path empty) for a serial of 3 characters or
// fewer.
bool CalDataFolderFor(std::string_view serial, std::string& path);
// The same for the machine's serial number; false when no block has been read.
bool GetCalDataFolder(std::string& path);
// "<folder>/<file-safe serial>.SV7Setup"; empty when the serial has no safe name.
std::string SetupFilePath(const std::string& folder, std::string_view serial);
