#pragma once
// The automatic nozzle changer of the pick-and-place head: the holder table (geometry from the
// machine's set-up block, contents in the main INI), the infrared holder test and the spindle pad
// test, the pick, return, check and cycle sequences with their failure codes, and the soft-limit
// zones that keep moves away from the changer and the second camera.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

struct MachineSetupBlock;

inline constexpr uint32_t NozzleTableMagic = 0x92A158CD;
inline constexpr int MaxNozzleHolders = 32;

struct NozzleChangerGeometry {
    uint32_t magic = 0;
    int32_t count = 0;
    float firstX = 0, lastX = 0, firstY = 0, lastY = 0; // inch
    float returnZ = 0, pickZ = 0;                       // inch, relative to the Z+ switch
    float testOffsetX = 0, testOffsetY = 0;             // added to a holder's position for the IR test
    float spindleTestX = 0, spindleTestY = 0, spindleTestZ = 0;
};

struct NozzleHolderRecord {
    double x = 0, y = 0;
    int32_t state = -1; // -1 unknown, 0 empty, 1 full
    int32_t holder = -1;
    std::string name;    // at most 14 characters kept from the INI
    std::string comment; // at most 62
    int32_t speed = 0;   // 1 slow, 2 normal, 3 fast, else default
};

// Failure codes (low byte) with a holder number in the next byte.
enum NozzleFailure : int {
    NozzleBadTable = 1,
    NozzleHomeZPlusFailed = 2,
    NozzleCheckFailed = 3,
    NozzleNotHomed = 4,
    NozzleRapidHeightFailed = 5,
    NozzleMoveFailed = 6,
    NozzleSpindleNotFull = 7,
    NozzleSpindleNotEmpty = 8,
    NozzleHolderNotEmpty = 9,
    NozzleHolderNotFull = 10,
    NozzleBadHolderNumber = 11,
    NozzleIrTestFailed = 12,
    NozzleNoEmptyHolder = 14,
    NozzleServoError = 15,
};
inline int NozzleCode(int code, int holder) {
    return code | (holder & 0xFFFF) << 8;
}
// The translated message of a code, formatted with its holder number.
std::string NozzleErrorText(int code);

struct NozzleChangerHooks {
    std::function<void(int icon, int ms, const std::string& text)> popup;
    std::function<void()> beep;
    std::function<void()> refreshPanel;
    std::function<bool()> isMachineHomed;
    // The pick-and-place speed in steps per second (approaches).
    std::function<int32_t()> pnpRate;
    // The park position's desk-derived coordinate (inch) for the changer's safe point.
    std::function<double()> deskParkCoordinate;
};
NozzleChangerHooks& GetNozzleChangerHooks();

// ---- the table ----------------------------------------------------------------------------------
void SetNozzleGeometry(const NozzleChangerGeometry& geometry);
NozzleChangerGeometry GetNozzleGeometry();
// From the set-up block's holder record (offsets 2026..2077).
void AdoptNozzleGeometry(const MachineSetupBlock& block);
void WriteNozzleGeometry(MachineSetupBlock& block, const NozzleChangerGeometry& geometry);
bool IsNozzleTableUsable();
// Holder i's computed position (inch).
void NozzleHolderPosition(int i, double& x, double& y);
NozzleHolderRecord NozzleRecord(int i);
void SetNozzleRecord(int i, const NozzleHolderRecord& record);
int NozzleHolderCountN();
void SetNozzleHolderCountN(int n);
bool CheckNozzleHolderTable();

bool LoadNozzleHolders(const std::string& iniPath);
bool SaveNozzleHolders(const std::string& iniPath);

bool FullHolderByOrdinal(int n, int& holder);
int CountFullHolders();
bool GetHolderRecord(int i, NozzleHolderRecord& record);
bool GetSpindleState(int& state);
bool FindFreeNozzleHolder(int& holder);
bool IsNozzleOperationActive();
// Changes whenever the table's states, holders, names, comments or speeds change.
int NozzleTableChangeCount();
// Counts the table's changes (states, names, loads); a window compares it to repaint.
int NozzleTableChangeCount();

// ---- sequences ----------------------------------------------------------------------------------
bool TestNozzleHolder(int i, int& state, int& code, bool skipZPlus);
bool TestSpindleNozzle(int& state, int& code);
bool CheckAllNozzleHoldersCore(int& code);
bool PickNozzleCore(int i, int& code);
bool ReturnNozzleCore(int i, int& code);
bool ReturnNozzleAuto(int& code);
// Picks every full holder's nozzle once and puts it back.
bool CycleAllNozzles(int& code);
// The UI wrappers: refuse while another operation runs, show the failure.
bool PickNozzle(int i);
bool ReturnNozzleToHolder(int i);
bool ReturnNozzle();
bool CheckAllNozzleHolders();
void ShowNozzleError(int code);
bool ShowSpindleNozzlePopup();

std::string NozzleSpeedName(int speed);
int ClampNozzleSpeed(int speed);

// ---- soft-limit zones ---------------------------------------------------------------------------
struct SoftLimitZone {
    bool enabled = false;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0; // inch
};
// Zone 0 around the changer; zones 1 and 2 around the second camera at (cameraX, cameraY) when known.
void LoadSoftLimitZones(bool setupBlockRead, bool cameraKnown, double cameraX, double cameraY);
// The second (bottom) camera's place on the desk from the block's camera record 1: known when the
// block is valid, the record's camera is enabled and its offsets are numbers.
bool SecondCameraPosition(const MachineSetupBlock& block, double& x, double& y);
void SelectSoftLimitZone(int zone);
void SetSoftLimitsDisabled(bool disabled);
SoftLimitZone GetSoftLimitZone(int zone);
bool CheckSoftLimitZone(int32_t x, int32_t y);
bool GetChangerSafePoint(double& x, double& y);
bool ParkAtSafePoint();
