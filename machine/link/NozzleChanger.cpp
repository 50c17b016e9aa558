/*
 * Drives a row of nozzle holders from which the spindle picks its nozzles and to which it returns
 * them, and keeps a table of what the spindle and each holder contain. The geometry comes from the
 * setup block and the records from an INI file; the table holds only once a check run has measured
 * every holder and stored its position. The Core sequences move the machine, test with the IR
 * sensor and update the records, while the public operations wrap them with the busy flag, the
 * error popup and parking. One lock guards the shared tables, but the machine moves run outside
 * it. The geometry also yields the soft-limit zone that keeps ordinary XY travel away from the
 * row.
 */
#include "machine/link/NozzleChanger.h"

#include "base/Checksums.h"
#include "base/IniFile.h"
#include "base/Language.h"
#include "base/Memory.h"
#include "machine/link/CommandLayer.h"
#include "machine/link/MachineApi.h"
#include "machine/link/MachineHooks.h"
#include "machine/link/MachineSpeeds.h"
#include "machine/link/SetupBlock.h"
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

// Recursive because locked functions call each other: CheckNozzleHolderTable holds it while
// IsNozzleTableUsable and NozzleHolderPosition take it again. A plain mutex would deadlock there.
std::recursive_mutex TableLock;
NozzleChangerGeometry Geometry;
// Index 0 is the spindle and 1 upward are the holders, hence the extra element. State is -1
// unknown, 0 empty, 1 full.
std::array<NozzleHolderRecord, MaxNozzleHolders + 1> Records;
// The count belonging to the loaded records, kept apart from Geometry.count of the setup block.
// Saving and searching run to this one; positions and the check run use the geometry's.
int HolderCountN = 0;
// Atomic so that the soft-limit check and the busy query can read it without taking TableLock.
std::atomic<int> OperationActive{0};
// Set by a successful Z+ search and cleared when an operation starts, so later steps of the same
// operation can skip a second search.
bool ZPlusDoneInOperation = false;

// Zone 0 is the area clear of the holder row; zones 1 and 2 are a small and a large square around
// the camera position.
std::array<SoftLimitZone, 3> Zones;
int SelectedZone = 0;
std::atomic<bool> SoftLimitsOff{false};

// Byte offset in the setup block where the holder count stands, followed directly by eleven
// floats.
constexpr int GeometryOffset = SetupField::ToolHolders;

// Holds the operation flag for a scope.
struct Operation {
    // Clearing the flag makes the first holder test of each operation search for Z+ again instead
    // of relying on an earlier operation.
    Operation() {
        ++OperationActive;
        ZPlusDoneInOperation = false;
    }
    ~Operation() { --OperationActive; }
};

// Steps per inch; axis 0 is X, 1 is Y and 2 is Z.
double Res(int axis) {
    return GetMotionSettings().resolution[axis];
}
int32_t Round(double inch, int axis) {
    return int32_t(std::floor(inch * Res(axis) + 0.5));
}
// Drops the fraction towards zero, so 2.9 steps become 2 and -2.9 become -2. Only the IR test
// position is computed this way.
int32_t Trunc(double inch, int axis) {
    return int32_t(inch * Res(axis));
}
// Turns inches per minute into steps per second: 30 at 4000 steps per inch gives 30 * 4000 / 60 =
// 2000.
int32_t IpmRate(double ipm, int axis) {
    return int32_t(ipm * Res(axis) / 60.0);
}
// A maximum rate of zero or less counts as not set, and the X axis rate is used instead.
int32_t TravelRate() {
    const MotionParameters p = GetMotionParameters();
    return p.maxAxisRate > 0 ? p.maxAxisRate : p.axisRate[0];
}
// The cap applies to the hook's rate as well as to the X axis rate used when no hook is installed.
int32_t PnpRate() {
    auto& hook = GetNozzleChangerHooks().pnpRate;
    const int32_t rate = hook ? hook() : GetMotionParameters().axisRate[0];
    return std::min(rate, 240000);
}

void Refresh() {
    if (auto& refresh = GetNozzleChangerHooks().refreshPanel)
        refresh();
}

// An installed hook decides alone; the machine's own flag counts only without one.
bool Homed() {
    auto& hook = GetNozzleChangerHooks().isMachineHomed;
    return hook ? hook() : Machine().homed.load();
}

// An absolute move of the named axes; each must end within 5 steps of its target.
bool MoveTo(std::optional<int32_t> x, std::optional<int32_t> y, std::optional<int32_t> z, int32_t rate,
            int& code, int failCode = NozzleMoveFailed) {
    const MachinePosition p = GetMachinePosition();
    // Axes the caller leaves out are commanded to where they already are, so they stand still, and
    // they are not checked afterwards.
    const int32_t tx = x.value_or(p.x), ty = y.value_or(p.y), tz = z.value_or(p.z);
    if (MoveAbsolute(tx, ty, tz, rate, false) < 0) {
        code = failCode;
        return false;
    }
    // The check below compares the resting position, so the move has to be over before the
    // position is read again. An axis that stopped early then shows up as a failed move even
    // though the command itself was accepted.
    WaitMachineIdle();
    platform::SleepMs(50);
    const MachinePosition q = GetMachinePosition();
    if ((x && std::abs(q.x - tx) > 5) || (y && std::abs(q.y - ty) > 5) || (z && std::abs(q.z - tz) > 5)) {
        code = failCode;
        return false;
    }
    return true;
}

// Placed between moves whose next step needs the axes settled on target, such as entering a holder
// from the side.
bool Servo(int& code) {
    if (WaitServoInPosition())
        return true;
    code = NozzleServoError;
    return false;
}

