/*
 * Turns the set-up block into named control values and back. Load fills the text, index and
 * checked maps from fixed byte offsets and keeps a snapshot of the block; Store parses those maps
 * into a block and compares the result with the snapshot to decide on a restart. A control's name
 * is the key that ties the control list, Load and Store together, so it has to be spelt alike
 * wherever it is used. The functions at the end run both against the live block inside
 * EditSetupBlock and write the flash afterwards; a successful save also tries to write a file
 * copy.
 */
#include "machine/ui/SetupEditor.h"

#include "base/Files.h"
#include "base/LittleEndian.h"
#include "base/Memory.h"
#include "base/MessagePumps.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "machine/ui/ConfigProfiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

namespace F = SetupField;

// A float field shown with a format; the inch sign follows where the editor shows one.
struct FloatField {
    // Key into SetupEditorValues::text. A spelling that differs from the control's would read as
    // empty text in Store, with no error.
    const char* name;
    int offset;
    const char* format;
    double showScale; // shown = stored x showScale; stored = typed / showScale
};

// Fields shown and stored without a rule of their own.
const FloatField PlainFields[] = {
    {"EditTH1_X", 2030, "%.4f\"", 1},           {"EditTHn_X", 2034, "%.4f\"", 1},
    {"EditTH1_Y", 2038, "%.4f\"", 1},           {"EditTHn_Y", 2042, "%.4f\"", 1},
    {"EditPlace_dZ", 2046, "%.4f\"", 1},        {"EditPick_dZ", 2050, "%.4f\"", 1},
    {"EditIR_dX", 2054, "%.4f\"", 1},           {"EditIR_dY", 2058, "%.4f\"", 1},
    {"EditSpindleCheck_X", 2062, "%.4f\"", 1},  {"EditSpindleCheck_Y", 2066, "%.4f\"", 1},
    {"EditSpindleCheck_dZ", 2070, "%.4f\"", 1},
};
// Load, Store and the control list loop up to this bound, and the label array in
// SetupEditorControls follows the same order, so a new row needs a label and a higher bound.
constexpr int HolderFieldsEnd = 11; // PlainFields[0..10] belong to the holder section

// The two A speeds are shown per second but stored per minute: a stored 6000 x 1/60 is shown as
// 100.0, and a typed 100 divided by 1/60 is stored as 6000.
const FloatField MotionFields[] = {
    {"EditBasePickSpeed", 2122, "%.1f", 1},
    {"EditBasePickSpeedSlow", 2126, "%.1f", 1},
    {"EditBasePickSpeedUp", 2130, "%.1f", 1},
    {"EditPickHeightSlow", 2138, "%.1f\"", 1},
    {"EditBasePlaceSpeed", 2142, "%.1f", 1},
    {"EditBasePlaceSpeedSlow", 2146, "%.1f", 1},
    {"EditBasePlaceSpeedUp", 2150, "%.1f", 1},
    {"EditPlaceHeightSlow", 2158, "%.1f\"", 1},
    {"EditBaseTraverseSpeed", 2162, "%.1f", 1},
    {"EditHeightJUKI", 2166, "%.4f", 1},
    {"EditMachineMaxSpeedX", 2234, "%.1f", 1},
    {"EditMachineMaxSpeedY", 2238, "%.1f", 1},
    {"EditMachineMaxSpeedZ", 2242, "%.1f", 1},
    {"EditMachineMaxSpeedA", 2246, "%.1f", 1.0 / 60.0},
    {"EditMachineMaxSpeedAR", 2250, "%.1f", 1.0 / 60.0},
};
// Stored as a fraction and shown as a percentage: 0.0125 appears as 1.25000 and is divided by 100
// again in Store.
const FloatField ServoFields[] = {
    {"EditServoCorrectionX", 2254, "%.5f", 100},
    {"EditServoCorrectionY", 2258, "%.5f", 100},
};
// Load and Store use neither of these rows' showScale values, so a scale other than 1 here would
// have no effect until both loops apply it. The same holds for PlainFields.
const FloatField ZFields[] = {
    {"EditZOffsetZ0", 2294, "%.4f", 1},
    {"EditZOffsetSafeZ", 2298, "%.4f", 1},
    {"EditZOffsetTopCamFocus", 2302, "%.4f", 1},
    {"EditZBottomCamFocus", 2306, "%.4f", 1},
};
// Indexed by axis, X, Y, Z, in step with the consecutive 4-byte floats at TravelX + 4 * axis; the
// resolution names below follow the same order.
const char* const TravelNames[3] = {"EditSizeX", "EditSizeY", "EditSizeZ"};
const char* const ResolutionNames[3] = {"ComboBoxResolutionX", "ComboBoxResolutionY", "ComboBoxResolutionZ"};
const struct {
    const char* name;
    int offset;
} PumpDelays[] = {{"ComboBoxPumpDelayPick", 2134}, {"ComboBoxPumpDelayPlace", 2154}};

// Also the start of the range that Store zeroes before it writes the holder section again.
constexpr int HolderCount = 2026;
constexpr int DispenserFlags = 2086;
// Exclusive end of the range Store zeroes for the dispenser; it equals the offset of the first
// motion field, which must stay outside that range.
constexpr int DispenserEnd = 2122;
// The angle corrections lie outside the camera record layout below, so SetupEditorModel handles
// them itself instead of LoadCamera and StoreCamera.
constexpr int CameraAngle[2] = {2018, 2022};

// Camera record offsets.
constexpr int CamName = 4, CamId = 28, CamOffsetX = 76, CamOffsetY = 80, CamRate = 84, CamResX = 88,
              CamResY = 92, CamAngle = 96, CamFourcc = 100, CamWidth = 104, CamHeight = 106;

