/*
 * Moves the program's settings between an ini file and a MainSettings object, and does the same
 * for the last machine position and the main window's placement. Loading goes through IniIn, which
 * gives typed reads with defaults; LoadMainSettings then brings many values into the range the
 * program works with before storing them. Saving goes through IniOut, which gathers the values and
 * commits them when it goes out of scope. Some limits depend on values read a few lines earlier,
 * so the order of reads in LoadMainSettings matters. The kinematics values have their own load and
 * save functions: loading the main settings includes them, saving the main settings does not.
 */
#include "project/MainSettings.h"
#include "project/Panelization.h"

#include "base/IniFile.h"
#include "base/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

// The one settings object defined at namespace scope here. The functions below do not name it:
// they work on the object the caller passes, so they serve a separate copy just as well.
MainSettings CurrentSettings;

namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kVideo = "Video";

// Profile-style reads of one file, read once for all the keys.
struct IniIn {
    // Used directly where the typed helpers are not enough: the panelization settings read from
    // this same reader, and LoadWindowPlacement asks it whether a key is present.
    IniReader file;

    explicit IniIn(const std::string& path) : file(path) {}
    int Int(const char* section, const char* key, int def) const { return file.Int(section, key, def); }
    bool Flag(const char* section, const char* key, bool def) const {
        // Flags are stored as numbers and any value but 0 reads as true, so 2 or -1 counts as set;
        // IniOut::PutFlag writes it back as 1.
        return file.Int(section, key, def ? 1 : 0) != 0;
    }
    double Double(const char* section, const char* key, double def) const {
        return file.Double(section, key, def);
    }
    // At most size - 1 characters are kept, as with a read into a buffer of that size.
    std::string Text(const char* section, const char* key, const std::string& def, size_t size) const {
        // The default passes through the same cut as a value from the file. The limit is size - 1,
        // so size must be at least 1: with 0 the unsigned subtraction would wrap and nothing would
        // be cut. A size of 12 keeps 11 characters.
        std::string out = file.String(section, key, def);
        if (out.size() > size - 1)
            out.resize(size - 1);
        return out;
    }
};

// Profile-style writes to one file, written together when the object goes.
struct IniOut {
    IniWriter file;

    explicit IniOut(const std::string& path) : file(path) {}
    // The commit happens here, so a function that returns early still writes what it has put so
    // far; SaveWindowPlacement relies on this. Nothing should count on the new values being in the
    // file while the IniOut is still alive.
    ~IniOut() { file.Commit(); }
    // A copy would carry the same pending values and commit them a second time from its own
    // destructor.
    IniOut(const IniOut&) = delete;
    IniOut& operator=(const IniOut&) = delete;

    void PutInt(const char* section, const char* key, int v) { file.Int(section, key, v); }
    void PutFlag(const char* section, const char* key, bool v) { file.Int(section, key, v ? 1 : 0); }
    void PutDouble(const char* section, const char* key, double v) { file.Double(section, key, v); }
    void PutText(const char* section, const char* key, const std::string& v) { file.String(section, key, v); }
};

// Shared by LoadMainSettings and LoadKinematicsSettings, so both apply the same limits. A missing
// key keeps the value already in s, except for AccScale, which is set to 10 whatever the file
// says.
void LoadKinematics(MainSettings& s, const IniIn& ini) {
    s.Accel = ini.Int("Kinematics7", "Accel", s.Accel);
    // Only the upper end is limited, to the same 240,000 that StepRate uses: 300000 in the file
    // becomes 240000.
    s.MaxSps = std::min(240000, ini.Int("Kinematics7", "MaxSPS", s.MaxSps));
    s.StartSps = ini.Int("Kinematics7", "StartSPS", s.StartSps);
    s.AccScale = 10;
    s.MaxRpm = ini.Double("Solvane7", "maxRPM", s.MaxRpm);
    s.MinRpm = ini.Double("Solvane7", "minRPM", s.MinRpm);
    // Kept at 1.0 or more, so a zero or negative maximum in the file never reaches the settings.
    s.MaxPwm = std::max(1.0, ini.Double("Solvane7", "maxPWM", s.MaxPwm));
    s.MinPwm = ini.Double("Solvane7", "minPWM", s.MinPwm);
    s.InvertStepPulse = ini.Int("Solvane7", "InvertStepPulse", s.InvertStepPulse);
    s.JogRateSps = ini.Int("Solvane7", "JogRateSPS", s.JogRateSps);
    s.SpindleCW = ini.Flag("Solvane7", "SpindleCW", s.SpindleCW);
}

// The upper limit is applied last, so hi wins if lo is ever above it, a case std::clamp leaves
// undefined. A NaN gives lo, because std::max returns its first argument when the comparison is
// false.
template <typename T> T Clamp(T v, T lo, T hi) {
    return std::min(hi, std::max(lo, v));
}

// A step rate truncated and limited to the controller's 240,000 (0 for nonsense).
int StepRate(double rate) {
    // Written as a negated comparison so that NaN is caught together with zero and negative rates.
    if (!(rate > 0))
        return 0;
    // The limit is tested before the cast, since converting a double that does not fit an int is
    // undefined behaviour.
    return rate >= 240000 ? 240000 : static_cast<int>(rate);
}

} // namespace

// Turns an angle in degrees into a count of quarter turns, 0 to 3; angles between the quarters are
// truncated toward zero, so 135 gives 1. The callers pass the stored mode times 90 as the default,
// which converts back to the same mode when the key is missing.
int RotationDegreesToMode(int degrees) {
    // Integer rule of the settings file, then brought into 0..3 so that negative angles turn the
    // other way instead of leaving the range the transforms are defined for.
    const int mode = degrees / 90 - 4 * (degrees / 360);
    // The remainder of a negative number is negative in C++, hence the added 4. For -90 the mode
    // is -1 and the result 3; for 450 it is 5 - 4 = 1.
    return ((mode % 4) + 4) % 4;
}