// Remembers the success for the rest of the operation; a failed search leaves the flag as it was.
bool ZPlus(int& code) {
    if (FindLimitZPlus()) {
        ZPlusDoneInOperation = true;
        return true;
    }
    code = NozzleHomeZPlusFailed;
    return false;
}

// Height of the Z+ switch in inches. The pick, return and spindle test heights are all offsets
// from it, so they follow the switch when it is found at another step count.
double ZPlusInch() {
    return Machine().zPlusSwitchSteps / Res(2);
}

std::string Cut(const std::string& s, size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

} // namespace

// Created on the first call and shared by all callers. The hooks are optional, so each use tests
// the hook before calling it.
NozzleChangerHooks& GetNozzleChangerHooks() {
    static NozzleChangerHooks hooks;
    return hooks;
}

// The low byte of the code is the error and the 16 bits above it the holder. 0x030A splits into
// error 10 and holder 3 and reads "Nozzle Holder #3 Not Full".
std::string NozzleErrorText(int code) {
    const int low = code & 0xFF;
    const int holder = (code >> 8) & 0xFFFF;
    // A holder part outside the valid range, such as 0 or 0xFFFF, selects the wording without a
    // number.
    const bool withHolder = holder >= 1 && holder <= MaxNozzleHolders;
    static const struct {
        int code;
        const char* key;
        const char* text;
    } texts[] = {{1, "[S590]", "Invalid Nozzle Holders Information"},
                 {2, "[S591]", "Home Z+ Failed"},
                 {3, "[S592]", "Nozzle Holder Check Failed"},
                 {4, "[S593]", "Machine Not Homed"},
                 {5, "[S594]", "Move to Rapid Height Failed"},
                 {6, "[S595]", "Move to Position Failed"},
                 {7, "[S596]", "Spindle Not Full"},
                 {8, "[S597]", "Spindle Not Empty"},
                 {11, "[S602]", "Invalid Nozzle Holder Number"},
                 {12, "[S603]", "IR Test Failed"},
                 {14, "[S604]", "No Empty Tool Holder"},
                 {15, "[S605]", "Motion Error - Servo Error"}};
    char buffer[160];
    if (low == 9 || low == 10) {
        const bool empty = low == 9;
        if (withHolder) {
            const std::string f =
                TranslateText(empty ? "[S598]" : "[S600]",
                              empty ? "Nozzle Holder #%i Not Empty" : "Nozzle Holder #%i Not Full");
            std::snprintf(buffer, sizeof buffer, f.c_str(), holder);
            return buffer;
        }
        return TranslateText(empty ? "[S599]" : "[S601]",
                             empty ? "Nozzle Holder Not Empty" : "Nozzle Holder Not Full");
    }
    for (const auto& t : texts)
        if (t.code == low)
            return TranslateText(t.key, t.text);
    // Codes without a text are shown on a base of 9000, so a low byte of 13 reads as error 9013.
    const std::string f = TranslateText("[S606]", "Unknown Error #%i");
    std::snprintf(buffer, sizeof buffer, f.c_str(), 9000 + low);
    return buffer;
}

// ---- the table ----------------------------------------------------------------------------------

void SetNozzleGeometry(const NozzleChangerGeometry& geometry) {
    std::lock_guard g(TableLock);
    Geometry = geometry;
}

NozzleChangerGeometry GetNozzleGeometry() {
    std::lock_guard g(TableLock);
    return Geometry;
}

void AdoptNozzleGeometry(const MachineSetupBlock& block) {
    NozzleChangerGeometry n;
    n.count = int32_t(block.U32(GeometryOffset));
    // The order of this list is the layout in the block: entry k lies 4 + 4 * k bytes after the
    // count, so pickZ (k = 5) is read at +24. WriteNozzleGeometry lists the same order, and the
    // two must change together.
    float* fields[] = {&n.firstX,       &n.lastX,        &n.firstY,      &n.lastY,
                       &n.returnZ,      &n.pickZ,        &n.testOffsetX, &n.testOffsetY,
                       &n.spindleTestX, &n.spindleTestY, &n.spindleTestZ};
    for (size_t k = 0; k < std::size(fields); ++k)
        *fields[k] = block.F32(GeometryOffset + 4 + 4 * int(k));
    n.magic = block.U32(SetupField::ToolHolderMarker);
    SetNozzleGeometry(n);
}

void WriteNozzleGeometry(MachineSetupBlock& block, const NozzleChangerGeometry& n) {
    // Stores the low byte first whatever the host's byte order: 0x11223344 goes out as 44 33 22
    // 11.
    const auto putU32 = [&](int at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            block.bytes[size_t(at + k)] = uint8_t(v >> (8 * k));
    };
    putU32(GeometryOffset, uint32_t(n.count));
    const float fields[] = {n.firstX,       n.lastX,        n.firstY,      n.lastY,
                            n.returnZ,      n.pickZ,        n.testOffsetX, n.testOffsetY,
                            n.spindleTestX, n.spindleTestY, n.spindleTestZ};
    for (size_t k = 0; k < std::size(fields); ++k)
        block.SetF32(GeometryOffset + 4 + 4 * int(k), fields[k]);
    putU32(SetupField::ToolHolderMarker, n.magic);
}

// The count limits matter as much as the marker: the sequences index Records with numbers up to
// this count.
bool IsNozzleTableUsable() {
    std::lock_guard g(TableLock);
    return Geometry.magic == NozzleTableMagic && Geometry.count >= 1 && Geometry.count <= MaxNozzleHolders;
}

// Spreads the holders evenly between the first and last position. With 5 holders from X 1 to X 9,
// holder 2 has f = 1/4 and stands at X 3. The number is not range-checked here, so callers do
// that.
void NozzleHolderPosition(int i, double& x, double& y) {
    std::lock_guard g(TableLock);
    const NozzleChangerGeometry& n = Geometry;
    // One holder stands at the first position: there is no span to divide.
    const double f = n.count > 1 ? double(i - 1) / double(n.count - 1) : 0.0;
    x = n.firstX + (double(n.lastX) - n.firstX) * f;
    y = n.firstY + (double(n.lastY) - n.firstY) * f;
}

