// The printer's backend run by hand, as CUPS runs it: it holds a job at once when no print
// capture runs in its folder, and hands pages over in turn while one does.
#include "viewer/PrintCapture.h"
#include "viewer/PrintStreamWriter.h"

#include "base/Files.h"
#include "tests/mainwindow/PumpEvents.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kBackendOk = 0;
constexpr int kBackendHold = 3;

// A page stream of the given number of pages, each a 64 x 64 pixel page at 1000 dpi with ink.
std::string PageStream(int pages) {
    std::string out;
    PrintStreamWriter writer;
    for (int i = 0; i < pages; ++i) {
        writer.BeginPage(out, 1000, 64, 64);
        std::vector<uint8_t> line(writer.LineBytes(), 0xFF);
        for (int y = 10; y < 20 + i; ++y)
            writer.Row(out, y, line);
        writer.EndPage(out);
    }
    return out;
}

struct Backend {
    QProcess process;
    std::string error;
};

// Starts the backend on a print file for the capture folder; the caller waits for it.
void StartBackend(Backend& b, const std::string& folder, const std::string& printFile) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DEVICE_URI", QString::fromStdString("vkcnc:" + folder));
    b.process.setProcessEnvironment(env);
    const passwd* self = ::getpwuid(::geteuid());
    ASSERT_NE(self, nullptr);
    b.process.start(VK_PRINTER_PROGRAMS "/vkcnc",
                    {"7", self->pw_name, "title", "1", "", QString::fromStdString(printFile)});
    ASSERT_TRUE(b.process.waitForStarted(30000));
}

int Finish(Backend& b) {
    EXPECT_TRUE(b.process.waitForFinished(120000));
    b.error = b.process.readAllStandardError().toStdString();
    return b.process.exitStatus() == QProcess::NormalExit ? b.process.exitCode() : -1;
}

class VkcncBackend : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTestApplication();
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        SetPrintCaptureFolder(folder);
        BuildPrintFileNames(&port, nullptr);
    }
    void TearDown() override {
        ResumePrintCapture();
        StopPrintCapture();
        SetPrintCaptureFolder({});
    }
    std::string WriteJob(const std::string& name, const std::string& data) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }
    bool LeftoverTemporaryFile() const {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().find(".part") != std::string::npos)
                return true;
        return false;
    }

    QTemporaryDir dir;
    std::string folder;
    std::string port;
};

} // namespace

TEST_F(VkcncBackend, HoldsTheJobAtOnceWhenNobodyCaptures) {
    // Never captured, and captured once but stopped since: no page is written, the job is held.
    for (const bool capturedBefore : {false, true}) {
        if (capturedBefore) {
            ASSERT_TRUE(StartPrintCapture());
            StopPrintCapture();
        }
        Backend b;
        StartBackend(b, folder, WriteJob("job.prn", PageStream(2)));
        EXPECT_EQ(Finish(b), kBackendHold) << b.error;
        EXPECT_NE(b.error.find("ERROR: VkPNP is not capturing prints"), std::string::npos) << b.error;
        EXPECT_FALSE(FileExists(port)) << capturedBefore;
        EXPECT_FALSE(LeftoverTemporaryFile()) << capturedBefore;
    }
}

TEST_F(VkcncBackend, HandsEveryPageToARunningCapture) {
    ASSERT_TRUE(StartPrintCapture());
    Backend b;
    StartBackend(b, folder, WriteJob("job.prn", PageStream(3)));
    EXPECT_EQ(Finish(b), kBackendOk) << b.error;
    ASSERT_TRUE(PumpEventsUntil([] { return CapturedPageCount() == 3; }, 60000));
    for (int i = 0; i < 3; ++i) {
        CapturedPage p;
        ASSERT_TRUE(PopCapturedPage(p));
        EXPECT_EQ(p.height, 16 + i) << i; // 10 + i ink rows, a row either side, four blank rows
    }
}

TEST_F(VkcncBackend, HoldsTheRestOfAJobWhenTheCaptureStops) {
    ASSERT_TRUE(StartPrintCapture());
    PausePrintCapture();
    Backend b;
    StartBackend(b, folder, WriteJob("job.prn", PageStream(2)));
    // The first page waits in the folder for the paused capture; the backend waits to publish
    // the second until the capture stops.
    ASSERT_TRUE(PumpEventsUntil([&] { return FileExists(port); }, 60000));
    StopPrintCapture();
    EXPECT_EQ(Finish(b), kBackendHold) << b.error;
    EXPECT_NE(b.error.find("(1 page(s) of this job delivered)"), std::string::npos) << b.error;
    EXPECT_TRUE(FileExists(port)); // the first page stays for the next capture
    EXPECT_FALSE(LeftoverTemporaryFile());
}

TEST_F(VkcncBackend, PlotterJobReplacesTheLastOne) {
    for (const char* content : {"%PDF-1.4 first", "%PDF-1.4 second"}) {
        Backend b;
        StartBackend(b, folder, WriteJob("plot.pdf", content));
        EXPECT_EQ(Finish(b), kBackendOk) << b.error;
    }
    std::string plotter;
    BuildPrintFileNames(&plotter, nullptr, "VkCNC2");
    std::ifstream in(plotter, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "%PDF-1.4 second");
}
