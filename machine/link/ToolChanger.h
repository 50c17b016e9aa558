#pragma once
// Small motion routines around tool changes: a verified absolute move (retried once), the Z retract
// to the reference height (also while a stop is requested), moving Y out of the tool-change zone,
// the tool-change status line; and the automatic tool changer's holder table, geometry, tool
// matching, fault texts and the manual tool removal with the stack-height measurement.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

// ---- verified moves --------------------------------------------------------------------------------
bool MoveAndVerify(int32_t x, int32_t y, int32_t z, int32_t rate, int settleMs);
bool MoveAndVerifyWithRetry(int32_t x, int32_t y, int32_t z, int32_t rate, int settleMs);
// True when Z ends exactly at the Z reference height.
bool RetractZToReference();
bool RetractZIgnoringStop();
void MoveYToToolChangeZone();
// Whether a position reached counts as the target: exact, or within 1 step per axis while the
// squareness correction is on.
bool PositionReached(int32_t dx, int32_t dy, int32_t dz, bool squarenessOn);

// ---- status line -----------------------------------------------------------------------------------
inline constexpr int AtcGetTool = 0x10000, AtcPlaceTool = 0x20000, AtcReturnTool = 0x30000,
                     AtcCheckTool = 0x40000, AtcCheckSpindle = 0x50000, AtcManualChange = 0x60000,
                     AtcGoHome = 0x70000, AtcCheckHolder = 0x80000;
void SetToolChangeStatus(int operation, int holder);
std::string ToolChangeStatusText();
int ToolChangeOperation();

// ---- faults ----------------------------------------------------------------------------------------
// The fault text of code 1..14, empty for others.
std::string ToolChangeFaultText(int code);

struct ToolChangerHooks {
    // The machine message box (text, caption, buttons, flags); the pressed button.
    std::function<int(const std::string& text, const std::string& caption, int buttons, int flags)>
        messageBox;
    std::function<void(int icon, int ms, const std::string& text)> popup;
};
ToolChangerHooks& GetToolChangerHooks();

// 7 for a code outside 1..14; else the box with "<text>\r\n" and the detail, caption
// "VkPNP -> Change Tool! (ATC)", flags | 0x80; the pressed button.
int ShowToolChangeFault(int code, const std::string& detail, int buttons, int flags);
// Once per flag: "Low AIR pressure" unless the program run owns the link.
void WarnLowAirPressure(int& warned);

// ---- holder table ----------------------------------------------------------------------------------
inline constexpr int AtcSlotEmpty = 1;
inline constexpr int AtcSlotHoldsTool = 3;
inline constexpr int AtcAltSizeBit = 0x80000;

struct AtcToolSlot {
    int32_t state = AtcSlotEmpty;
    double size = 0;
    int32_t toolType = 0;
    int32_t toolVariant = 0;
    std::string toolName;
    double altSize = 0;
};

struct AtcTool {
    double size = 0;
    double extra[3] = {0, 0, 0};
    int32_t toolType = 0;
    int32_t toolVariant = 0;
    std::string toolName;
    double altSize = 0;
};

struct AtcToolHolderTable {
    int32_t currentSlot = -2;
    int32_t slotCount = 12;
    std::array<AtcToolSlot, 25> toolSlots{};
};
AtcToolHolderTable& AtcTable();

int FindSlotForTool(const AtcTool& tool, bool matchName);
int FindSlotForToolAnyName(const AtcTool& tool);
bool IsSameTool(const AtcTool& a, const AtcTool& b, bool strict);
void ClearSlot(int slot);
void SetSpindleSlotState(int state);
int CurrentSlotIfValid();
bool IsNearerFirstHolder();

// Holder n's position (inch) on the line through holders 2 and 12, and its tool-change point.
void AtcHolderPosition(int n, double& x, double& y);
void AtcToolChangePoint(int n, double& x, double& y);
// "IRoffsetX" / "IRoffsetY" of the settings (a stored 0 is ignored).
void SetAtcIrOffsets(double x, double y);

// ---- manual tool removal -------------------------------------------------------------------------
// Asks for the tool to be removed, checks the collet with the tool sensor and measures the new
// stack height; its caller sets the stop request aside for the duration.
bool RemoveToolAndMeasureStack(int& fault);
bool StackHeightValid();
double StackHeightInch();

// ---- placeholders of the changer operations ------------------------------------------------------
int AtcGetToolOperation();
int AtcPlaceToolOperation();
int AtcReturnToolOperation();
int AtcCheckToolOperation();
bool AtcQueryReady(int& flag);
bool AtcQueryIdle(int& flag);
void AtcResetStatus(int& flag);
