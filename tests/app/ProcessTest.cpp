/*
 * Checks what process start and end do with the stored settings, and how the command line is read
 * and answered. ProcessInit fills global values such as the timer resolution, camera gamma and
 * squareness angle, and ProcessShutdown writes settings back, so the tests prepare the settings
 * file or the globals, run the pair and inspect both sides. A TempUserEnv has to exist before the
 * settings are touched. The globals outlive a test, which is why several tests set them before or
 * after use. The command-line tests need none of this and work on plain argument lists.
 */
#include "TestEnv.h"

#include "app/Process.h"
#include "base/Settings.h"
#include "base/Speech.h"
#include "base/Startup.h"
#include "machine/link/PreStartup.h"
#include "tests/base/SpeechRecorder.h"
#include "vision/CameraGamma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Zero is kept as it is, while other values are brought into 500..10000: 200 rises to 500 and
// 20000 drops to 10000. The stored -5 ends at the upper limit, not the lower one.
TEST(TimerResolution, StoredValueIsClampedKeptAndSavedBack) {
    struct Case {
        const char* stored; // null: key missing
        uint32_t kept;
    };
    const Case cases[] = {{nullptr, 1000}, {"0", 0},         {"200", 500},     {"500", 500},
                          {"4000", 4000},  {"10000", 10000}, {"20000", 10000}, {"-5", 10000}};
    for (const Case& c : cases) {
        TempUserEnv env;
        // Starts each case from the default, so a value left by an earlier case or test cannot
        // pass for the loaded one.
        TimerResolutionSetting = TimerResolutionDefaultUs;
        if (c.stored)
            WriteMainIniString("WinSysTimer", "Res[ns]", c.stored);
        ProcessInit();
        EXPECT_EQ(TimerResolutionSetting.load(), c.kept) << (c.stored ? c.stored : "missing");
        ProcessShutdown();
        // The kept value is written, not the stored one: after the "200" case the file holds 500,
        // and a missing key now exists.
        EXPECT_EQ(ReadMainIniInt("WinSysTimer", "Res[ns]", -1), static_cast<int>(c.kept));
    }
}

// With a setting of 0 there is no request to release and the save returns false. The granted value
// comes back as ten times the setting, 2000 giving 20000.
TEST(TimerResolution, SaveReleasesOnlyANonZeroRequest) {
    TempUserEnv env;
    TimerResolutionSetting = 0;
    EXPECT_FALSE(SaveTimerResolution());
    TimerResolutionSetting = 2000;
    uint32_t granted = 0;
    EXPECT_TRUE(ApplyTimerResolutionEx(&granted));
    EXPECT_EQ(granted, 20000u);
    EXPECT_TRUE(SaveTimerResolution());
    TimerResolutionSetting = TimerResolutionDefaultUs;
}

TEST(ProcessInit, GammaStartsNeutralAndOnlyNeutralValuesAreWrittenBack) {
    TempUserEnv env;
    // The stored 2.0 and the values set in memory below must all give way to 1.0, both in the
    // globals and, after shutdown, in the file.
    WriteMainIniDouble("GammaTop", "GammaB", 2.0);
    CameraGammaTop.gammaB = 3.0;
    CameraGammaTop.active = 1;
    CameraGammaTop.table[7] = {1, 2, 3};
    ProcessInit();
    EXPECT_EQ(CameraGammaTop.gammaB, 1.0);
    EXPECT_EQ(CameraGammaTop.gammaG, 1.0);
    EXPECT_EQ(CameraGammaTop.gammaR, 1.0);
    EXPECT_EQ(CameraGammaTop.active, 0);
    // Neutral means that each of the 256 levels maps to itself in all three channels. The
    // assertion stops at the first wrong level instead of reporting hundreds.
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<uint8_t>(i);
        ASSERT_EQ(CameraGammaTop.table[i], (std::array<uint8_t, 3>{level, level, level}));
        ASSERT_EQ(CameraGammaBottom.table[i], (std::array<uint8_t, 3>{level, level, level}));
    }
    ProcessShutdown();
    std::string text;
    // Reads the raw text, not a number, so the format with six decimals is checked too.
    ReadMainIniString("GammaTop", "GammaB", text);
    EXPECT_EQ(text, "1.000000");
    ReadMainIniString("GammaBottom", "GammaR", text);
    EXPECT_EQ(text, "1.000000");
}

TEST(ProcessInit, SquarenessAngleIsReadInDegreesAndKeptInRadians) {
    TempUserEnv env;
    SquarenessAngle = 0.0;
    WriteMainIniString("SQUARE_FIX", "angle[deg]", "0.5");
    ProcessInit();
    // 0.5 degrees is about 0.0087266 radians.
    EXPECT_NEAR(SquarenessAngle.load(), 0.5 * std::numbers::pi / 180.0, 1e-15);
    ProcessShutdown();
    SquarenessAngle = 0.0;
}