// Returns a copy, so callers can use it without the lock; a number outside the table gives a
// default record.
NozzleHolderRecord NozzleRecord(int i) {
    std::lock_guard g(TableLock);
    return i >= 0 && i <= MaxNozzleHolders ? Records[size_t(i)] : NozzleHolderRecord{};
}

// A number outside the table is ignored without a report.
void SetNozzleRecord(int i, const NozzleHolderRecord& record) {
    std::lock_guard g(TableLock);
    if (i >= 0 && i <= MaxNozzleHolders)
        Records[size_t(i)] = record;
}

int NozzleHolderCountN() {
    std::lock_guard g(TableLock);
    return HolderCountN;
}

void SetNozzleHolderCountN(int n) {
    std::lock_guard g(TableLock);
    HolderCountN = n;
}

// True only when the spindle and every holder have a known state and each stored position matches
// the geometry within 0.0001 inch. Changing the geometry therefore invalidates the table until the
// holders are checked again, and so does any record set to -1.
bool CheckNozzleHolderTable() {
    std::lock_guard g(TableLock);
    if (!IsNozzleTableUsable() || Records[0].state == -1)
        return false;
    for (int i = 1; i <= Geometry.count; ++i) {
        double x = 0, y = 0;
        NozzleHolderPosition(i, x, y);
        const NozzleHolderRecord& r = Records[size_t(i)];
        if (r.state == -1 || std::fabs(r.x - x) > 0.0001 || std::fabs(r.y - y) > 0.0001)
            return false;
    }
    return true;
}

namespace {
// The INI the holders were loaded from: operations that succeed write their result back to it.
std::string HoldersIniPath;
} // namespace

bool LoadNozzleHolders(const std::string& iniPath) {
    {
        std::lock_guard g(TableLock);
        // Stored before the file is read, so the path stays the target of later saves even if the
        // load is refused.
        HoldersIniPath = iniPath;
    }
    const IniReader ini(iniPath);
    const int n = ini.Int("NozzleHolders", "N", -1);
    if (n < 1 || n > MaxNozzleHolders)
        return false;
    // Filled aside and copied in at the end, so a refused file leaves the old records in place.
    // Positions are not read from the file; CheckAllNozzleHoldersCore sets them, and until then
    // the table normally does not pass its check.
    std::array<NozzleHolderRecord, MaxNozzleHolders + 1> loaded{};
    for (int i = 0; i <= n; ++i) {
        NozzleHolderRecord& r = loaded[size_t(i)];
        char key[32];
        const auto k = [&](const char* field) {
            std::snprintf(key, sizeof key, "TH%i.%s", i, field);
            return std::string(key);
        };
        const int status = ini.Int("NozzleHolders", k("Status"), -1);
        // A missing or out-of-range status becomes unknown rather than empty or full, which forces
        // a check before the next pick or return.
        r.state = status >= -1 && status <= 1 ? status : -1;
        r.name = Cut(ini.String("NozzleHolders", k("Name"), ""), 14);
        r.comment = Cut(ini.String("NozzleHolders", k("Comment"), ""), 62);
        const int speed = ini.Int("NozzleHolders", k("Speed"), 0);
        // Anything outside 1 to 3 becomes normal speed: a missing entry reads as 0 and ends as 2.
        r.speed = speed >= 1 && speed <= 3 ? speed : 2;
        // Only the spindle record remembers a holder, the one its nozzle came from. A number
        // beyond the loaded count is dropped to -1.
        if (i == 0) {
            const int holder = ini.Int("NozzleHolders", k("Holder"), -1);
            r.holder = holder >= 1 && holder <= n ? holder : -1;
        }
    }
    std::lock_guard g(TableLock);
    Records = loaded;
    HolderCountN = n;
    return true;
}

// Writes the same keys LoadNozzleHolders reads, with record 0 as the spindle. Nothing is written
// while the geometry is unusable or the count is out of range.
bool SaveNozzleHolders(const std::string& iniPath) {
    std::lock_guard g(TableLock);
    if (!IsNozzleTableUsable() || HolderCountN < 1 || HolderCountN > MaxNozzleHolders)
        return false;
    IniWriter ini(iniPath);
    ini.Int("NozzleHolders", "N", HolderCountN);
    for (int i = 0; i <= HolderCountN; ++i) {
        const NozzleHolderRecord& r = Records[size_t(i)];
        const std::string p = "TH" + std::to_string(i) + ".";
        ini.Int("NozzleHolders", p + "Status", r.state);
        ini.String("NozzleHolders", p + "Name", r.name);
        ini.String("NozzleHolders", p + "Comment", r.comment);
        if (i == 0)
            ini.Int("NozzleHolders", p + "Holder", r.holder);
        ini.Int("NozzleHolders", p + "Speed", r.speed);
    }
    return ini.Commit();
}

// Finds the n-th full holder, counting from 1. With holders 2, 5 and 6 full, n = 2 gives 5; n = 0
// or a number beyond the full ones gives false and -1.
bool FullHolderByOrdinal(int n, int& holder) {
    holder = -1;
    std::lock_guard g(TableLock);
    if (!CheckNozzleHolderTable())
        return false;
    for (int i = 1, seen = 0; i <= HolderCountN; ++i)
        if (Records[size_t(i)].state == 1 && ++seen == n) {
            holder = i;
            return true;
        }
    return false;
}

