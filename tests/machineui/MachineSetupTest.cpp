// The machine set-up logic on the simulated controller: configuration profiles and the
// calibration-data folder, the set-up block editor against a golden block, the import and the
// calibration list, the squareness angle and the X/A homing.
#include "tests/board/BoardTestEnv.h"
#include "tests/machine/MachineFixture.h"

#include "TestApp.h"
#include "base/Files.h"
#include "base/LittleEndian.h"
#include "base/Memory.h"
#include "machine/sim/SimController.h"
#include "machine/ui/ConfigProfiles.h"
#include "machine/ui/SetupEditor.h"
#include "machine/ui/Squareness.h"

#include <QComboBox>

#include <cstring>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Checks the set-up logic against a simulated controller by comparing the places where a set-up
// block lives: the controller's flash, the program's own block and the editor's texts and choices.
// The block is read from the controller first, Load turns it into values, Store writes edited
// values back into a block, and a save sends that to the flash and keeps a copy on disk. Imports
// and cleared calibrations stop at the program's block until a save. Profile selection, camera
// lookup, the squareness angle and the X/A homing are tested beside it, the homing through hooks
// that stand in for real moves.
void Touch(const fs::path& path, std::size_t bytes = 1) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// A file that cannot be opened gives an empty vector, so a comparison with the flash fails instead
// of passing unnoticed.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ConfigProfiles, SelectionTakesBareExistingNamesOnly) {
    TestApp();
    TempSettingsEnv env;
    const fs::path data = GetDataPath();
    Touch(data / "Mill.mpf");
    Touch(data / "Drill.mpf");
    QComboBox combo;
    FillParameterFileCombo(&combo, "Default.mpf");
    EXPECT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.currentIndex(), -1) << "the missing current profile selects nothing";

    std::string current = "Default.mpf";
    struct Case {
        const char* text;
        bool taken;
    } const cases[] = {{"Mill.txt", true}, {"Drill", true},        {"", false},         {"Gone.mpf", false},
                       {"../x", false},    {"../Mill.mpf", false}, {"sub\\Mill", false}};
    // The current name carries over from case to case. An extension is replaced or added, so
    // "Mill.txt" takes Mill.mpf, while a name with a folder step is refused even where the file
    // exists. The last accepted entry is "Drill", which is why Drill.mpf remains.
    for (const Case& c : cases) {
        const std::string before = current;
        EXPECT_EQ(SelectParameterFileFromText(c.text, current), c.taken) << c.text;
        if (!c.taken) {
            EXPECT_EQ(current, before) << c.text;
        }
    }
    EXPECT_EQ(current, "Drill.mpf");
    combo.setEditText("Mill.txt");
    // A combo box has a text field only while it is editable, so the text that counts is the one
    // set after this.
    combo.setEditable(true);
    combo.setEditText("Mill.txt");
    EXPECT_TRUE(SelectParameterFileFromControl(&combo, current));
    EXPECT_EQ(current, "Mill.mpf");
}

TEST(ConfigProfiles, CalibrationFolderIsTheSerialsLastThreeCharacters) {
    TempSettingsEnv env;
    std::string path;
    ASSERT_TRUE(CalDataFolderFor("SV7014", path));
    EXPECT_EQ(fs::path(path), fs::path(GetDataPath()) / "CalData" / "014");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_FALSE(CalDataFolderFor("014", path)) << "three characters are not a serial";
    // Folder steps and separators in a serial stay inside CalData.
    for (const char* serial : {"../..", "SV7/../..", "a\\..\\b", "...."}) {
        // Refusing such a serial is fine too. If one is accepted, its folder must lie directly in
        // CalData and its file directly in that folder.
        if (CalDataFolderFor(serial, path)) {
            EXPECT_EQ(fs::path(path).parent_path(), fs::path(GetDataPath()) / "CalData") << serial;
            const std::string file = SetupFilePath(path, serial);
            EXPECT_EQ(fs::path(file).parent_path(), fs::path(path)) << serial;
        }
    }
    EXPECT_EQ(SetupFilePath("/d", ".."), "");
    // A separator becomes a dash, so a serial cannot add a folder level, and ".." above gives no
    // path at all.
    EXPECT_EQ(SetupFilePath("/d", "A/B"), "/d/A-B.SV7Setup");
}

// ---- the set-up block editor ---------------------------------------------------------------------

