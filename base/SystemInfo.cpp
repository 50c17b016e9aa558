/*
 * Gathers a snapshot of the machine, the process and its user from /proc, /sys, os-release and a
 * few system calls. Collect runs one private step per subject and each fills its own public
 * fields; link speed, link state and the working set are instead read afresh when asked for. Text
 * files go through ReadWholeFile, so an unreadable file shows up as empty text and its values as
 * empty strings or 0, not as an error. Adapters live in a private vector whose size is mirrored in
 * adapterCount, the bound the adapter getters check.
 */
#include "base/SystemInfo.h"

#include "base/Memory.h"
#include "base/Startup.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Processor texts came from a 100-byte registry buffer; a longer value was left out.
constexpr size_t kProcessorTextLimit = 100;

// Address space a 64-bit process can use (47 bits of user space on x86-64).
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

// Streams to the end of the file instead of asking for its size first, since files under /proc
// report a size of 0. A file that cannot be opened gives the same empty string as an empty one.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// "key : value" lines (cpuinfo, status, meminfo); only the first occurrence of a key counts.
std::map<std::string, std::string> ReadKeyValues(const std::string& text, bool firstBlockOnly) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A blank line ends the first block only once something has been stored, so blank lines at
        // the top are passed over.
        if (firstBlockOnly && Trim(line).empty() && !values.empty())
            break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        values.emplace(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return values;
}

// strtoull stops at the blank before the unit, so "16384 kB" becomes 16384 * 1024 = 16777216
// bytes. A missing key gives 0, which callers cannot tell from a real 0.
uint64_t KiBValue(const std::map<std::string, std::string>& values, const char* key) {
    const auto it = values.find(key);
    return it == values.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10) * 1024;
}

// The + 1 counts a terminating NUL: 99 characters pass, while 100 come back as an empty string
// rather than a shortened one.
std::string ProcessorText(const std::string& value) {
    return value.size() + 1 > kProcessorTextLimit ? std::string() : value;
}

std::string MachineName() {
    utsname u{};
    return ::uname(&u) == 0 ? u.machine : "";
}

std::string Ipv4Text(const sockaddr* address) {
    if (!address || address->sa_family != AF_INET)
        return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) ? text : "0.0.0.0";
}

std::string Unquote(const std::string& value) {
    std::string v = Trim(value);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            // The bound i + 2 keeps the skip from landing on the closing quote. For the 6
            // characters "a\"b" the backslash at 2 is dropped and the quote at 3 is kept, giving
            // a"b.
            if (v[i] == '\\' && i + 2 < v.size())
                ++i;
            out += v[i];
        }
        return out;
    }
    return v;
}

} // namespace

std::string OsNameFromOsRelease(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || Trim(line).starts_with('#'))
            continue;
        // Assignment through [] lets a later line with the same key replace an earlier one, the
        // reverse of ReadKeyValues.
        values[Trim(line.substr(0, eq))] = Unquote(line.substr(eq + 1));
    }
    if (const auto it = values.find("PRETTY_NAME"); it != values.end() && !it->second.empty())
        return it->second;
    std::string name = values.count("NAME") ? values["NAME"] : "";
    if (!name.empty() && values.count("VERSION") && !values["VERSION"].empty())
        name += " " + values["VERSION"];
    return name;
}

CSysInfo::CSysInfo() : CSysInfo(SysInfoRoots{}) {}

// Only the start time is taken here; the other fields keep their defaults until Collect runs.
// GetSecondsAlive counts from this moment.
CSysInfo::CSysInfo(SysInfoRoots roots) : roots_(std::move(roots)) {
    creationTime = std::time(nullptr);
}

CSysInfo::~CSysInfo() = default;

// Can be called again for a fresh snapshot: the steps overwrite their fields and the adapter list
// is rebuilt, so pointers from the adapter getters must not be kept across the call. Only the
// program folder decides the result.
int32_t CSysInfo::Collect() {
    adapterCount = 0;
    CollectVersion();
    CollectProcessor();
    CollectMemory();
    CollectAdapters();
    CollectUser();
    return CollectProgramFolder() ? 1 : 0;
}

