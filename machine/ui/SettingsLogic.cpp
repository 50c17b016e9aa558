/*
 * Works out what the settings dialog shows and accepts: the panel row that fits the screen, a
 * typed resolution, a colour profile's file, the system report and a two-line list text. These
 * parts share no state of their own. Refused input leaves the caller's current value as it was.
 * The report reads each system file whole and then searches it line by line by key, so an
 * unreadable file leads to blank fields or zeros instead of an abort.
 */
#include "machine/ui/SettingsLogic.h"

#include "base/ColorMap.h"
#include "base/Files.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/SystemInfo.h"
#include "base/Text.h"
#include "machine/ui/ConfigProfiles.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

// Row order matters, because SelectMonitorRow settles ties by position; rows run by rising
// diagonal.
const std::array<MonitorRow, 44> MonitorTable = {{
    {7.2, 1280, 768, true, "WXGA"},     {8.4, 800, 600, false, "SVGA"},
    {8.9, 1024, 600, true, "WSVGA"},    {10.4, 1024, 768, false, "XGA"},
    {10.6, 1280, 768, true, "WXGA"},    {11.1, 1366, 768, true, "WXGA"},
    {12.1, 1024, 768, false, "XGA"},    {12.1, 1280, 768, true, "WXGA"},
    {12.1, 1280, 800, true, "WXGA"},    {12.1, 1400, 1050, true, "SXGA+"},
    {13.3, 1024, 768, false, "XGA"},    {13.3, 1280, 768, true, "WXGA"},
    {13.3, 1280, 800, true, "WXGA"},    {14.1, 1024, 768, false, "XGA"},
    {14.1, 1280, 768, true, "WXGA"},    {14.1, 1280, 800, true, "WXGA"},
    {14.1, 1400, 1050, true, "SXGA+"},  {14.1, 1440, 900, true, "WXGA+"},
    {15.0, 1024, 768, false, "XGA"},    {15.0, 1280, 800, true, "WXGA"},
    {15.0, 1280, 1024, false, "XGA+"},  {15.0, 1400, 1050, false, "SXGA+"},
    {15.0, 1440, 1050, false, "SXGA+"}, {15.0, 1600, 1200, false, "UXGA"},
    {15.4, 1024, 768, false, "XGA"},    {15.4, 1200, 800, true, "WXGA"},
    {15.4, 1280, 768, true, "WXGA"},    {15.4, 1280, 800, true, "WXGA"},
    {15.4, 1366, 768, true, "HDReady"}, {15.4, 1680, 1050, true, "WSXGA+"},
    {15.4, 1680, 1200, true, "WSXGA+"}, {15.4, 1920, 1200, true, "WUXGA"},
    {17.0, 1440, 900, true, "WXGA+"},   {17.0, 1440, 990, true, "WXGA+"},
    {17.0, 1600, 900, true, "WXGA+"},   {17.0, 1680, 1050, true, "WSXGA+"},
    {17.0, 1920, 1080, true, "FullHD"}, {17.0, 1920, 1200, true, "WUXGA"},
    {17.3, 1920, 1080, true, "FullHD"}, {19.0, 1680, 1050, true, "WSXGA+"},
    {20.0, 1680, 1050, true, "WSXGA+"}, {21.5, 1920, 1080, true, "FullHD"},
    {22.0, 1920, 1080, true, "FullHD"}, {23.0, 1920, 1080, true, "FullHD"},
}};

// For 1920 x 1080 at 17.3 inch the diagonal is about 2202.9 pixels, which gives 127.34 and is
// rounded to 127.3.
double MonitorRowDpi(const MonitorRow& row) {
    const double pixels = std::sqrt(double(row.width) * row.width + double(row.height) * row.height);
    return std::floor(pixels / row.diagonalInch * 10 + 0.5) / 10;
}

std::string MonitorRowText(const MonitorRow& row) {
    return FormatText("%3.1fin %ix%i %s %s", row.diagonalInch, row.width, row.height,
                      row.wide ? "Wide" : "Std", row.name);
}

int SelectMonitorRow(int screenWidth, int screenHeight, double dpi) {
    // Half of the one-decimal step, so values that agree to one decimal match despite binary
    // rounding.
    auto sameDpi = [&](const MonitorRow& r) { return std::fabs(MonitorRowDpi(r) - dpi) < 0.05; };
    auto sameSize = [&](const MonitorRow& r) { return r.width == screenWidth && r.height == screenHeight; };
    int found = -1;
    for (int i = 0; i < int(MonitorTable.size()); ++i)
        if (sameDpi(MonitorTable[i]) && sameSize(MonitorTable[i]))
            found = i;
    if (found >= 0)
        return found;
    // Resolution outranks size: a row with the right dpi wins even if its pixel size differs from
    // the screen's. For 1920 x 1080 at 96 dpi no row has that dpi, so the last loop returns the
    // 17.0 inch FullHD row, the first of that size.
    for (int i = 0; i < int(MonitorTable.size()); ++i)
        if (sameDpi(MonitorTable[i]))
            return i;
    for (int i = 0; i < int(MonitorTable.size()); ++i)
        if (sameSize(MonitorTable[i]))
            return i;
    return -1;
}

double TakeScreenDpi(std::string_view text, double current) {
    const double v = ParseIniDouble(text.substr(0, 31));
    return v >= 12 && v <= 960 && v != current ? v : current;
}