class SetupEditorTest : public MachineFixture {
protected:
    // As a member it is built before SetUp runs, so the temporary settings are there when the base
    // class starts the machine.
    TempSettingsEnv env;

    void SetUp() override {
        MachineFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the code below would go on with a machine that may not exist.
        if (HasFatalFailure())
            return;
        auto block = sim::DefaultSetupBlock();
        // The serial starts at byte 1, and the seven bytes are its six characters and the closing
        // zero.
        std::memcpy(&block[1], "SV7014", 7);
        machine.controller->SetSetupBlock(block);
        // Read back after the change, so that the program's block and the flash hold the same
        // serial when a test begins.
        ASSERT_TRUE(ReadSetupBlockFromController());
        // Day, month and year, fixed so that no expected text depends on the day the test runs.
        model.today = {3, 7, 2025};
    }

    SetupEditorModel model;
};

// One control of each kind edited; the flash then holds the block the tables describe.
TEST_F(SetupEditorTest, SaveWritesTheGoldenBlockKeepsACopyAndRestarts) {
    // Taken before the editor touches anything: bytes that no edited field owns must come through
    // the save as they were.
    const auto before = machine.controller->SetupBlock();
    LoadSetupEditor(model);
    EXPECT_EQ(model.values.Text("EditSerialNumber"), "SV7014");
    EXPECT_EQ(model.values.Text("EditDate"), "14-03-2024");
    EXPECT_EQ(model.values.Text("ComboBoxMachineName"), "Solvane 7");
    EXPECT_EQ(model.values.Index("TntComboBoxControllerRevision"), 3);
    EXPECT_EQ(model.values.Text("ComboBoxMaxAirTemperature"), "20.0 C") << "no holder section yet";

    SetupEditorValues& v = model.values;
    v.text["ComboBoxResolutionX"] = "500";      // editable combo: below the floor
    v.text["EditCam1AngleCorrection"] = "-30";  // edit: kept
    v.text["EditCam2AngleCorrection"] = "31";   // edit: beyond +-30 stores 0
    v.text["ComboBoxMaxAirTemperature"] = "85"; // no list item: off
    v.text["ComboBoxPumpDelayPick"] = "85.7";   // pump delay truncated
    v.text["EditMachineMaxSpeedA"] = "55";      // deg/s -> deg/min
    v.text["EditDate"] = "12-05-2024";
    v.index["TntComboBoxControllerRevision"] = -1; // list: nothing selected
    v.index["ComboBoxToolHolderN"] = 12;
    v.checked["TntCheckBoxEnableDispenser"] = true;      // check box
    v.text["EditDispenserSpindle2NeadleX"] = "1.2500\""; // inch sign ignored
    v.index["ComboBoxCam1Compression"] = 1;
    v.index["TntComboBoxCam1OrientationAngle"] = 2;
    v.text["EditCam1Width"] = "1280";

    // The golden block: the controller's block with the fields of the tables set by hand.
    std::vector<uint8_t> golden = before;
    // The fields sit at odd places in a byte array, so they are written through helpers and not
    // through a cast pointer.
    auto f32 = [&](int at, float value) { wire::PutF32(&golden[at], value); };
    auto u32 = [&](int at, uint32_t value) { StoreLe32(&golden[at], value); };
    // The typed 500 is too low and is stored as 1000.
    f32(SetupField::ResolutionX, 1000.0f);
    f32(2018, -30.0f);
    f32(2022, 0.0f);
    golden[SetupField::Revision] = 0;
    // One byte each for day, month and years since 2000: 12, 5 and 24 for 12-05-2024.
    u32(SetupField::ProductionDate, 12 | 5 << 8 | 24 << 16);
    // The block had no holder section, so its 52 bytes start from zero. The count comes first, and
    // the marker in the last four bytes, 2074 to 2077, shows that the section is present.
    std::fill(golden.begin() + 2026, golden.begin() + 2078, uint8_t(0));
    u32(2026, 12);
    u32(2074, HolderSectionMarker);
    // The dispenser section is built from zero as well, with the check box stored as a 32-bit 1
    // and the needle offset as 1.25.
    std::fill(golden.begin() + 2078, golden.begin() + 2122, uint8_t(0));
    u32(2086, 1);
    f32(2078, 1.25f);
    // A typed 85.7 is cut to 85, not rounded to 86.
    u32(2134, 85);
    // The editor works in degrees per second and the block in degrees per minute: 55 * 60 = 3300.
    f32(2246, 55.0f * 60);
    const int cam = SetupField::Camera0;
    // List choices are stored by meaning and not by index: compression 1 as the code YUY2,
    // orientation 2 as 180 degrees.
    u32(cam + 100, LoadLe32("YUY2"));
    f32(cam + 96, 180.0f);
    // The width is stored low byte first: 1280 is 0x500, giving 0 and 5.
    golden[cam + 104] = 1280 & 0xFF;
    golden[cam + 105] = 1280 >> 8;
    // "85" matches no item of the temperature list, so the limit is stored as 0, which is off.
    f32(2342, 0.0f);
    std::fill(golden.begin() + 2346, golden.end() - 1, uint8_t(0));
    golden.back() = 18;

    // The simulator's count is read before the save, so the check below sees just the restarts
    // this save caused.
    const int restarts = Sim().restarts;
    std::string file;
    ASSERT_TRUE(SaveSetupEditor(model, &file));
    EXPECT_TRUE(model.saved);
    const auto flash = machine.controller->SetupBlock();
    // The ASSERT stops at the first wrong offset, which names the field at fault and avoids a
    // message for each byte after it.
    for (std::size_t i = 0; i < golden.size(); ++i)
        ASSERT_EQ(int(flash[i]), int(golden[i])) << "offset " << i;
    EXPECT_EQ(Sim().restarts, restarts + 1) << "a new resolution restarts the controller";
    EXPECT_EQ(fs::path(file), fs::path(GetDataPath()) / "CalData" / "014" / "SV7014.SV7Setup");
    // The copy on disk equals the flash byte for byte, so it can be imported again as a whole
    // block.
    EXPECT_EQ(ReadAll(file), flash);
}

