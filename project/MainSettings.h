#pragma once
// The main window's settings in "VkPNP.INI": keys, defaults, the clamps applied on reading and the
// order of writing. Plain data and functions on a file path, so they run without a window; the
// main window keeps the live copy (CurrentSettings) and hands the values to the libraries below
// it (ApplySettingsToLibraries).
#include <cstdint>
#include <string>

struct MainSettings {
    // ---- section "Settings" (reading order) ----
    bool FlatButtons = false;
    int PnpDefUnits = 2;
    bool ExportDesignators = false;
    bool OneCamera = false; // "1xCam"
    double BotCamCompScale = 0.395;
    int CamCalNX0 = 24, CamCalNY0 = 14, CamCalNX1 = 24, CamCalNY1 = 14;
    int MachineSpeedMode = 3; // the stored value is read but every run starts fast (3)
    std::string ReelTypeName;
    bool CheckComponentDimensions = false;
    bool Text2Speech = false;
    int Light1 = 255, Light2 = 255;
    std::string OdbFile, OdbFolder;
    int ScreenRotation = 0;      // mode 0..3 (x 90 degrees)
    int VideoScreenRotation = 0; // mode 0..3
    bool ShowOrigin = true;
    bool HomeXA = false;
    int DeltaXAum = 0;
    int MaxVkSTdrives = 3;
    bool DisableMW = true;
    bool Zorvek = false;
    double MaxToolDiameterMil = 250.000001;
    int TestIRms = 720;
    bool DisableServoX = false, DisableServoY = false;
    bool Apsd = false;
    bool Dispenser = false;
    double DeAccelCoef = 1.0;
    double EsddInch = 0.01968503937007874;
    double TcsPct = 0.0;
    bool RunTimeInfo = true;
    bool EnableGcodeFR = true;
    bool VkSTdriveStatus = false;
    bool UseOrigin = false;
    double MtdiMil = 2.999 - 0.0001, MtdcMil = 2.999 - 0.0001, MtdsMil = 2.999 - 0.0001;
    int Ppc = 0;
    double EtcX = 0.0, EtcY = 0.01;
    std::string Cgic;
    int AccMode = 0, ZAccMode = 0;
    double IrOffsetX = 0.188, IrOffsetY = -2.087;
    bool Gppae = true;
    int GCodeUnitsMm = 0;
    bool DumpTty = false;
    bool DrillFirst = false;
    std::string Language;
    std::string GerberExportProjectName = "Output";
    std::string GerberExportPath;
    double Gesfx = 1.0, Gesfy = 1.0;
    double GeoxIn = 0.0, GeoyIn = 0.0;
    std::string TargetVkf = "Target 3";
    bool Docp = true;
    int T0 = 0;
    int Rohd = 1;
    bool Ito = false;
    double ArcPrecision = 0.1;
    double CornerPrecision = 0.0;
    double RotolMil = 1.8;
    bool AutoHomeZ = false;
    bool AutoHoleDetector = true;
    double DrillSlotOverlapping = 0.7, DrillSlotDistanceIn = 0.04;
    double MaxZoom = 4000.0;
    bool EnableHomeZ = false;
    double CentralOffset = 0.0; // "CentralLineOffsetY[inch]" negated and limited to -3..3
    double DeskYOffsetIn = 0.0; // "Solvane7"/"CLOY[inch]"
    bool SingleAxisMoveAtc = true;
    bool Mvcm = false, Mvcmao = false;
    std::string CameraGuid, CameraName;
    double SpindleSpinUpSec = 4.0;
    bool SlowVacuum = true;
    double IpdMin = 1.0, IpdMax = 2.0;
    int IpdSize = 0;
    bool OldStyle = false;
    bool AdminMode = false;
    bool FastHome = true;
    char Temperature = 'C';
    double MachineResX = 10000.0, MachineResY = 10000.0, MachineResZ = 10000.0;
    bool ExtraInsulation = true;
    double ExtraInsulationMil = 6.0;
    double EndMillDepthMil = 3.5;
    int MouseWheel = 16;
    int EnablePowerDown = 0;
    int64_t TimeOutPowerDownMs = 900000; // up to 3,888,000 s: beyond the int range in ms
    bool FirstStart = true;
    bool DepthLimiter = true;
    double RasterDpi = 1000.0;
    int Skin2 = 9;
    std::string OpenPath, OpenPathG, OpenPath2, OpenPathDxf, OpenPathCam;
    double DeskWidthIn = 11.3, DeskHeightIn = 9.9, DeskZIn = 0.94; // usable desk
    double ScreenDpi = 96.0;
    double RouteToolMil = 8.0, CutToolMil = 62.5;
    int DefDrillLayer = 0;
    double GerberBorderIn = 0.15;
    double BorderIn = 0.02; // kept without "GerberBorder[in]"
    double InsRuboutIn = 0.0;
    // Kinematics ("Kinematics7", "Solvane7").
    int Accel = 3600000, MaxSps = 0, StartSps = 3000, AccScale = 10;
    double MaxRpm = 60000, MinRpm = 5000, MaxPwm = 255, MinPwm = 21.25;
    int InvertStepPulse = 0, JogRateSps = 20000;
    bool SpindleCW = true;
    std::string ColorProfile = "Default.cpf", ConfigProfile = "Default.mpf";
    int MaxDpi = 8000;
    int SfMs = 1000;
    bool CheckLS = true, CheckSF = true;
    int Sv7Setup = -853;
    bool ServiceMode = false;
    float VideoGridStepIn = 0.1f;
    double AspectRatioCorr = 1.0; // kept as a fraction, stored in percent
    int CameraOffsetXSteps = 16683, CameraOffsetYSteps = 23658;
    double CameraResX = 1.1796875, CameraResY = 1.1796875;
    bool Video = true;
    int VideoSizeX = 640, VideoSizeY = 480;
    bool Grid1 = true, Grid2 = true;
    int FocusSpeedSps = 0;
    bool HomeZPlus = true;
    double SpindleGearRatio = 2.22;
    int SpindleRpmMs = 750;
    uint16_t SpindleGuardMs = 350;
    int DwellRev = 1, DwellMaxMs = 10;
    bool Rwot = false;
    double FiducialHoleIn = 0.0394, FiducialThroughHoleIn = 0.0394, FiducialPadIn = 0.06;
    double ToolTestDIn = 0.01, ToolTestLIn = 0.04;
    bool ContactPadTest = true;
    double BreakoutTabIn = 0.02;
    bool EnableSystemSleep = false, EnableSystemRestart = false, DisplayOn = true, ScreensaverOff = true;
    int UnitsMm = 0;
    std::string ModelName;
    bool UndoAsk = true;