TEST(ProcessShutdown, DoesNothingWithoutInitAndRunsOnce) {
    TempUserEnv env;
    ProcessShutdown(); // without ProcessInit: nothing written
    std::string text;
    EXPECT_FALSE(ReadMainIniString("WinSysTimer", "Res[ns]", text));
    ProcessInit();
    // Starts are not counted: after two calls of ProcessInit a single ProcessShutdown ends
    // everything.
    ProcessInit();
    EXPECT_TRUE(ProcessInitialised());
    EXPECT_TRUE(IsSpeechReady());
    ProcessShutdown();
    EXPECT_FALSE(ProcessInitialised());
    EXPECT_FALSE(IsSpeechReady());
    // A shutdown that saved again would replace this text with a number.
    WriteMainIniString("WinSysTimer", "Res[ns]", "marker");
    ProcessShutdown(); // second time: nothing written
    ReadMainIniString("WinSysTimer", "Res[ns]", text);
    EXPECT_EQ(text, "marker");
}

// The speech worker allocates and reads the clock: shutdown ends it first, so nothing of it runs
// once ProcessShutdown has returned.
TEST(ProcessShutdown, EndsSpeechMidTextFirst) {
    TempUserEnv env;
    SpeechRecorder recorder(20);
    ProcessInit();
    std::string text;
    // Sixty words are enough for the shutdown below to arrive while the text is still being
    // spoken.
    for (int i = 0; i < 60; ++i)
        text += "word ";
    ASSERT_TRUE(Speak(text, false));
    // Waits for the first samples, so the shutdown interrupts running speech and not a text that
    // has yet to begin.
    ASSERT_TRUE(WaitForSpeech([&] { return recorder.Samples() > 0; }));
    ASSERT_TRUE(IsSpeaking());
    ProcessShutdown();
    EXPECT_FALSE(IsSpeaking());
    EXPECT_FALSE(recorder.Inside());
    const size_t samples = recorder.Samples();
    EXPECT_LT(recorder.Words().size(), 60u) << "the text was cut short";
    EXPECT_EQ(recorder.Samples(), samples);
}

// Options and the project may come in either order, the first of two projects wins, and the open=
// form loses its quotes.
TEST(CommandLine, TakesSimulateAndOneProjectInEitherForm) {
    struct Case {
        std::vector<std::string> args;
        bool simulate;
        const char* project;
    };
    const Case cases[] = {
        {{}, false, ""},
        {{"--simulate"}, true, ""},
        {{"--simulate", "/x/board.PNJ"}, true, "/x/board.PNJ"},
        {{"/x/a.PNJ", "/x/b.PNJ"}, false, "/x/a.PNJ"},
        {{"open=\"/x/my board.PNJ\""}, false, "/x/my board.PNJ"},
        {{"open=/x/c.PNJ", "--simulate"}, true, "/x/c.PNJ"},
    };
    for (const Case& c : cases) {
        const CommandLineOptions options = ParseCommandLine(c.args);
        EXPECT_EQ(options.simulate, c.simulate);
        EXPECT_EQ(options.projectFile, c.project);
    }
    // Goes the other way, from the parsed options back to the open= form; the quotes keep a path
    // with a space in one piece. Without a project the result is empty.
    EXPECT_EQ(MakeOpenCommandLine(ParseCommandLine({"/x/a b.PNJ"})), "open=\"/x/a b.PNJ\"");
    EXPECT_EQ(MakeOpenCommandLine(ParseCommandLine({})), "");
}

TEST(CommandLine, HelpVersionAndUnknownOptionsEndAtOnce) {
    struct Case {
        std::vector<std::string> args;
        bool ends;
        int code;
        const char* out; // text the answer starts with
        const char* err;
    };
    // An unknown option outranks --help: the pair ends with code 2 and the error text, not with
    // the help.
    const Case cases[] = {
        {{"--help"}, true, 0, "Usage: VkPNP12", ""},
        {{"-h", "/x/a.PNJ"}, true, 0, "Usage: VkPNP12", ""},
        {{"--version"}, true, 0, "VkPNP12 1.0.0.0", ""},
        {{"--simulate", "--frobnicate"}, true, 2, "", "VkPNP12: unknown option '--frobnicate'"},
        {{"--help", "--bogus"}, true, 2, "", "VkPNP12: unknown option '--bogus'"},
        {{"--simulate", "-platform", "offscreen"}, false, 0, "", ""}, // Qt's own options pass
        {{"/x/a.PNJ"}, false, 0, "", ""},
    };
    for (const Case& c : cases) {
        std::string out, err;
        int code = -1;
        const bool ends = AnswerCommandLine(ParseCommandLine(c.args), out, err, code);
        // Takes the first argument as the label, so a case added here needs at least one.
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(ends, c.ends);
        if (!c.ends)
            continue;
        EXPECT_EQ(code, c.code);
        // rfind from position 0 tests for a prefix; an empty expected text therefore matches
        // whatever was answered.
        EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
        EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
        if (c.code != 0) {
            EXPECT_NE(err.find(CommandLineUsage()), std::string::npos) << "an error shows the usage";
        }
    }
    for (const char* option : {"--simulate", "--help", "--version"})
        EXPECT_NE(CommandLineUsage().find(option), std::string::npos) << option;
}

} // namespace