TEST_F(SetupEditorTest, RestartFollowsTheChangedFields) {
    struct Case {
        const char* name;
        const char* control;
        const char* text;
        bool restart;
    } const cases[] = {
        {"nothing", nullptr, nullptr, false},
        {"serial", "EditSerialNumber", "SV7015", true},
        {"travel", "EditSizeY", "9.5", true},
        {"resolution", "ComboBoxResolutionZ", "20000", true},
        {"servo below the step", "EditServoCorrectionX", "0.0005", false},
        {"servo", "EditServoCorrectionX", "0.002", true},
        {"over-temperature", "ComboBoxMaxAirTemperature", "55.0 C", true},
        {"pick speed", "EditBasePickSpeed", "12", false},
    };
    for (const Case& c : cases) {
        // Store writes into the block it is given, so each case works on a fresh copy and earlier
        // edits cannot add up.
        MachineSetupBlock block = GetSetupBlock();
        SetupEditorModel m;
        m.Load(block);
        if (c.control)
            m.values.text[c.control] = c.text;
        // Store returns whether the controller must be restarted. A servo correction of 0.0005
        // does not ask for one and 0.002 does, so tiny differences are not taken as a change.
        EXPECT_EQ(m.Store(block), c.restart) << c.name;
    }
    // Typing the old serial back still counts as a change.
    MachineSetupBlock block = GetSetupBlock();
    SetupEditorModel m;
    m.Load(block);
    // No field differs here, so the count by itself has to bring about the restart.
    m.changeCount = 2;
    EXPECT_TRUE(m.Store(block));
}

