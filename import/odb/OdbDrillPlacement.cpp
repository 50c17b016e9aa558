// Excellon output of ODB++ drill layers and the placement list of component layers.
#include "base/Files.h"
#include "base/Memory.h"
#include "import/odb/OdbConverter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace odb {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The length test comes first because the loop indexes text by positions of prefix. The casts
    // matter as well: toupper is undefined for a negative char, which a non-ASCII layer name can
    // contain.
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

struct LayerExtension {
    const char* name;
    const char* extension;
    OdbFileRole role;
};
constexpr LayerExtension kLayerTable[] = {
    {"bottom_layer", ".GBL", OdbFileRole::BottomCopper}, {"bottom_overlay", ".GBO", OdbFileRole::BottomSilk},
    {"bottom_paste", ".GBP", OdbFileRole::BottomPaste},  {"bottom_solder", ".GBS", OdbFileRole::BottomMask},
    {"comp_+_top", ".CPT", OdbFileRole::Placement},      {"drill", ".TXT", OdbFileRole::Drill},
    {"keep-out_layer", ".GKO", OdbFileRole::Outline},    {"top_layer", ".GTL", OdbFileRole::TopCopper},
    {"top_overlay", ".GTO", OdbFileRole::TopSilk},       {"top_paste", ".GTP", OdbFileRole::TopPaste},
    {"top_solder", ".GTS", OdbFileRole::TopMask},
};

const LayerExtension* FindLayerName(std::string_view layerName) {
    // Comparing the sizes turns the prefix test into a whole-name match that ignores case, so
    // "TOP_LAYER" is found and "top_layer_2" is not.
    for (const LayerExtension& e : kLayerTable)
        if (layerName.size() == std::strlen(e.name) && StartsWithNoCase(layerName, e.name))
            return &e;
    return nullptr;
}

// n of "mechanical_n" (1 to 32), else 0.
int MechanicalNumber(std::string_view layerName) {
    if (!StartsWithNoCase(layerName, "mechanical_"))
        return 0;
    // 11 is the length of "mechanical_". At most two characters, digits alone, reach atoi, so the
    // conversion cannot overflow.
    const std::string_view digits = layerName.substr(11);
    if (digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    const int n = std::atoi(std::string(digits).c_str());
    // Turning the number back into text rejects a leading zero: "3" gives 3, while "03" also
    // parses as 3 but differs from "3" and gives 0.
    return n >= 1 && n <= 32 && std::to_string(n) == digits ? n : 0;
}

// Placement-list fields are written in double quotes; a quote inside a name would end the field.
std::string QuoteSafe(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '"')
            c = '\'';
    return s;
}

} // namespace

std::string OdbLayerExtension(std::string_view layerName) {
    if (const LayerExtension* e = FindLayerName(layerName))
        return e->extension;
    const int n = MechanicalNumber(layerName);
    return n ? ".GM" + std::to_string(n) : std::string();
}

// The table decides first. A mechanical layer is not in it, and whatever its number from 1 to 32
// it counts as an outline.
OdbFileRole OdbLayerNameRole(std::string_view layerName) {
    if (const LayerExtension* e = FindLayerName(layerName))
        return e->role;
    return MechanicalNumber(layerName) ? OdbFileRole::Outline : OdbFileRole::None;
}

bool OdbConverter::IsPlatedAttribute(std::string_view attributes) const {
    // Whole "k=v" items: "1=0" must not match "11=0".
    size_t start = 0;
    // The comparison includes size() so that an empty last item still gets its turn; after the
    // last item start is size() + 1 and the loop ends. "11=0,1=0" is tested as "11=0", then as
    // "1=0".
    while (start <= attributes.size()) {
        size_t end = attributes.find_first_of(";,", start);
        if (end == std::string_view::npos)
            end = attributes.size();
        if (attributes.substr(start, end - start) == platedPattern_)
            return true;
        start = end + 1;
    }
    return false;
}