// -1 means the table does not hold, which callers must keep apart from 0, no full holder.
int CountFullHolders() {
    std::lock_guard g(TableLock);
    if (!CheckNozzleHolderTable())
        return -1;
    int n = 0;
    for (int i = 1; i <= HolderCountN; ++i)
        n += Records[size_t(i)].state == 1;
    return n;
}

// Serves holders only; the spindle's record 0 is refused here.
bool GetHolderRecord(int i, NozzleHolderRecord& record) {
    std::lock_guard g(TableLock);
    if (!CheckNozzleHolderTable() || i < 1 || i > HolderCountN)
        return false;
    record = Records[size_t(i)];
    return true;
}

bool GetSpindleState(int& state) {
    std::lock_guard g(TableLock);
    state = -1;
    if (!CheckNozzleHolderTable())
        return false;
    state = Records[0].state;
    return true;
}

// Prefers the holder the spindle's nozzle came from and otherwise takes the lowest empty one. It
// fails when the spindle is not known to be full, since there is then nothing to return.
bool FindFreeNozzleHolder(int& holder) {
    std::lock_guard g(TableLock);
    holder = -1;
    if (!CheckNozzleHolderTable() || Records[0].state != 1)
        return false;
    const int own = Records[0].holder;
    if (own >= 1 && own <= HolderCountN && Records[size_t(own)].state == 0) {
        holder = own;
        return true;
    }
    for (int i = 1; i <= HolderCountN; ++i)
        if (Records[size_t(i)].state == 0) {
            holder = i;
            return true;
        }
    return false;
}

int NozzleTableChangeCount() {
    // A digest of what a window shows, so that every write into the table changes it.
    std::lock_guard g(TableLock);
    uint32_t crc = Crc32Update(0, &HolderCountN, sizeof HolderCountN);
    for (const NozzleHolderRecord& r : Records) {
        // Gathering the numbers in a plain array keeps padding bytes of the record out of the
        // digest.
        const int32_t fields[] = {r.state, r.holder, r.speed};
        crc = Crc32Update(crc, fields, sizeof fields);
        // The terminating zero is included so that name and comment cannot run together: "AB" with
        // "C" and "A" with "BC" give different input.
        crc = Crc32Update(crc, r.name.c_str(), int64_t(r.name.size() + 1));
        crc = Crc32Update(crc, r.comment.c_str(), int64_t(r.comment.size() + 1));
    }
    // Drops the top bit so the result is never negative as an int.
    return int(crc & 0x7FFFFFFF);
}

bool IsNozzleOperationActive() {
    return OperationActive != 0;
}

// ---- sequences ----------------------------------------------------------------------------------

bool TestNozzleHolder(int i, int& state, int& code, bool skipZPlus) {
    state = -1;
    if (!IsNozzleTableUsable())
        return code = NozzleBadTable, false;
    if (!Homed())
        return code = NozzleNotHomed, false;
    if (i < 1 || i > GetNozzleGeometry().count)
        return code = NozzleBadHolderNumber, false;
    // Z goes up to the switch before the XY travel over the holders. The search is skipped when
    // the caller vouches for the height or this operation has already done it.
    if (!skipZPlus && !ZPlusDoneInOperation && !ZPlus(code))
        return false;
    {
        // Unknown while the test runs. Every early return below leaves it so, the table then no
        // longer holds, and the next pick or return checks all holders first.
        std::lock_guard g(TableLock);
        Records[size_t(i)].state = -1;
    }
    double x = 0, y = 0;
    NozzleHolderPosition(i, x, y);
    const NozzleChangerGeometry n = GetNozzleGeometry();
    if (!MoveTo(Trunc(x + n.testOffsetX, 0), Trunc(y + n.testOffsetY, 1), std::nullopt, TravelRate(), code) ||
        !Servo(code))
        return false;
    Machine().stopRequested = false;
    int error = 0;
    const bool clear = RunIrSensorTest(10000, 5, error);
    LogPrintf("IR TEST %s %i %i\n", clear ? "OK" : "FAIL", int(clear), error);
    // With an error the beam result says nothing about the holder, so the state stays unknown
    // instead of being taken as full.
    if (error != 0)
        return code = NozzleIrTestFailed, false;
    // A clear beam means an empty holder; a blocked one means a nozzle is in it.
    state = clear ? 0 : 1;
    std::lock_guard g(TableLock);
    Records[size_t(i)].state = state;
    return true;
}

bool TestSpindleNozzle(int& state, int& code) {
    state = -1;
    if (!IsNozzleTableUsable())
        return code = NozzleBadTable, false;
    {
        // The old state is dropped before anything is measured, so a failure on the way leaves the
        // spindle unknown.
        std::lock_guard g(TableLock);
        Records[0].state = -1;
    }
    if (!Homed())
        return code = NozzleNotHomed, false;
    EndLimitOverride();
    if (!ZPlus(code))
        return false;
    MachineState& m = Machine();
    const NozzleChangerGeometry n = GetNozzleGeometry();
    if (!MoveTo(std::nullopt, std::nullopt, int32_t(m.zReferenceSteps), TravelRate(), code,
                NozzleRapidHeightFailed) ||
        !MoveTo(Round(n.spindleTestX, 0), Round(n.spindleTestY, 1), std::nullopt, TravelRate(), code) ||
        !Servo(code))
        return false;
    if (!m.zReferenceKnown)
        return code = NozzleBadTable, false;
    BeginLimitOverride(16);
    // The descent ends 0.23622 inch (6 mm) below the taught test height. With the switch at 0,
    // spindleTestZ -1.0 and 10000 steps per inch, the target is -12362.
    const int32_t target = Round(ZPlusInch() + n.spindleTestZ - 0.23622, 2);
    // Commanded directly and not through MoveTo, because stopping short of the target is a
    // measurement here and not a failure.
    MoveAbsolute(GetMachinePosition().x, GetMachinePosition().y, target, IpmRate(30, 2), false);
    WaitMachineIdle();
    platform::SleepMs(100);
    // A nozzle shows itself by the switch bit or by holding Z off the target: with a target of
    // -12362, a stop at -12300 is 62 steps away and counts as full.
    const bool full = (GetActiveSwitchBits() & 0x10) != 0 || std::abs(GetMachinePosition().z - target) > 5;
    state = full ? 1 : 0;
    {
        std::lock_guard g(TableLock);
        Records[0].state = state;
        if (!full) {
            Records[0].name.clear();
            Records[0].comment.clear();
        }
    }
    Refresh();
    BeginLimitOverride(64);
    int moveCode = 0;
    const bool back = MoveTo(std::nullopt, std::nullopt, int32_t(m.zReferenceSteps), TravelRate(), moveCode);
    // Ended before the result of the move is judged, so both ways out leave the override off.
    EndLimitOverride();
    if (!back)
        return code = NozzleMoveFailed, false;
    return true;
}