TEST_F(SetupEditorTest, FieldRulesOfLoadAndStore) {
    MachineSetupBlock block = GetSetupBlock();
    SetupEditorModel m;
    m.Load(block);
    SetupEditorValues& v = m.values;
    // Text that is no number ends at 1000, the same value as a resolution that is too low.
    v.text["ComboBoxResolutionY"] = "abc";
    v.text["EditSquarenessAngleCorrection"] = "61";
    v.text["ComboBoxMaxAirTemperature"] = "55.0 C";
    v.text["EditDate"] = "01-02-2256";
    // The cut comes before the trim: the first 13 characters are two spaces and "SV7999-LONG", and
    // trimming leaves 11. Trimming first would have kept two characters more.
    v.text["EditSerialNumber"] = "  SV7999-LONG-SERIAL ";
    v.text["ComboBoxMachineName"] = "A very long model name";
    v.index["ComboBoxToolHolderN"] = 0;
    m.Store(block);
    EXPECT_EQ(block.F32(SetupField::ResolutionY), 1000.0f) << "no number";
    // Store keeps an angle of 61 as typed. The limit of 60 is applied by Load, which shows 0 for
    // it below.
    EXPECT_EQ(block.F32(SetupField::Squareness), 61.0f);
    EXPECT_EQ(block.F32(2342), 55.0f);
    EXPECT_EQ(block.bytes[34], 0) << "2256 wraps";
    EXPECT_EQ(block.SerialText(), "SV7999-LONG") << "13 characters, then trimmed";
    EXPECT_EQ(block.ModelName(), "A very lo");
    EXPECT_EQ(block.U32(2026), 0u);

    SetupEditorModel again;
    block.bytes[SetupField::Revision] = 255;
    // 40 holders is more than the list offers, so Load holds the index at 32.
    StoreLe32(&block.bytes[2026], 40);
    again.Load(block);
    EXPECT_EQ(again.values.Text("EditSquarenessAngleCorrection"), "0.000000") << "beyond 60 shows 0";
    // The text shown lacks the space of the list item "55.0 C". The save that follows must still
    // take it as 55, or opening and saving the editor would switch the limit off.
    EXPECT_EQ(again.values.Text("ComboBoxMaxAirTemperature"), "55.0C");
    EXPECT_EQ(again.values.Index("TntComboBoxControllerRevision"), 0) << "255 shows R0";
    EXPECT_EQ(again.values.Index("ComboBoxToolHolderN"), 32);
    again.Store(block);
    EXPECT_EQ(block.F32(2342), 55.0f) << "the shown limit survives a save";
    // Revision 9 matches no list entry and leaves the list unselected, unlike 255, which is shown
    // as R0.
    block.bytes[SetupField::Revision] = 9;
    again.Load(block);
    EXPECT_EQ(again.values.Index("TntComboBoxControllerRevision"), -1);
}

TEST_F(SetupEditorTest, InvalidBlockShowsTheDeskAndToday) {
    // A fresh block that was never read from a controller does not count as valid, even with a
    // serial in it.
    MachineSetupBlock block;
    // Eight bytes with a space at both ends. The serial is still shown, trimmed, although the rest
    // of the block is not used.
    std::memcpy(&block.bytes[1], " SV7014 ", 8);
    // This travel must not appear: with an invalid block the editor shows the desk's 11.0.
    wire::PutF32(&block.bytes[SetupField::TravelX], 20.0f);
    SetupEditorModel m;
    m.today = {3, 7, 2025};
    m.deskX = 11.0;
    m.Load(block);
    EXPECT_EQ(m.values.Text("EditSerialNumber"), "SV7014");
    EXPECT_EQ(m.values.Text("ComboBoxMachineName"), "Solvane 7");
    EXPECT_EQ(m.values.Text("EditDate"), "03-07-2025");
    EXPECT_EQ(m.values.Text("EditSizeX"), "11.00000");
    EXPECT_EQ(m.values.Index("ComboBoxToolHolderN"), 0);
    EXPECT_EQ(m.values.Text("EditTH1_X"), "0.0000");

    MachineSetupBlock valid = GetSetupBlock();
    // In a valid block the travel is judged axis by axis. Z falls back to the desk's 0.9, while X
    // keeps its own 11.3.
    wire::PutF32(&valid.bytes[SetupField::TravelZ], 0.005f);
    m.deskZ = 0.9;
    m.Load(valid);
    EXPECT_EQ(m.values.Text("EditSizeZ"), "0.90000") << "a travel of 0.005 takes the desk's";
    EXPECT_EQ(m.values.Text("EditSizeX"), "11.30000");
}

TEST_F(SetupEditorTest, CorruptedReadBackFailsTheSave) {
    LoadSetupEditor(model);
    model.values.text["EditBasePickSpeed"] = "7.5";
    // The simulated flash changes after the write, so the data read back differ from the data
    // sent. The save must then fail and leave no file, because the file is meant to match the
    // flash.
    machine.controller->CorruptFlashAfterWrite(2500);
    EXPECT_FALSE(SaveSetupEditor(model));
    EXPECT_FALSE(model.saved);
    EXPECT_FALSE(fs::exists(fs::path(GetDataPath()) / "CalData" / "014" / "SV7014.SV7Setup"));
}