void CSysInfo::CollectVersion() {
    ntFlag = 1;
    // The same fixed answer the start-up tests use.
    const OsVersionRecord& version = CurrentOsVersion();
    platformId = version.platformId;
    majorVersion = version.major;
    minorVersion = version.minor;
    servicePack = 0;
    suiteMask = 0;
    std::string text = ReadWholeFile(roots_.etc + "/os-release");
    // The second location is tried only with the real root, so a test with a replaced /etc does
    // not pick up the host's name from it.
    if (text.empty() && roots_.etc == "/etc")
        text = ReadWholeFile("/usr/lib/os-release");
    osName = OsNameFromOsRelease(text);
    if (osName.empty()) {
        utsname u{};
        if (::uname(&u) == 0)
            osName = std::string(u.sysname) + " " + u.release;
    }
    LogPrintf("SysInfo: %s, Windows version answered as %u.%u\n", osName.c_str(), majorVersion, minorVersion);
}

void CSysInfo::CollectProcessor() {
    const std::string text = ReadWholeFile(roots_.proc + "/cpuinfo");
    const auto first = ReadKeyValues(text, true);
    auto value = [&first](const char* key) {
        const auto it = first.find(key);
        return it == first.end() ? std::string() : it->second;
    };

    // Logical processors: one "processor" entry each.
    uint32_t count = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos && Trim(line.substr(0, colon)) == "processor")
            ++count;
    }
    if (count == 0 && roots_.proc == "/proc") {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? static_cast<uint32_t>(online) : 0;
    }
    processors = count;

    processorVendor = ProcessorText(value("vendor_id"));
    std::string name = value("model name");
    if (name.empty())
        name = value("Hardware");
    processorName = ProcessorText(name);

    std::string identifier;
    // Builds a Windows-style identifier such as "Intel64 Family 6 Model 158 Stepping 10". Without
    // a "cpu family" line the machine name from uname stands alone.
    if (!value("cpu family").empty()) {
        const std::string vendor = value("vendor_id");
        const std::string arch = vendor == "GenuineIntel"   ? "Intel64"
                                 : vendor == "AuthenticAMD" ? "AMD64"
                                                            : MachineName();
        identifier = arch + " Family " + value("cpu family") + " Model " + value("model") + " Stepping " +
                     value("stepping");
    } else {
        identifier = MachineName();
    }
    processorIdentifier = ProcessorText(identifier);

    clockMHz = 0;
    if (const std::string mhz = value("cpu MHz"); !mhz.empty()) {
        clockMHz = static_cast<uint32_t>(std::lround(std::strtod(mhz.c_str(), nullptr)));
    } else {
        const std::string khz =
            ReadWholeFile(roots_.sys + "/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
        clockMHz = static_cast<uint32_t>(std::strtoul(khz.c_str(), nullptr, 10) / 1000);
    }
}

void CSysInfo::CollectMemory() {
    const auto mem = ReadKeyValues(ReadWholeFile(roots_.proc + "/meminfo"), false);
    totalPhysical = KiBValue(mem, "MemTotal");
    availPhysical = mem.count("MemAvailable") ? KiBValue(mem, "MemAvailable") : KiBValue(mem, "MemFree");
    totalPageFile = totalPhysical + KiBValue(mem, "SwapTotal");
    availPageFile = availPhysical + KiBValue(mem, "SwapFree");
    // Percentage in use, rounded down: 16 GiB total with 4 GiB available gives 75. The min keeps
    // the unsigned subtraction from wrapping if available exceeds total, and a total of 0 skips
    // the division.
    memoryLoad = totalPhysical > 0
                     ? static_cast<uint32_t>((totalPhysical - std::min(availPhysical, totalPhysical)) * 100 /
                                             totalPhysical)
                     : 0;
    const auto status = ReadKeyValues(ReadWholeFile(roots_.proc + "/self/status"), false);
    totalVirtual = kUserAddressSpace;
    availVirtual = kUserAddressSpace - std::min(KiBValue(status, "VmSize"), kUserAddressSpace);
}