// Strips spaces only, not tabs or line ends. Text made up of nothing but spaces comes back empty,
// which also keeps npos out of the length arithmetic below.
std::string Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Parses at most the first 127 characters; anything longer is cut before the parser sees it.
double Number(std::string_view text) {
    return ParseIniDouble(text.substr(0, 127));
}

// A number as an integer field takes it: truncated, limited to the range, NaN as 0.
int64_t Whole(double value, int64_t low, int64_t high) {
    // NaN is the one value that differs from itself; it has to be caught here because clamp would
    // let it through to the integer cast.
    if (!(value == value))
        return 0;
    // Clamping happens while the value is still a double, since casting an out-of-range double to
    // an integer is undefined. With limits 0 and 65535, 640.9 gives 640 and 70000 gives 65535.
    return static_cast<int64_t>(std::clamp(std::trunc(value), double(low), double(high)));
}

int32_t I32(const MachineSetupBlock& b, int offset) {
    return static_cast<int32_t>(b.U32(offset));
}
void PutU32(MachineSetupBlock& b, int offset, uint32_t value) {
    StoreLe32(&b.bytes[offset], value);
}
// Low byte first: the bytes 0x80 0x02 read as 640.
uint16_t U16(const MachineSetupBlock& b, int offset) {
    return uint16_t(b.bytes[offset] | b.bytes[offset + 1] << 8);
}
void PutU16(MachineSetupBlock& b, int offset, int value) {
    const auto v = static_cast<uint16_t>(value);
    b.bytes[offset] = uint8_t(v);
    b.bytes[offset + 1] = uint8_t(v >> 8);
}
// Stops at the first zero byte or at the field's width, so a field filled to its last byte without
// a terminator is still read within bounds.
std::string Chars(const MachineSetupBlock& b, int offset, int width) {
    const char* p = reinterpret_cast<const char*>(&b.bytes[offset]);
    return std::string(p, strnlen(p, width));
}
// The text (cut to `keep` characters) into a field of `width` bytes, the rest zero.
void PutChars(MachineSetupBlock& b, int offset, int width, std::string_view text, int keep) {
    // The whole field is cleared first so that no tail of a longer earlier text remains behind a
    // shorter new one.
    std::fill_n(&b.bytes[offset], width, uint8_t(0));
    // The width - 1 limit guarantees a closing zero byte even when keep is as large as the field.
    text = text.substr(0, std::min<std::size_t>(keep, width - 1));
    std::memcpy(&b.bytes[offset], text.data(), text.size());
}
// The division runs in double and is narrowed to float once, at the end. It undoes the
// multiplication by showScale that Load applies.
float Typed(const SetupEditorValues& v, const std::string& name, double showScale = 1) {
    return static_cast<float>(Number(v.Text(name)) / showScale);
}

// Takes the low byte first, so 0x47504A4D becomes "MJPG". LoadLe32 on the same four characters in
// StoreCamera is the inverse.
std::string FourccText(uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
    return text;
}

std::string NoSpacesUpper(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != ' ')
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    // The size test must come first: this form of std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Gives "none" and then "50.0 C" to "80.0 C" in steps of 5. Both the combo's list and the lookup
// in OverTemperatureOf come from here, so the two cannot drift apart.
std::vector<std::string> OverTemperatureItems() {
    std::vector<std::string> items{"none"};
    for (int t = 50; t <= 80; t += 5)
        items.push_back(FormatText("%.1f C", double(t)));
    return items;
}

// The over-temperature limit of the combo's text: a list item's value (blanks and case ignored, so
// the shown "55.0C" is the item "55.0 C"), 0 for "none" and for a text that is no item.
float OverTemperatureOf(const std::string& text) {
    const std::string key = NoSpacesUpper(text);
    for (const std::string& item : OverTemperatureItems()) {
        if (NoSpacesUpper(item) != key)
            continue;
        const double t = Number(item);
        // The same 20 to 100 limits that Load applies to the stored float. The listed temperatures
        // all lie inside them, so the test matters for "none".
        return t >= 20 && t <= 100 ? static_cast<float>(t) : 0.0f;
    }
    return 0.0f;
}

// Builds a control name from a pattern, so "ComboBoxCam#Cam" with camera 0 becomes
// "ComboBoxCam1Cam". The pattern must contain a '#': without one, replace is given npos and
// throws.
std::string Cam(int camera, const char* pattern) {
    std::string name(pattern);
    name.replace(name.find('#'), 1, camera == 0 ? "1" : "2");
    return name;
}

