/*
 * Turns reel types into small INI files and back, lists and deletes those files, and works out the
 * preview geometry. Load, save and delete each pass FileRefusal before a path is built from the
 * name, so a refused name touches no file. The table kDimensions drives reading, writing and the
 * completeness check alike: a key the file lacks becomes kReelUnset, and IsComplete then makes the
 * load return false.
 */
#include "pnp/ReelType.h"

#include "base/Files.h"
#include "base/IniFile.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

constexpr const char* kSection = "Params";
constexpr std::size_t kNameKeyLength = 126;

// The dimensions in the order their keys are written.
struct DimensionKey {
    const char* key;
    double ReelType::*field;
};
// A row added here is loaded, saved and demanded by IsComplete at once, so existing files without
// its key would load as incomplete.
constexpr DimensionKey kDimensions[] = {{"P0", &ReelType::P0}, {"P1", &ReelType::P1}, {"P2", &ReelType::P2},
                                        {"E", &ReelType::E},   {"F", &ReelType::F},   {"W", &ReelType::W},
                                        {"A", &ReelType::A},   {"B", &ReelType::B}};

// More than three characters are needed so that a bare ".RT" is left out; "a.rt" passes and gives
// the name "a".
bool EndsWithRt(std::string_view name) {
    return name.size() > 3 && name[name.size() - 3] == '.' &&
           std::toupper(static_cast<unsigned char>(name[name.size() - 2])) == 'R' &&
           std::toupper(static_cast<unsigned char>(name[name.size() - 1])) == 'T';
}

// The type's file; one whose extension differs in letter case (users may supply such) when the
// exact name is missing.
std::string ExistingFilePath(std::string_view folder, const std::string& name) {
    if (std::string found = FindFileNoCase(folder, name + ".RT"); !found.empty())
        return found;
    return ReelTypeFilePath(folder, name);
}

void Refuse(std::string* refusal, std::string text) {
    LogPrintf("Reel type: %s\n", text.c_str());
    if (refusal)
        *refusal = std::move(text);
}

// Empty when the name can name a file of the folder, else the reason. Without a settings folder
// a bare name would land in the working folder.
std::string FileRefusal(std::string_view folder, std::string_view name) {
    if (folder.empty())
        return "there is no settings folder for reel types";
    return ReelNameRefusal(name);
}

} // namespace

bool ReelType::IsComplete() const {
    return !Name.empty() &&
           std::none_of(std::begin(kDimensions), std::end(kDimensions),
                        [this](const DimensionKey& d) { return this->*d.field == kReelUnset; });
}

// The designated initialisers must follow the member order of ReelType. x2 is the 4 mm pitch in
// inch (4 / 25.4 = 0.15748), which puts pocket 1 one pitch to the right of pocket 0.
ReelType DefaultReelType() {
    return {.Name = "1206",
            .P0 = 4,
            .P2 = 2,
            .P1 = 4,
            .W = 8,
            .A = 1.65,
            .B = 3.3,
            .E = 1.75,
            .F = 5.25,
            .x2 = 0.15748,
            .n2 = 1,
            .n = 100};
}

int32_t ClampReelPocketCount(int32_t n, std::string_view name) {
    const int32_t limited = std::clamp(n, 1, kMaxReelPockets);
    if (limited != n)
        LogPrintf("Warning: reel type '%.*s' asks for %i pockets, %i used\n", static_cast<int>(name.size()),
                  name.data(), n, limited);
    return limited;
}

std::string ReelNameRefusal(std::string_view name) {
    if (name.empty())
        return "the reel type has no name";
    if (!IsFileNameSafe(name) || name.find("..") != std::string_view::npos)
        return "'" + std::string(name) +
               "' cannot be a reel type name: use a plain file name without blanks, '/', '\\', '..', "
               "'*', '?', '<', '>' or '\"'";
    return {};
}

std::string ReelTypeFolder() {
    return ExtractFolderFromPath(GetMainIniPath());
}

std::string ReelTypeFilePath(std::string_view folder, std::string_view name) {
    return JoinPath(folder, std::string(name) + ".RT");
}

