/*
 * Checks a process-wide text buffer that can be appended to as raw bytes or printf-style, cut,
 * cleared and saved to a file. The buffer and its length are globals that outlive a test, so the
 * fixture clears them before and after each one. Expected lengths therefore count from zero.
 */
#include "base/OutputText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class OutputTextTest : public ::testing::Test {
protected:
    void SetUp() override { ClearOutputText(); }
    void TearDown() override { ClearOutputText(); }
};

TEST_F(OutputTextTest, AppendPrintfAndTruncate) {
    EXPECT_EQ(AppendOutputText("N1 G90\r\n", 8), 8);
    // A count of zero or below is handed back as the result and adds nothing, as the total of 8 +
    // 15 = 23 confirms.
    EXPECT_EQ(AppendOutputText("ignored", 0), 0);
    EXPECT_EQ(AppendOutputText("ignored", -3), -3);
    EXPECT_EQ(OutputTextPrintf("X%.3fY%.3f\r\n", 1.5, -2.0), 15);
    EXPECT_EQ(GetOutputTextLength(), 23);
    EXPECT_STREQ(OutputTextBuffer, "N1 G90\r\nX1.500Y-2.000\r\n");

    TruncateOutputText(30); // longer: nothing
    EXPECT_EQ(OutputTextLength, 23);
    TruncateOutputText(6);
    EXPECT_STREQ(OutputTextBuffer, "N1 G90");
    EXPECT_EQ(OutputTextLength, 6);

    ClearOutputText();
    EXPECT_EQ(OutputTextBuffer, nullptr);
    EXPECT_EQ(OutputTextLength, 0);
}

TEST_F(OutputTextTest, LongFormattedPieceIsKeptWhole) {
    const std::string path(6000, 'p');
    EXPECT_EQ(OutputTextPrintf("(%s)", path.c_str()), 6002);
    EXPECT_EQ(OutputTextLength, 6002);
    EXPECT_EQ(std::string(OutputTextBuffer), "(" + path + ")");
}

TEST_F(OutputTextTest, SaveWritesExactlyTheText) {
    // The process id keeps test processes that run at the same time from sharing one file.
    const std::string file = "/tmp/vkpnp-outtext-" + std::to_string(::getpid()) + ".nc";
    EXPECT_FALSE(SaveOutputText(file.c_str())); // empty buffer
    OutputTextPrintf("G21\r\nM30\r\n");
    ASSERT_TRUE(SaveOutputText(file.c_str()));
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "G21\r\nM30\r\n");
    std::remove(file.c_str());
    EXPECT_FALSE(SaveOutputText("/nonexistent-folder/x.nc"));
}

} // namespace
