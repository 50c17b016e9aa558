#pragma once
// Facts about the computer and the operating system, gathered in one pass by CSysInfo::Collect.
//
// The facts come from Linux (/proc, /etc/os-release, /sys/class/net, getifaddrs, uname, the
// password database). Where a fact of the original Windows record has no counterpart here (version
// numbers, service pack, editions, component versions from the registry) the record holds the
// fixed answer of a current system: NT family, version 10.0, no service pack, component versions
// 0. The roots of /proc, /etc and /sys can be replaced so tests read a fake system.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct SysInfoRoots {
    std::string proc = "/proc";
    std::string etc = "/etc";
    std::string sys = "/sys";
};

struct SysInfoAdapterAddress {
    std::string address; // dotted IPv4 text, "0.0.0.0" for an adapter without an address
    std::string mask;
};

struct SysInfoAdapter {
    std::string name;
    std::string description;
    int32_t index = -1; // interface index
    std::vector<SysInfoAdapterAddress> addresses;
};

class CSysInfo {
public:
    CSysInfo();
    explicit CSysInfo(SysInfoRoots roots);
    virtual ~CSysInfo();
    CSysInfo(const CSysInfo&) = delete;
    CSysInfo& operator=(const CSysInfo&) = delete;

    // Fills every field; 0 when the program's path cannot be read (the rest is filled anyway).
    int32_t Collect();

    // Resident set of the process in KiB, 0 when it cannot be read.
    uint32_t GetWorkingSetKB() const;
    int64_t GetSecondsAlive() const;

    const char* GetAdapterName(int32_t adapter) const;
    const char* GetAdapterDescription(int32_t adapter) const;
    int32_t GetAdapterAddressCount(int32_t adapter) const;
    const char* GetAdapterAddress(int32_t adapter, int32_t address) const;
    const char* GetAdapterMask(int32_t adapter, int32_t address) const;
    int32_t GetAdapterIndex(int32_t adapter) const;
    // Link speed in bit/s and operational status (5 up, 2 down, 3 dormant or testing, 0 unknown);
    // 1 on success, 0 when the adapter is out of range or its state cannot be read.
    int32_t GetAdapterSpeedAndStatus(int32_t adapter, uint32_t* speed, uint32_t* status) const;

    // Replaces the adapter list (tests).
    void SetAdaptersForTest(std::vector<SysInfoAdapter> adapters);

    // Fields, as the original record has them.
    int64_t creationTime = 0;
    std::string programFolder;
    std::string userName;
    int32_t administrator = 0;
    int32_t suiteMask = 0;
    int32_t adaptersQueried = 0;
    int32_t adapterCount = 0;
    int32_t adapterListValid = 0;
    std::string processorName;
    std::string processorIdentifier;
    std::string processorVendor;
    std::string osName;
    int32_t ntFlag = 1;
    uint32_t clockMHz = 0;
    uint32_t processors = 0;
    int32_t servicePack = 0;
    uint32_t platformId = 0;
    uint32_t minorVersion = 0;
    uint32_t majorVersion = 0;
    uint32_t memoryLoad = 0;
    uint64_t availVirtual = 0;
    uint64_t totalVirtual = 0;
    uint64_t availPageFile = 0;
    uint64_t totalPageFile = 0;
    uint64_t availPhysical = 0;
    uint64_t totalPhysical = 0;
    int32_t browserVersion[4] = {0, 0, 0, 0};
    int32_t dataAccessVersion[4] = {0, 0, 0, 0};

private:
    void CollectVersion();
    void CollectProcessor();
    void CollectMemory();
    void CollectAdapters();
    void CollectUser();
    bool CollectProgramFolder();

    SysInfoRoots roots_;
    std::vector<SysInfoAdapter> adapters_;
};

// The readable system name from an os-release file's text (PRETTY_NAME, else NAME VERSION);
// empty when neither is there.
std::string OsNameFromOsRelease(const std::string& text);

// The four 16-bit parts of a file's version and the low 32 bits of its size. Linux files carry no
// version resource: only the program's own file answers (its build version, 1); any other gives 0
// with all outputs 0.
int32_t GetFileVersionNumbers(const char* path, int32_t* major, int32_t* minor, int32_t* build,
                              int32_t* revision, uint32_t* size);
int32_t GetSystemFileVersionNumbers(const char* name, int32_t* major, int32_t* minor, int32_t* build,
                                    int32_t* revision, uint32_t* size);
