// The settings dialog's rules (display panels, colour profiles, the system report), the material
// expansion settings and the depth dialog's band.
#include "tests/board/BoardTestEnv.h"

#include "base/ColorMap.h"
#include "base/Settings.h"
#include "machine/ui/DepthControl.h"
#include "machine/ui/MaterialThermal.h"
#include "machine/ui/SettingsLogic.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(SettingsLogic, MonitorRowForTheScreen) {
    EXPECT_EQ(MonitorRowDpi(MonitorTable[0]), 207.3);
    // Several rows share this resolution. At 96 dpi the first of them is taken, although 17 inches
    // would mean about 130 dpi (a diagonal of 2203 pixels / 17).
    const int at96 = SelectMonitorRow(1920, 1080, 96.0);
    ASSERT_GE(at96, 0);
    EXPECT_EQ(MonitorRowText(MonitorTable[at96]), "17.0in 1920x1080 Wide FullHD") << "first row of that size";
    // 2203 / 21.5 is about 102.5, so here the density picks the row.
    const int at102 = SelectMonitorRow(1920, 1080, 102.5);
    ASSERT_GE(at102, 0);
    EXPECT_EQ(MonitorRowText(MonitorTable[at102]), "21.5in 1920x1080 Wide FullHD");
    EXPECT_EQ(SelectMonitorRow(1000, 1000, 96.0), -1);
    // The second argument is the fallback: it comes back for a number out of range (961) and for
    // text that is no number.
    EXPECT_EQ(TakeScreenDpi("120", 96.0), 120.0);
    EXPECT_EQ(TakeScreenDpi("961", 96.0), 96.0);
    EXPECT_EQ(TakeScreenDpi("abc", 96.0), 96.0);
}

TEST(SettingsLogic, ColourProfileFilesAreFileSafe) {
    TempSettingsEnv env;
    // The slash becomes a dash and the star an underscore, so the name cannot lead into another
    // folder. Names with nothing usable, such as the empty one or "..", give an empty result.
    EXPECT_EQ(ColorProfileFileName("a/b*c"), "a-b_c.cpf");
    EXPECT_EQ(ColorProfileFileName(""), "");
    EXPECT_EQ(ColorProfileFileName(".."), "");
    std::string current = "Default.cpf";
    ResetColorMap();
    ASSERT_TRUE(SaveColorProfile("a/b*c", current));
    // On success current takes the cleaned name without its extension.
    EXPECT_EQ(current, "a-b_c");
    EXPECT_TRUE(fs::exists(fs::path(GetDataPath()) / "a-b_c.cpf"));
    EXPECT_FALSE(SaveColorProfile("", current));
}

TEST(SettingsLogic, SystemReportFromProcAndEtc) {
    TempSettingsEnv env;
    const fs::path root = env.Root() / "sys";
    fs::create_directories(root / "proc");
    fs::create_directories(root / "etc");
    // PRETTY_NAME is the one reported, without its quotes; NAME is there to show it is not picked.
    std::ofstream(root / "etc" / "os-release")
        << "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    // The two processor blocks give the "x2", and the blanks after the model name must be trimmed.
    std::ofstream(root / "proc" / "cpuinfo")
        << "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU  \n\n"
           "processor\t: 1\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU  \n";
    // The report divides kB by 1024: 8388608 gives 8192 MB and 2097152 gives 2048 MB. Used memory
    // is (8192 - 2048) / 8192 = 75 %.
    std::ofstream(root / "proc" / "meminfo") << "MemTotal:       8388608 kB\nMemAvailable:   2097152 kB\n"
                                                "SwapTotal: 0 kB\nSwapFree: 0 kB\n";
    const std::string text = BuildSystemInfoText("VkPNP-V2 firmware: v1.2.2.103*", (root / "proc").string(),
                                                 (root / "etc").string());
    struct utsname u {};
    // Machine and release come from the running kernel, not from the fixture folders, so the
    // expected text is built from the same call.
    uname(&u);
    EXPECT_NE(text.find(std::string("OS: Debian GNU/Linux 12 (bookworm) (") + u.machine + ") " + u.release),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("CPU : Test CPU x2\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Physical memory: 8192 MB"), std::string::npos);
    EXPECT_NE(text.find("Free physical memory: 2048 MB"), std::string::npos);
    EXPECT_NE(text.find("Used memory: 75 %"), std::string::npos);
    EXPECT_NE(text.find("Folder: " + GetDataPath()), std::string::npos);
    // rfind with position 0 can match only at the start, so the firmware line has to come first.
    EXPECT_EQ(text.rfind("VkPNP-V2 firmware: v1.2.2.103*\r\n", 0), 0u);
    // The live system: as many processors as procfs lists.
    const std::string live = BuildSystemInfoText("");
    std::ifstream cpu("/proc/cpuinfo");
    int processors = 0;
    for (std::string line; std::getline(cpu, line);)
        processors += line.rfind("processor", 0) == 0;
    // The line end belongs to the search text; without it a count of 1 would also match x16.
    EXPECT_NE(live.find(" x" + std::to_string(processors) + "\r\n"), std::string::npos) << live;
}

TEST(SettingsLogic, ListTextBreaksAtACommaAfterItsFirstThird) {
    // The comma sits at index 7 of 22 characters, just at a third, and is dropped together with
    // the blank after it. In the next text it comes at index 1 of 19, too early, so the whole text
    // goes to the second part.
    EXPECT_EQ(SplitListText("Anzeige, Einstellungen"),
              (std::array<std::string, 2>{"Anzeige", "Einstellungen"}));
    EXPECT_EQ(SplitListText("A,Long text without"), (std::array<std::string, 2>{"", "A,Long text without"}));
}

