/*
 * Produces files on disk and hands back their paths: several mechanical files joined into one, or
 * a plot written out again as Gerber or drill data. The merge reads its inputs whole, joins the
 * texts in memory and writes the result once. An empty string signals failure, so callers must
 * test the path before using it.
 */
#include "viewer/GerberHandOver.h"

#include "base/WorkPaths.h"
#include "board/PlotContext.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Only the text is upper-cased, so the word must be given in capitals; a text that ends too early
// does not match.
bool StartsWithNoCase(const std::string& text, size_t at, const char* word) {
    for (size_t i = 0; word[i] != '\0'; ++i)
        if (at + i >= text.size() ||
            std::toupper(static_cast<unsigned char>(text[at + i])) != static_cast<unsigned char>(word[i]))
            return false;
    return true;
}

// Removes "M02*" and "M2*" that follow a line break, until none is left.
void RemoveEnds(std::string& text) {
    for (const char* end : {"M02*", "M2*"}) {
        const size_t n = std::char_traits<char>::length(end);
        bool found = true;
        // Erasing moves the following characters up behind the same line break, which the scan has
        // already passed. In a break followed by "M02*M02*" the second end goes only in the next
        // round.
        while (found) {
            found = false;
            for (size_t i = 0; i < text.size(); ++i)
                if ((text[i] == '\r' || text[i] == '\n') && StartsWithNoCase(text, i + 1, end)) {
                    text.erase(i + 1, n);
                    found = true;
                }
        }
    }
}

// A file that cannot be opened reads as an empty text, which the merge then leaves out.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

} // namespace

std::string MergeMechanicalTexts(const std::vector<std::string>& texts) {
    std::string merged;
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string t = texts[i];
        if (i + 1 < texts.size())
            RemoveEnds(t);
        // The length is taken after the ends are removed: "G04 abc*", a line break and "M02*" make
        // 13 characters, but 9 remain and the text is dropped unless it is the last.
        if (t.size() > 10)
            merged += t;
    }
    return merged;
}

std::string MergeMechanicalFiles(const std::vector<std::string>& paths, const std::string& folder) {
    if (paths.empty())
        return {};
    if (paths.size() == 1)
        return paths.front();
    std::vector<std::string> texts;
    for (const std::string& p : paths)
        texts.push_back(ReadAll(p));
    const std::string merged = MergeMechanicalTexts(texts);
    if (merged.empty() || folder.empty())
        return {};
    const std::string out = (std::filesystem::path(folder) / "Mechanical.GM").string();
    return WriteBufferToFile(out, merged.data(), static_cast<int64_t>(merged.size())) ? out : std::string();
}

std::string MakeHandOverFolder() {
    std::string folder;
    return MakeUniqueWorkFolder(folder) ? folder : std::string();
}

std::string WriteEditedGerber(PlotContext& plot, const std::string& path, int mirrorFlags) {
    const std::string out = MakeUniqueWorkTempPath(FileName(path));
    if (out.empty() || !plot.WriteGerberFile(out.c_str(), "VkCNC Gerber Editor", mirrorFlags))
        return {};
    return out;
}

std::string WriteEditedDrill(PlotContext& plot, const std::string& path, int mirrorFlags) {
    const std::string out = MakeUniqueWorkTempPath(FileName(path));
    if (out.empty() || !plot.WriteExcellonFile(out.c_str(), "VkCNC Gerber Editor", mirrorFlags))
        return {};
    return out;
}
