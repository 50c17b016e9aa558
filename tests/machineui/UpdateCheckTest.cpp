// The update check: the readers of the response header and of the description, and whole checks
// and downloads against a local HTTP server, through the transfer and through the dialog.
#include "machine/ui/UpdateCheck.h"
#include "machine/ui/UpdateTransfer.h"

#include "TestApp.h"
#include "base/Deflate.h"
#include "base/Files.h"
#include "base/Memory.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "machine/ui/MachineMessageBox.h"
#include "tests/base/TempFolder.h"
#include "tests/base/TempHome.h"

#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// Gives a text in the packed form that the update description is served in. PackMemory allocates
// the buffer, so it is copied by length, as packed bytes may include zeros, and then freed.
std::string Packed(const std::string& text) {
    void* packed = nullptr;
    int32_t length = 0;
    EXPECT_EQ(PackMemory(text.data(), int32_t(text.size()), &packed, &length), 1);
    std::string out(static_cast<const char*>(packed), std::size_t(length));
    MemFreeAndNull(&packed);
    return out;
}

// The wanted section stands between stray text and another section with a far higher version. A
// reader that ignored the section borders would report v99.0.0.0.
std::string Description(const std::string& ver, const std::string& url = "files/VkPNP-setup.tar.gz") {
    return "garbage [VkCNC64_Pro_BX9][VER]" + ver + "[/VER][URL]" + url + "[/URL][DATE]May 2026[/DATE]" +
           "[/VkCNC64_Pro_BX9] [Other][VER]VkOther v99.0.0.0[/VER][/Other]";
}

TEST(UpdateReaders, ResponseHeadReadsTheStatusCodeNotAnyOk) {
    struct Case {
        const char* header;
        bool valid;
        int status;
        const char* statusLine;
        int64_t length;
        bool identity;
    };
    // Lines are split at the line feed, so a carriage return before it stays in the status line.
    // Header names match in any case but only as whole names. A negative or overflowing length
    // reads as -1, like an absent one. A four-digit status gives 0 while the head stays valid;
    // without a line feed there is no valid head.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r", true, 200, "200 OK\r", 12, true},
        {"HTTP/1.0 200 OK\ncontent-length:7", true, 200, "200 OK", 7, true},
        // A cookie, a reason or a header holding "OK" does not make an error good.
        {"HTTP/1.1 404 Not Found\r\nSet-Cookie: OK=1\r\nContent-Length: 8\r", true, 404, "404 Not Found\r", 8,
         true},
        {"HTTP/1.1 500 OK\r\nContent-Length: 3\r", true, 500, "500 OK\r", 3, true},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r", true, 200, "200 OK\r", 4, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: -4\r", true, 200, "200 OK\r", -1, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r", true, 200, "200 OK\r", -1, true},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r", true, 200, "200 OK\r", -1, true},
        {"HTTP/1.1 2000 OK\r\n", true, 0, "2000 OK\r", -1, true},
        {"HTTP/1.1 200 OK", false, 0, "", -1, true},
        {"SMTP ready\r\n", false, 0, "", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const HttpResponseHead h = ParseHttpResponseHead(c.header);
        EXPECT_EQ(h.valid, c.valid);
        EXPECT_EQ(h.status, c.status);
        EXPECT_EQ(h.statusLine, c.statusLine);
        EXPECT_EQ(h.contentLength, c.length);
        EXPECT_EQ(h.identityEncoding, c.identity);
    }
}

TEST(UpdateReaders, HeaderEndsAtTwoLineFeedsWithOrWithoutCarriageReturns) {
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 200 OK\n\nbody", "body"},
        {"HTTP/1.1 200 OK\r\n\r\nbody", "body"},
        {"A\nB\r\n\r\n", ""},
    };
    for (const auto& [text, rest] : cases) {
        HttpHeaderEnd end;
        std::size_t at = 0;
        // Feed returns true on the byte that completes the empty line, so the body starts one
        // further on. In the first case that byte is at 16 and the body begins at 17.
        while (at < text.size() && !end.Feed(text[at]))
            ++at;
        ASSERT_LT(at, text.size()) << text;
        EXPECT_EQ(text.substr(at + 1), rest) << text;
    }
    // The detector keeps state between bytes, hence a new one. Two line feeds with other text
    // between them do not end a header.
    HttpHeaderEnd end;
    for (const char c : std::string("a\nb\rc\n"))
        EXPECT_FALSE(end.Feed(c));
}