void LoadCamera(SetupEditorModel& m, const MachineSetupBlock& b, int camera) {
    SetupEditorValues& v = m.values;
    const int base = CameraRecordOffset(camera);
    const std::string name = Chars(b, base + CamName, 24);
    const std::string id = Chars(b, base + CamId, 48);
    // The lookup searches m.cameraItems, so the device list has to be filled before the load; with
    // an empty list the index is -1.
    v.index[Cam(camera, "ComboBoxCam#Cam")] = FindCameraItem(m.cameraItems, name, id);
    // The format list is filled by the window for the chosen device; it selects this text.
    v.text[Cam(camera, "ComboBoxCam#Formats")] = CaptureFormatText(
        U16(b, base + CamWidth), U16(b, base + CamHeight), b.U32(base + CamFourcc), b.F32(base + CamRate));
    v.index[Cam(camera, "ComboBoxCam#Formats")] = -1;
    v.text[Cam(camera, "EditCam#Name")] = name;
    v.text[Cam(camera, "EditCam#VidPid")] = id;
    v.text[Cam(camera, "EditCam#Width")] = FormatText("%i", U16(b, base + CamWidth));
    v.text[Cam(camera, "EditCam#Height")] = FormatText("%i", U16(b, base + CamHeight));
    v.text[Cam(camera, "EditCam#FrameRate")] = FormatText("%.1f", double(b.F32(base + CamRate)));
    const std::string fourcc = FourccText(b.U32(base + CamFourcc));
    // These indexes follow the item order of the compression list in SetupEditorControls. Any
    // other code selects nothing, and StoreCamera writes an index of -1 as code 0.
    v.index[Cam(camera, "ComboBoxCam#Compression")] = fourcc == "MJPG" ? 0 : fourcc == "YUY2" ? 1 : -1;
    v.text[Cam(camera, "EditCam#OffsetX")] = FormatText("%.5f", double(b.F32(base + CamOffsetX)));
    v.text[Cam(camera, "EditCam#OffsetY")] = FormatText("%.5f", double(b.F32(base + CamOffsetY)));
    v.text[Cam(camera, "EditCam#ResX")] = FormatText("%.5f", double(b.F32(base + CamResX)));
    v.text[Cam(camera, "EditCam#ResY")] = FormatText("%.5f", double(b.F32(base + CamResY)));
    // Flag bits used in the record's first word: 1 enabled, 4 mirrored in Y, 8 calibration entries
    // present.
    const uint32_t flags = b.U32(base);
    v.checked[Cam(camera, "TntCheckBoxCam#Enabled")] = flags & 1;
    v.checked[Cam(camera, "TntCheckBoxCam#MirrorY")] = flags & 4;
    // Rounds to the nearest quarter turn, as the list offers only those: 88 / 90 + 0.5 is 1.48,
    // whose floor 1 selects the 90 degree item. Whole then keeps the index within the four items.
    const double turns = std::floor(double(b.F32(base + CamAngle)) / 90.0 + 0.5);
    v.index[Cam(camera, "TntComboBoxCam#OrientationAngle")] = static_cast<int>(Whole(turns, 0, 3));
    // This button is not in the SetupEditorControls list; its state and caption travel in the same
    // maps under its own name, with checked telling whether calibration entries are flagged.
    const std::string clear = Cam(camera, "TntSpeedButtonCam#ClearUndistortionCalibrationMatrix");
    v.checked[clear] = flags & 8;
    v.text[clear] = (flags & 8) ? ClearButtonCaption(b, camera) : "Clear Undist. Cal. Matrix";
}

// Writes the record from the values alone, except for the calibration list, which is not held in
// the values and is only read here.
void StoreCamera(const SetupEditorValues& v, MachineSetupBlock& b, int camera) {
    const int base = CameraRecordOffset(camera);
    PutChars(b, base + CamName, 24, v.Text(Cam(camera, "EditCam#Name")), 22);
    PutChars(b, base + CamId, 48, v.Text(Cam(camera, "EditCam#VidPid")), 46);
    b.SetF32(base + CamOffsetX, Typed(v, Cam(camera, "EditCam#OffsetX")));
    b.SetF32(base + CamOffsetY, Typed(v, Cam(camera, "EditCam#OffsetY")));
    b.SetF32(base + CamResX, Typed(v, Cam(camera, "EditCam#ResX")));
    b.SetF32(base + CamResY, Typed(v, Cam(camera, "EditCam#ResY")));
    // The flag word is built from zero, so a bit other than 1, 4 and 8 that was set in the old
    // record is gone after a store.
    uint32_t flags = 0;
    if (v.Checked(Cam(camera, "TntCheckBoxCam#Enabled")))
        flags |= 1;
    if (v.Checked(Cam(camera, "TntCheckBoxCam#MirrorY")))
        flags |= 4;
    // The limits match the 16-bit field, so an oversized entry is stored as 65535 instead of
    // wrapping round in PutU16.
    PutU16(b, base + CamWidth,
           static_cast<int>(Whole(Number(v.Text(Cam(camera, "EditCam#Width"))), 0, 65535)));
    PutU16(b, base + CamHeight,
           static_cast<int>(Whole(Number(v.Text(Cam(camera, "EditCam#Height"))), 0, 65535)));
    b.SetF32(base + CamRate, Typed(v, Cam(camera, "EditCam#FrameRate")));
    const int compression = v.Index(Cam(camera, "ComboBoxCam#Compression"));
    const char* const codes[2] = {"MJPG", "YUY2"};
    PutU32(b, base + CamFourcc, compression == 0 || compression == 1 ? LoadLe32(codes[compression]) : 0);
    // The list index times 90 gives the degrees, so item 3 stores 270. No selection, -1, is raised
    // to 0 first.
    b.SetF32(base + CamAngle,
             static_cast<float>(std::max(v.Index(Cam(camera, "TntComboBoxCam#OrientationAngle")), 0) * 90));
    // Bit 8 is derived from the list itself rather than copied, so it drops out on the next store
    // after the entries have been cleared. Slot 2, for example, starts at base + 108 + 2 * 108 =
    // base + 324, with its width 104 bytes further on.
    for (int slot = 0; slot < CalibrationEntries; ++slot) {
        const int entry = base + CalibrationListOffset + slot * CalibrationEntryBytes;
        if (IsValidCalibrationMode(U16(b, entry + 104), U16(b, entry + 106)))
            flags |= 8;
    }
    PutU32(b, base, flags);
}

} // namespace

// ---- controls ------------------------------------------------------------------------------------