TEST_F(SetupEditorTest, ImportTakesOnlyWholeBlocks) {
    LoadSetupEditor(model);
    const MachineSetupBlock before = GetSetupBlock();
    ClearLog();
    // Filled with 1 so that the first byte is acceptable and the size is the one thing wrong. The
    // third attempt has the right size of 4096 and a first byte of 0.
    std::vector<uint8_t> bytes(4095, 1);
    EXPECT_FALSE(ImportSetupBytes(model, bytes));
    bytes.assign(4097, 1);
    EXPECT_FALSE(ImportSetupBytes(model, bytes)) << "a byte too many";
    bytes.assign(4096, 0);
    EXPECT_FALSE(ImportSetupBytes(model, bytes)) << "first byte 0";
    // A refused import must leave no trace, neither in the program's block nor in the change count
    // that leads to a restart.
    EXPECT_EQ(GetSetupBlock().bytes, before.bytes);
    EXPECT_EQ(model.changeCount, 0);

    // The bytes picked below are XORed with 0x5A, which changes them whatever they held, so an
    // import that drops part of the file shows up.
    MachineSetupBlock other = before;
    std::memcpy(&other.bytes[1], "SV7777\0", 7);
    // Bytes all through the block, up to its last, come along.
    for (const size_t at : {size_t(1000), size_t(2049), other.bytes.size() - 2, other.bytes.size() - 1})
        other.bytes[at] = uint8_t(other.bytes[at] ^ 0x5A);
    const fs::path file = fs::path(GetDataPath()) / "x.SV7Setup";
    WriteFileBytes(file.string(), other.bytes.data(), other.bytes.size());
    ASSERT_TRUE(ImportSetupFile(model, file.string()));
    EXPECT_EQ(model.values.Text("EditSerialNumber"), "SV7777");
    EXPECT_EQ(model.openCopy, before.bytes) << "the save compares with the block before the import";
    // The import counts as a change, so the next save restarts the controller.
    EXPECT_EQ(model.changeCount, 1);
    EXPECT_EQ(GetSetupBlock().SerialText(), "SV7777");
    EXPECT_EQ(GetSetupBlock().bytes, other.bytes) << "the whole file is the block";
    EXPECT_EQ(machine.controller->SetupBlock()[1], 'S');
    // Byte 5 is the serial's fifth character: '1' in the old SV7014, where the imported SV7777 has
    // a '7'.
    EXPECT_EQ(machine.controller->SetupBlock()[5], '1') << "the flash waits for a save";
}

// Builds a calibration entry that is zero except for a tag in its first byte and the mode, low
// byte first, at 104 to 107. The tag tells the tests which entry sits in a slot.
std::array<uint8_t, CalibrationEntryBytes> Entry(int width, int height, uint8_t tag) {
    std::array<uint8_t, CalibrationEntryBytes> e{};
    e[0] = tag;
    e[104] = uint8_t(width), e[105] = uint8_t(width >> 8);
    e[106] = uint8_t(height), e[107] = uint8_t(height >> 8);
    return e;
}

TEST_F(SetupEditorTest, CalibrationListKeepsEightModes) {
    // A copy, so the inserts below do not reach the program's block.
    MachineSetupBlock b = GetSetupBlock();
    const int list = SetupField::Camera1 + CalibrationListOffset;
    // Fills the eight slots with the widths 640 to 752 in steps of 16, tagged 1 to 8.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(InsertCalibrationEntry(b, 1, Entry(640 + 16 * i, 480, uint8_t(i + 1))));
    EXPECT_FALSE(InsertCalibrationEntry(b, 1, Entry(200, 480, 99))) << "not a mode";
    // The list is full, so the oldest entry drops out and the others move down: slots 0 to 7 now
    // hold the tags 2 to 9.
    ASSERT_TRUE(InsertCalibrationEntry(b, 1, Entry(1920, 1080, 9)));
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(b.bytes[list + slot * CalibrationEntryBytes], slot + 2) << "slot " << slot;
    // A mode already in the list is replaced where it stands. Nothing moves, so slot 0 keeps tag
    // 2.
    ASSERT_TRUE(InsertCalibrationEntry(b, 1, Entry(1920, 1080, 10)));
    EXPECT_EQ(b.bytes[list + 7 * CalibrationEntryBytes], 10) << "the same mode overwrites its slot";
    EXPECT_EQ(b.bytes[list], 2);
    // The caption begins with 656x480, as 640x480 was the entry that dropped out.
    EXPECT_EQ(ClearButtonCaption(b, 1).substr(0, 37), "Clear Undist. Cal. Matrix ( 656x480 6");

    ASSERT_TRUE(StoreCameraModeInFlash(0, Entry(800, 600, 7), false));
    const auto flash = machine.controller->SetupBlock();
    EXPECT_EQ(flash[SetupField::Camera0 + CalibrationListOffset], 7);
    // Storing a mode also sets bit 3 in the camera's first byte.
    EXPECT_EQ(flash[SetupField::Camera0] & 8, 8);
    // Clearing changes the program's block alone, and the flash still holds tag 7 afterwards.
    ClearCalibrationEntries(0);
    EXPECT_EQ(GetSetupBlock().bytes[SetupField::Camera0 + CalibrationListOffset], 0);
    EXPECT_EQ(machine.controller->SetupBlock()[SetupField::Camera0 + CalibrationListOffset], 7);
}