// ---- material expansion --------------------------------------------------------------------------

TEST(MaterialThermal, CheckBandAndUnits) {
    TempSettingsEnv env;
    MaterialThermalSettings = {};
    struct Case {
        const char* name;
        char unit;
        const char* coefficient;
        const char* project;
        const char* real;
        bool set;
    } const cases[] = {
        {"FR4 at 45 C", 'C', "13.5 (FR4)", "20.00", "45.00", true},
        {"FR4 at 55 C", 'C', "13.5 (FR4)", "20.00", "55.00", false},
        {"measurement mode", 'C', "0.0 (Measurement Mode)", "-100", "400", true},
        {"Fahrenheit", 'F', "7.5", "68.00", "68.00", true},
    };
    // By the formula checked below, 45 C gives 20 - 25 * 13.5 / 17, about 0.15, and passes; 55 C
    // gives about -7.8 and is refused. A zero coefficient cancels the temperature difference, so
    // even -100 to 400 passes.
    for (const Case& c : cases) {
        MaterialThermalModel m(c.unit);
        EXPECT_EQ(m.Validate(c.coefficient, c.project, c.real), c.set) << c.name << " " << m.CheckValue();
    }
    MaterialThermalModel fr4('C');
    fr4.Validate("13.5", "20", "45");
    EXPECT_NEAR(fr4.CheckValue(), 20 - 25 * 13.5 / 17, 1e-9);
    MaterialThermalModel f('F');
    f.Validate("7.5", "68.00", "68.00");
    // The model works in Celsius whatever the unit of the input: 7.5 per degree Fahrenheit is 7.5
    // * 1.8 = 13.5 per kelvin, and 68 F is 20 C.
    EXPECT_NEAR(f.work.Coefficient, 13.5e-6, 1e-15);
    EXPECT_NEAR(f.work.RealTemperature, 20.0, 1e-12);
    EXPECT_EQ(f.RealLabel(), "Material Current Temperature [\u00B0F]:");
    EXPECT_EQ(f.TemperatureText(20.0), "68.00");

    // The FR4 tag tolerates a tiny rounding error in the coefficient, but 13.6 is already another
    // material.
    EXPECT_EQ(FormatExpansionCoefficient(13.500000001e-6, 'C', false), "13.5 (FR4)");
    EXPECT_EQ(FormatExpansionCoefficient(13.6e-6, 'C', false), "13.6");
    EXPECT_EQ(FormatExpansionCoefficient(13.5e-6, 'C', true), "13.5 (FR4) 1e-6/\u00B0C");
}

TEST(MaterialThermal, SettingsRoundTripAndFallback) {
    TempSettingsEnv env;
    MaterialThermalSettings = {0, 17e-6, 22.5, 31.0, 0};
    SaveMaterialThermalSettings();
    // Clears the values in memory, so that what is checked next can only come from the saved
    // settings.
    MaterialThermalSettings = {};
    LoadMaterialThermalSettings();
    EXPECT_EQ(MaterialThermalSettings.Enabled, 0);
    EXPECT_NEAR(MaterialThermalSettings.Coefficient, 17e-6, 1e-12);
    EXPECT_EQ(MaterialThermalSettings.ProjectTemperature, 22.5);
    EXPECT_EQ(MaterialThermalSettings.Options, 0u);
    // The key is in units of 1e-6, so 300.0 means 300e-6. Loading replaces it with the FR4 value
    // of 13.5e-6 instead of keeping or clamping it.
    WriteMainIniDouble("MTCE", "Km[1e-6K]", 300.0);
    LoadMaterialThermalSettings();
    EXPECT_EQ(MaterialThermalSettings.Coefficient, 1.35e-5) << "beyond the plausible range";
}

// ---- depth control -------------------------------------------------------------------------------

TEST(DepthControl, DepthBand) {
    // mil counts downwards, so its sign is the reverse of the text: "+10" reads as -10. Metric
    // input is converted, 0.5 / 0.0254 = 19.685. An out-of-band value such as 440 does not set
    // aboveSurface, though it lies above.
    struct Case {
        const char* text;
        bool metric;
        double mil;
        bool valid, above;
    } const cases[] = {
        {"-30 mil", false, 30, true, false}, {"-80.0 mil", false, 80, false, false},
        {"+10", false, -10, true, true},     {"-0.5 mm", true, 19.685, true, false},
        {"-500", false, 500, false, false},  {"440", false, -440, false, false},
    };
    for (const Case& c : cases) {
        const DepthReading r = ReadDepth(c.text, c.metric);
        EXPECT_NEAR(r.mil, c.mil, 1e-3) << c.text;
        EXPECT_EQ(r.valid, c.valid) << c.text;
        EXPECT_EQ(r.aboveSurface, c.above) << c.text;
    }
    // The way back turns the sign again, so a depth of 30 shows as -30.0.
    EXPECT_EQ(DepthText(30, false), "-30.0 mil");
    EXPECT_EQ(DepthText(19.685, true), "-0.500 mm");
    // 0.04 mil is 1.016 um, shown as a whole micrometre.
    EXPECT_EQ(DepthErrorText(0.04), "0.04 (1 um)");
    // Progress is capped at 100, while values below pass through unchanged.
    EXPECT_EQ(CalDataProgressValue(150), 100);
    EXPECT_EQ(CalDataProgressValue(40), 40);
}

} // namespace
