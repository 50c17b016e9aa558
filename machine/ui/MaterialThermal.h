#pragma once
// The board material's thermal expansion: the coefficient and the project and real temperatures
// kept in section "MTCE" of the main settings file, the material table and the dialog's checks.
// Temperatures are kept in degrees Celsius; the dialog shows them in the window's unit.
#include <array>
#include <cstdint>
#include <string>

struct MaterialThermalRecord {
    uint8_t Enabled = 1;
    double Coefficient = 1.35e-5; // per kelvin
    double ProjectTemperature = 20.0;
    double RealTemperature = 20.0;
    uint32_t Options = 1; // bit 0: the real temperature comes from the machine
};
extern MaterialThermalRecord MaterialThermalSettings;

struct MaterialEntry {
    const char* name;
    double coefficient;
};
extern const std::array<MaterialEntry, 27> MaterialTable;

void LoadMaterialThermalSettings();
void SaveMaterialThermalSettings();
// The material temperature the machine measures (no sensor in this system: 20 degrees C).
double ReadMaterialTemperature();
// "%.1f (%s)" of the coefficient in 1e-6 per unit degree with the name of a table entry within
// 1e-9, else "%.1f"; with the unit, " 1e-6/°C" (or °F) after it.
std::string FormatExpansionCoefficient(double coefficient, char unit, bool withUnit);

// The dialog's working copy and its checks.
class MaterialThermalModel {
public:
    // unit: 'C' or 'F'.
    explicit MaterialThermalModel(char unit);

    MaterialThermalRecord work;
    char unit;

    std::string CoefficientText() const { return FormatExpansionCoefficient(work.Coefficient, unit, false); }
    std::string TemperatureText(double celsius) const;
    std::array<std::string, 27> CoefficientItems() const;
    std::array<std::string, 2> ProjectItems() const;
    std::string CoefficientLabel() const;
    std::string ProjectLabel() const;
    std::string RealLabel() const;

    // The three texts into the working copy; true when "Set" may be pressed.
    bool Validate(const std::string& coefficient, const std::string& project, const std::string& real);
    // The check value: the reference temperature less the expansion in the band's units.
    double CheckValue() const;
    // The "Auto" box: the option bit and, when on, the machine's temperature.
    void SetAuto(bool on);
};