const std::vector<SetupControlSpec>& SetupEditorControls() {
    // Built once, on the first call; later calls return a reference to the same vector, which
    // stays valid for the rest of the program.
    static const std::vector<SetupControlSpec> specs = [] {
        using K = SetupControlKind;
        std::vector<SetupControlSpec> s;
        auto add = [&](std::string group, std::string name, std::string label, K kind = K::Edit,
                       std::vector<std::string> items = {}) {
            s.push_back({std::move(name), std::move(label), kind, std::move(items), std::move(group)});
        };
        const std::string id = "Machine";
        add(id, "EditSerialNumber", "Serial number:");
        add(id, "EditDate", "Date:");
        add(id, "ComboBoxMachineName", "Model:", K::Combo, {"VkPNP R3", "VkPNP R6"});
        // The item's position is the revision number itself, which Load and Store exchange with a
        // single byte, so items may be appended but not reordered.
        add(id, "TntComboBoxControllerRevision", "Controller:", K::List,
            {"R0", "R1", "R2", "R3", "R4", "R5", "R6"});
        add(id, "EditSizeX", "Travel X [in]:");
        add(id, "EditSizeY", "Travel Y [in]:");
        add(id, "EditSizeZ", "Travel Z [in]:");
        add(id, "ComboBoxResolutionX", "Resolution X [spi]:", K::Combo, {"13617.02127"});
        add(id, "ComboBoxResolutionY", "Resolution Y [spi]:", K::Combo, {"13617.02127"});
        add(id, "ComboBoxResolutionZ", "Resolution Z [spi]:", K::Combo, {"13617.02127"});
        add(id, "EditSquarenessAngleCorrection", "XY squareness [deg]:");
        add(id, "ComboBoxMaxAirTemperature", "Over-temperature:", K::Combo, OverTemperatureItems());
        const std::string th = "Nozzle holders";
        // "none" at position 0 makes the list index equal to the number of holders, up to 32.
        std::vector<std::string> counts{"none"};
        for (int i = 1; i <= 32; ++i)
            counts.push_back(std::to_string(i));
        add(th, "ComboBoxToolHolderN", "Holders:", K::List, counts);
        const char* const holderLabels[] = {
            "First X:", "Last X:", "First Y:",         "Last Y:",          "Place dZ:",        "Pick dZ:",
            "IR dX:",   "IR dY:",  "Spindle check X:", "Spindle check Y:", "Spindle check dZ:"};
        for (int i = 0; i < HolderFieldsEnd; ++i)
            add(th, PlainFields[i].name, holderLabels[i]);
        const std::string disp = "Dispenser";
        add(disp, "TntCheckBoxEnableDispenser", "Dispenser fitted", K::Check);
        add(disp, "EditDispenserSpindle2NeadleX", "Needle dX:");
        add(disp, "EditDispenserSpindle2NeadleY", "Needle dY:");
        const std::vector<std::string> delays{"50",  "75",  "100", "125", "150", "175",
                                              "200", "250", "300", "350", "400"};
        const std::string pnp = "Pick && Place";
        add(pnp, "EditBasePickSpeed", "Pick down [ipm]:");
        add(pnp, "EditBasePickSpeedSlow", "Pick slow [ipm]:");
        add(pnp, "EditBasePickSpeedUp", "Pick up [ipm]:");
        add(pnp, "EditPickHeightSlow", "Pick slow zone:");
        add(pnp, "ComboBoxPumpDelayPick", "Pick delay [ms]:", K::Combo, delays);
        add(pnp, "EditBasePlaceSpeed", "Place down [ipm]:");
        add(pnp, "EditBasePlaceSpeedSlow", "Place slow [ipm]:");
        add(pnp, "EditBasePlaceSpeedUp", "Place up [ipm]:");
        add(pnp, "EditPlaceHeightSlow", "Place slow zone:");
        add(pnp, "ComboBoxPumpDelayPlace", "Place delay [ms]:", K::Combo, delays);
        add(pnp, "EditBaseTraverseSpeed", "Traverse [ipm]:");
        add(pnp, "EditHeightJUKI", "Juki height [in]:");
        const std::string kin = "Kinematics";
        add(kin, "EditMachineMaxSpeedX", "Max X [ipm]:");
        add(kin, "EditMachineMaxSpeedY", "Max Y [ipm]:");
        add(kin, "EditMachineMaxSpeedZ", "Max Z [ipm]:");
        add(kin, "EditMachineMaxSpeedA", "Max A [deg/s]:");
        add(kin, "EditMachineMaxSpeedAR", "Max A place [deg/s]:");
        add(kin, "EditServoCorrectionX", "Servo X [%]:");
        add(kin, "EditServoCorrectionY", "Servo Y [%]:");
        add(kin, "EditZOffsetZ0", "Z0 [in]:");
        add(kin, "EditZOffsetSafeZ", "Safe Z [in]:");
        add(kin, "EditZOffsetTopCamFocus", "Top cam focus [in]:");
        add(kin, "EditZBottomCamFocus", "Bottom cam focus [in]:");
        for (int camera = 0; camera < 2; ++camera) {
            const std::string g = camera == 0 ? "Camera 1 (top)" : "Camera 2 (bottom)";
            add(g, Cam(camera, "ComboBoxCam#Cam"), "Device:", K::List);
            add(g, Cam(camera, "EditCam#Name"), "Name:");
            add(g, Cam(camera, "EditCam#VidPid"), "Id:");
            add(g, Cam(camera, "ComboBoxCam#Formats"), "Format:", K::List);
            add(g, Cam(camera, "EditCam#Width"), "Width:");
            add(g, Cam(camera, "EditCam#Height"), "Height:");
            add(g, Cam(camera, "EditCam#FrameRate"), "Frame rate:");
            // The order is fixed by the code: LoadCamera and StoreCamera treat index 0 as MJPG and
            // index 1 as YUY2.
            add(g, Cam(camera, "ComboBoxCam#Compression"), "Compression:", K::List, {"MJPG", "YUY2"});
            add(g, Cam(camera, "EditCam#OffsetX"), "Offset X [in]:");
            add(g, Cam(camera, "EditCam#OffsetY"), "Offset Y [in]:");
            add(g, Cam(camera, "EditCam#ResX"), "Res. X [ppi]:");
            add(g, Cam(camera, "EditCam#ResY"), "Res. Y [ppi]:");
            add(g, Cam(camera, "EditCam#AngleCorrection"), "Angle [deg]:");
            add(g, Cam(camera, "TntComboBoxCam#OrientationAngle"), "Orientation:", K::List,
                {"0 \u00B0", "90 \u00B0", "180 \u00B0", "270 \u00B0"});
            add(g, Cam(camera, "TntCheckBoxCam#Enabled"), "Enabled", K::Check);
            add(g, Cam(camera, "TntCheckBoxCam#MirrorY"), "Mirror Y", K::Check);
        }
        return s;
    }();
    return specs;
}