// Rebuilds adapters_ from getifaddrs. The valid flag goes up only after the list is complete, so a
// failed query leaves adaptersQueried 1, adapterListValid 0 and no adapters.
void CSysInfo::CollectAdapters() {
    adaptersQueried = 1;
    adapters_.clear();
    adapterListValid = 0;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        adapterCount = 0;
        return;
    }
    // One adapter per interface in the order the system lists them; loopback is left out like the
    // Windows adapter list leaves it out.
    for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name || (ifa->ifa_flags & IFF_LOOPBACK))
            continue;
        // getifaddrs returns one entry per address, so the same name can come up several times;
        // such entries are merged into one adapter by name.
        SysInfoAdapter* adapter = nullptr;
        for (SysInfoAdapter& a : adapters_)
            if (a.name == ifa->ifa_name)
                adapter = &a;
        if (!adapter) {
            SysInfoAdapter a;
            a.name = a.description = ifa->ifa_name;
            const unsigned index = ::if_nametoindex(ifa->ifa_name);
            a.index = index ? static_cast<int32_t>(index) : -1;
            adapters_.push_back(std::move(a));
            adapter = &adapters_.back();
        }
        if (ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_INET)
            adapter->addresses.push_back({Ipv4Text(ifa->ifa_addr), Ipv4Text(ifa->ifa_netmask)});
    }
    ::freeifaddrs(list);
    // Each collected adapter thus has at least one address entry, and its address 0 can be asked
    // for without a null result.
    for (SysInfoAdapter& a : adapters_)
        if (a.addresses.empty())
            a.addresses.push_back({"0.0.0.0", "0.0.0.0"});
    adapterListValid = 1;
    adapterCount = static_cast<int32_t>(adapters_.size());
}

void CSysInfo::CollectUser() {
    // The effective user of the process, as the kernel reports it ("Uid: real effective ...").
    uid_t euid = ::geteuid();
    const auto status = ReadKeyValues(ReadWholeFile(roots_.proc + "/self/status"), false);
    if (const auto it = status.find("Uid"); it != status.end()) {
        // The second number is the effective id: "1000 0 0 0" gives 0 and so administrator 1. If
        // two numbers cannot be read, the id from geteuid stands.
        std::istringstream ids(it->second);
        unsigned long real = 0, effective = 0;
        if (ids >> real >> effective)
            euid = static_cast<uid_t>(effective);
    }
    administrator = euid == 0 ? 1 : 0;

    userName.clear();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The name is looked up for the id from geteuid, not the one read from status, so a replaced
    // /proc can change administrator but not userName. USER is the fallback when the lookup fails
    // or finds no entry.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name)
        userName = found->pw_name;
    else if (const char* user = std::getenv("USER"))
        userName = user;
    if (userName.size() > 127)
        userName.resize(127);
}

bool CSysInfo::CollectProgramFolder() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink((roots_.proc + "/self/exe").c_str(), path.data(), path.size() - 1);
    programFolder.clear();
    if (n <= 0)
        return false;
    // readlink writes no NUL and returns the length, so the string is cut to it. "/opt/app/run"
    // gives "/opt/app"; a program directly under the root gives an empty folder yet still counts
    // as success.
    path.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    programFolder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    return true;
}

uint32_t CSysInfo::GetWorkingSetKB() const {
    const auto status = ReadKeyValues(ReadWholeFile(roots_.proc + "/self/status"), false);
    return static_cast<uint32_t>(KiBValue(status, "VmRSS") / 1024);
}

int64_t CSysInfo::GetSecondsAlive() const {
    return static_cast<int64_t>(std::time(nullptr)) - creationTime;
}

void CSysInfo::SetAdaptersForTest(std::vector<SysInfoAdapter> adapters) {
    adapters_ = std::move(adapters);
    adaptersQueried = 1;
    adapterListValid = 1;
    adapterCount = static_cast<int32_t>(adapters_.size());
}

// The pointer refers to the stored string and stays valid until the adapter list is replaced or
// the object is destroyed. An index out of range gives null.
const char* CSysInfo::GetAdapterName(int32_t adapter) const {
    return adapter >= 0 && adapter < adapterCount ? adapters_[adapter].name.c_str() : nullptr;
}