TEST(SetupEditorHelpers, CameraItemsAndFormats) {
    // An item is the camera's name followed by its device path in square brackets.
    const std::vector<std::string> items = {
        "Sim Top [sim:top]",
        "USB Cam [\\\\?\\usb#vid_046d&pid_0825&mi_00#6&abc#{65e8773d}\\global]",
    };
    // Name and path match without regard to case.
    EXPECT_EQ(FindCameraItem(items, "sim top", "SIM:TOP"), 0);
    EXPECT_EQ(FindCameraItem(items, "Other", "\\\\?\\usb#vid_046d&pid_0825&mi_00#7&zzz"), -1)
        << "the part before '#' is too short";
    EXPECT_EQ(FindCameraItem(items, "Other", "\\\\?\\USB#VID_046D&PID_0825&MI_00#7&zzz#x"), -1);
    // Here the part before '#' is the whole bus path, long enough to identify the camera although
    // the name differs.
    EXPECT_EQ(
        FindCameraItem({"X [usb-0000:00:14.0-1-video-index0]"}, "Y", "usb-0000:00:14.0-1-video-index0#2"), 0);
    EXPECT_EQ(CaptureFormatText(1280, 720, LoadLe32("MJPG"), 30.0), "1280 x 720 MJPG 30.0fps");
    EXPECT_EQ(ParseSetupDate("12-05-2024"), uint32_t(12 | 5 << 8 | 24 << 16));
}

// ---- squareness ----------------------------------------------------------------------------------

TEST(Squareness, WorkedExampleAndInvalidCases) {
    const SquarenessCorrectionState none;
    struct Case {
        const char* name;
        SquarenessPoints p;
        bool valid;
        const char* angle;
        const char* logged;
    } const cases[] = {
        {"worked example", {0, 0, 1.01, 1, 0, 1, 1, 0}, true, "0.286477", "D1 = 1.421302"},
        {"short diagonals", {0, 0, 0.1, 0.1, 0, 0.1, 0.1, 0}, false, "-", "err: invalid coordinates"},
        {"diagonals differ by 0.3", {0, 0, 2, 0, 0, 0, 2.3, 0}, false, "-", "dD = 0.300000"},
        {"parallel diagonals", {0, 0, 1, 1, 0, 0, 1, 1}, false, "-", "err: invalid coordinates"},
        {"61 degrees", {0, 0, 1.2, 1.2, 0, 0.9, 1.617, -0.9}, false, nullptr, "  err"},
        {"points at 30 inch",
         {30, 30, 31.01, 31, 30, 31, 31, 30},
         true,
         "0.286477",
         "[a1] 30.000000 30.000000"},
    };
    for (const Case& c : cases) {
        const SquarenessResult r = ComputeSquareness(c.p, none);
        EXPECT_EQ(r.valid, c.valid) << c.name << "\n" << r.log;
        // A null angle leaves the text unchecked, as in the 61 degree case, where the verdict and
        // the log matter.
        if (c.angle) {
            EXPECT_EQ(r.angleText, c.angle) << c.name;
        }
        EXPECT_NE(r.log.find(c.logged), std::string::npos) << c.name << "\n" << r.log;
    }
    // Coordinates are kept in inches whatever the display unit, so 25.4 mm becomes 1.0 and is
    // shown as 25.400 again.
    EXPECT_NEAR(SquarenessCoordinateValue("25.4", true), 1.0, 1e-12);
    EXPECT_EQ(SquarenessCoordinateText(1.0, true), "25.400");
    EXPECT_EQ(SquarenessCoordinateText(1.0, false), "1.000000") << "no drift when shown again";
    EXPECT_EQ(SquarenessCoordinateText(1.4213025, false), "1.421302");
}