// Most reads pass the field's present value as the default, so a missing key leaves what the
// caller had set. Others pass a fixed default, such as DeskWidthIn with 11.3 or TcsPct with 0, and
// a missing key resets those. Out-of-range values are treated in two ways: some move to the
// nearest limit, others are replaced by a fixed value, so check which one applies before changing
// a range.
void LoadMainSettings(MainSettings& s, const std::string& iniPath, const std::string& programFolder) {
    const IniIn ini(iniPath);
    const char* S = kSettings;
    s.FlatButtons = ini.Flag(S, "FlatButtons", s.FlatButtons);
    s.PnpDefUnits = ini.Int(S, "PNP_DefUnits", s.PnpDefUnits);
    s.ExportDesignators = ini.Flag(S, "ExportDesignators", s.ExportDesignators);
    s.OneCamera = ini.Flag(S, "1xCam", s.OneCamera);
    s.BotCamCompScale = ini.Double(S, "BotCamCompScale", s.BotCamCompScale);
    s.CamCalNX0 = ini.Int(S, "CamCal(0).NX", s.CamCalNX0);
    s.CamCalNY0 = ini.Int(S, "CamCal(0).NY", s.CamCalNY0);
    s.CamCalNX1 = ini.Int(S, "CamCal(1).NX", s.CamCalNX1);
    s.CamCalNY1 = ini.Int(S, "CamCal(1).NY", s.CamCalNY1);
    ini.Int(S, "MachineSpeedMode", s.MachineSpeedMode);
    s.MachineSpeedMode = 3;
    s.ReelTypeName = ini.Text(S, "ReelTypeName", s.ReelTypeName, 126);
    s.CheckComponentDimensions = ini.Flag(S, "CheckComponentDimensions", s.CheckComponentDimensions);
    s.Text2Speech = ini.Flag(S, "Text2Speech2", s.Text2Speech);
    s.Light1 = Clamp(ini.Int(S, "LIGHT1", s.Light1), 0, 255);
    s.Light2 = Clamp(ini.Int(S, "LIGHT2", s.Light2), 0, 255);
    s.OdbFile = ini.Text(S, "ODBFILE", s.OdbFile, 260);
    s.OdbFolder = ini.Text(S, "ODBFOLDER", s.OdbFolder, 260);
    s.ScreenRotation = RotationDegreesToMode(ini.Int(S, "ScreenRotation", s.ScreenRotation * 90));
    s.VideoScreenRotation =
        RotationDegreesToMode(ini.Int(S, "VideoScreenRotation", s.VideoScreenRotation * 90));
    s.ShowOrigin = ini.Flag(S, "ShowOrigin", s.ShowOrigin);
    s.HomeXA = ini.Flag(S, "HomeXA", s.HomeXA);
    s.DeltaXAum = ini.Int(S, "DeltaXA[um]", s.DeltaXAum);
    s.MaxVkSTdrives = Clamp(ini.Int(S, "MaxVkSTdrives", s.MaxVkSTdrives), 3, 4);
    s.DisableMW = ini.Flag(S, "DisableMW", s.DisableMW);
    s.Zorvek = ini.Flag(S, "ZORVEK", s.Zorvek);
    {
        // Zorvek has to be read before this. When it is set the lower and upper limits are equal,
        // so the diameter is 1000.000001 whatever the file holds; otherwise the file may choose
        // between 250.000001 and 1000.000001.
        const double lo = s.Zorvek ? 1000.000001 : 250.000001;
        s.MaxToolDiameterMil = Clamp(ini.Double(S, "MaxToolDiameter", s.MaxToolDiameterMil), lo, 1000.000001);
    }
    s.TestIRms = Clamp(ini.Int(S, "TestIR[ms]", s.TestIRms), 360, 1080);
    s.DisableServoX = ini.Flag(S, "DisableServoX", s.DisableServoX);
    s.DisableServoY = ini.Flag(S, "DisableServoY", s.DisableServoY);
    s.Apsd = ini.Flag(S, "APSD", false);
    s.Dispenser = ini.Flag(S, "Dispenser", s.Dispenser);
    {
        const double v = ini.Double(S, "#DeAccelCoef", s.DeAccelCoef);
        // A value outside 0.0624 to 1.5 is replaced by the neutral-looking 1.0, not moved to the
        // nearer limit: 2.0 gives 1.0, not 1.5.
        s.DeAccelCoef = (v > 1.5 || v < 0.0624) ? 1.0 : v;
    }
    {
        // Accepted only when the distance in 32-step units fits the controller's byte.
        const double v = ini.Double(S, "ESDD", s.EsddInch);
        // Averages the two resolutions, divides by 32 and rounds to the nearest whole unit. With
        // an average of 10000 and a distance of 0.1 this is 31.25, so 31 units, which is accepted;
        // a result below 0 or above 249 leaves EsddInch as it was.
        const double units = std::floor((s.MachineResX + s.MachineResY) * 0.5 * v * 0.03125 + 0.5);
        if (units >= 0 && units <= 249)
            s.EsddInch = v;
    }
    s.TcsPct = ini.Double(S, "TCS[%]", 0.0);
    s.RunTimeInfo = ini.Flag(S, "RunTimeInfo", s.RunTimeInfo);
    s.EnableGcodeFR = ini.Flag(S, "EnableGcodeFR", s.EnableGcodeFR);
    s.VkSTdriveStatus = ini.Flag(S, "VkSTdriveStatus", s.VkSTdriveStatus);
    s.UseOrigin = ini.Flag(S, "UseOrigin", s.UseOrigin);
    // The small subtraction comes before the limits, so the default 2.999 ends as 2.9989 and 1.0
    // as 0.9999, while anything at or below 0.9991 ends at 0.999. The next two values follow the
    // same rule.
    s.MtdiMil = Clamp(ini.Double(S, "MTDI[mil]", 2.999) - 0.0001, 0.999, 2.999);
    s.MtdcMil = Clamp(ini.Double(S, "MTDC[mil]", 2.999) - 0.0001, 0.999, 2.999);
    s.MtdsMil = Clamp(ini.Double(S, "MTDS[mil]", 2.999) - 0.0001, 0.999, 2.999);
    s.Ppc = ini.Int(S, "PPC", s.Ppc);
    s.EtcX = Clamp(ini.Double(S, "ETC.X", 0.0), -0.08, 0.1);
    // Unlike EtcX, 0.01 is added before limiting: a missing key gives 0.01, a file value of 0.05
    // gives 0.06, and -0.01 or less gives 0.
    s.EtcY = Clamp(ini.Double(S, "ETC.Y", 0.0) + 0.01, 0.0, 0.1);
    s.Cgic = ini.Text(S, "CGIC", "", 127);
    s.AccMode = ini.Int(S, "ACCMODE", 0);
    s.ZAccMode = ini.Int(S, "ZACCMODE", 0);
    {
        const double x = ini.Double(S, "IRoffsetX", s.IrOffsetX);
        const double y = ini.Double(S, "IRoffsetY", s.IrOffsetY);
        // A zero in the file counts as not set and leaves the present offset in place, separately
        // for X and Y.
        if (x != 0.0)
            s.IrOffsetX = x;
        if (y != 0.0)
            s.IrOffsetY = y;
    }
    s.Gppae = ini.Flag(S, "GPPAE", s.Gppae);
    {
        const int v = ini.Int(S, "GCodeUnits[mm]", 0);
        s.GCodeUnitsMm = (v == 0 || v == 1) ? v : 0;
    }
    s.DumpTty = ini.Flag(S, "DumpTTY", s.DumpTty);
    s.DrillFirst = ini.Flag(S, "DrillFirst", s.DrillFirst);
    s.Language = ini.Text(S, "Language", "", 7);
    // Any other text, or none, ends as an empty string, so code that uses Language meets just
    // three cases: EN, JP and empty.
    if (s.Language != "EN" && s.Language != "JP")
        s.Language.clear();
    // Takes the reader that is already open, so these keys come from the same reading of the file
    // as the rest.
    ReadPanelizationSettings(ini.file);
    s.GerberExportProjectName = ini.Text(S, "GerberExportProjectName", s.GerberExportProjectName, 128);
    s.GerberExportPath = ini.Text(S, "GerberExportPath", s.GerberExportPath, 260);
    s.Gesfx = ini.Double(S, "GESFX[pct]", s.Gesfx);
    s.Gesfy = ini.Double(S, "GESFY[pct]", s.Gesfy);
    s.GeoxIn = ini.Double(S, "GEOX[in]", s.GeoxIn);
    s.GeoyIn = ini.Double(S, "GEOY[in]", s.GeoyIn);
    s.TargetVkf = ini.Text(S, "TargetVKF", s.TargetVkf, 260);
    s.Docp = ini.Flag(S, "DOCP", s.Docp);
    {
        const int t0 = ini.Int(S, "T0", 0);
        // An out-of-range T0 falls back to 0 and an out-of-range Rohd to 1, even when the value is
        // too large: 20000 gives 0, and a ROHD of 5 gives 1.
        s.T0 = (t0 < 0 || t0 > 10000) ? 0 : t0;
        const int rohd = ini.Int(S, "ROHD", s.Rohd);
        s.Rohd = (rohd < 1 || rohd > 3) ? 1 : rohd;
    }
    s.Ito = ini.Flag(S, "ITO", s.Ito);
    s.ArcPrecision = Clamp(ini.Double(S, "arc_precision", s.ArcPrecision), 0.1, 0.5);
    s.CornerPrecision = Clamp(ini.Double(S, "crnr_precision", s.CornerPrecision), 0.0, 0.7);
    s.RotolMil = Clamp(ini.Double(S, "ROTOL[mil]", s.RotolMil), 1.0, 2.6);
    s.AutoHomeZ = ini.Flag(S, "AutoHomeZ", s.AutoHomeZ);
    s.AutoHoleDetector = ini.Flag(S, "AutoHoleDetector", s.AutoHoleDetector);
    s.DrillSlotOverlapping = ini.Double("DrillSlots", "overlapping", s.DrillSlotOverlapping);
    s.DrillSlotDistanceIn = ini.Double("DrillSlots", "distance[in]", s.DrillSlotDistanceIn);
    s.MaxZoom = Clamp(ini.Double(S, "MaxZoom", s.MaxZoom), 800.0, 4000.0);
    s.EnableHomeZ = ini.Flag(S, "EnableHomeZ", s.EnableHomeZ);
    {
        const double v = ini.Double(S, "CentralLineOffsetY[inch]", 0.0);
        // The sign is turned round between file and memory, and the limits follow it: 1.2 in the
        // file is held as -1.2, 3.5 as -3.0 and -3.5 as 3.0.
        s.CentralOffset = v > 3.0 ? -3.0 : (v < -3.0 ? 3.0 : -v);
    }
    s.DeskYOffsetIn = ini.Double("Solvane7", "CLOY[inch]", s.DeskYOffsetIn);
    s.SingleAxisMoveAtc = ini.Flag(S, "SingleAxisMoveATC", s.SingleAxisMoveAtc);
    s.Mvcm = ini.Flag(S, "MVCM", s.Mvcm);
    s.Mvcmao = ini.Flag(S, "MVCMAO", s.Mvcmao);
    s.CameraGuid = ini.Text(kVideo, "Camera[GUID]", s.CameraGuid, 158);
    s.CameraName = ini.Text(kVideo, "Camera[Name]", s.CameraName, 126);
    s.SpindleSpinUpSec = Clamp(ini.Double(S, "SpindleSpinUp[s]", s.SpindleSpinUpSec), 2.0, 10.0);
    s.SlowVacuum = ini.Flag(S, "SlowVacuum", s.SlowVacuum);
    {
        const double mn = ini.Double("IPD", "min", s.IpdMin);
        s.IpdMin = mn <= 0 ? 0 : (mn >= 2.5 ? 2.5 : mn);
        const double mx = ini.Double("IPD", "max", s.IpdMax);
        s.IpdMax = mx <= 0 ? 0 : (mx >= 4 ? 4 : mx);
        const int size = ini.Int("IPD", "size", s.IpdSize);
        // The minimum and maximum above move to their nearest limit, but a size above 2 goes to 1
        // instead of 2, and a negative one to 0.
        s.IpdSize = size > 2 ? 1 : (size < 0 ? 0 : size);
    }
    s.OldStyle = ini.Flag("GUI", "OldStyle", false);
    s.AdminMode = ini.Flag(S, "AdminMode", s.AdminMode);
    s.FastHome = ini.Flag(S, "#FastHome", s.FastHome);
    {
        const std::string t = ini.Text(S, "Temperature", std::string(1, s.Temperature), 8);
        // Only the first character counts, so "Celsius" reads as C. Anything that starts with
        // neither letter, lower case included, keeps the present unit.
        if (!t.empty() && (t[0] == 'F' || t[0] == 'C'))
            s.Temperature = t[0];
    }
    s.MachineResX = ini.Double(S, "MachineResX[spi]", s.MachineResX);
    s.MachineResY = ini.Double(S, "MachineResY[spi]", s.MachineResY);
    s.MachineResZ = ini.Double(S, "MachineResZ[spi]", s.MachineResZ);
    s.ExtraInsulation = ini.Flag(S, "ExtraInsulation", s.ExtraInsulation);
    {
        const double v = std::min(40.0, ini.Double(S, "ExtraInsulation[mil]", s.ExtraInsulationMil));
        // Needs the ExtraInsulation flag to be read already, because a width below 1.0 also
        // switches it off. With 0.5 in the file the width is held as 1.0 and the flag is false
        // even if the file sets it; 50 is held as 40.
        if (v < 1.0) {
            s.ExtraInsulationMil = 1.0;
            s.ExtraInsulation = false;
        } else {
            s.ExtraInsulationMil = v;
        }
    }
    s.EndMillDepthMil = ini.Double(S, "EndMillDepth[mil]", s.EndMillDepthMil);
    {
        // The absolute value of the most negative int does not fit an int.
        const int64_t wheel = std::llabs(int64_t{ini.Int(S, "MouseWheel", s.MouseWheel)});
        // Zero is raised to 1, so the value is never 0 or negative after loading: -3 gives 3 and 0
        // gives 1.
        s.MouseWheel = static_cast<int>(std::clamp<int64_t>(wheel, 1, INT32_MAX));
    }
    s.EnablePowerDown = ini.Int(S, "EnablePowerDown", s.EnablePowerDown);
    // The file holds seconds, the settings milliseconds. The limits are applied in seconds, 5 to
    // 3888000 (45 days), and the product is formed in 64 bits because 3,888,000,000 does not fit a
    // 32-bit int.
    s.TimeOutPowerDownMs =
        int64_t{Clamp(ini.Int(S, "TimeOutPowerDown[sec]", static_cast<int>(s.TimeOutPowerDownMs / 1000)), 5,
                      3888000)} *
        1000;
    s.FirstStart = ini.Flag(S, "FirstStart", true);
    s.DepthLimiter = ini.Flag(S, "DepthLimiter", s.DepthLimiter);
    // Fixed instead of read, although SaveMainSettings writes the value out under "Raster[DPI]".
    s.RasterDpi = 1000.0;
    // Wraps into 0 to 10 for either sign: 13 gives 2 and -1 gives 10.
    s.Skin2 = ((ini.Int(S, "Skin2", s.Skin2) % 11) + 11) % 11;
    s.OpenPath = ini.Text(S, "OpenPath", s.OpenPath, 260);
    s.OpenPathG = ini.Text(S, "OpenPathG", s.OpenPathG, 260);
    // Catches a key that is present but blank as well as one that is missing while the field was
    // empty.
    if (s.OpenPath.empty())
        s.OpenPath = programFolder;
    if (s.OpenPathG.empty())
        s.OpenPathG = programFolder;
    s.OpenPath2 = ini.Text(S, "OpenPath2", s.OpenPath2, 260);
    s.OpenPathDxf = ini.Text(S, "OpenPathDXF", s.OpenPathDxf, 260);
    s.OpenPathCam = ini.Text(S, "OpenPathCAM", s.OpenPathCam, 260);
    s.DeskWidthIn = ini.Double(S, "DeskWidth[in]", 11.3);
    s.DeskHeightIn = ini.Double(S, "DeskHeight[in]", 9.9);
    s.DeskZIn = ini.Double(S, "DeskZ[in]", 0.94);
    s.ScreenDpi = ini.Double(S, "Screen[DPI]", s.ScreenDpi);
    s.RouteToolMil = ini.Double(S, "RouteTool[mil]", 8.0);
    s.CutToolMil = ini.Double(S, "CutTool[mil]", 62.5);
    s.DefDrillLayer = ini.Int(S, "DefDrillLayer", s.DefDrillLayer);
    s.GerberBorderIn = Clamp(ini.Double(S, "GerberBorder[in]", s.GerberBorderIn), 0.0, 0.5);
    {
        // The file stores the sum of both borders, so GerberBorderIn must be read and limited
        // first. A stored 0.3 with a Gerber border of 0.1 leaves 0.2. A total of zero or less is
        // taken as 0.3, and if the Gerber border is larger than the total, BorderIn becomes 0.02.
        // SaveMainSettings adds the two together again.
        const double v = ini.Double(S, "Border[in]", s.BorderIn + s.GerberBorderIn);
        const double kept = (v > 0 ? v : 0.3) - s.GerberBorderIn;
        s.BorderIn = kept < 0 ? 0.02 : kept;
    }
    {
        const double v = ini.Double(S, "InsRubout[in]", s.InsRuboutIn);
        // Values under 0.001 count as none and become exactly 0, while large ones stop at 0.15.
        s.InsRuboutIn = v < 0.001 ? 0.0 : (v > 0.15 ? 0.15 : v);
    }
    // Uses the same open reader, so a caller of LoadMainSettings needs no separate
    // LoadKinematicsSettings call.
    LoadKinematics(s, ini);
    s.ColorProfile = ini.Text(S, "ColorProfile", s.ColorProfile, 63);
    s.ConfigProfile = ini.Text(S, "ConfigProfile", s.ConfigProfile, 63);
    s.MaxDpi = Clamp(ini.Int(S, "MaxDPI", s.MaxDpi), 8000, 16000);
    s.SfMs = std::max(20, ini.Int(S, "SF[ms]", s.SfMs));
    s.CheckLS = ini.Flag(S, "CheckLS", s.CheckLS);
    s.CheckSF = ini.Flag(S, "CheckSF", s.CheckSF);
    // The code that unlocks the service mode is a setting too, with the same default.
    s.Sv7Setup = ini.Int(S, "SV7Setup", -853);
    s.ServiceMode = s.Sv7Setup == ini.Int(S, "SV7SetupCode", 642079);
    {
        // Limited before the conversion to float, which a huge value would overflow.
        double v = ini.Double(kVideo, "VideoGridStep[mil]", s.VideoGridStepIn);
        // The negated test also catches NaN. Too large a step returns to 0.1, not to the limit,
        // while too small a one is raised to 0.005: 2.0 gives 0.1 and -1 gives 0.005.
        if (!(v <= 1.0))
            v = 0.1;
        if (v < 0.005)
            v = 0.005;
        s.VideoGridStepIn = static_cast<float>(v);
    }
    // A percentage in the file and a factor in memory: 98 is held as 0.98. The doubled percent
    // sign is part of the key's name, and the save uses the same spelling, so both must change
    // together.
    s.AspectRatioCorr = ini.Double(kVideo, "AspectRatioCorr[%%]", 100.0) / 100.0;
    s.CameraOffsetXSteps = ini.Int(kVideo, "X", s.CameraOffsetXSteps);
    s.CameraOffsetYSteps = ini.Int(kVideo, "Y", s.CameraOffsetYSteps);
    s.CameraResX = ini.Double(kVideo, "ResX[ppi]", s.CameraResX);
    s.CameraResY = ini.Double(kVideo, "ResY[ppi]", s.CameraResY);
    s.Video = ini.Flag(S, "Video", s.Video);
    s.VideoSizeX = ini.Int(kVideo, "size_x", 640);
    s.VideoSizeY = ini.Int(kVideo, "size_y", 480);
    s.Grid1 = ini.Flag(kVideo, "grid1", s.Grid1);
    s.Grid2 = ini.Flag(kVideo, "grid2", s.Grid2);
    {
        // The allowed range scales with MachineResZ, which must have been read by now. A
        // resolution of 12000 gives limits of 1000 and 3600. Going through StepRate keeps both
        // limits within 0 to 240000 even for a nonsensical resolution.
        const int lo = StepRate(s.MachineResZ * 5 / 60);
        const int hi = StepRate(s.MachineResZ * 18 / 60);
        s.FocusSpeedSps = Clamp(ini.Int(kVideo, "FocusSpeed[sps]", s.FocusSpeedSps), lo, hi);
    }
    s.HomeZPlus = ini.Flag(S, "HomeZ+", s.HomeZPlus);
    {
        const double g = ini.Double(S, "SpindleGearRatio", s.SpindleGearRatio);
        // Outside 0.1 to 10 the ratio is replaced by 2.225 instead of being moved to a limit.
        s.SpindleGearRatio = (g < 0.1 || g > 10) ? 2.225 : g;
    }
    s.SpindleRpmMs = Clamp(ini.Int(S, "SpindleRPM[ms]", s.SpindleRpmMs), 100, 2000);
    {
        const int guard = static_cast<uint16_t>(ini.Int(S, "SpindleGuard[ms]", s.SpindleGuardMs));
        // A guard below 100 becomes 0 instead of being raised to 100, so the result is either 0 or
        // between 100 and 1000: 50 gives 0 and 1500 gives 1000.
        s.SpindleGuardMs = static_cast<uint16_t>(guard > 1000 ? 1000 : (guard < 100 ? 0 : guard));
        const int rev = ini.Int(S, "DWELL[rev]", s.DwellRev);
        s.DwellRev = rev <= 0 ? 0 : std::min(rev, 100);
        const int mx = ini.Int(S, "DWELL_Max[ms]", s.DwellMaxMs);
        s.DwellMaxMs = mx <= 0 ? 0 : std::min(mx, 600);
    }
    s.Rwot = ini.Flag(S, "RWOT", s.Rwot);
    s.FiducialHoleIn = ini.Double(S, "FiducialHole[in]", s.FiducialHoleIn);
    s.FiducialThroughHoleIn = ini.Double(S, "FiducialThroughHole[in]", s.FiducialThroughHoleIn);
    s.FiducialPadIn = ini.Double(S, "FiducialPad[in]", s.FiducialPadIn);
    s.ToolTestDIn = Clamp(ini.Double("TOOLTEST", "D[in]", s.ToolTestDIn), 0.001, 0.05);
    // The length must be at least four times the diameter read just above, so the order of these
    // two lines matters. The diameter's upper limit of 0.05 makes that at most 0.2, so the lower
    // limit does not pass the upper one.
    s.ToolTestLIn = Clamp(ini.Double("TOOLTEST", "L[in]", s.ToolTestLIn), 4 * s.ToolTestDIn, 0.2);
    s.ContactPadTest = ini.Flag(S, "ContactPadTest", s.ContactPadTest);
    {
        const double v = ini.Double(S, "BreakoutTab[in]", s.BreakoutTabIn);
        // A width outside the range is replaced by 0.02, so 0.6 gives 0.02, not 0.5.
        s.BreakoutTabIn = (v < 0.001 || v > 0.5) ? 0.02 : v;
    }
    s.EnableSystemSleep = ini.Flag("PowerOptions", "EnableSystemSleep", s.EnableSystemSleep);
    s.EnableSystemRestart = ini.Flag("PowerOptions", "EnableSystemRestart", s.EnableSystemRestart);
    s.DisplayOn = ini.Flag("PowerOptions", "DisplayOn", s.DisplayOn);
    s.ScreensaverOff = ini.Flag("PowerOptions", "ScreensaverOff", s.ScreensaverOff);
    {
        const int units = ini.Int(S, "Units[mm]", s.UnitsMm);
        s.UnitsMm = (units == 0 || units == 1) ? units : 0;
    }
    s.ModelName = ini.Text(S, "ModelName", s.ModelName, 12);
    s.UndoAsk = ini.Flag(S, "UndoAsk", s.UndoAsk);
}

