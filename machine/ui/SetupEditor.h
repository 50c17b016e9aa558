#pragma once
// The machine set-up block editor's logic: which control shows which field of the 4096-byte
// block and how, loading the controls from the block and storing them back, the restart decision,
// the flash write with its per-machine copy, the import of a ".SV7Setup" file and the camera
// calibration list. The window shows the controls named here and hands their texts over.
#include "machine/link/SetupBlock.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class SetupControlKind { Edit, Combo, List, Check };

struct SetupControlSpec {
    std::string name;  // the control's name
    std::string label; // caption of the label (check box: its own caption)
    SetupControlKind kind;
    std::vector<std::string> items;
    std::string group; // the group box it sits in
};
// Every control of the editor in the order they are laid out.
const std::vector<SetupControlSpec>& SetupEditorControls();

// The controls' state: texts of edits and editable combos, indexes of lists (-1 none), ticks.
struct SetupEditorValues {
    std::map<std::string, std::string> text;
    std::map<std::string, int> index;
    std::map<std::string, bool> checked;

    std::string Text(const std::string& name) const;
    int Index(const std::string& name) const;
    bool Checked(const std::string& name) const;
};

struct SetupDate {
    int day = 1, month = 1, year = 2000;
};

inline constexpr uint32_t HolderSectionMarker = 0x92A158CD;
inline constexpr int CalibrationEntryBytes = 108;
inline constexpr int CalibrationEntries = 8;
inline constexpr int CalibrationListOffset = 108; // within a camera record
inline constexpr int OverTemperatureField = 2342;

// "%02i-%02i-%04i" of a date; a text read by position (day 1-2, month 4-5, year 7 on) into the
// stored word (day, month, (year - 2000) modulo 256).
std::string FormatSetupDate(const SetupDate& date);
uint32_t ParseSetupDate(std::string_view text);
// "%i x %i %c%c%c%c %.1ffps" of a capture format (the FourCC low byte first).
std::string CaptureFormatText(int width, int height, uint32_t fourcc, double fps);
// The device list item of a stored camera: "%s [%s]" (case ignored), else the first item that
// holds the id up to its first '#', else up to its second '&' or first '#' (either part at least
// 15 characters); -1 when none.
int FindCameraItem(const std::vector<std::string>& items, std::string_view name, std::string_view id);
// "Clear Undist. Cal. Matrix ( WxH ... )" for a record.
std::string ClearButtonCaption(const MachineSetupBlock& block, int camera);
bool IsValidCalibrationMode(int width, int height);
int CameraRecordOffset(int camera);

class SetupEditorModel {
public:
    SetupEditorValues values;
    std::array<uint8_t, ControllerIds::SetupBlockBytes> openCopy{};
    bool loading = false;
    int changeCount = 0;
    bool saved = false;
    std::string caption;
    // The device list items ("%s [%s]") offered to both camera lists.
    std::vector<std::string> cameraItems;
    // The desk's usable travel for blocks without one, and today for blocks without a date.
    double deskX = 11.3, deskY = 9.9, deskZ = 0.94;
    SetupDate today;

    // Fills the values from the block (and writes the desk travel and trimmed serial into it).
    void Load(MachineSetupBlock& block);
    // Writes the values into the block; returns the restart decision.
    bool Store(MachineSetupBlock& block) const;
};

// The live block through the editor: load, and save (store, flash write with the restart
// decision, the copy in the calibration-data folder). False on a failed flash write; the
// live block then keeps what the write left in it.
void LoadSetupEditor(SetupEditorModel& model);
bool SaveSetupEditor(SetupEditorModel& model, std::string* writtenFile = nullptr);
// A ".SV7Setup" file's bytes: taken (live block replaced, controls reloaded, the open copy kept
// as it was, change count + 1) only when exactly 4096 bytes with a first byte other than 0;
// anything else is logged and changes nothing.
bool ImportSetupBytes(SetupEditorModel& model, std::span<const uint8_t> bytes);
bool ImportSetupFile(SetupEditorModel& model, const std::string& path);
// Zeroes the eight calibration entries of a camera in the live block.
void ClearCalibrationEntries(int camera);

// Puts a calibration entry into a camera's list: the first slot that is free or holds the same
// mode; with all eight holding other modes the oldest drops out. False for an invalid mode.
bool InsertCalibrationEntry(MachineSetupBlock& block, int camera,
                            std::span<const uint8_t, CalibrationEntryBytes> entry);
// The camera calibration's store: insert, flag the record, write the flash.
bool StoreCameraModeInFlash(int camera, std::span<const uint8_t, CalibrationEntryBytes> entry, bool restart);