class SquarenessSaveTest : public MachineFixture {};

TEST_F(SquarenessSaveTest, SaveWritesOnlyAChangedAngleAndKeepsPointsOnFailure) {
    ASSERT_TRUE(ReadSetupBlockFromController());
    const SquarenessPoints example{0, 0, 1.01, 1, 0, 1, 1, 0};
    // The function hands out a reference to the shared measured points, so the test can fill them
    // as a measurement would.
    MeasuredSquarenessPoints() = example;
    machine.controller->CorruptFlashAfterWrite(3000);
    EXPECT_EQ(SaveSquarenessAngle(example, {}), SquarenessSave::FlashError);
    EXPECT_EQ(MeasuredSquarenessPoints().xa2, 1.01) << "kept for another try";

    // Restores a good flash and reads it again, so that the second try does not start from the
    // block left by the failed save.
    machine.controller->SetSetupBlock(sim::DefaultSetupBlock());
    ASSERT_TRUE(ReadSetupBlockFromController());
    EXPECT_EQ(SaveSquarenessAngle(example, {}), SquarenessSave::Written);
    // The points are cleared once the angle is in the flash, and not before, as the failed try
    // above shows.
    EXPECT_EQ(MeasuredSquarenessPoints().xa2, 0.0);
    EXPECT_NEAR(wire::GetF32(&machine.controller->SetupBlock()[SetupField::Squareness]), 0.286477, 1e-6);

    const int commits = Sim().setupCommits;
    // The successful save cleared the points, so they are set again. The same points give the
    // angle already stored, and the save skips the write.
    MeasuredSquarenessPoints() = example;
    EXPECT_EQ(SaveSquarenessAngle(example, {}), SquarenessSave::Unchanged);
    EXPECT_EQ(Sim().setupCommits, commits) << "nothing written";
    // With all points at zero there are no diagonals to measure.
    EXPECT_EQ(SaveSquarenessAngle({}, {}), SquarenessSave::Invalid);
}

TEST_F(SquarenessSaveTest, HomeXAStopsAtItsFirstPairedMove) {
    Connect();
    int homed = 0, guarded = 0, sent = 0;
    HomeXAHooks& h = GetHomeXAHooks();
    // Counts the call and reports success, since the count is above 0 by then.
    h.homeXYAndFocusHeight = [&] { return ++homed > 0; };
    h.homeXGuarded = [&] { return ++guarded > 0; };
    h.sendXAMove = [&](const XAMoveRequest& r) {
        // Returning false makes the move fail, so the homing must stop after this one request and
        // never reach the guarded X homing.
        ++sent;
        EXPECT_EQ(r.xSteps, r.aSteps);
        EXPECT_EQ(r.xMark, 0x20);
        EXPECT_EQ(r.aMark, 0x80);
        return false; // the main window's empty command
    };
    EXPECT_FALSE(HomeXA(false));
    EXPECT_EQ(homed, 1);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(guarded, 0);
    // Giving up early must still release the homing counter, or the machine would go on counting
    // as homing.
    EXPECT_EQ(Machine().homingCounter.load(), 0);
    EXPECT_FALSE(IsHomeXAInProgress());
    // The hooks refer to local variables of this test and have to be reset before those go out of
    // scope.
    h = HomeXAHooks{};

    int32_t xr = 0, ar = 0;
    // The axis with more steps gets a higher rate so that both end together, but within a limit:
    // 1000 against 500 would need 200 and gets 125. With 450 against 500, A gets 100 * 500 / 450 =
    // 111.
    XAMoveRates(1000, 500, 100, xr, ar);
    EXPECT_EQ(xr, 125);
    XAMoveRates(450, 500, 100, xr, ar);
    EXPECT_EQ(ar, 111);
    // An axis without steps gives no ratio, so both rates stay at 100 and nothing is divided by
    // zero.
    XAMoveRates(0, 500, 100, xr, ar);
    EXPECT_EQ(xr, 100);
    EXPECT_EQ(ar, 100);
    EXPECT_FALSE(SoftMoveXA_Ex2(0, 0, 100, false, 20)) << "no done report: the wait times out";
}

} // namespace