std::vector<std::string> ListReelTypeFiles(std::string_view folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be read ends the loop instead of throwing, and the
    // names found so far are returned.
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (EndsWithRt(file) && !it->is_directory(ec))
            names.push_back(file.substr(0, file.size() - 3));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ListReelTypeFiles() {
    return ListReelTypeFiles(ReelTypeFolder());
}

bool LoadReelType(ReelType& reelType, std::string_view folder, std::string* refusal) {
    if (std::string why = FileRefusal(folder, reelType.Name); !why.empty()) {
        Refuse(refusal, std::move(why));
        return false;
    }
    const IniReader ini(ExistingFilePath(folder, reelType.Name));
    std::string name = ini.String(kSection, "Name", "").substr(0, kNameKeyLength);
    // An empty Name key is no refusal: it replaces the given name, and the load ends false through
    // IsComplete without a text in refusal.
    if (!name.empty()) {
        if (std::string why = ReelNameRefusal(name); !why.empty()) {
            Refuse(refusal, std::move(why));
            return false;
        }
    }
    // Up to here a refusal leaves reelType as it was; from here on its old values are replaced
    // even when the result is false. A file b.RT with the Name "a" makes a later save go to a.RT.
    reelType.Name = std::move(name);
    for (const DimensionKey& d : kDimensions)
        reelType.*d.field = ini.Has(kSection, d.key) ? ini.Double(kSection, d.key, kReelUnset) : kReelUnset;
    const int32_t n = ini.Int(kSection, "n", -1);
    // A missing or negative count gives 100, while 0 goes through the limit and becomes 1.
    reelType.n = n < 0 ? 100 : ClampReelPocketCount(n, reelType.Name);
    reelType.x1 = ini.Double(kSection, "x1", 0);
    reelType.y1 = ini.Double(kSection, "y1", 0);
    reelType.n1 = ini.Int(kSection, "n1", 0);
    reelType.x2 = ini.Double(kSection, "x2", 0);
    reelType.y2 = ini.Double(kSection, "y2", 0);
    reelType.n2 = ini.Int(kSection, "n2", 0);
    return reelType.IsComplete();
}

bool LoadReelType(ReelType& reelType, std::string* refusal) {
    return LoadReelType(reelType, ReelTypeFolder(), refusal);
}

bool SaveReelType(ReelType& reelType, std::string_view folder, std::string* refusal) {
    // The caller's own name is trimmed, so it matches the file name afterwards; a name of blanks
    // only ends up empty and is refused below.
    while (!reelType.Name.empty() && reelType.Name.back() == ' ')
        reelType.Name.pop_back();
    if (std::string why = FileRefusal(folder, reelType.Name); !why.empty()) {
        Refuse(refusal, std::move(why));
        return false;
    }
    IniWriter ini(ReelTypeFilePath(folder, reelType.Name));
    ini.String(kSection, "Name", reelType.Name);
    // Completeness is not checked: an unset dimension is written as the number kReelUnset.
    for (const DimensionKey& d : kDimensions)
        ini.Double(kSection, d.key, reelType.*d.field);
    ini.Double(kSection, "x1", reelType.x1);
    ini.Double(kSection, "y1", reelType.y1);
    ini.Int(kSection, "n1", reelType.n1);
    ini.Double(kSection, "x2", reelType.x2);
    ini.Double(kSection, "y2", reelType.y2);
    ini.Int(kSection, "n2", reelType.n2);
    if (!ini.Commit()) {
        Refuse(refusal, "'" + ReelTypeFilePath(folder, reelType.Name) + "' cannot be written");
        return false;
    }
    return true;
}

bool SaveReelType(ReelType& reelType, std::string* refusal) {
    return SaveReelType(reelType, ReelTypeFolder(), refusal);
}

bool DeleteReelTypeFile(std::string_view name, std::string_view folder) {
    if (!FileRefusal(folder, name).empty())
        return false;
    return DeleteFileForced(ExistingFilePath(folder, std::string(name)));
}

double LeadingNumber(std::string_view text) {
    // Only the first 15 characters are parsed; a shorter or empty text is passed whole.
    return ParseIniDouble(text.substr(0, 15));
}

void SetPreviewGeometry(ReelType& t) {
    constexpr double kMm = 1 / 25.4;
    t.x1 = t.A * kMm / 2 + 0.01;
    t.y1 = (t.W - t.F) * kMm + 0.0787402;
    t.n1 = 0;
    t.x2 = t.x1 + t.P1 * kMm;
    t.y2 = t.y1;
    t.n2 = 1;
    t.n = 100;
}