// Looks up with find because operator[] would insert missing names and is not available on a const
// map. An unknown name gives empty text here, -1 from Index and false from Checked, which Store
// relies on for controls that were not filled in.
std::string SetupEditorValues::Text(const std::string& name) const {
    const auto it = text.find(name);
    return it == text.end() ? std::string() : it->second;
}
int SetupEditorValues::Index(const std::string& name) const {
    const auto it = index.find(name);
    return it == index.end() ? -1 : it->second;
}
bool SetupEditorValues::Checked(const std::string& name) const {
    const auto it = checked.find(name);
    return it != checked.end() && it->second;
}

// ---- helpers -------------------------------------------------------------------------------------

std::string FormatSetupDate(const SetupDate& date) {
    // 5 March 2024 gives "05-03-2024", the fixed layout whose positions ParseSetupDate reads back.
    return FormatText("%02i-%02i-%04i", date.day, date.month, date.year);
}

uint32_t ParseSetupDate(std::string_view text) {
    auto part = [&](std::size_t at, std::size_t n) {
        // The bounds test is needed because substr throws when it starts past the end; a part that
        // the text is too short for counts as 0.
        return at < text.size() ? ParseIniInt(text.substr(at, n)) : 0;
    };
    const int day = part(0, 2), month = part(3, 2), year = part(6, std::string_view::npos);
    // "05-03-2024" gives 5, 3 and 24, packed as 0x00180305. The casts to uint8_t keep a large or
    // negative part from spilling into its neighbour's byte.
    return uint32_t(uint8_t(day)) | uint32_t(uint8_t(month)) << 8 | uint32_t(uint8_t(year - 2000)) << 16;
}

std::string CaptureFormatText(int width, int height, uint32_t fourcc, double fps) {
    const std::string f = FourccText(fourcc);
    return FormatText("%i x %i %c%c%c%c %.1ffps", width, height, f[0], f[1], f[2], f[3], fps);
}

int FindCameraItem(const std::vector<std::string>& items, std::string_view name, std::string_view id) {
    // The explicit lengths are needed because a string_view need not end in a zero byte.
    const std::string whole =
        FormatText("%.*s [%.*s]", int(name.size()), name.data(), int(id.size()), id.data());
    for (std::size_t i = 0; i < items.size(); ++i)
        if (EqualNoCase(items[i], whole))
            return int(i);
    auto containing = [&](std::string_view key) {
        // Refuses short keys, which could match an unrelated device. It also makes an empty id
        // find nothing.
        if (key.size() < 15)
            return -1;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (FindTextNoCase(items[i], key) >= 0)
                return int(i);
        return -1;
    };
    // Without a '#' find returns npos, and substr then takes the whole id.
    if (const int i = containing(id.substr(0, id.find('#'))); i >= 0)
        return i;
    // The fallback uses a shorter key. For "vid_1234&pid_5678&mi_00#7" the first try is everything
    // before '#'; this one ends at the second '&' and searches for "vid_1234&pid_5678", 17
    // characters and so long enough. Since npos is the largest value, min ignores whichever mark
    // is absent.
    std::size_t end = id.find('#');
    const std::size_t amp = id.find('&');
    if (amp != std::string_view::npos) {
        const std::size_t second = id.find('&', amp + 1);
        end = std::min(end, second);
    }
    return containing(id.substr(0, end));
}

// Both limits are inclusive. A zeroed slot has size 0 x 0 and fails, which is how the list code
// recognises a free slot.
bool IsValidCalibrationMode(int width, int height) {
    return width >= 320 && width <= 4096 && height >= 240 && height <= 4096;
}

// Any number other than 0 selects the second record; there is no range check.
int CameraRecordOffset(int camera) {
    return camera == 0 ? F::Camera0 : F::Camera1;
}

std::string ClearButtonCaption(const MachineSetupBlock& block, int camera) {
    // With entries for 640x480 and 1280x720 the result is "Clear Undist. Cal. Matrix ( 640x480
    // 1280x720 )". Free slots add nothing.
    std::string caption = "Clear Undist. Cal. Matrix ( ";
    for (int slot = 0; slot < CalibrationEntries; ++slot) {
        const int entry = CameraRecordOffset(camera) + CalibrationListOffset + slot * CalibrationEntryBytes;
        const int w = U16(block, entry + 104), h = U16(block, entry + 106);
        if (IsValidCalibrationMode(w, h))
            caption += FormatText("%ix%i ", w, h);
    }
    return caption + ")";
}