// Tests the spindle first and then every holder in order. The first failure ends the run, and
// holders not reached keep their earlier records.
bool CheckAllNozzleHoldersCore(int& code) {
    if (!IsNozzleTableUsable())
        return code = NozzleBadTable, false;
    int state = -1;
    if (!TestSpindleNozzle(state, code))
        return false;
    Refresh();
    // One search serves the whole row, which is why the holder tests below are told to skip
    // theirs.
    if (!ZPlus(code))
        return false;
    // Besides showing the nozzle, this sets the machine speed mode that belongs to it.
    ShowSpindleNozzlePopup();
    const int count = GetNozzleGeometry().count;
    for (int i = 1; i <= count; ++i) {
        int c = 0;
        if (!TestNozzleHolder(i, state, c, true))
            return code = NozzleCheckFailed, false;
        double x = 0, y = 0;
        NozzleHolderPosition(i, x, y);
        NozzleHolderRecord r;
        {
            std::lock_guard g(TableLock);
            // Storing the computed position beside the measured state is what lets
            // CheckNozzleHolderTable accept this holder afterwards.
            Records[size_t(i)].x = x;
            Records[size_t(i)].y = y;
            r = Records[size_t(i)];
        }
        Refresh();
        LogPrintf("TH%i %s\r\n", i, state == 1 ? "FULL" : state == 0 ? "EMPTY" : "UNKNOWN");
        char text[200];
        if (state == 1)
            std::snprintf(text, sizeof text, " Holder[%i]: %s  %s [%s]", i, r.name.c_str(), r.comment.c_str(),
                          NozzleSpeedName(r.speed).c_str());
        else
            std::snprintf(text, sizeof text, state == 0 ? " Holder[%i]: EMPTY" : " Holder[%i]: UNKNOWN", i);
        if (auto& popup = GetNozzleChangerHooks().popup)
            popup(13007, 10000, text);
    }
    for (int i = 0; i <= count; ++i) {
        const NozzleHolderRecord r = NozzleRecord(i);
        LogPrintf(r.state == 1   ? "TH%i '%s' FULL\r\n"
                  : r.state == 0 ? "TH%i '%s' EMPTY\r\n"
                                 : "TH%i '%s' UNKNOWN \r\n",
                  i, r.name.c_str());
    }
    return true;
}

namespace {
// A usable table whose holders are known, checking them all when the table does not hold; false
// with the code set otherwise.
bool HolderTableReady(int& code) {
    if (!IsNozzleTableUsable())
        return code = NozzleBadTable, false;
    return CheckNozzleHolderTable() || CheckAllNozzleHoldersCore(code);
}
} // namespace

