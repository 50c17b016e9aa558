// Speech output through espeak-ng, its samples taken in retrieval mode.
#include "base/Speech.h"
#include "tests/base/SpeechRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

// "ab " repeated: a word starts every three characters.
std::string Words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "ab ";
    return text;
}

class Speech : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitSpeech()); }
    void TearDown() override { ShutdownSpeech(); }
};

TEST(SpeechState, RefusesBeforeInitAndAfterShutdown) {
    EXPECT_FALSE(Speak("x", false));
    EXPECT_FALSE(StopSpeech());
    EXPECT_FALSE(IsSpeechReady());
    ASSERT_TRUE(InitSpeech());
    EXPECT_TRUE(InitSpeech());
    EXPECT_TRUE(IsSpeechReady());
    EXPECT_FALSE(StopSpeech()); // no worker
    EXPECT_FALSE(Speak("", false));
    EXPECT_TRUE(LastSpeechFailed());
    EXPECT_FALSE(IsSpeaking());
    EXPECT_TRUE(ShutdownSpeech());
    EXPECT_FALSE(IsSpeechReady());
    EXPECT_TRUE(ShutdownSpeech());
    EXPECT_FALSE(Speak("x", false));
}

// The engine's library (and the sound libraries it brings) stays out of a fresh process until the
// first text, which is then spoken as one after a start with it loaded would be.
TEST(SpeechState, EngineLoadsWithTheFirstText) {
#ifndef VK_ESPEAK_NG_SONAME
    GTEST_SKIP() << "built without espeak-ng";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (dlopen(VK_ESPEAK_NG_SONAME, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
                std::fputs("loaded at start\n", stderr);
                std::_Exit(2);
            }
            if (!InitSpeech())
                std::_Exit(3);
            size_t samples = 0;
            {
                SpeechRecorder recorder;
                if (!Speak(Words(3), false) || !WaitForSpeech([] { return !IsSpeaking(); }))
                    std::_Exit(4);
                samples = recorder.Samples();
            }
            const bool spoken = !LastSpeechFailed() && samples > 0;
            ShutdownSpeech();
            if (!spoken)
                std::_Exit(5);
            std::exit(dlopen(VK_ESPEAK_NG_SONAME, RTLD_NOW | RTLD_NOLOAD) != nullptr ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(Speech, ProducesSamplesForTheFirst255Characters) {
    SpeechRecorder recorder;
    const std::string text = Words(100); // 300 characters
    ASSERT_TRUE(Speak(text, false));
    ASSERT_TRUE(WaitForSpeech([] { return !IsSpeaking(); }));
    EXPECT_FALSE(LastSpeechFailed());
    EXPECT_GT(recorder.Samples(), 1000u);
    const std::vector<int> words = recorder.Words();
    ASSERT_FALSE(words.empty());
    // 255 characters hold 85 words; the last starts at character 253.
    EXPECT_EQ(words.size(), 85u);
    EXPECT_EQ(*std::max_element(words.begin(), words.end()), 253);
    EXPECT_TRUE(IsSpeechIdleFor(0) || !IsSpeaking());
}

TEST_F(Speech, ReplaceStopsTheOldTextBeforeTheNewOneStarts) {
    SpeechRecorder recorder(20);
    ASSERT_TRUE(Speak(Words(85), false));
    ASSERT_TRUE(WaitForSpeech([&] { return recorder.Samples() > 0; }));
    ASSERT_TRUE(Speak("new words", false));
    ASSERT_TRUE(WaitForSpeech([] { return !IsSpeaking(); }));
    // Only a part of the old 85 words came out, then the two new ones.
    const std::vector<int> words = recorder.Words();
    std::string seen;
    for (int w : words)
        seen += std::to_string(w) + " ";
    ASSERT_GE(words.size(), 3u) << seen;
    EXPECT_LT(words.size(), 85u + 2u) << seen;
    EXPECT_EQ(words[words.size() - 2], 1) << seen;
    EXPECT_EQ(words.back(), 5) << seen;
    for (size_t i = 0; i + 2 < words.size(); ++i)
        EXPECT_EQ(words[i], static_cast<int>(3 * i + 1)) << seen;
}

TEST_F(Speech, KeepModeRepeatsUntilStopped) {
    SpeechRecorder recorder;
    ASSERT_TRUE(Speak("keep me", true));
    ASSERT_TRUE(WaitForSpeech([&] { return recorder.Words().size() >= 6; })); // said three times
    EXPECT_TRUE(IsSpeaking());
    EXPECT_TRUE(StopSpeech());
    EXPECT_FALSE(IsSpeaking());
    EXPECT_FALSE(StopSpeech());
    // A keep text while nothing runs starts a worker; shutdown ends it.
    ASSERT_TRUE(Speak("again", true));
    EXPECT_TRUE(ShutdownSpeech());
    EXPECT_FALSE(IsSpeaking());
}

} // namespace
