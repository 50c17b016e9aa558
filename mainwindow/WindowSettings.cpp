// The main window's settings: loaded from and saved to the settings file, and handed to the
// libraries that read them.
#include "mainwindow/VkCNCu.h"

#include "base/Language.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "board/DrawLayer.h"
#include "board/ViewState.h"
#include "formats/Excellon.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/PreStartup.h"
#include "pnp/DispenserTools.h"
#include "pnp/ReelStrip.h"
#include "viewer/PrintPages.h"

void TFormCNC::LoadSettings() {
    LoadMainSettings(CurrentSettings, iniPath_, GetProgramPath());
    LoadDispenserToolSettings();
    LoadPrintSettings();
    // The format a drill file that states none is read with.
    LoadExcellonImportSettings();
    ApplySettingsToLibraries();
}

void TFormCNC::ApplySettingsToLibraries() {
    const MainSettings& s = CurrentSettings;
    LogEnabled = s.DumpTty;
    ArcPrecision = s.ArcPrecision;
    DeskYReference = s.CentralOffset;
    ScreenRotationMode = s.ScreenRotation;
    ViewState& v = LiveViewState;
    // The file is hand-editable: values the view cannot use are replaced by the defaults here,
    // so that no pixel size leaves the int range; the settings keep what was read.
    const auto sane = [](double value, double lo, double hi, double fallback) {
        return (value >= lo && value <= hi) ? value : fallback;
    };
    v.ScreenDpi = sane(s.ScreenDpi, 10, 2000, 96.0);
    v.RasterDpi = s.RasterDpi;
    v.RouteToolMil = sane(s.RouteToolMil, 0, 10000, 8.0);
    v.CutToolMil = sane(s.CutToolMil, 0, 10000, 62.5);
    SetDeskSize(v, Frame(), sane(s.DeskWidthIn, 0.1, 200, 11.3), sane(s.DeskHeightIn, 0.1, 200, 9.9),
                sane(s.DeskZIn, 0, 100, 0.94));
    deskLimits_ = UpdateDeskLimits(v, Frame(), s.CentralOffset);
    LinkConfig link = GetLinkConfig();
    link.powerDownTimeoutSec = static_cast<int>(s.TimeOutPowerDownMs / 1000);
    link.esddInch = s.EsddInch;
    link.deskWidthInch = s.DeskWidthIn;
    link.deskHeightInch = s.DeskHeightIn;
    link.light1 = s.Light1;
    link.light2 = s.Light2;
    SetLinkConfig(link);
    ApplyMachineSettings();
}

void TFormCNC::SaveSettings() {
    CurrentSettings.SquareFixAngleDeg = SquarenessRadiansToDegrees(SquarenessAngle.load());
    CurrentSettings.LanguageForced = IsTranslationDisabled();
    CurrentSettings.Language = GetCurrentLanguage();
    CurrentSettings.ScreenRotation = ScreenRotationMode;
    SaveMainSettings(CurrentSettings, iniPath_);
    SavePrintSettings();
    SyncDispenserSettings();
}