// Empties the spindle if needed, proves the holder full, fetches the nozzle and tests the holder
// again. The records change over to the new nozzle only when that last test finds the holder
// empty.
bool PickNozzleCore(int i, int& code) {
    if (!HolderTableReady(code))
        return false;
    if (NozzleRecord(0).state != 0) {
        int c = 0;
        if (!ReturnNozzleAuto(c))
            return code = c ? c : NozzleSpindleNotEmpty, false;
        if (NozzleRecord(0).state != 0)
            return code = NozzleSpindleNotEmpty, false;
    }
    // The holder is tested on the machine even when the table already says full, because the
    // descent relies on a nozzle being there.
    int state = -1;
    if (!TestNozzleHolder(i, state, code, false))
        return false;
    if (state != 1)
        return code = NozzleCode(NozzleHolderNotFull, i), false;
    if (!Homed())
        return code = NozzleNotHomed, false;
    EndLimitOverride();
    SetAuxOutputs({2, 1}, 0);
    if (!ZPlus(code))
        return false;
    // From here to EndLimitOverride each early exit must end the override itself. The move chains
    // below collect their result in ok for the same reason and return only after it is off.
    BeginLimitOverride(64);
    MachineState& m = Machine();
    if (i < 1 || i > GetNozzleGeometry().count)
        return EndLimitOverride(), code = NozzleBadHolderNumber, false;
    if (!m.zReferenceKnown)
        return EndLimitOverride(), code = NozzleBadTable, false;
    NozzleHolderRecord holder;
    {
        std::lock_guard g(TableLock);
        // The copy keeps the nozzle's name, comment and speed for the spindle record. The holder
        // counts as unknown until the moves are finished.
        Records[size_t(i)].state = -1;
        holder = Records[size_t(i)];
    }
    double hx = 0, hy = 0;
    NozzleHolderPosition(i, hx, hy);
    const NozzleChangerGeometry n = GetNozzleGeometry();
    const int32_t reference = m.zReferenceSteps;
    // The approach point lies 0.826772 inch (21 mm) beside the holder on the low X side: for a
    // holder at X 10 it is 9.173228.
    const int32_t approachX = Round(hx - 0.826772, 0), holderX = Round(hx, 0), holderY = Round(hy, 1);
    const double pickInch = ZPlusInch() + n.pickZ;
    const int32_t pick = Round(pickInch, 2);
    // The chain stops at the first failing move and keeps its code. Z rises to the reference
    // height before any XY travel, then X goes beside the holder, Y into line with it, and X
    // across above it.
    bool ok = MoveTo(std::nullopt, std::nullopt, reference, PnpRate(), code, NozzleRapidHeightFailed) &&
              MoveTo(approachX, std::nullopt, std::nullopt, TravelRate(), code) &&
              MoveTo(std::nullopt, holderY, std::nullopt, PnpRate(), code) && Servo(code) &&
              MoveTo(holderX, std::nullopt, std::nullopt, TravelRate(), code) && Servo(code);
    // Lowers quickly to 0.511811 inch (13 mm) above the pick height, but only if that is further
    // down than the present Z; the rest of the way is left to the slow move.
    if (ok && Round(pickInch + 0.511811, 2) < GetMachinePosition().z)
        ok = MoveTo(std::nullopt, std::nullopt, Round(pickInch + 0.511811, 2), IpmRate(80, 2), code);
    // Down to the pick height at 10 inches per minute, up 0.098425 inch (2.5 mm), then sideways to
    // the approach point and only there up to the reference height. Lifting first, or going
    // straight up, would change the path by which the nozzle leaves its holder.
    ok = ok && MoveTo(std::nullopt, std::nullopt, pick, IpmRate(10, 2), code) &&
         MoveTo(std::nullopt, std::nullopt, Round(pickInch + 0.098425, 2), IpmRate(15, 2), code) &&
         MoveTo(approachX, std::nullopt, std::nullopt, IpmRate(30, 0), code) && Servo(code) &&
         MoveTo(std::nullopt, std::nullopt, reference, PnpRate(), code);
    EndLimitOverride();
    if (!ok)
        return false;
    {
        std::lock_guard g(TableLock);
        Records[size_t(i)].state = 0;
    }
    int after = -1, c = 0;
    const bool tested = TestNozzleHolder(i, after, c, true);
    std::lock_guard g(TableLock);
    if (tested && after == 0) {
        // The spindle takes over the nozzle's data and notes holder i, so a later return goes back
        // to the same place.
        Records[0] = holder;
        Records[0].state = 1;
        Records[0].holder = i;
        Records[0].x = Records[0].y = 0;
        Records[size_t(i)].state = 0;
        Records[size_t(i)].x = hx;
        Records[size_t(i)].y = hy;
        return true;
    }
    // The nozzle may be in either place now, so both become unknown and the next operation has to
    // check everything.
    Records[size_t(i)].state = -1;
    Records[0] = holder;
    Records[0].state = -1;
    if (!code)
        code = NozzleCode(NozzleHolderNotEmpty, i);
    return false;
}

// Runs the pick the other way round: the spindle must be full and the holder must test empty
// before the moves, and the holder must test full after them.
bool ReturnNozzleCore(int i, int& code) {
    if (!HolderTableReady(code))
        return false;
    if (NozzleRecord(0).state != 1)
        return code = NozzleSpindleNotFull, false;
    int state = -1, c = 0;
    if (!TestNozzleHolder(i, state, c, false))
        return code = NozzleCheckFailed, false;
    if (state != 0)
        return code = NozzleCode(NozzleHolderNotEmpty, i), false;
    if (!ZPlusDoneInOperation && !ZPlus(code))
        return false;
    SetAuxOutputs({2, 1}, 0);
    if (i < 1 || i > GetNozzleGeometry().count)
        return code = NozzleBadHolderNumber, false;
    MachineState& m = Machine();
    if (!m.zReferenceKnown)
        return code = NozzleBadTable, false;
    {
        std::lock_guard g(TableLock);
        Records[size_t(i)].state = -1;
    }
    double hx = 0, hy = 0;
    NozzleHolderPosition(i, hx, hy);
    const NozzleChangerGeometry n = GetNozzleGeometry();
    const int32_t reference = m.zReferenceSteps;
    const int32_t returnZ = Round(ZPlusInch() + n.returnZ, 2);
    // Z comes down to the return height while still beside the holder, X then enters it sideways
    // at 30 inches per minute, and Z rises 0.472441 inch (12 mm) slowly to leave the nozzle behind
    // before the fast lift. Entering at another height would miss the holder's opening.
    const bool ok = MoveTo(std::nullopt, std::nullopt, reference, PnpRate(), code, NozzleRapidHeightFailed) &&
                    MoveTo(Round(hx - 0.826772, 0), std::nullopt, std::nullopt, TravelRate(), code) &&
                    Servo(code) && MoveTo(std::nullopt, Round(hy, 1), std::nullopt, PnpRate(), code) &&
                    Servo(code) && MoveTo(std::nullopt, std::nullopt, returnZ, PnpRate(), code) &&
                    Servo(code) && MoveTo(Round(hx, 0), std::nullopt, std::nullopt, IpmRate(30, 0), code) &&
                    Servo(code) &&
                    MoveTo(std::nullopt, std::nullopt, returnZ + Round(0.472441, 2), IpmRate(10, 2), code) &&
                    MoveTo(std::nullopt, std::nullopt, reference, PnpRate(), code, NozzleRapidHeightFailed);
    if (!ok)
        return false;
    {
        std::lock_guard g(TableLock);
        Records[size_t(i)].state = 1;
    }
    int after = -1;
    const bool tested = TestNozzleHolder(i, after, c, true);
    std::lock_guard g(TableLock);
    if (tested && after == 1) {
        // Copied before the spindle record is cleared below, or the nozzle's name, comment and
        // speed would be lost.
        Records[size_t(i)] = Records[0];
        Records[size_t(i)].state = 1;
        // Only the spindle record carries a home holder, so it is removed here.
        Records[size_t(i)].holder = -1;
        Records[size_t(i)].x = hx;
        Records[size_t(i)].y = hy;
        Records[0] = NozzleHolderRecord{};
        Records[0].state = 0;
        return true;
    }
    Records[0].state = -1;
    Records[size_t(i)] = Records[0];
    if (!code)
        code = NozzleCode(NozzleHolderNotEmpty, i);
    return false;
}