    // Written by SaveMainSettings from other owners' state.
    double SquareFixAngleDeg = 0.0; // "SQUARE_FIX"/"angle[deg]"
    int UniqueNameCounter = -1;     // "unqid", skipped while -1
    bool LanguageForced = false;    // English forced: "Language" is not written

    bool operator==(const MainSettings&) const = default;
};

// The live settings of the program (UI thread).
extern MainSettings CurrentSettings;

// The mode 0..3 of a rotation in degrees; every multiple of 90 maps into 0..3 (-90 is 3).
int RotationDegreesToMode(int degrees);

// Reads every key in table order. Keys read with the current value as default keep it when the
// file lacks them; the fixed-default keys start from their default on every read. programFolder
// fills empty open paths.
void LoadMainSettings(MainSettings& s, const std::string& iniPath, const std::string& programFolder);
// Writes the keys that the close sequence writes, in their order.
void SaveMainSettings(const MainSettings& s, const std::string& iniPath);
// Sections "Kinematics7" and "Solvane7" (written when the machine dialogs change them).
void LoadKinematicsSettings(MainSettings& s, const std::string& iniPath);
void SaveKinematicsSettings(const MainSettings& s, const std::string& iniPath);

// ---- records of the same file that the main window keeps ----------------------------------------
struct SavedPosition {
    int32_t x = 0, y = 0, z = 0;
    bool restorePending = false;
};
// "LastPos": nothing read while Valid is 0.
SavedPosition LoadLastPosition(const std::string& iniPath);
// Writes the current position and Valid = 1 unless a restore is pending.
void SaveLastPosition(const std::string& iniPath, const SavedPosition& saved, int32_t x, int32_t y,
                      int32_t z);

struct WindowPlacement {
    int left = 0, top = 0, width = 1280, height = 800;
    bool maximized = true;
    bool havePosition = false;
};
WindowPlacement LoadWindowPlacement(const std::string& iniPath);
void SaveWindowPlacement(const std::string& iniPath, const WindowPlacement& placement);

// A screen's area for windows (without panels and docks).
struct ScreenArea {
    int left = 0, top = 0, width = 0, height = 0;
};
// Where the window opens on that area: a saved placement that does not fit is cut to the area and
// moved inside it; without one the window takes the default size, at most the area, centred.
// frameWidth and frameHeight: what the window's frame adds to its client size.
WindowPlacement FitWindowPlacement(WindowPlacement placement, const ScreenArea& area, int frameWidth,
                                   int frameHeight);