// Works in two stages: the file is read once, writing tool definitions as they come and collecting
// the holes, then the holes of the requested plating are written tool by tool. Holes must wait for
// the second stage because they follow their tool's selection, not the file order.
bool OdbConverter::WriteDrillFile(const std::vector<std::string_view>& lines, bool plated) {
    out_ += "M48\r\n;FILE_FORMAT=2:5\r\nINCH,LZ\r\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = lines[i];
        lineNumber_ = i;
        if (text.empty())
            continue;
        TokenLine line{text};
        std::string_view first, token;
        switch (text[0]) {
        case '$': {
            if (!line.Read(first) || !line.Read(token) || token.front() != 'r')
                break;
            const int n = std::atoi(std::string(first.substr(1)).c_str());
            // The bound also keeps n + 1, the tool number, from overflowing.
            if (n < 0 || n > 1000000)
                break;
            // The size is converted with the unit in force on this line, while coordinates are
            // converted after the whole file is read, so the unit line has to precede the symbols.
            // With inches, "$3 r20" gives 20 / 1000 = 0.02 and writes T4C0.02000.
            const double diameter = std::strtod(std::string(TokenValue(token.substr(1))).c_str(), nullptr) *
                                    inchPerUnit_ / 1000.0;
            Printf("T%iC%.5f\r\n", n + 1, std::isfinite(diameter) ? diameter : 0.0);
            drillTools_[n + 1] = n;
            break;
        }
        case '@': {
            if (!line.Read(first) || !line.Read(token))
                break;
            // "@2 .drill" makes "2=0" the item that marks a hole as plated. The test runs as each
            // record is read, so this line must precede the records it applies to; until then the
            // pattern already set applies.
            if (StartsWithNoCase(token, ".Drill"))
                platedPattern_ = std::to_string(std::atoi(std::string(first.substr(1)).c_str())) + "=0";
            break;
        }
        case 'L': {
            DrillRecord r;
            std::string_view polarity, last;
            int dcode = 0;
            if (!line.Read(first) || !line.ReadDouble(r.xs) || !line.ReadDouble(r.ys) ||
                !line.ReadDouble(r.xe) || !line.ReadDouble(r.ye) || !line.ReadInt(r.symbol) ||
                !line.Read(polarity) || !line.Read(last))
                break;
            dcode = std::atoi(std::string(TokenValue(last)).c_str());
            (void)dcode;
            // The text is cut to 31 characters before the plating test, so items beyond that are
            // not seen by it.
            r.attributes = line.ReadAttributes(last).substr(0, 31);
            r.slot = true;
            r.plated = IsPlatedAttribute(r.attributes);
            // One coordinate outside the format drops the whole record, and FitsFormat has then
            // also refused the layer.
            if (!FitsFormat(r.xs) || !FitsFormat(r.ys) || !FitsFormat(r.xe) || !FitsFormat(r.ye))
                break;
            drillRecords_.push_back(std::move(r));
            break;
        }
        case 'P': {
            DrillRecord r;
            std::string_view polarity, last;
            int dcode = 0;
            if (!line.Read(first) || !line.ReadDouble(r.xs) || !line.ReadDouble(r.ys) ||
                !line.ReadInt(r.symbol) || !line.Read(polarity) || !line.ReadInt(dcode) || !line.Read(last))
                break;
            r.orientation = std::atoi(std::string(TokenValue(last)).c_str());
            // Orientations 8 and 9 are followed by an angle token. A ';' already attached to the
            // orientation means the angle is missing, and the record is dropped. Reading the angle
            // into last also lets ReadAttributes start at the right token: in "8 45;1=0" the
            // attributes are "1=0".
            if ((r.orientation == 8 || r.orientation == 9) && (TokenValue(last) != last || !line.Read(last)))
                break;
            r.attributes = line.ReadAttributes(last).substr(0, 31);
            r.plated = IsPlatedAttribute(r.attributes);
            if (!FitsFormat(r.xs) || !FitsFormat(r.ys))
                break;
            drillRecords_.push_back(std::move(r));
            break;
        }
        case 'U':
            TryUnitLine(text, true);
            break;
        default:
            break;
        }
    }
    bool any = false;
    // The map gives tools in ascending order, and the records of a tool are written from the last
    // one read to the first. The tool is selected at its first matching hole, so a tool without
    // holes of this plating is defined but not selected.
    for (const auto& [tool, symbol] : drillTools_) {
        bool first = true;
        for (auto it = drillRecords_.rbegin(); it != drillRecords_.rend(); ++it) {
            if (it->symbol != symbol || it->plated != plated)
                continue;
            if (first)
                Printf("T%02i\r\n", tool);
            first = false;
            any = true;
            // A slot is one record from its start to its end, joined by G85; a hole needs one
            // point.
            if (it->slot)
                Printf("X%.5fY%.5fG85X%.5fY%.5f\r\n", it->xs * inchPerUnit_, it->ys * inchPerUnit_,
                       it->xe * inchPerUnit_, it->ye * inchPerUnit_);
            else
                Printf("X%.5fY%.5f\r\n", it->xs * inchPerUnit_, it->ys * inchPerUnit_);
        }
    }
    out_ += "M30\r\n";
    // False when no hole had the requested plating, although the header and tool definitions are
    // already in the output.
    return any;
}