// Chooses the holder itself: the one the nozzle came from if it is empty, otherwise the lowest
// empty one. The choice is made under the lock, which is released before the machine moves.
bool ReturnNozzleAuto(int& code) {
    if (!HolderTableReady(code))
        return false;
    if (NozzleRecord(0).state != 1)
        return code = NozzleSpindleNotFull, false;
    int holder = -1;
    {
        std::lock_guard g(TableLock);
        const int own = Records[0].holder;
        if (own >= 1 && own <= HolderCountN && Records[size_t(own)].state == 0)
            holder = own;
        for (int i = 1; holder < 0 && i <= HolderCountN; ++i)
            if (Records[size_t(i)].state == 0)
                holder = i;
    }
    if (holder < 0)
        return code = NozzleCode(NozzleNoEmptyHolder, 0xFFFF), false;
    return ReturnNozzleCore(holder, code);
}

// Checks everything, then picks each full holder in turn. PickNozzleCore returns the previous
// nozzle by itself: with holders 1 and 2 full it picks 1, puts 1 back, picks 2, and only nozzle 2
// is left for the return at the end. A refused start or a row without nozzles gives false with
// code 0.
bool CycleAllNozzles(int& code) {
    code = 0;
    if (IsNozzleOperationActive() || !IsNozzleTableUsable())
        return false;
    Operation op;
    if (!CheckAllNozzleHoldersCore(code) || !CheckNozzleHolderTable())
        return false;
    int picked = 0;
    for (int i = 1; i <= HolderCountN; ++i) {
        if (NozzleRecord(i).state != 1)
            continue;
        int c = 0;
        if (!PickNozzleCore(i, c)) {
            code = c;
            return false;
        }
        ++picked;
    }
    int c = 0;
    if (NozzleRecord(0).state == 1 && !ReturnNozzleAuto(c))
        code = c;
    return picked > 0 && code == 0;
}

void ShowNozzleError(int code) {
    NozzleChangerHooks& h = GetNozzleChangerHooks();
    if (h.beep)
        h.beep();
    if (h.popup)
        h.popup(13002, 5000, " " + NozzleErrorText(code) + "! ");
}

// The return value tells whether a speed mode was set, which needs a full spindle and a speed of 1
// to 3, not whether a popup appeared. The [S572] text is a format, so a translation must keep its
// three %s in the same order.
bool ShowSpindleNozzlePopup() {
    const NozzleHolderRecord r = NozzleRecord(0);
    auto& popup = GetNozzleChangerHooks().popup;
    char text[200];
    if (r.state == -1)
        std::snprintf(
            text, sizeof text, "%s",
            TranslateText("[S574]",
                          "Unknown status of the nozzle in the spindle!\r\nPlease check all nozzles!")
                .c_str());
    else if (r.state == 0)
        std::snprintf(text, sizeof text, "%s",
                      TranslateText("[S573]", " There is no nozzle in the spindle!").c_str());
    else
        std::snprintf(text, sizeof text, TranslateText("[S572]", " Nozzle:  %s  %s\r\n  Speed:  %s").c_str(),
                      r.name.c_str(), r.comment.c_str(), NozzleSpeedName(r.speed).c_str());
    if (popup)
        popup(13007, 3000, text);
    if (r.state == 1 && r.speed >= 1 && r.speed <= 3) {
        SetMachineSpeedMode(r.speed);
        return true;
    }
    return false;
}

std::string NozzleSpeedName(int speed) {
    switch (speed) {
    case 1:
        return "Slow";
    case 2:
        return "Normal";
    case 3:
        return "Fast";
    default:
        return "Default";
    }
}

// Out-of-range speeds become 0, which NozzleSpeedName calls "Default"; loading from the INI uses 2
// instead.
int ClampNozzleSpeed(int speed) {
    return speed >= 1 && speed <= 3 ? speed : 0;
}

namespace {

// Runs one UI operation: refused while another runs; the failure is shown.
bool RunUiOperation(const std::function<bool(int&)>& body, bool showError) {
    if (IsNozzleOperationActive())
        return false;
    // Lives until the function returns, so the parking move below still counts as part of the
    // operation and the soft-limit check lets it through.
    Operation op;
    int code = 0;
    const bool ok = body(code);
    if (!ok && showError)
        ShowNozzleError(code);
    Refresh();
    // Runs after success and failure alike, so no override outlasts the operation and the head is
    // sent to the safe point either way.
    EndLimitOverride();
    ParkAtSafePoint();
    // A body that returns true but leaves a code still counts as failed. The outcome of the
    // parking move does not enter the result.
    return ok && code == 0;
}

} // namespace

namespace {
// What the changer learnt survives a crash: saved after each operation that succeeded.
void SaveHoldersAfterOperation() {
    std::string path;
    {
        // Takes a copy of the path only; SaveNozzleHolders locks for itself. Until holders have
        // been loaded from a file there is no place to save to.
        std::lock_guard g(TableLock);
        path = HoldersIniPath;
    }
    if (!path.empty())
        SaveNozzleHolders(path);
}
} // namespace

