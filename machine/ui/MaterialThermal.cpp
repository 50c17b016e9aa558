/*
 * Keeps one global expansion record, carries it to and from the main settings file, and backs the
 * dialog that edits it. The model copies that record when it is built, so loading has to come
 * first; its text methods show the copy and Validate turns typed text back into it. Edits stay in
 * the copy, while SaveMaterialThermalSettings writes the global record, so accepted edits must be
 * assigned to the global before saving. Coefficients are held per kelvin and temperatures in
 * Celsius, whatever unit is shown.
 */
#include "machine/ui/MaterialThermal.h"

#include "base/NumericHelpers.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "base/TextTime.h"

#include <cmath>

MaterialThermalRecord MaterialThermalSettings;

const std::array<MaterialEntry, 27> MaterialTable = {{
    {"Measurement Mode", 0.0},
    {"FR4", 13.5e-6},
    {"CEM1", 14.5e-6},
    {"CEM3", 17.5e-6},
    {"Rogers TMM3", 15.0e-6},
    {"Rogers TMM4", 16.0e-6},
    {"Rogers TMM6", 18.0e-6},
    {"Rogers TMM10", 21.0e-6},
    {"Rogers TMM10i/13i", 19.0e-6},
    {"Rogers RO4003C", 12.5e-6},
    {"Rogers RO4350B", 15.1e-6},
    {"RT/duroid 5870", 25.0e-6},
    {"RT/duroid 5880", 39.5e-6},
    {"RT/duroid 6002", 16.1e-6},
    {"TLX/TLT/TLC/TLE", 22.0e-6},
    {"Rogers ULTRALAM 3850", 17.1e-6},
    {"Neltec NX9250/60/70", 15.2e-6},
    {"Neltec NX9280/90", 11.0e-6},
    {"Glass", 8.5e-6},
    {"Sodium Glass", 8.0e-6},
    {"Copper", 17.0e-6},
    {"Aluminium", 23.6e-6},
    {"Steel", 12.0e-6},
    {"Phosphorous Bronze", 17.8e-6},
    {"Kapton", 20.0e-6},
    {"PVC", 52.0e-6},
    {"Silver steel", 11.8e-6},
}};

namespace {

constexpr const char* Section = "MTCE";

// The two closest coefficients in the table lie 1e-7 apart, so a tolerance of 1e-9 absorbs
// conversion rounding yet matches at most one row.
const MaterialEntry* EntryNear(double coefficient) {
    for (const MaterialEntry& e : MaterialTable)
        if (std::fabs(e.coefficient - coefficient) <= 1e-9)
            return &e;
    return nullptr;
}

} // namespace

void LoadMaterialThermalSettings() {
    MaterialThermalRecord& s = MaterialThermalSettings;
    // The file holds millionths per kelvin: 13.5 becomes 1.35e-5. An entry of 250 becomes 0.00025,
    // above the upper limit, and is replaced by 1.35e-5; the lower limit sits just under zero so
    // that rounding cannot reject the table's 0.0.
    const double k = ReadMainIniDouble(Section, "Km[1e-6K]", s.Coefficient * 1e6) / 1e6;
    s.Coefficient = k < -1e-11 || k > 0.0002 ? 1.35e-5 : k;
    s.ProjectTemperature = ReadMainIniDouble(Section, "T_prj", s.ProjectTemperature);
    s.RealTemperature = ReadMainIniDouble(Section, "T_real", s.RealTemperature);
    s.Enabled = ReadMainIniInt(Section, "Enabled", s.Enabled) != 0;
    s.Options = static_cast<uint32_t>(ReadMainIniInt(Section, "Options", static_cast<int>(s.Options)));
}

void SaveMaterialThermalSettings() {
    const MaterialThermalRecord& s = MaterialThermalSettings;
    WriteMainIniDouble(Section, "Km[1e-6K]", s.Coefficient * 1e6);
    WriteMainIniDouble(Section, "T_prj", s.ProjectTemperature);
    WriteMainIniDouble(Section, "T_real", s.RealTemperature);
    WriteMainIniInt(Section, "Enabled", s.Enabled);
    WriteMainIniInt(Section, "Options", static_cast<int>(s.Options));
}

