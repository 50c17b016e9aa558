// Serial ports: the sysfs listing against a fixture tree and against python3-serial, the exclusive
// probe on real pseudo-terminals, the port numbers, and the auto-detect walk and dialog.
#include "base/ComPorts.h"
#include "machine/ui/AutoDetect.h"
#include "platform/SerialPorts.h"

#include "TestApp.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The process id keeps parallel runs apart, and remove_all clears what an earlier run with the
// same id left behind. The caller deletes the folder when it is done.
fs::path FixtureDir(const char* name) {
    const fs::path dir = fs::temp_directory_path() / ("vk-ports-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Creates the missing parent folders first, since a stream does not. The temporary stream closes
// at the end of its statement, so the text is on disk before the listing reads it.
void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// A tty entry of a fixture sysfs tree; device is the folder its device link points to.
void AddTty(const fs::path& root, const std::string& name, const fs::path& device,
            const char* type = nullptr) {
    const fs::path entry = root / "class/tty" / name;
    fs::create_directories(entry);
    // An empty device leaves the entry without its link, which stands for a port whose hardware is
    // gone. Otherwise the target folder is made first, so that the link resolves.
    if (!device.empty()) {
        fs::create_directories(device);
        fs::create_directory_symlink(device, entry / "device");
    }
    if (type)
        Write(entry / "type", type);
}

// A pseudo-terminal pair; the slave's path is the port.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    // Only the master stays open: it keeps the slave's path alive, while the test itself holds no
    // descriptor on the port it is about to probe. If openpty fails, path stays empty, which a
    // test can assert on.
    Pty() {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
        ::close(slave);
    }
    // Closing the master ends the terminal, so a Pty has to outlive each probe or walk that uses
    // its path.
    ~Pty() { ::close(master); }
};

// Another process that opens the port and locks it, as a terminal program does.
struct Holder {
    pid_t pid = -1;
    // The child takes the lock and reports through a pipe; the constructor waits for that report,
    // so the port is already held when the next line of the test runs.
    explicit Holder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid = ::fork();
        // The child leaves through _exit, which skips the exit handlers and the buffered output it
        // copied from the test process.
        if (pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            // A flock lock belongs to the open file, so it lasts as long as the child sits in
            // pause with fd open. The lock is taken in another process, as it would be in real
            // use.
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        // The read blocks until the child has written its byte. Without it a probe could reach the
        // port before the lock and find it free.
        char ok = 0;
        if (::read(ready[0], &ok, 1) != 1 || ok != 'y')
            ADD_FAILURE() << "the holder could not lock " << path;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~Holder() {
        // The check matters: kill with -1 would signal every process this user may signal. waitpid
        // then reaps the child, so by the time the destructor returns the process is gone and its
        // lock with it.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Replaces the system's port list for the lifetime of the object. Sources do not stack: a second
// one takes the place of the first, and destroying either sets an empty source instead of bringing
// back the earlier list.
struct PortSource {
    explicit PortSource(std::vector<platform::SerialPortEntry> ports) {
        // The lambda owns a copy of the list, so the caller's temporary may go away. The position
        // in the list gives the port number, counted from 1.
        SetComPortSource([ports] { return ports; });
    }
    ~PortSource() { SetComPortSource({}); }
};

platform::SerialPortEntry Entry(const std::string& name, const std::string& path) {
    return {name, path, ""};
}

} // namespace

TEST(SerialPorts, FixtureTreeListsPortsWithADevice) {
    const fs::path root = FixtureDir("sysfs");
    const fs::path usb = root / "devices/usb1/1-1";
    Write(usb / "idVendor", "f055");
    Write(usb / "idProduct", "7c75");
    AddTty(root, "ttyS0", root / "devices/serial8250/0", "4");
    AddTty(root, "ttyS1", root / "devices/serial8250/1", "0"); // no UART behind it
    AddTty(root, "ttyS10", root / "devices/serial8250/10", "4");
    AddTty(root, "ttyS2", root / "devices/serial8250/2", "4");
    // The device folder lies two levels below the one with idVendor and idProduct, so the lookup
    // of the USB ids has to climb from the device link to find them.
    AddTty(root, "ttyUSB0", usb / "1-1:1.0/ttyUSB0");
    AddTty(root, "ttyUSB1", {}); // gone: no device
    AddTty(root, "ttyACM0", root / "devices/usb1/1-2/1-2:1.0");
    // This entry has a device and is still left out of the expected list, so having a device alone
    // does not make a port.
    AddTty(root, "tty0", root / "devices/virtual/tty0");
    const auto ports = platform::ListSerialPorts((root / "class/tty").string(), "/dev");
    std::vector<std::string> names;
    for (const auto& p : ports)
        names.push_back(p.name);
    // Within a kind the order goes by number: ttyS2 comes before ttyS10, where plain text order
    // would put ttyS10 first.
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS2", "ttyS10", "ttyUSB0"}));
    EXPECT_EQ(ports[4].devicePath, "/dev/ttyUSB0");
    uint16_t vendor = 0, product = 0;
    ASSERT_TRUE(platform::SerialPortUsbIds(ports[4], vendor, product));
    // The id files hold hexadecimal text without a prefix: "f055" has to come back as 0xF055.
    EXPECT_EQ(vendor, 0xF055);
    EXPECT_EQ(product, 0x7C75);
    // ports[1] is ttyS0, which has no id files above its device, so the lookup reports failure.
    EXPECT_FALSE(platform::SerialPortUsbIds(ports[1], vendor, product));
    fs::remove_all(root);
}

TEST(SerialPorts, ListEqualsPythonSerialHere) {
    // A trial import decides whether there is anything to compare with; a missing interpreter and
    // a missing module both give a non-zero status and skip the test.
    if (std::system("/usr/bin/python3 -c 'import serial.tools.list_ports' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-serial is not installed";
    FILE* pipe = ::popen("/usr/bin/python3 -c 'import serial.tools.list_ports as l\n"
                         "for p in sorted(l.comports()): print(p.device)'",
                         "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> theirs;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        // Cuts the line ending. For a line with nothing else, find_last_not_of gives npos, and
        // npos + 1 wraps to 0, so the whole string is erased.
        s.erase(s.find_last_not_of("\r\n") + 1);
        // python3-serial also lists kinds of port this program leaves alone.
        for (const char* kind : {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"})
            if (s.rfind(kind, 0) == 0)
                theirs.push_back(s);
    }
    ::pclose(pipe);
    std::vector<std::string> ours;
    for (const auto& p : platform::ListSerialPorts())
        ours.push_back(p.devicePath);
    // Both lists are sorted as text because only their contents are compared; our own order goes
    // by port number and would differ from ttyS10 on.
    std::sort(theirs.begin(), theirs.end());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, theirs);
}

TEST(SerialPorts, ProbeOnPseudoTerminals) {
    Pty free, held;
    ASSERT_FALSE(free.path.empty());
    ASSERT_FALSE(held.path.empty());
    Holder holder(held.path);
    const PortSource source(
        {Entry("pts-a", free.path), Entry("pts-b", held.path), Entry("gone", "/dev/vk-no-such")});
    struct Case {
        int n;
        bool opens;
        int error;
        platform::PortProbeResult result;
    } cases[] = {
        {1, true, ComPortNotFound, platform::PortProbeResult::Opened},
        {2, false, ComPortInUse, platform::PortProbeResult::InUse},
        {3, false, ComPortNotFound, platform::PortProbeResult::Gone},
        {4, false, ComPortNotFound, platform::PortProbeResult::Gone}, // beyond the list
    };
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so a probe that left error untouched would fail.
        // Port 1 expects ComPortNotFound although it opens: the return value tells success, not
        // the error code.
        int error = -1;
        platform::PortProbe probe;
        EXPECT_EQ(ProbeComPort(c.n, error, 0, &probe), c.opens) << c.n;
        EXPECT_EQ(error, c.error) << c.n;
        EXPECT_EQ(probe.result, c.result) << c.n;
    }
    // The probe let the port go: it opens again, and the list text counts from 1.
    int error = 0;
    EXPECT_TRUE(ProbeComPort(1, error, 5));
    std::string list;
    int count = 0;
    // The list still has three numbers, with the held port and the missing one among them, so
    // listing does not depend on whether a port opens.
    EXPECT_TRUE(ListComPorts(list, count));
    EXPECT_EQ(list, "1\n2\n3");
    EXPECT_EQ(count, 3);
    const PortSource none({});
    // list and count still hold the earlier result here, so the checks below show that an empty
    // source clears both.
    EXPECT_FALSE(ListComPorts(list, count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(list.empty());
    // On Debian-like systems the dialout group owns the serial devices, so the text for a denied
    // port has to name it.
    EXPECT_NE(platform::PortProbeText({platform::PortProbeResult::Denied, EACCES}).find("dialout"),
              std::string::npos);
}

class AutoDetect : public ::testing::Test {
protected:
    // GetAutoDetectHooks gives a reference to shared hooks. The copy is taken before they are
    // replaced and put back in TearDown; otherwise lambdas holding this would outlive the fixture.
    AutoDetectHooks saved;
    std::vector<std::string> connectTried;
    std::vector<bool> inProgressDuringConnect;
    std::string connectsOn; // the port name the machine answers on
    int disconnects = 0;

    void SetUp() override {
        TestApp();
        saved = GetAutoDetectHooks();
        AutoDetectHooks& h = GetAutoDetectHooks();
        h.isMachineInitialised = [] { return true; };
        h.disconnectMachine = [this] { ++disconnects; };
        // Stands in for the machine: it notes which port was tried and whether the in-progress
        // flag was set during the call, then answers on the port named in connectsOn only.
        h.connectMachine = [this](const platform::SerialPortEntry& port) {
            connectTried.push_back(port.name);
            inProgressDuringConnect.push_back(IsConnectInProgress());
            return port.name == connectsOn;
        };
        h.machineModelName = [] { return std::string("Solvane 7"); };
    }
    void TearDown() override { GetAutoDetectHooks() = saved; }

    std::string Walk(AutoDetectWalk& walk, uint32_t& now) {
        std::string text;
        const auto print = [&](const std::string& t) { text += t; };
        walk.Start(print);
        // Ticks until the walk reports its end, with a cap of 20 so that a walk that does not
        // finish cannot hang the test. Between ticks the in-progress flag must be down again.
        for (int i = 0; i < 20 && walk.Tick(print, now); ++i)
            EXPECT_FALSE(IsConnectInProgress());
        return text;
    }
};

TEST_F(AutoDetect, FirstPortThatConnectsEndsTheSearch) {
    Pty held, silent, machine, later;
    Holder holder(held.path);
    // One port for each outcome: COM1 is locked, COM2 has no device, COM3 opens but gets no
    // answer, COM4 answers, and COM5 must stay untouched because the search has ended.
    const PortSource source({Entry("ttyS0", held.path), Entry("ttyS1", "/dev/vk-no-such"),
                             Entry("ttyUSB0", silent.path), Entry("ttyUSB1", machine.path),
                             Entry("ttyUSB2", later.path)});
    connectsOn = "ttyUSB1";
    const int port = MachinePortNumber();
    AutoDetectWalk walk;
    uint32_t now = 1000;
    const std::string text = Walk(walk, now);
    EXPECT_EQ(
        text,
        "Shut-down COM1 ... OK\nCOM ports:\nCOM1 (ttyS0), COM2 (ttyS1),\nCOM3 (ttyUSB0), COM4 (ttyUSB1),\n"
        "COM5 (ttyUSB2)\n"
        "COM1 ... IN USE\nCOM2 ... FAIL\nCOM3 ... NOT FOUND\nCOM4 ... FOUND\n");
    EXPECT_EQ(walk.FoundPort(), 4);
    // Only ports that the probe could open reach the connect hook, so COM1 and COM2 are missing
    // here.
    EXPECT_EQ(connectTried, (std::vector<std::string>{"ttyUSB0", "ttyUSB1"}));
    EXPECT_EQ(inProgressDuringConnect, (std::vector<bool>{true, true}));
    EXPECT_FALSE(IsConnectInProgress());
    // The walk reports its find through FoundPort and leaves the configured port number alone;
    // taking it over is up to the caller.
    EXPECT_EQ(MachinePortNumber(), port);
    EXPECT_EQ(disconnects, 2); // the running link, then the found machine
    // The delay counts from the tick that found the port. One millisecond short is too early, the
    // exact delay is enough.
    EXPECT_FALSE(walk.CloseDue(now + AutoDetectWalk::CloseDelayMs - 1));
    EXPECT_TRUE(walk.CloseDue(now + AutoDetectWalk::CloseDelayMs));
    // The bar stops where the search did: the fourth of five ports gives 80.
    EXPECT_EQ(walk.Progress(), 80);
}

TEST_F(AutoDetect, NothingFoundSaysSoWithAFullBar) {
    Pty silent;
    // The port opens, but connectsOn is not set in this test, so the connect hook refuses it and
    // the walk runs to its end.
    const PortSource source({Entry("ttyS0", silent.path)});
    AutoDetectWalk walk;
    uint32_t now = 0;
    const std::string text = Walk(walk, now);
    EXPECT_NE(text.find("COM1 ... NOT FOUND\n\nMachine not found!\n\n"), std::string::npos) << text;
    EXPECT_EQ(walk.FoundPort(), 0);
    EXPECT_EQ(walk.Progress(), 100);
    const PortSource none({});
    AutoDetectWalk empty;
    // With no ports at all the walk prints neither a port list nor the not-found message, yet the
    // bar still ends full.
    EXPECT_EQ(Walk(empty, now), "Shut-down COM1 ... OK\n");
    EXPECT_EQ(empty.Progress(), 100);
}

TEST_F(AutoDetect, DialogClosesItselfAfterFindingThePort) {
    Pty machine;
    const PortSource source({Entry("ttyUSB0", machine.path)});
    connectsOn = "ttyUSB0";
    int port = 0;
    EXPECT_TRUE(ShowAutoDetect(nullptr, port)); // returns once the dialog closed itself
    EXPECT_EQ(port, 1);
    // The message only informs: its search button is hidden.
    bool flag = true;
    // Queued before the message is shown, because that call blocks until the dialog closes. The
    // lambda runs inside the dialog's own event loop, finds it among the top-level widgets and
    // presses OK.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* msg = qobject_cast<TFormMachinePortMsg*>(w)) {
                EXPECT_EQ(msg->findChild<QLabel*>("TntLabel1")->text(),
                          QStringLiteral("Solvane 7 not found!"));
                EXPECT_FALSE(msg->findChild<QToolButton*>("TntSpeedButtonAutoDetect")->isVisible());
                msg->TntSpeedButtonOKClick();
            }
    });
    EXPECT_FALSE(ShowMachinePortMessage(nullptr, flag));
    // flag went in as true, so this shows that the call writes it.
    EXPECT_FALSE(flag);
}