// Reads the kinematics keys alone and leaves the other fields of s as they are; the reader lives
// just for this call.
void LoadKinematicsSettings(MainSettings& s, const std::string& iniPath) {
    LoadKinematics(s, IniIn(iniPath));
}

// Writes the values that SaveMainSettings leaves out. After a change to both groups, both
// functions have to be called.
void SaveKinematicsSettings(const MainSettings& s, const std::string& iniPath) {
    IniOut ini(iniPath);
    ini.PutInt("Kinematics7", "Accel", s.Accel);
    ini.PutInt("Kinematics7", "MaxSPS", s.MaxSps);
    ini.PutInt("Kinematics7", "StartSPS", s.StartSps);
    ini.PutInt("Kinematics7", "AccScale", s.AccScale);
    ini.PutDouble("Solvane7", "maxRPM", s.MaxRpm);
    ini.PutDouble("Solvane7", "minRPM", s.MinRpm);
    ini.PutDouble("Solvane7", "maxPWM", s.MaxPwm);
    ini.PutDouble("Solvane7", "minPWM", s.MinPwm);
    ini.PutInt("Solvane7", "JogRateSPS", s.JogRateSps);
    ini.PutFlag("Solvane7", "SpindleCW", s.SpindleCW);
}

// Undoes the conversions made on loading, so that a value survives a save and a load: rotation
// modes go back to degrees, milliseconds to seconds, the aspect factor to a percentage and the
// border to a sum. A new converted setting needs its inverse here.
void SaveMainSettings(const MainSettings& s, const std::string& iniPath) {
    IniOut ini(iniPath);
    const char* S = kSettings;
    ini.PutInt(S, "PNP_DefUnits", s.PnpDefUnits);
    ini.PutFlag(S, "FlatButtons", s.FlatButtons);
    ini.PutFlag(S, "ExportDesignators", s.ExportDesignators);
    ini.PutInt(S, "MachineSpeedMode", s.MachineSpeedMode);
    ini.PutInt(S, "CamCal(0).NX", s.CamCalNX0);
    ini.PutInt(S, "CamCal(0).NY", s.CamCalNY0);
    ini.PutInt(S, "CamCal(1).NX", s.CamCalNX1);
    ini.PutInt(S, "CamCal(1).NY", s.CamCalNY1);
    ini.PutDouble(S, "BotCamCompScale", s.BotCamCompScale);
    ini.PutText(S, "ReelTypeName", s.ReelTypeName);
    ini.PutFlag(S, "CheckComponentDimensions", s.CheckComponentDimensions);
    ini.PutFlag(S, "Text2Speech2", s.Text2Speech);
    ini.PutInt(S, "LIGHT1", s.Light1);
    ini.PutInt(S, "LIGHT2", s.Light2);
    ini.PutText(S, "ODBFILE", s.OdbFile);
    ini.PutText(S, "ODBFOLDER", s.OdbFolder);
    // The flag is written only when Zorvek is set, though LoadMainSettings reads it in either
    // case.
    if (s.Zorvek)
        ini.PutFlag(S, "HomeXA", s.HomeXA);
    ini.PutInt(S, "ScreenRotation", s.ScreenRotation * 90);
    ini.PutInt(S, "VideoScreenRotation", s.VideoScreenRotation * 90);
    ini.PutFlag(S, "ShowOrigin", s.ShowOrigin);
    ini.PutInt(S, "DeltaXA[um]", s.DeltaXAum);
    ini.PutInt(S, "GCodeUnits[mm]", s.GCodeUnitsMm == 1 ? 1 : 0);
    ini.PutFlag(S, "RunTimeInfo", s.RunTimeInfo);
    ini.PutFlag(S, "VkSTdriveStatus", s.VkSTdriveStatus);
    ini.PutFlag(S, "UseOrigin", s.UseOrigin);
    ini.PutText(S, "CGIC", s.Cgic);
    // A forced language is kept out of the file, so it does not replace the stored choice.
    if (!s.LanguageForced)
        ini.PutText(S, "Language", s.Language);
    WritePanelizationSettings(ini.file);
    ini.PutText(S, "GerberExportProjectName", s.GerberExportProjectName);
    ini.PutText(S, "GerberExportPath", s.GerberExportPath);
    ini.PutDouble(S, "GESFX[pct]", s.Gesfx);
    ini.PutDouble(S, "GESFY[pct]", s.Gesfy);
    ini.PutDouble(S, "GEOX[in]", s.GeoxIn);
    ini.PutDouble(S, "GEOY[in]", s.GeoyIn);
    ini.PutText(S, "TargetVKF", s.TargetVkf);
    ini.PutFlag(S, "MVCM", s.Mvcm);
    ini.PutFlag(S, "MVCMAO", s.Mvcmao);
    ini.PutFlag(S, "ITO", s.Ito);
    ini.PutInt(S, "ROHD", s.Rohd);
    ini.PutDouble(S, "arc_precision", s.ArcPrecision);
    ini.PutDouble(S, "crnr_precision", s.CornerPrecision);
    ini.PutDouble(S, "ROTOL[mil]", s.RotolMil);
    ini.PutDouble("SQUARE_FIX", "angle[deg]", s.SquareFixAngleDeg);
    // "RWOT" belongs to the tool-usage accounting, which is never enabled.
    ini.PutDouble("Solvane7", "CLOY[inch]", s.DeskYOffsetIn);
    ini.PutDouble("IPD", "min", s.IpdMin);
    ini.PutDouble("IPD", "max", s.IpdMax);
    ini.PutInt("IPD", "size", s.IpdSize);
    ini.PutDouble(S, "SpindleSpinUp[s]", s.SpindleSpinUpSec);
    ini.PutText(S, "Temperature", std::string(1, s.Temperature));
    ini.PutDouble(S, "EndMillDepth[mil]", s.EndMillDepthMil);
    // LoadMainSettings takes a missing key as true, so a file that has never been saved reads as a
    // first start, and one saved here does not.
    ini.PutFlag(S, "FirstStart", false);
    ini.PutInt(S, "Raster[DPI]", static_cast<int>(s.RasterDpi));
    ini.PutInt(S, "DefRaster[DPI]", 1000);
    ini.PutInt(S, "Skin2", s.Skin2);
    ini.PutText(S, "OpenPath", s.OpenPath);
    ini.PutText(S, "OpenPathG", s.OpenPathG);
    ini.PutText(S, "OpenPath2", s.OpenPath2);
    ini.PutText(S, "OpenPathDXF", s.OpenPathDxf);
    ini.PutText(S, "OpenPathCAM", s.OpenPathCam);
    ini.PutDouble(S, "Screen[DPI]", s.ScreenDpi);
    ini.PutInt(S, "DefDrillLayer", s.DefDrillLayer);
    ini.PutDouble(S, "RouteTool[mil]", s.RouteToolMil);
    ini.PutDouble(S, "CutTool[mil]", s.CutToolMil);
    ini.PutText(S, "ColorProfile", s.ColorProfile);
    ini.PutText(S, "ConfigProfile", s.ConfigProfile);
    ini.PutInt(S, "MaxDPI", s.MaxDpi);
    // -1 stands for no counter value to store, and then the key is not written.
    if (s.UniqueNameCounter != -1)
        ini.PutInt(S, "unqid", s.UniqueNameCounter);
    ini.PutDouble(S, "GerberBorder[in]", s.GerberBorderIn);
    // Must stay the sum of the two borders, because LoadMainSettings subtracts GerberBorderIn from
    // it again.
    ini.PutDouble(S, "Border[in]", s.BorderIn + s.GerberBorderIn);
    ini.PutDouble(S, "InsRubout[in]", s.InsRuboutIn);
    ini.PutFlag(S, "DepthLimiter", s.DepthLimiter);
    ini.PutInt(S, "SF[ms]", s.SfMs);
    ini.PutFlag(S, "CheckLS", s.CheckLS);
    ini.PutFlag(S, "CheckSF", s.CheckSF);
    ini.PutDouble(kVideo, "VideoGridStep[mil]", s.VideoGridStepIn);
    ini.PutDouble(kVideo, "AspectRatioCorr[%%]", s.AspectRatioCorr * 100.0);
    ini.PutInt(kVideo, "X", s.CameraOffsetXSteps);
    ini.PutInt(kVideo, "Y", s.CameraOffsetYSteps);
    ini.PutDouble(kVideo, "ResX[ppi]", s.CameraResX);
    ini.PutDouble(kVideo, "ResY[ppi]", s.CameraResY);
    ini.PutFlag(S, "Video", s.Video);
    ini.PutInt(kVideo, "size_x", s.VideoSizeX);
    ini.PutInt(kVideo, "size_y", s.VideoSizeY);
    ini.PutFlag(kVideo, "grid1", s.Grid1);
    ini.PutFlag(kVideo, "grid2", s.Grid2);
    ini.PutDouble(S, "SpindleGearRatio", s.SpindleGearRatio);
    ini.PutInt(S, "SpindleRPM[ms]", s.SpindleRpmMs);
    ini.PutDouble(S, "FiducialHole[in]", s.FiducialHoleIn);
    ini.PutDouble(S, "FiducialThroughHole[in]", s.FiducialThroughHoleIn);
    ini.PutDouble(S, "FiducialPad[in]", s.FiducialPadIn);
    ini.PutDouble("TOOLTEST", "D[in]", s.ToolTestDIn);
    ini.PutDouble("TOOLTEST", "L[in]", s.ToolTestLIn);
    ini.PutDouble(S, "BreakoutTab[in]", s.BreakoutTabIn);
    ini.PutFlag("PowerOptions", "EnableSystemSleep", s.EnableSystemSleep);
    ini.PutFlag("PowerOptions", "EnableSystemRestart", s.EnableSystemRestart);
    ini.PutFlag("PowerOptions", "DisplayOn", s.DisplayOn);
    ini.PutFlag("PowerOptions", "ScreensaverOff", s.ScreensaverOff);
    ini.PutFlag(S, "ContactPadTest", s.ContactPadTest);
    ini.PutInt(S, "Units[mm]", s.UnitsMm);
    // An empty name is not written, so it does not blank a name already in the file.
    if (!s.ModelName.empty())
        ini.PutText(S, "ModelName", s.ModelName);
    ini.PutFlag(S, "UndoAsk", s.UndoAsk);
    ini.PutInt(S, "EnablePowerDown", s.EnablePowerDown);
    ini.PutInt(S, "TimeOutPowerDown[sec]", static_cast<int>(s.TimeOutPowerDownMs / 1000));
    ini.PutDouble(S, "MachineResX[spi]", s.MachineResX);
    ini.PutDouble(S, "MachineResY[spi]", s.MachineResY);
    ini.PutDouble(S, "MachineResZ[spi]", s.MachineResZ);
    ini.PutText(kVideo, "Camera[GUID]", s.CameraGuid);
    ini.PutText(kVideo, "Camera[Name]", s.CameraName);
}