// After a successful pick the popup also switches the machine to the speed of the new nozzle, then
// the table is saved.
bool PickNozzle(int i) {
    const bool ok = RunUiOperation([i](int& code) { return PickNozzleCore(i, code); }, true);
    if (ok) {
        ShowSpindleNozzlePopup();
        SaveHoldersAfterOperation();
    }
    return ok;
}

bool ReturnNozzleToHolder(int i) {
    const bool ok = RunUiOperation([i](int& code) { return ReturnNozzleCore(i, code); }, true);
    if (ok)
        SaveHoldersAfterOperation();
    return ok;
}

// Reports a failure only through its return value, without beep or popup.
bool ReturnNozzle() {
    return RunUiOperation([](int& code) { return ReturnNozzleAuto(code); }, false);
}

// Runs the full check even when the table already holds, so it also picks up nozzles that were
// moved by hand.
bool CheckAllNozzleHolders() {
    const bool ok = RunUiOperation([](int& code) { return CheckAllNozzleHoldersCore(code); }, true);
    if (ok) {
        ShowSpindleNozzlePopup();
        SaveHoldersAfterOperation();
    }
    return ok;
}

// ---- soft-limit zones ---------------------------------------------------------------------------

void LoadSoftLimitZones(bool setupBlockRead, bool cameraKnown, double cameraX, double cameraY) {
    std::lock_guard g(TableLock);
    // Starts from default zones, so one whose source is not available this time does not keep its
    // old limits.
    Zones = {};
    if (IsNozzleTableUsable() && setupBlockRead) {
        const NozzleChangerGeometry& n = Geometry;
        auto& desk = GetNozzleChangerHooks().deskParkCoordinate;
        const double park = desk ? desk() : 0.0;
        // The axis with the larger span is the direction of the row. Holders from (20, 2) to (20,
        // 14) run along Y, so the zone ends at X 19.3, 0.7 inch before the row, and at the desk
        // park coordinate in Y.
        const bool alongY = std::fabs(double(n.lastX) - n.firstX) < std::fabs(double(n.lastY) - n.firstY);
        const double sx = alongY ? std::min(n.firstX, n.lastX) - 0.7 : park;
        const double sy = alongY ? park : std::min(n.firstY, n.lastY) - 0.7;
        Zones[0] = {true, -0.02, -0.02, sx, sy};
    }
    if (cameraKnown) {
        // Zone 1 reaches 0.5 inch to each side of the camera and zone 2 reaches 1.7. Zone 2 also
        // serves as the area zone 0 must stay out of.
        Zones[1] = {true, cameraX - 0.5, cameraY - 0.5, cameraX + 0.5, cameraY + 0.5};
        Zones[2] = {true, cameraX - 1.7, cameraY - 1.7, cameraX + 1.7, cameraY + 1.7};
    }
}

// Leaves x and y untouched when it returns false: for an invalid block, a camera whose flag is
// off, or an offset that is not a finite number.
bool SecondCameraPosition(const MachineSetupBlock& block, double& x, double& y) {
    const int record = SetupField::Camera1;
    if (!block.IsValid() || (block.U32(record + SetupField::CameraFlags) & 1) == 0)
        return false;
    const float cx = block.F32(record + SetupField::CameraOffsetX);
    const float cy = block.F32(record + SetupField::CameraOffsetY);
    if (!std::isfinite(cx) || !std::isfinite(cy))
        return false;
    x = cx;
    y = cy;
    return true;
}

// Any number is accepted; one outside 0 to 2 makes CheckSoftLimitZone allow every position.
void SelectSoftLimitZone(int zone) {
    std::lock_guard g(TableLock);
    SelectedZone = zone;
}

void SetSoftLimitsDisabled(bool disabled) {
    SoftLimitsOff = disabled;
}

SoftLimitZone GetSoftLimitZone(int zone) {
    std::lock_guard g(TableLock);
    return zone >= 0 && zone < 3 ? Zones[size_t(zone)] : SoftLimitZone{};
}

bool CheckSoftLimitZone(int32_t x, int32_t y) {
    // Homing and changer operations have to go beyond the zone, the latter right into the holder
    // row, so they are not limited here.
    if (SoftLimitsOff || Machine().homingCounter != 0 || IsNozzleOperationActive())
        return true;
    std::lock_guard g(TableLock);
    if (SelectedZone < 0 || SelectedZone > 2 || !Zones[size_t(SelectedZone)].enabled)
        return true;
    // The borders belong to the zone and are compared in whole steps, rounded the same way as the
    // move targets.
    const auto inside = [&](const SoftLimitZone& z) {
        return x >= Round(z.xMin, 0) && x <= Round(z.xMax, 0) && y >= Round(z.yMin, 1) &&
               y <= Round(z.yMax, 1);
    };
    // With zone 0 selected the large camera square is forbidden although it may lie inside the
    // zone. For a camera at (10, 5) the point (11, 5) is refused, as X 8.3 to 11.7 is blocked
    // there.
    if (SelectedZone == 0 && Zones[2].enabled && inside(Zones[2]))
        return false;
    return inside(Zones[size_t(SelectedZone)]);
}

// The safe point is the upper corner of zone 0: 0.7 inch before the row on one axis and at the
// desk park coordinate on the other.
bool GetChangerSafePoint(double& x, double& y) {
    const SoftLimitZone z = GetSoftLimitZone(0);
    if (!z.enabled)
        return false;
    x = z.xMax;
    y = z.yMax;
    return true;
}

// Without a changer zone there is nowhere to park, which counts as success.
bool ParkAtSafePoint() {
    const SoftLimitZone z = GetSoftLimitZone(0);
    if (!z.enabled)
        return true;
    int code = 0;
    // One step inside the corner on both axes: a border at step 19300 gives 19299. Z keeps its
    // height.
    return MoveTo(Round(z.xMax, 0) - 1, Round(z.yMax, 1) - 1, std::nullopt, TravelRate(), code);
}