TEST(UpdateReaders, RequestLinesEndWithCrLfAndAskForAnUnencodedBody) {
    const std::string r = BuildUpdateRequest("update/update.cfg", "example.org");
    // Searching backwards from position 0 makes this a prefix test. The path is given without a
    // leading slash and the request adds it.
    EXPECT_EQ(r.rfind("GET /update/update.cfg HTTP/1.1\r\nHost: example.org\r\n", 0), 0u);
    EXPECT_NE(r.find("Accept-Encoding: identity\r\n"), std::string::npos);
    EXPECT_EQ(r.find("gzip"), std::string::npos);
    EXPECT_EQ(r.substr(r.size() - 4), "\r\n\r\n");
    // No bare line feed anywhere.
    for (std::size_t i = 0; i < r.size(); ++i)
        if (r[i] == '\n')
            EXPECT_EQ(r[i - 1], '\r');
}

TEST(UpdateReaders, VersionsCompareNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    const Case cases[] = {
        {"1.0.0.1", "1.0.0.0", 1},
        {"1.0.0.0", "1.0.0.0", 0},
        {"0.9.9.9", "1.0.0.0", -1},
        // Both wrap or overlap in the 32-bit form.
        {"9.0.0.0", "1.0.0.0", 1},
        {"1.100.0.0", "2.0.0.0", -1},
        {"1.0.0.50000", "1.0.1.0", -1},
        // Three numbers are no version at all.
        {"2.0.0", "1.0.0.0", -1},
        {"v 1.2.3.4.5", "1.2.3.4", 0},
        {"1.0.0.99999999999", "1.0.0.4294967294", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareVersionParts(VersionParts(c.a), VersionParts(c.b)), c.result) << c.a << " " << c.b;
}

TEST(UpdateReaders, DescriptionOutcomes) {
    struct Case {
        std::string text;
        int32_t outcome;
        const char* ver;
    };
    const Case cases[] = {
        {Description("VkPNP64 v1.0.0.1"), kUpdateNewer, "VkPNP64 v1.0.0.1"},
        {Description("VkPNP64 V1.0.0.0"), kUpdateSame, "VkPNP64 V1.0.0.0"},
        {Description("VkPNP64 v0.9.0.0"), kUpdateNotNewer, "VkPNP64 v0.9.0.0"},
        {Description("VkPNP64 v2.0.0"), kUpdateNotNewer, "VkPNP64 v2.0.0"},
        {Description("VkPNP64 1.0.0.1"), kUpdateNotNewer, "VkPNP64 1.0.0.1"},
        {Description(""), kUpdateNoInformation, ""},
        {"[vkcnc64_pro_bx9][ver]X v9.0.0.0[/ver][/VKCNC64_PRO_BX9]", kUpdateNewer, "X v9.0.0.0"},
        {"[Other][VER]X v2.0.0.0[/VER][/Other]", kUpdateNoInformation, ""},
        {"[VkCNC64_Pro_BX9][VER]X v2.0.0.0[/VER]", kUpdateNoInformation, ""},
        {Description(std::string(200, 'x') + " v9.0.0.0"), kUpdateNotNewer, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string packed = Packed(c.text);
        UpdateInfo info;
        EXPECT_EQ(ReadPackedUpdateDescription(packed.data(), packed.size(), "1.0.0.0", info), c.outcome);
        if (c.ver)
            EXPECT_EQ(info.ver, c.ver);
        // The stored version text is held to 127 characters however long the tag's content is.
        EXPECT_LE(info.ver.size(), 127u);
    }
    UpdateInfo info;
    // Bytes that do not unpack count as no information, not as an older version.
    EXPECT_EQ(ReadPackedUpdateDescription("not packed", 10, "1.0.0.0", info), kUpdateNoInformation);
    // This reader takes the text already unpacked. The address and the date are filled in even
    // when the version is not newer.
    EXPECT_EQ(ReadUpdateDescriptionText(Description("A v1.0.0.0", "x/y.zip"), "1.0.0.0", info), kUpdateSame);
    EXPECT_EQ(info.url, "x/y.zip");
    EXPECT_EQ(info.date, "May 2026");
}

TEST(UpdateReaders, SavedNamesAreBareSafeNames) {
    struct Case {
        const char* path;
        const char* name;
    };
    // The name is what follows the last slash, backslash or colon. An empty result means there is
    // nothing to save under: no name, one that starts with a dot, or one with a wildcard.
    const Case cases[] = {
        {"files/VkPNP-setup.tar.gz", "VkPNP-setup.tar.gz"},
        {"a\\b\\setup.exe", "setup.exe"},
        {"c:setup.zip", "setup.zip"},
        {"files/", ""},
        {"files/..", ""},
        {"..", ""},
        {".", ""},
        {"files/.bashrc", ""},
        {"", ""},
        {"files/a*b", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateSaveName(c.path), c.name) << c.path;
    // The path is put into the request line, where a space or tab would split it and a line break
    // would add a header of its own. Parent folder steps are refused too.
    for (const char* bad : {"", "a b", "a\r\nHost: x", "../etc/x", "files/../../x", "a\tb"})
        EXPECT_FALSE(IsUpdatePathAcceptable(bad)) << bad;
    EXPECT_TRUE(IsUpdatePathAcceptable("files/VkPNP-setup.tar.gz"));
}

// A local server on a free port, serving a folder, with the fault paths of update_server.py. One
// server for the whole suite: starting Python is slow on a loaded machine.
class UpdateServer : public ::testing::Test {
protected:
    // Made anew for each test, while the site folder below is shared. Served files therefore stay
    // for later tests, and a test that depends on one writes or removes it itself.
    TempHome home;
    static inline std::unique_ptr<TempFolder> siteFolder;
    static inline std::unique_ptr<QProcess> server;
    static inline int port = 0;
    std::string site;

    static void SetUpTestSuite() {
        // The application object has to exist before a QProcess is used, which is why the shared
        // objects are pointers filled in here.
        TestApp();
        siteFolder = std::make_unique<TempFolder>();
        std::filesystem::create_directories(siteFolder->Path() + "/update");
        std::filesystem::create_directories(siteFolder->Path() + "/files");
        server = std::make_unique<QProcess>();
        server->setProgram(QStringLiteral("python3"));
        server->setArguments({QStringLiteral(VK_SOURCE_DIR "/tests/machineui/update_server.py"),
                              QString::fromStdString(siteFolder->Path())});
        server->start();
        // On failure the port stays 0, and SetUp then skips each test instead of failing it.
        // Unreadable output also converts to 0.
        if (!server->waitForStarted(30000))
            return;
        // Ready once it has printed its port.
        while (!server->canReadLine() && server->waitForReadyRead(60000)) {
        }
        port = server->readLine().trimmed().toInt();
    }
    static void TearDownTestSuite() {
        if (server) {
            // Closing its input asks the server to end; it is killed only if it has not done so
            // within 30 seconds. The second wait collects a killed process.
            server->closeWriteChannel();
            if (!server->waitForFinished(30000))
                server->kill();
            server->waitForFinished(30000);
        }
        // The process goes before the folder it serves.
        server.reset();
        siteFolder.reset();
        // UpdateDialog inherits these statics and runs this set-up again as a suite of its own, so
        // a stale port must not remain.
        port = 0;
    }

    void SetUp() override {
        // The skip leaves SetUp at once, but TearDown still runs, so it must cope with overrides
        // that were never set.
        if (port <= 0)
            GTEST_SKIP() << "no local HTTP server (python3 missing?)";
        site = siteFolder->Path();
        SetUpdatePortOverride(port);
        // Transfers started with a null host take it from this setting; together with the port
        // override that leads them to the local server.
        WriteSettingsString(kUpdateHostKey, "127.0.0.1");
    }
    void TearDown() override {
        // The transfer runs beside the test, so it is stopped before the overrides it may be using
        // are cleared.
        CancelUpdateTransfer();
        SetUpdatePortOverride(0);
        SetUpdateIdleTimeoutMs(0);
    }

    void Serve(const std::string& path, const std::string& bytes) {
        // A failed assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(WriteFileBytes(site + "/" + path, bytes.data(), int64_t(bytes.size())));
    }
    static void WaitFinished() {
        // Sleeping is enough because the transfer needs no event loop of this thread. There is no
        // limit here: the wait relies on the transfer ending by itself, if need be by its idle
        // time-out.
        while (!UpdateTransferRecord().finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

TEST_F(UpdateServer, TransferStoresTheDescriptionAndDownloadsOnlyGoodAnswers) {
    Serve("update/update.cfg", Packed(Description("VkPNP64 v1.0.0.1")));
    ASSERT_TRUE(StartUpdateTransfer(true, nullptr, nullptr, nullptr));
    // Has to come before the wait, while the first transfer still holds the record.
    EXPECT_FALSE(StartUpdateTransfer(true, nullptr, nullptr, nullptr)); // one at a time
    WaitFinished();
    // A reference to the one shared record, so in the loop below it shows the result of the latest
    // transfer.
    UpdateTransfer& r = UpdateTransferRecord();
    EXPECT_EQ(r.bodyReceived, 1);
    EXPECT_TRUE(r.fileWritten);
    EXPECT_EQ(std::filesystem::path(r.savedFile).filename(), "update.cfg");
    UpdateInfo info;
    EXPECT_EQ(ParseUpdateDescription(r, info), kUpdateNewer);
    EXPECT_EQ(info.url, "files/VkPNP-setup.tar.gz");

    struct Case {
        const char* path;
        const char* host;
        int idleMs;
        int bodyReceived;
        const char* statusStart;
    };
    // The expected texts are prefixes. An encoded body is refused although its status is good, and
    // the silent answer ends through the 300 ms idle limit instead of the default one.
    const Case cases[] = {
        {"cookie404", nullptr, 0, 0, "404 Not Found"},
        {"gzip", nullptr, 0, 0, "Unsupported transfer encoding!"},
        {"files/missing.zip", nullptr, 0, 0, "404"},
        {"silent", nullptr, 300, 0, "communication error (time-out)!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SetUpdateIdleTimeoutMs(c.idleMs);
        std::string path = c.path;
        // The silent answer has no file name to store under; the transfer needs one.
        ASSERT_TRUE(
            StartUpdateTransfer(false, path.c_str(), c.host, path == "silent" ? "silent.bin" : nullptr));
        WaitFinished();
        EXPECT_EQ(r.bodyReceived, c.bodyReceived);
        EXPECT_EQ(r.statusText.rfind(c.statusStart, 0), 0u) << r.statusText;
    }
    SetUpdateIdleTimeoutMs(0);
}

TEST_F(UpdateServer, RefusedConnectionsAndPathsGiveErrors) {
    // Port 1 takes root to listen on, and nobody does.
    SetUpdatePortOverride(1);
    // The start itself succeeds; a failed connection is reported only in the record once the
    // transfer has finished.
    ASSERT_TRUE(StartUpdateTransfer(true, nullptr, "127.0.0.1", nullptr));
    WaitFinished();
    EXPECT_EQ(UpdateTransferRecord().statusText, "No connection with '127.0.0.1'");
    EXPECT_EQ(UpdateTransferRecord().bodyReceived, 0);

    // These are refused before anything starts, so the record never becomes busy. The last one has
    // a usable file name, but its folder contains a space.
    for (const char* path : {"files/", "files/..", "", "a b/c.zip"}) {
        EXPECT_FALSE(StartUpdateTransfer(false, path, nullptr, nullptr)) << path;
        EXPECT_FALSE(IsUpdateTransferBusy());
    }
}

TEST_F(UpdateServer, LargeDownloadArrivesWhole) {
    std::string body(3 << 20, '\0');
    // The bytes vary with their position and include zeros, so a body cut at a zero or shifted
    // would not compare equal.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = char((i * 7919) >> 5);
    Serve("files/big.bin", body);
    ASSERT_TRUE(StartUpdateTransfer(false, "files/big.bin", nullptr, nullptr));
    WaitFinished();
    UpdateTransfer& r = UpdateTransferRecord();
    ASSERT_TRUE(r.fileWritten) << r.statusText;
    char* stored = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(LoadFileToMemory(r.savedFile, &stored, &length));
    // Compared as a bool so that a failure does not print 3 MiB of binary data.
    EXPECT_EQ(std::string(stored, std::size_t(length)) == body, true);
    MemFreeAndNull(&stored);
}

// The dialog against the server: each box's text, and the download of a newer release.
class UpdateDialog : public UpdateServer {
protected:
    std::vector<QString> boxes;
    std::vector<std::string> revealed;
    int answer = 0; // index of the button the boxes get

    void SetUp() override {
        UpdateServer::SetUp();
        // A skip or failed assertion in the base SetUp returns only from there, so it has to be
        // checked before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Stands in for the user: it notes the text and clicks the chosen button, so
        // ShowCheck4Update does not wait for input. The hook captures this fixture and must be
        // removed before the fixture goes.
        SetMachineBoxAnswerer([this](TFormMsgBoxNC& box) {
            boxes.push_back(box.Text());
            box.Button(answer)->click();
        });
        // Records the path of the saved file that would be shown to the user.
        SetUpdateRevealHook([this](const std::string& saved) { revealed.push_back(saved); });
    }
    void TearDown() override {
        SetMachineBoxAnswerer(nullptr);
        SetUpdateRevealHook(nullptr);
        UpdateServer::TearDown();
    }
};

TEST_F(UpdateDialog, OutcomesShowTheirBoxes) {
    const std::string local = GetProgramVersionText();
    struct Case {
        std::string ver;
        const char* boxStart;
    };
    // Only the start of each text is compared, as what follows may vary. The three-part v2.0.0
    // ends up with the older versions, not with the newer ones.
    const Case cases[] = {
        {"VkPNP64 v1.0.0.0", "You are already using the most recent version of VkCNC!\n\n(VkPNP64 v1.0.0.0)"},
        {"VkPNP64 v0.9.0.0", "No new updates available {S/N:"},
        {"VkPNP64 v2.0.0", "No new updates available {S/N:"},
        {"VkPNP64 v1.0.0.1", "A newer version VkPNP64 v1.0.0.1 is available!\n{Last Release: May 2026}"},
    };
    // The expected boxes hold only while the program's own version equals 1.0.0.0. After a version
    // change the test stops here, and the cases have to be moved along with it.
    ASSERT_EQ(CompareVersionParts(VersionParts(local), VersionParts("1.0.0.0")), 0);
    answer = 1; // "No" to the download
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ver);
        boxes.clear();
        Serve("update/update.cfg", Packed(Description(c.ver)));
        ShowCheck4Update(nullptr);
        // Declining the download ends the check, so even the newer version brings up a single box.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].startsWith(QString::fromStdString(c.boxStart))) << boxes[0].toStdString();
    }
    // The list is cleared for each case, so this looks at the box of the last one, the newer
    // version.
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("[S033]")) == false);
    EXPECT_TRUE(revealed.empty());
}

TEST_F(UpdateDialog, NewerReleaseIsDownloadedAndOnlyItsFolderShown) {
    Serve("update/update.cfg", Packed(Description("VkPNP64 v1.0.0.1")));
    Serve("files/VkPNP-setup.tar.gz", "release bytes");
    answer = 0; // "Yes"
    ShowCheck4Update(nullptr);
    // The question is the only box; a successful download is followed by the reveal and not by
    // another message.
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(std::filesystem::path(revealed[0]).filename(), "VkPNP-setup.tar.gz");
    char* stored = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(LoadFileToMemory(revealed[0], &stored, &length));
    EXPECT_EQ(std::string(stored, std::size_t(length)), "release bytes");
    MemFreeAndNull(&stored);
}

TEST_F(UpdateDialog, ErrorsAreShownAndUnsafeReleaseNamesRefused) {
    struct Case {
        std::string description;
        const char* boxStart;
    };
    // In the first three cases the version is newer, so the question comes first and is answered
    // with yes before the download fails. The last description does not unpack, and the box then
    // shows the status line of the transfer, which was good.
    const Case cases[] = {
        {Packed(Description("VkPNP64 v1.0.0.1", "files/")), "Download VkPNP64 v1.0.0.1 failed!"},
        {Packed(Description("VkPNP64 v1.0.0.1", "files/..")), "Download VkPNP64 v1.0.0.1 failed!"},
        {Packed(Description("VkPNP64 v1.0.0.1", "files/nothere.zip")), "404"},
        {"plain text", "200 OK"},
    };
    answer = 0;
    for (const Case& c : cases) {
        boxes.clear();
        Serve("update/update.cfg", c.description);
        ShowCheck4Update(nullptr);
        ASSERT_FALSE(boxes.empty());
        // The error is in the last box, as the question may stand before it. The assertion above
        // keeps back() from being called on an empty list.
        EXPECT_TRUE(boxes.back().startsWith(QString::fromStdString(c.boxStart)))
            << boxes.back().toStdString();
    }
    EXPECT_TRUE(revealed.empty());
    // A 404 answer to the description, whatever its cookie says.
    std::filesystem::remove(site + "/update/update.cfg");
    boxes.clear();
    ShowCheck4Update(nullptr);
    // Without a description there is no version to ask about, so the error is the only box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("404"))) << boxes[0].toStdString();
}

} // namespace