SavedPosition LoadLastPosition(const std::string& iniPath) {
    const IniIn ini(iniPath);
    SavedPosition p;
    // A missing "Valid" key counts as valid, so a file without a saved position yields 0, 0, 0
    // with restorePending set. When the key is 0 the coordinates are not read and p keeps its
    // initial values.
    if (ini.Int("LastPos", "Valid", 1) != 0) {
        p.x = ini.Int("LastPos", "X", 0);
        p.y = ini.Int("LastPos", "Y", 0);
        p.z = ini.Int("LastPos", "Z", 0);
        p.restorePending = true;
    }
    return p;
}

void SaveLastPosition(const std::string& iniPath, const SavedPosition& saved, int32_t x, int32_t y,
                      int32_t z) {
    // While the loaded position still waits to be restored, the coordinates passed in are not
    // written, so they cannot overwrite the stored ones. Whoever restores the position has to
    // clear the flag before saving works again.
    if (saved.restorePending)
        return;
    IniOut ini(iniPath);
    ini.PutInt("LastPos", "X", x);
    ini.PutInt("LastPos", "Y", y);
    ini.PutInt("LastPos", "Z", z);
    ini.PutInt("LastPos", "Valid", 1);
}

WindowPlacement LoadWindowPlacement(const std::string& iniPath) {
    const IniIn ini(iniPath);
    WindowPlacement w;
    // The "Width" key alone decides whether a placement was stored; FitWindowPlacement then
    // chooses between the stored numbers and a centred default size.
    w.havePosition = ini.file.Has("Window", "Width");
    w.left = ini.Int("Window", "Left", w.left);
    w.top = ini.Int("Window", "Top", w.top);
    w.width = ini.Int("Window", "Width", w.width);
    w.height = ini.Int("Window", "Height", w.height);
    // A missing key means maximized, and only the value 1 does otherwise: unlike a flag read, 2
    // gives false.
    w.maximized = ini.Int("Window", "Maximized", 1) == 1;
    return w;
}