std::string ColorProfileFileName(std::string_view typed) {
    std::string name = FileSafeName(typed.substr(0, 127));
    // Tested before the extension is added, since afterwards an empty name would no longer be
    // empty.
    if (name.empty())
        return {};
    ReplacePathExtension(name, ".cpf");
    return IsBareFileName(name) ? name : std::string();
}

bool SaveColorProfile(std::string_view typed, std::string& current) {
    const std::string file = ColorProfileFileName(typed);
    if (file.empty())
        return false;
    const std::string path = GetDataPath(file);
    SaveColorMap(path);
    if (!FileExists(path))
        return false;
    // Set only after the file has been found, so a false result leaves the previous name in place.
    current = FileSafeName(typed.substr(0, 127)).substr(0, 63);
    return true;
}

namespace {

// Reads to the end of the stream without asking for a size, because files under /proc report a
// length of 0. A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "key : value" lines of /proc/meminfo in kB.
long long MemInfoKb(const std::string& text, std::string_view key) {
    // The colon must follow the key directly, so a longer key with the same beginning does not
    // match. atoll skips the blanks and stops before " kB"; a key that is not found counts as 0.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':')
            return std::atoll(line.c_str() + key.size() + 1);
    return 0;
}

// Compares only the beginning of the line and returns the first hit, which is the first
// processor's entry when several are listed. The caller must make the key long enough to be
// unambiguous.
std::string CpuField(const std::string& text, std::string_view key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string v = line.substr(colon + 1);
        const std::size_t first = v.find_first_not_of(" \t");
        v = first == std::string::npos ? std::string() : v.substr(first);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
            v.pop_back();
        return v;
    }
    return {};
}

} // namespace

std::string BuildSystemInfoText(const std::string& controllerReport, const std::string& procRoot,
                                const std::string& etcRoot) {
    std::string out = controllerReport + "\r\n";
    struct utsname u {};
    uname(&u);
    std::string os = OsNameFromOsRelease(ReadText(etcRoot + "/os-release"));
    // Without a usable os-release the kernel's own system name stands in.
    if (os.empty())
        os = u.sysname;
    out += FormatText("OS: %s (%s) %s\r\n", os.c_str(), u.machine, u.release);
    const std::string cpu = ReadText(procRoot + "/cpuinfo");
    int processors = 0;
    {
        std::istringstream in(cpu);
        std::string line;
        while (std::getline(in, line))
            processors += line.compare(0, 9, "processor") == 0;
    }
    std::string model = CpuField(cpu, "model name");
    out += FormatText("CPU : %s x%i\r\n", model.c_str(), processors);
    // The tab in "model\t" keeps this key from matching the "model name" line.
    const std::string family = CpuField(cpu, "cpu family"), modelNo = CpuField(cpu, "model\t"),
                      stepping = CpuField(cpu, "stepping");
    out += FormatText("CPU Id: %s, Family %s Model %s Stepping %s\r\n", CpuField(cpu, "vendor_id").c_str(),
                      family.c_str(), modelNo.c_str(), stepping.c_str());
    out += FormatText("Admin rights: %s\r\n", geteuid() == 0 ? "Yes" : "No");
    // The zeroed buffer and the length one short of its size keep the name terminated even if it
    // is cut off.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    out += FormatText("Computer Name: %s\r\n", host);
    const std::string mem = ReadText(procRoot + "/meminfo");
    // All four values are in kB, hence the division by 1024 for MB.
    const long long total = MemInfoKb(mem, "MemTotal"), available = MemInfoKb(mem, "MemAvailable");
    const long long swapTotal = MemInfoKb(mem, "SwapTotal"), swapFree = MemInfoKb(mem, "SwapFree");
    out += FormatText("Physical memory: %lli MB\r\n", total / 1024);
    out += FormatText("Free physical memory: %lli MB\r\n", available / 1024);
    // With 16000000 kB in total and 4000000 available this gives 75; the test for zero avoids a
    // division by zero when meminfo could not be read.
    out += FormatText("Used memory: %i %%\r\n", total > 0 ? int((total - available) * 100 / total) : 0);
    // Used RAM plus used swap: 6291456 kB and 1048576 kB in use give 7168 MB.
    out += FormatText("Used virtual memory: %lli MB\r\n", (total - available + swapTotal - swapFree) / 1024);
    out += FormatText("Local memory objects: %i\r\n", static_cast<int>(MemLiveBlocks()));
    out += FormatText("Used local memory: %.3f MB\r\n", double(MemLiveBytes()) / 1048576.0);
    out += "\r\n";
    out += FormatText("Folder: %s\r\n", GetDataPath().c_str());
    return out;
}

std::array<std::string, 2> SplitListText(std::string_view text) {
    // Starting a third of the way in avoids a very short first line. "Jog, Speed, Acceleration"
    // has 24 characters, so the search starts at 8, passes over the comma at 3 and splits at 10
    // into "Jog, Speed" and "Acceleration".
    const std::size_t comma = text.find(',', text.size() / 3);
    if (comma == std::string_view::npos)
        return {std::string(), std::string(text)};
    // Skips the comma and the character behind it. The limit matters when the comma is the last
    // character: substr would throw for a start beyond the end, whereas now the second line is
    // empty.
    const std::size_t rest = std::min(comma + 2, text.size());
    return {std::string(text.substr(0, comma)), std::string(text.substr(rest))};
}