// Writes one row per usable CMP record and skips a record with a missing or non-finite field.
// Coordinates are converted as they are read, so a unit line affects the records after it.
bool OdbConverter::WritePlacementList(const std::vector<std::string_view>& lines,
                                      const std::string& layerName) {
    out_ += "Units used: mil\r\n";
    out_ +=
        "\"Designator\",\"Comment\",\"Layer\",\"Footprint\",\"Center-X(mil)\",\"Center-Y(mil)\",\"Rotation\","
        "\"Description\"\r\n";
    // The bottom components' layer: the job's bottom component layer, or a mirrored component.
    const bool bottomLayer = layerName.size() == 10 && StartsWithNoCase(layerName, "comp_+_bot");
    bool any = false;
    for (std::string_view text : lines) {
        if (text.empty())
            continue;
        if (text[0] == 'U') {
            TryUnitLine(text, false);
            continue;
        }
        if (text[0] != 'C')
            continue;
        TokenLine line{text};
        std::string_view record, mirror, name, part;
        int package = 0;
        double x, y, rotation;
        if (!line.Read(record) || !StartsWithNoCase(record, "CMP") || record.size() != 3 ||
            !line.ReadInt(package) || !line.ReadDouble(x) || !line.ReadDouble(y) ||
            !line.ReadDouble(rotation) || !line.Read(mirror) || !line.Read(name) || !line.Read(part))
            continue;
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(rotation))
            continue;
        const bool mirrored = mirror.front() == 'M' || mirror.front() == 'Y';
        // Reverses the direction of rotation and brings it into 0 to 360: 90 becomes 630 mod 360 =
        // 270, and 0 becomes 720 mod 360 = 0. The second 360 keeps the result from going negative
        // for input up to 720.
        const double written = std::fmod(360.0 - rotation + 360.0, 360.0);
        std::string footprint;
        // Names are stored under the package index plus 1, so package 0 is looked up as 1. Without
        // an entry the footprint is called by its index, "FPN0".
        const auto header = packageNames_.find(package + 1);
        if (header != packageNames_.end())
            footprint = header->second.name;
        else
            footprint = "FPN" + std::to_string(package);
        // Cutting first is harmless to the limit, since QuoteSafe replaces characters one for one.
        const std::string designator = QuoteSafe(TokenValue(name).substr(0, 79));
        const std::string comment = QuoteSafe(TokenValue(part).substr(0, 79));
        Printf("\"%s\",\"%s\",\"%s\",\"%s\",\"%f\",\"%f\",\"%f\",\"%s\"\r\n", designator.c_str(),
               comment.c_str(), bottomLayer || mirrored ? "BottomLayer" : "TopLayer",
               QuoteSafe(footprint).c_str(), x * milPerUnit_, y * milPerUnit_, written, "");
        any = true;
    }
    return any;
}

} // namespace odb