// Fits the window, frame included, into the given screen area. On an area of 1920 by 1080 at 0, 0
// with a frame of 16 by 39 the room is 1904 by 1041, so a window without a stored placement
// becomes 1400 by 860 at 252, 90.
WindowPlacement FitWindowPlacement(WindowPlacement w, const ScreenArea& area, int frameWidth,
                                   int frameHeight) {
    constexpr int DefaultWidth = 1400, DefaultHeight = 860, Smallest = 200;
    // The room is never less than the smallest size, even on a tiny area; std::clamp below needs
    // its lower limit not to exceed its upper one.
    const int roomX = std::max(Smallest, area.width - frameWidth);
    const int roomY = std::max(Smallest, area.height - frameHeight);
    if (!w.havePosition) {
        w.width = DefaultWidth;
        w.height = DefaultHeight;
    }
    // The size is settled before the position, because centring and the position limits both use
    // it, and a width no larger than roomX keeps the limits for left in order.
    w.width = std::clamp(w.width, Smallest, roomX);
    w.height = std::clamp(w.height, Smallest, roomY);
    if (!w.havePosition) {
        w.left = area.left + (roomX - w.width) / 2;
        w.top = area.top + (roomY - w.height) / 2;
    }
    // Pulls back a window stored for a place that is now outside the area: with a room of 1904 and
    // a width of 1400, a left of 2500 becomes 504.
    w.left = std::clamp(w.left, area.left, area.left + roomX - w.width);
    w.top = std::clamp(w.top, area.top, area.top + roomY - w.height);
    return w;
}

void SaveWindowPlacement(const std::string& iniPath, const WindowPlacement& w) {
    IniOut ini(iniPath);
    ini.PutInt("Window", "Maximized", w.maximized ? 1 : 0);
    // A maximized window stores no position or size, so its full-screen numbers are not written as
    // the normal ones. The flag put above is still committed as ini goes out of scope.
    if (w.maximized)
        return;
    ini.PutInt("Window", "Left", w.left);
    ini.PutInt("Window", "Top", w.top);
    ini.PutInt("Window", "Width", w.width);
    ini.PutInt("Window", "Height", w.height);
}