// ---- load and store ------------------------------------------------------------------------------

void SetupEditorModel::Load(MachineSetupBlock& b) {
    loading = true;
    saved = false;
    caption = "VkPNP Setup";
    // Read once, before the changes made to the block below, and used further down to choose
    // between stored values and defaults.
    const bool valid = b.IsValid();
    SetupEditorValues& v = values;
    const std::string serial = b.SerialText();
    PutChars(b, F::SerialText, 16, serial, 15);
    // The snapshot Store compares against. It is taken after the serial has been rewritten but
    // before default travel is filled in, so saving a block whose travel came from the desk values
    // differs from the snapshot and asks for a restart.
    std::copy(b.bytes.begin(), b.bytes.end(), openCopy.begin());
    v.text["EditSerialNumber"] = serial;
    const int revision = b.bytes[F::Revision];
    // 255 is shown as R0. Values from 7 to 254 select nothing, and Store turns that -1 into
    // revision 0.
    v.index["TntComboBoxControllerRevision"] = revision == 255 ? 0 : revision <= 6 ? revision : -1;
    if (valid) {
        v.text["ComboBoxMachineName"] = Chars(b, F::ModelName, 18);
        const uint32_t date = b.U32(F::ProductionDate);
        v.text["EditDate"] =
            FormatSetupDate({int(date & 0xFF), int((date >> 8) & 0xFF), int((date >> 16) & 0xFF) + 2000});
    } else {
        v.text["ComboBoxMachineName"] = "Solvane 7";
        v.text["EditDate"] = FormatSetupDate(today);
    }
    for (int camera = 0; camera < 2; ++camera)
        v.text[Cam(camera, "EditCam#AngleCorrection")] =
            FormatText("%.5f", double(b.F32(CameraAngle[camera])));
    for (int axis = 0; axis < 3; ++axis)
        v.text[ResolutionNames[axis]] = FormatText("%.2f", double(b.F32(F::ResolutionX + 4 * axis)));
    const float square = b.F32(F::Squareness);
    // A squareness beyond 60 degrees either way is shown as 0, and that 0 is what a later Store
    // writes.
    v.text["EditSquarenessAngleCorrection"] =
        FormatText("%.6f", std::fabs(square) > 60 ? 0.0 : double(square));
    const double desk[3] = {deskX, deskY, deskZ};
    for (int axis = 0; axis < 3; ++axis) {
        const int at = F::TravelX + 4 * axis;
        // Written as a negated comparison so that NaN also counts as missing travel. The default
        // goes into the block as well as the control, which is why Load needs a writable block.
        if (!valid || !(b.F32(at) > 0.01f))
            b.SetF32(at, static_cast<float>(desk[axis]));
        v.text[TravelNames[axis]] = FormatText("%.5f", double(b.F32(at)));
    }
    // The marker tells whether the holder section has been written. It governs the
    // over-temperature field too, although that lies far behind the section.
    if (b.U32(F::ToolHolderMarker) == HolderSectionMarker) {
        const int32_t count = I32(b, HolderCount);
        // A count outside 0 to 32, negative ones included, is shown as 32, the last item.
        v.index["ComboBoxToolHolderN"] = count < 0 || count > 32 ? 32 : count;
        for (int i = 0; i < HolderFieldsEnd; ++i)
            v.text[PlainFields[i].name] =
                FormatText(PlainFields[i].format, double(b.F32(PlainFields[i].offset)));
        const float t = b.F32(OverTemperatureField);
        v.text["ComboBoxMaxAirTemperature"] = t >= 20 && t <= 100 ? FormatText("%.1fC", double(t)) : "none";
    } else {
        v.index["ComboBoxToolHolderN"] = 0;
        for (int i = 0; i < HolderFieldsEnd; ++i)
            v.text[PlainFields[i].name] = "0.0000";
        // This text is not one of the list's items, so OverTemperatureOf stores 0 for it if it is
        // left unchanged.
        v.text["ComboBoxMaxAirTemperature"] = "20.0 C";
    }
    v.checked["TntCheckBoxEnableDispenser"] = b.U32(DispenserFlags) & 1;
    v.text["EditDispenserSpindle2NeadleX"] = FormatText("%.4f\"", double(b.F32(F::Dispenser)));
    v.text["EditDispenserSpindle2NeadleY"] = FormatText("%.4f\"", double(b.F32(F::Dispenser + 4)));
    for (const FloatField& f : MotionFields)
        v.text[f.name] = FormatText(f.format, double(b.F32(f.offset)) * f.showScale);
    for (const auto& p : PumpDelays)
        v.text[p.name] = FormatText("%i", I32(b, p.offset));
    for (const FloatField& f : ServoFields)
        v.text[f.name] = FormatText(f.format, double(b.F32(f.offset)) * f.showScale);
    for (const FloatField& f : ZFields)
        v.text[f.name] = FormatText(f.format, double(b.F32(f.offset)));
    for (int camera = 0; camera < 2; ++camera)
        LoadCamera(*this, b, camera);
    loading = false;
}