double ReadMaterialTemperature() {
    return 20.0;
}

// A Fahrenheit degree is 5/9 of a kelvin, so 1.35e-5 shows as 13.5 or as 7.5. The name is looked
// up with the per-kelvin value and therefore comes out as "FR4" in both units.
std::string FormatExpansionCoefficient(double coefficient, char unit, bool withUnit) {
    const double shown = coefficient * 1e6 * (unit == 'F' ? 5.0 / 9.0 : 1.0);
    const MaterialEntry* e = EntryNear(coefficient);
    std::string text = e ? FormatText("%.1f (%s)", shown, e->name) : FormatText("%.1f", shown);
    if (withUnit)
        text += unit == 'F' ? " 1e-6/\u00B0F" : " 1e-6/\u00B0C";
    return text;
}

MaterialThermalModel::MaterialThermalModel(char u)
    : work(MaterialThermalSettings), unit(u == 'F' ? 'F' : 'C') {
    // Refreshes the copy alone; the global record keeps its stored temperature.
    if (work.Options & 1)
        work.RealTemperature = ReadMaterialTemperature();
}

std::string MaterialThermalModel::TemperatureText(double celsius) const {
    return FormatText("%.2f", unit == 'F' ? CelsiusToFahrenheit(celsius, false) : celsius);
}

// Item i belongs to row i of MaterialTable.
std::array<std::string, 27> MaterialThermalModel::CoefficientItems() const {
    std::array<std::string, 27> items;
    for (std::size_t i = 0; i < MaterialTable.size(); ++i)
        items[i] = FormatExpansionCoefficient(MaterialTable[i].coefficient, unit, false);
    return items;
}

std::array<std::string, 2> MaterialThermalModel::ProjectItems() const {
    return {TemperatureText(20.0), TemperatureText(25.0)};
}

std::string MaterialThermalModel::CoefficientLabel() const {
    return FormatText("Material Thermal Coefficient of Linear Expansion [%s]:",
                      unit == 'F' ? "1e-6/\u00B0F" : "1e-6/\u00B0C");
}
std::string MaterialThermalModel::ProjectLabel() const {
    return FormatText("Material Project Temperature [\u00B0%c]:", unit);
}
std::string MaterialThermalModel::RealLabel() const {
    return FormatText("Material Current Temperature [\u00B0%c]:", unit);
}

// Overwrites the working copy even when the answer is false, so a refused copy must not be taken
// over. In Fahrenheit a typed 7.5 is multiplied by 9/5 to give 13.5e-6, the inverse of
// FormatExpansionCoefficient.
bool MaterialThermalModel::Validate(const std::string& coefficient, const std::string& project,
                                    const std::string& real) {
    const bool f = unit == 'F';
    work.Coefficient = ParseIniDouble(coefficient) * 1e-6 * (f ? 9.0 / 5.0 : 1.0);
    const double p = ParseIniDouble(project), r = ParseIniDouble(real);
    work.ProjectTemperature = f ? FahrenheitToCelsius(p) : p;
    work.RealTemperature = f ? FahrenheitToCelsius(r) : r;
    // The band reaches 23 to either side of the 20 from ReadMaterialTemperature, ends excluded; a
    // NaN fails the comparison and is refused.
    const double check = CheckValue();
    return check > -3.0 && check < 43.0;
}

double MaterialThermalModel::CheckValue() const {
    return LinearMap(work.RealTemperature, work.ProjectTemperature, work.Coefficient, 0.000017,
                     ReadMaterialTemperature());
}

void MaterialThermalModel::SetAuto(bool on) {
    if (on) {
        work.Options |= 1;
        work.RealTemperature = ReadMaterialTemperature();
    } else {
        // Clears bit 0 alone; the other option bits and the last temperature stay.
        work.Options &= ~1u;
    }
}
