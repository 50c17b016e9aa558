// Excellon output of ODB++ drill layers, the placement list of component layers and the walk over
// a whole job.
#include "base/Files.h"
#include "base/Memory.h"
#include "import/odb/OdbConverter.h"
#include "vision/ImageBuffer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace odb {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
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
};
constexpr LayerExtension kLayerTable[] = {
    {"bottom_layer", ".GBL"},   {"bottom_overlay", ".GBO"}, {"bottom_paste", ".GBP"},
    {"bottom_solder", ".GBS"},  {"comp_+_top", ".CPT"},     {"drill", ".TXT"},
    {"keep-out_layer", ".GKO"}, {"top_layer", ".GTL"},      {"top_overlay", ".GTO"},
    {"top_paste", ".GTP"},      {"top_solder", ".GTS"},
};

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
    for (const LayerExtension& e : kLayerTable)
        if (layerName.size() == std::strlen(e.name) && StartsWithNoCase(layerName, e.name))
            return e.extension;
    if (StartsWithNoCase(layerName, "mechanical_")) {
        const std::string_view digits = layerName.substr(11);
        if (!digits.empty() && digits.size() <= 2 &&
            digits.find_first_not_of("0123456789") == std::string_view::npos) {
            const int n = std::atoi(std::string(digits).c_str());
            if (n >= 1 && n <= 32 && std::to_string(n) == digits)
                return ".GM" + std::to_string(n);
        }
    }
    return {};
}

bool OdbConverter::IsPlatedAttribute(std::string_view attributes) const {
    // Whole "k=v" items: "1=0" must not match "11=0".
    size_t start = 0;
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

bool OdbConverter::WriteDrillFile(const std::vector<std::string_view>& lines, bool plated) {
    out_ += "M48\r\n;FILE_FORMAT=2:5\r\nINCH,LZ\r\n";
    for (std::string_view text : lines) {
        if (text.empty())
            continue;
        TokenLine line{text};
        std::string_view first, token;
        switch (text[0]) {
        case '$': {
            if (!line.Read(first) || !line.Read(token) || token.front() != 'r')
                break;
            const int n = std::atoi(std::string(first.substr(1)).c_str());
            if (n < 0 || n > 1000000)
                break;
            const double diameter = std::strtod(std::string(TokenValue(token.substr(1))).c_str(), nullptr) *
                                    inchPerUnit_ / 1000.0;
            Printf("T%iC%.5f\r\n", n + 1, std::isfinite(diameter) ? diameter : 0.0);
            drillTools_[n + 1] = n;
            break;
        }
        case '@': {
            if (!line.Read(first) || !line.Read(token))
                break;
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
            r.attributes = line.ReadAttributes(last).substr(0, 31);
            r.slot = true;
            r.plated = IsPlatedAttribute(r.attributes);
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
            if ((r.orientation == 8 || r.orientation == 9) && (TokenValue(last) != last || !line.Read(last)))
                break;
            r.attributes = line.ReadAttributes(last).substr(0, 31);
            r.plated = IsPlatedAttribute(r.attributes);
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
    for (const auto& [tool, symbol] : drillTools_) {
        bool first = true;
        for (auto it = drillRecords_.rbegin(); it != drillRecords_.rend(); ++it) {
            if (it->symbol != symbol || it->plated != plated)
                continue;
            if (first)
                Printf("T%02i\r\n", tool);
            first = false;
            any = true;
            if (it->slot)
                Printf("X%.5fY%.5fG85X%.5fY%.5f\r\n", it->xs * inchPerUnit_, it->ys * inchPerUnit_,
                       it->xe * inchPerUnit_, it->ye * inchPerUnit_);
            else
                Printf("X%.5fY%.5f\r\n", it->xs * inchPerUnit_, it->ys * inchPerUnit_);
        }
    }
    out_ += "M30\r\n";
    return any;
}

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
        const double written = std::fmod(360.0 - rotation + 360.0, 360.0);
        std::string footprint;
        const auto header = packageNames_.find(package + 1);
        if (header != packageNames_.end())
            footprint = header->second.name;
        else
            footprint = "FPN" + std::to_string(package);
        const std::string designator = QuoteSafe(TokenValue(name).substr(0, 79));
        const std::string comment = QuoteSafe(TokenValue(part).substr(0, 79));
        Printf("\"%s\",\"%s\",\"%s\",\"%s\",\"%f\",\"%f\",\"%f\",\"%s\"\r\n", designator.c_str(),
               comment.c_str(), bottomLayer || mirrored ? "BottomLayer" : "TopLayer",
               QuoteSafe(footprint).c_str(), x * milPerUnit_, y * milPerUnit_, written, "");
        any = true;
    }
    return any;
}

bool ODB2Gerber(const std::string& jobFolder, const std::string& targetFolder, int* filesWritten) {
    if (filesWritten)
        *filesWritten = 0;
    std::string layersFolder;
    if (!FindFolderRecursive(jobFolder, "layers", &layersFolder, nullptr))
        return false;
    FindData entry;
    FindHandle listing = FindFirstFileSafe(layersFolder + "/*", entry);
    if (!listing)
        return false;
    const auto started = std::chrono::steady_clock::now();
    std::string edaFolder, symbolsFolder;
    FindFolderRecursive(jobFolder, "eda", &edaFolder, nullptr);
    OdbConverter converter;
    if (FindFolderRecursive(jobFolder, "Symbols", &symbolsFolder, nullptr))
        converter.SetUserSymbolFolder(symbolsFolder);
    if (!edaFolder.empty() && FileExists(edaFolder + "/data"))
        converter.ConvertLayer(edaFolder + "/data", {}, {}, ConvertMode::Packages);
    int count = 0;
    do {
        if (!entry.isFolder)
            continue;
        const std::string layer = layersFolder + "/" + entry.name;
        const std::string features = layer + "/features";
        if (!FileExists(features))
            continue;
        const std::string ext = OdbLayerExtension(entry.name);
        const std::string base = targetFolder + "/" + entry.name;
        if (FileExists(layer + "/tools")) {
            count += converter.ConvertLayer(features, base + "_plated" + ext, entry.name,
                                            ConvertMode::DrillPlated);
            count += converter.ConvertLayer(features, base + "_non_plated" + ext, entry.name,
                                            ConvertMode::DrillNonPlated);
        } else if (FileExists(layer + "/components")) {
            count += converter.ConvertLayer(layer + "/components", base + "_Pick&Place.CSV", entry.name,
                                            ConvertMode::Placement);
        } else {
            count += converter.ConvertLayer(features, base + ext, entry.name, ConvertMode::Gerber);
        }
    } while (FindNextFileSafe(listing, entry));
    FindCloseSafe(listing);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    LogPrintf("ODB2Gerber %i files %ims\r\n", count, static_cast<int>(ms));
    if (filesWritten)
        *filesWritten = count;
    return count > 0;
}

} // namespace odb