bool SetupEditorModel::Store(MachineSetupBlock& b) const {
    const SetupEditorValues& v = values;
    // The snapshot is put into a block object so that its fields can be read with the same
    // accessors as b.
    MachineSetupBlock open;
    std::copy(openCopy.begin(), openCopy.end(), open.bytes.begin());
    // Cut to 13 characters first and trimmed after, so blanks inside the first 13 count towards
    // the limit.
    const std::string serial = Trim(v.Text("EditSerialNumber").substr(0, 13));
    PutChars(b, F::SerialText, 16, serial, 15);
    for (int axis = 0; axis < 3; ++axis)
        b.SetF32(F::TravelX + 4 * axis, Typed(v, TravelNames[axis]));
    PutChars(b, F::ModelName, 18, v.Text("ComboBoxMachineName"), 11);
    PutU32(b, F::ProductionDate, ParseSetupDate(v.Text("EditDate")));
    // A typed resolution below 1000, zero and negative numbers included, is stored as 1000.
    for (int axis = 0; axis < 3; ++axis)
        b.SetF32(F::ResolutionX + 4 * axis, std::max(Typed(v, ResolutionNames[axis]), 1000.0f));
    b.bytes[F::Revision] = static_cast<uint8_t>(std::max(v.Index("TntComboBoxControllerRevision"), 0));

    // Clears the count, the holder fields and the marker in one go, so it has to run before they
    // are written below. Bytes of this range that no line below writes end up zero.
    std::fill(b.bytes.begin() + HolderCount, b.bytes.begin() + F::ToolHolderMarker + 4, uint8_t(0));
    PutU32(b, HolderCount, static_cast<uint32_t>(std::max(v.Index("ComboBoxToolHolderN"), 0)));
    for (int i = 0; i < HolderFieldsEnd; ++i)
        b.SetF32(PlainFields[i].offset, Typed(v, PlainFields[i].name));
    PutU32(b, F::ToolHolderMarker, HolderSectionMarker);

    b.bytes[F::Validity] = 1;
    for (int camera = 0; camera < 2; ++camera)
        StoreCamera(v, b, camera);

    // changeCount is raised by an import, so saving imported data asks for a restart whatever the
    // fields say.
    bool restart = serial != Trim(open.SerialText()) || changeCount > 0;
    for (int k = 0; k < 3; ++k) {
        // Resolution and travel are compared exactly, unlike the servo and temperature fields
        // below, which have a tolerance. The new values must already be in b at this point.
        restart |= b.F32(F::ResolutionX + 4 * k) != open.F32(F::ResolutionX + 4 * k);
        restart |= b.F32(F::TravelX + 4 * k) != open.F32(F::TravelX + 4 * k);
    }

    b.SetF32(F::Squareness, Typed(v, "EditSquarenessAngleCorrection"));
    for (int camera = 0; camera < 2; ++camera) {
        const float angle = Typed(v, Cam(camera, "EditCam#AngleCorrection"));
        // A correction of more than 30 degrees either way is replaced by 0 rather than limited to
        // 30.
        b.SetF32(CameraAngle[camera], std::fabs(angle) > 30 ? 0.0f : angle);
    }

    // Must come before the three writes below. It also drops every flag bit except the one for a
    // fitted dispenser.
    std::fill(b.bytes.begin() + F::Dispenser, b.bytes.begin() + DispenserEnd, uint8_t(0));
    PutU32(b, DispenserFlags, v.Checked("TntCheckBoxEnableDispenser") ? 1 : 0);
    b.SetF32(F::Dispenser, Typed(v, "EditDispenserSpindle2NeadleX"));
    b.SetF32(F::Dispenser + 4, Typed(v, "EditDispenserSpindle2NeadleY"));

    for (const FloatField& f : MotionFields)
        b.SetF32(f.offset, Typed(v, f.name, f.showScale));
    // The delay is cut to a whole number and limited to 32 bits; the casts keep a negative
    // number's bit pattern, which I32 reads back in Load.
    for (const auto& p : PumpDelays)
        PutU32(
            b, p.offset,
            static_cast<uint32_t>(static_cast<int32_t>(Whole(Number(v.Text(p.name)), INT32_MIN, INT32_MAX))));
    for (const FloatField& f : ServoFields) {
        b.SetF32(f.offset, Typed(v, f.name, f.showScale));
        // The tolerance applies to the stored fraction: 0.00001 corresponds to 0.001 in the
        // percentage shown, so smaller edits are stored without asking for a restart.
        restart |= std::fabs(double(b.F32(f.offset)) - double(open.F32(f.offset))) >= 0.00001;
    }
    for (const FloatField& f : ZFields)
        b.SetF32(f.offset, Typed(v, f.name));
    b.SetF32(OverTemperatureField, OverTemperatureOf(v.Text("ComboBoxMaxAirTemperature")));
    restart |= std::fabs(double(b.F32(OverTemperatureField)) - double(open.F32(OverTemperatureField))) >= 0.1;

    // Everything between the over-temperature field and the last byte is wiped at each store. A
    // field added in that range has to be written after this line or the range has to shrink.
    std::fill(b.bytes.begin() + OverTemperatureField + 4, b.bytes.end() - 1, uint8_t(0));
    b.bytes.back() = 18;
    return restart;
}

// ---- the live block ------------------------------------------------------------------------------

void LoadSetupEditor(SetupEditorModel& model) {
    // Runs as an edit, not on a copy, because Load writes the serial and any default travel into
    // the block.
    EditSetupBlock([&](MachineSetupBlock& b) { model.Load(b); });
}