const char* CSysInfo::GetAdapterDescription(int32_t adapter) const {
    return adapter >= 0 && adapter < adapterCount ? adapters_[adapter].description.c_str() : nullptr;
}

int32_t CSysInfo::GetAdapterAddressCount(int32_t adapter) const {
    return adapter >= 0 && adapter < adapterCount ? static_cast<int32_t>(adapters_[adapter].addresses.size())
                                                  : 0;
}

// GetAdapterAddressCount returns 0 for a bad adapter index, so this one test covers both indexes.
const char* CSysInfo::GetAdapterAddress(int32_t adapter, int32_t address) const {
    if (address < 0 || address >= GetAdapterAddressCount(adapter))
        return nullptr;
    return adapters_[adapter].addresses[address].address.c_str();
}

const char* CSysInfo::GetAdapterMask(int32_t adapter, int32_t address) const {
    if (address < 0 || address >= GetAdapterAddressCount(adapter))
        return nullptr;
    return adapters_[adapter].addresses[address].mask.c_str();
}

int32_t CSysInfo::GetAdapterIndex(int32_t adapter) const {
    return adapter >= 0 && adapter < adapterCount ? adapters_[adapter].index : -1;
}

// Reads sysfs on each call, so the answer can be newer than the adapter list. When it returns 0
// the outputs are left untouched; either pointer may be null.
int32_t CSysInfo::GetAdapterSpeedAndStatus(int32_t adapter, uint32_t* speed, uint32_t* status) const {
    if (adapter < 0 || adapter >= adapterCount || adapters_[adapter].index == -1)
        return 0;
    const std::string folder = roots_.sys + "/class/net/" + adapters_[adapter].name;
    const std::string state = Trim(ReadWholeFile(folder + "/operstate"));
    if (state.empty())
        return 0;
    // Mbit/s in sysfs, -1 or unreadable while the link is down.
    const long long mbits = std::strtoll(Trim(ReadWholeFile(folder + "/speed")).c_str(), nullptr, 10);
    // The result is clamped to 32 bits below: 1000 Mbit/s gives 1000000000, while 10000 Mbit/s
    // exceeds the range and gives 4294967295.
    const uint64_t bits = mbits > 0 ? static_cast<uint64_t>(mbits) * 1000000 : 0;
    if (speed)
        *speed = static_cast<uint32_t>(std::min<uint64_t>(bits, UINT32_MAX));
    if (status)
        *status = state == "up"                                                             ? 5
                  : (state == "down" || state == "lowerlayerdown" || state == "notpresent") ? 2
                  : (state == "dormant" || state == "testing")                              ? 3
                                                                                            : 0;
    return 1;
}

int32_t GetFileVersionNumbers(const char* path, int32_t* major, int32_t* minor, int32_t* build,
                              int32_t* revision, uint32_t* size) {
    int32_t parts[4] = {0, 0, 0, 0};
    uint32_t bytes = 0;
    // Linux programs carry no version resource; the program's own file has its build version.
    struct stat file {};
    struct stat self {};
    // Device and inode together identify a file, so another path or a symbolic link to the running
    // program matches too. All four numbers must parse for the version to count.
    const bool found =
        path && ::stat(path, &file) == 0 && ::stat("/proc/self/exe", &self) == 0 &&
        file.st_dev == self.st_dev && file.st_ino == self.st_ino &&
        std::sscanf(GetProgramVersionText(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) == 4;
    if (found)
        bytes = static_cast<uint32_t>(file.st_size);
    else
        parts[0] = parts[1] = parts[2] = parts[3] = 0;
    int32_t* outs[4] = {major, minor, build, revision};
    for (int i = 0; i < 4; ++i)
        if (outs[i])
            *outs[i] = parts[i] & 0xFFFF;
    if (size)
        *size = bytes;
    return found ? 1 : 0;
}

int32_t GetSystemFileVersionNumbers(const char* name, int32_t* major, int32_t* minor, int32_t* build,
                                    int32_t* revision, uint32_t* size) {
    return GetFileVersionNumbers(name, major, minor, build, revision, size);
}