bool SaveSetupEditor(SetupEditorModel& model, std::string* writtenFile) {
    BeginWaitCursor();
    bool restart = false;
    std::string serial;
    EditSetupBlock([&](MachineSetupBlock& b) {
        restart = model.Store(b);
        // Taken from the block after Store, so the file name is built from the serial as stored
        // and not from the raw text of the edit.
        serial = b.SerialText();
    });
    // The flash is written only after the edit has returned, and restart carries Store's decision
    // along.
    const bool ok = WriteSetupBlockToFlash(restart);
    EndWaitCursor();
    if (!ok)
        return false;
    // Set once the flash write has succeeded. The file copy below is an extra: if it fails, the
    // function still returns true and writtenFile is left untouched.
    model.saved = true;
    std::string folder;
    if (GetCalDataFolder(folder)) {
        const std::string path = SetupFilePath(folder, serial);
        // Fetched again after the flash write, so the copy holds the live block as the write left
        // it.
        const MachineSetupBlock block = GetSetupBlock();
        // writtenFile is tested last so that the file is written even when the caller passes no
        // pointer.
        if (!path.empty() && WriteFileBytes(path, block.bytes.data(), block.bytes.size()) && writtenFile)
            *writtenFile = path;
    }
    return true;
}

bool ImportSetupBytes(SetupEditorModel& model, std::span<const uint8_t> bytes) {
    // The size is tested first, which keeps bytes[0] from being read in an empty span. The equal
    // size also lets the copy below fill the block exactly.
    if (bytes.size() != ControllerIds::SetupBlockBytes || bytes[0] == 0) {
        LogPrintf("SV7Setup import refused: %i bytes, first byte %i\n", int(bytes.size()),
                  bytes.empty() ? -1 : int(bytes[0]));
        return false;
    }
    // Must be taken before the edit replaces the live block.
    const MachineSetupBlock preImport = GetSetupBlock();
    EditSetupBlock([&](MachineSetupBlock& b) {
        std::copy(bytes.begin(), bytes.end(), b.bytes.begin());
        model.Load(b);
    });
    // Load has just set openCopy to the imported bytes. Putting the earlier live block back lets
    // Store compare with the settings in force before the import, not with the import itself.
    model.openCopy = preImport.bytes;
    ++model.changeCount;
    return true;
}

bool ImportSetupFile(SetupEditorModel& model, const std::string& path) {
    char* data = nullptr;
    int32_t length = 0;
    if (!LoadFileToMemory(path, &data, &length)) {
        LogPrintf("SV7Setup import: cannot read \"%s\"\n", path.c_str());
        return false;
    }
    // The span only refers to the loaded buffer, so the buffer may be released only after the
    // import has copied it. The release below runs whether the bytes were accepted or refused.
    const bool taken =
        ImportSetupBytes(model, std::span(reinterpret_cast<const uint8_t*>(data), size_t(length)));
    MemFreeAndNull(&data);
    return taken;
}

// Zeroed slots count as free. Only the live block changes: there is no flash write here, and flag
// bit 8 stays set until the next StoreCamera works it out again.
void ClearCalibrationEntries(int camera) {
    EditSetupBlock([&](MachineSetupBlock& b) {
        const auto first = b.bytes.begin() + CameraRecordOffset(camera) + CalibrationListOffset;
        std::fill(first, first + CalibrationEntries * CalibrationEntryBytes, uint8_t(0));
    });
}

bool InsertCalibrationEntry(MachineSetupBlock& b, int camera,
                            std::span<const uint8_t, CalibrationEntryBytes> entry) {
    // The entry carries its mode at bytes 104 to 107, width then height, low byte first, just as
    // the slots in the block do.
    const int w = entry[104] | entry[105] << 8, h = entry[106] | entry[107] << 8;
    if (!IsValidCalibrationMode(w, h))
        return false;
    const int list = CameraRecordOffset(camera) + CalibrationListOffset;
    // Stays in force only when the loop finds no slot, after the shift below has freed the last
    // one.
    int target = CalibrationEntries - 1;
    for (int slot = 0; slot < CalibrationEntries; ++slot) {
        const int at = list + slot * CalibrationEntryBytes;
        const int sw = U16(b, at + 104), sh = U16(b, at + 106);
        // With 640x480 and 1280x720 stored, a new 1280x720 replaces slot 1 in place, while 800x600
        // goes to slot 2, the first free one.
        if (!IsValidCalibrationMode(sw, sh) || (sw == w && sh == h)) {
            target = slot;
            break;
        }
        // Reached only when no slot was free or equal. Slots 1 to 7 move down by one; the forward
        // copy is correct for this overlap because the destination lies before the source. New
        // modes join at the end, so slot 0 is the one lost.
        if (slot == CalibrationEntries - 1) {
            // All eight hold other modes: the oldest drops out.
            std::copy(b.bytes.begin() + list + CalibrationEntryBytes,
                      b.bytes.begin() + list + CalibrationEntries * CalibrationEntryBytes,
                      b.bytes.begin() + list);
        }
    }
    std::copy(entry.begin(), entry.end(), b.bytes.begin() + list + target * CalibrationEntryBytes);
    return true;
}

bool StoreCameraModeInFlash(int camera, std::span<const uint8_t, CalibrationEntryBytes> entry, bool restart) {
    // Without a valid block nothing is inserted and the flash is not touched.
    if (!GetSetupBlock().IsValid())
        return false;
    bool inserted = false;
    EditSetupBlock([&](MachineSetupBlock& b) {
        inserted = InsertCalibrationEntry(b, camera, entry);
        // Bit 8 marks the record as having calibration entries, the same bit LoadCamera reads. It
        // is set in the same edit as the insertion, and only if that succeeded.
        if (inserted)
            PutU32(b, CameraRecordOffset(camera), b.U32(CameraRecordOffset(camera)) | 8);
    });
    // An entry with an invalid mode ends here, before any flash write.
    if (!inserted)
        return false;
    BeginWaitCursor();
    const bool ok = WriteSetupBlockToFlash(restart);
    EndWaitCursor();
    return ok;
}
