/*
 * Checks how translated texts are found: raw bytes are decoded to UTF-8 and split into lines, a
 * name is looked up in those lines, and the text found stands in for the program's default only if
 * their printf conversions agree. Component texts take two steps, from a component name to a
 * bracketed key in one table and from that key to the text in the language table. The plain tests
 * call the table and format helpers directly. The fixture tests share process-wide language state,
 * and most write their data files before they load tables or change the language.
 */
#include "base/Language.h"

#include "tests/base/TempHome.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// A temporary data folder and fresh language state for each test.
class LanguageTest : public ::testing::Test {
protected:
    // The language state belongs to the process, so it is reset on both sides of a test: nothing
    // leaks in from an earlier test and nothing stays behind for a later one.
    void SetUp() override {
        ResetLanguageStateForTest();
        std::filesystem::create_directories(home.DataFolder());
    }
    void TearDown() override { ResetLanguageStateForTest(); }

    void WriteDataFile(const std::string& name, const std::string& bytes) const {
        WriteText(home.DataFolder() + "/" + name, bytes);
    }

    // As a member it exists before SetUp runs and outlives TearDown, so the data folder is there
    // for as long as the test can touch language state.
    TempHome home;
};

// Each line maps a component name to a bracketed key that the language table must supply. The
// first name has two parts and the second has three, a difference that the two-part test below
// depends on.
constexpr char kKeys[] = "TFormText.SpeedButtonBold=[19.003H]\r\n"
                         "TFormX.TntLabel1.Txt=[99.001T]\r\n";

TEST(LanguageTable, DecodesByByteOrderMarkAndSplitsEveryLineEnd) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // Cases with embedded zero bytes pass an explicit length, because building a string from the
    // bare literal would stop at the first zero. The results are UTF-8 whatever the input: the
    // big-endian bytes 30 42 are U+3042 and come out as E3 81 82. A zero character ends the text,
    // so "tail" is lost. A final line end opens no further line, which is why two line ends give
    // two empty lines and empty input gives none.
    const std::vector<Case> cases = {
        {"a=1\r\nb=2\rc=3\nd=4", {"a=1", "b=2", "c=3", "d=4"}},
        {"\xEF\xBB\xBFx=\xC3\xA9\r\n", {"x=\xC3\xA9"}},
        {std::string("\xFF\xFEx\0=\0\xE9\0\r\0\n\0y\0", 14), {"x=\xC3\xA9", "y"}},
        {std::string("\xFE\xFF\0x\0=\x30\x42\0\n", 10), {"x=\xE3\x81\x82"}},
        {"z=\xE9t\xE9", {"z=\xC3\xA9t\xC3\xA9"}}, // not UTF-8: taken as Latin-1
        {std::string("k=v\0tail", 8), {"k=v"}},
        {"\r\n\r\n", {"", ""}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitTableLines(DecodeLanguageText(c.bytes)), c.lines) << c.bytes;
}

TEST(LanguageTable, FirstLineWithTheNameWinsWithoutRegardToCase) {
    const std::vector<std::string> lines = {"no equals sign", "[s613]=Slow", "[S613]=Later", "[S61]=x",
                                            "[S6133]=y"};
    std::string value;
    ASSERT_TRUE(FindTableValue(lines, "[S613]", value));
    EXPECT_EQ(value, "Slow");
    // A line without an equals sign has no name, so it is not found even by its full text.
    EXPECT_FALSE(FindTableValue(lines, "no equals sign", value));
    EXPECT_FALSE(FindTableValue(lines, "[S614]", value));
}

TEST(LanguageFormat, SignaturesCompareWholeConversions) {
    struct Case {
        const char* text;
        const char* signature;
    };
    // Flags, width, precision, length and position all stay in the signature, while plain text and
    // %% drop out. A conversion runs up to its ASCII letter, so the Japanese bytes after a percent
    // sign are swallowed until the Z. The function returns true exactly when the signature is not
    // empty.
    const Case cases[] = {
        {"Zoom:|%.0f%%", "%.0f"},
        {" Holder[%i]: %s  %s [%s]", "%i%s%s%s"},
        {"%ld and %ls", "%ld%ls"},
        {"%I64d", "%I64d"},
        {"%-8.3lf|%*d|%2$s", "%-8.3lf%*d%2$s"},
        {"\xE3\x81\x93%\xE3\x81\xA7Z?", "%\xE3\x81\xA7Z"},
        {"ends with %", "%"},
        {"no specifiers %%", ""},
    };
    for (const Case& c : cases) {
        std::string signature;
        EXPECT_EQ(ExtractFormatSignature(c.text, signature), *c.signature != '\0') << c.text;
        EXPECT_EQ(signature, c.signature) << c.text;
    }
    EXPECT_FALSE(FormatSignaturesMatch("%ls", "%ld"));
    EXPECT_FALSE(FormatSignaturesMatch("%I64s", "%I64d"));
    EXPECT_FALSE(FormatSignaturesMatch("%s", "%d"));
    EXPECT_FALSE(FormatSignaturesMatch("no value", "%d"));
    EXPECT_TRUE(FormatSignaturesMatch("plain", "other plain"));
    EXPECT_TRUE(FormatSignaturesMatch("%s!%.3f", "%s: %.3f"));
}

TEST(LanguageTable, BuiltInEnglishTableMatchesItsSourceFiles) {
    for (const auto& [base, file] :
         {std::pair{"COMPID", "COMPId.LANG"}, std::pair{"LANG_EN", "LANG_EN.TXT"}}) {
        const std::string source = ReadText(std::string(VK_SOURCE_DIR) + "/base/lang/" + file);
        // Stops here for an empty source, which would otherwise compare equal to an empty table.
        ASSERT_FALSE(source.empty()) << file;
        EXPECT_EQ(GetBuiltinLanguageTable(base), source)
            << file << " changed: run base/lang/GenerateBuiltinTables.py";
    }
    // The base name is matched without regard to case, and a name with no built-in table gives
    // empty text.
    EXPECT_EQ(GetBuiltinLanguageTable("compid"), GetBuiltinLanguageTable("COMPID"));
    EXPECT_TRUE(GetBuiltinLanguageTable("LANG_JP").empty());
}

TEST(LanguageTable, BuiltInEnglishTextsKeepTheirConversions) {
    std::vector<std::string> lines = SplitTableLines(DecodeLanguageText(GetBuiltinLanguageTable("LANG_EN")));
    std::string value;
    ASSERT_TRUE(FindTableValue(lines, "[S620]", value));
    // The raw table value keeps its '|'; it becomes a line break only in the translation calls.
    EXPECT_EQ(value, "Zoom:|%.0f%%");
    ASSERT_TRUE(FindTableValue(lines, "[S575]", value));
    EXPECT_EQ(value, " Holder[%i]: %s  %s [%s]");
    ASSERT_TRUE(FindTableValue(lines, "[S626]", value));
    EXPECT_EQ(value, "Top Camera");
}

TEST_F(LanguageTest, EnglishTablesAreBuiltInAndDefaultsNeedNoLookup) {
    // Nothing has been written to the data folder, so these tables come from the program itself.
    EXPECT_TRUE(LoadLanguageTables());
    EXPECT_TRUE(AreLanguageTablesLoaded());
    EXPECT_EQ(TranslateText("[S613]", "Quick"), "Quick");
    // An empty default is looked up even in English.
    EXPECT_EQ(TranslateText("[S613]", ""), "Slow");
    // ... but a translation with conversions never stands for a default without any.
    EXPECT_EQ(TranslateText("[S620]", ""), "");
    EXPECT_EQ(TranslateText(u"[S613]", u""), u"Slow");
}

TEST_F(LanguageTest, SetLanguageReloadsAndUnknownCodesBecomeEnglish) {
    // The result does not say whether the current language ended up different: EN over EN gives
    // false, but the unknown IT gives true although it falls back to EN.
    EXPECT_FALSE(SetLanguage("EN"));
    EXPECT_TRUE(SetLanguage("IT"));
    EXPECT_EQ(GetCurrentLanguage(), "EN");
    EXPECT_TRUE(AreLanguageTablesLoaded());

    // No Bulgarian file: both tables are dropped and every text keeps its default.
    EXPECT_TRUE(SetLanguage("BG"));
    EXPECT_TRUE(IsCurrentLanguage("BG"));
    EXPECT_FALSE(AreLanguageTablesLoaded());
    EXPECT_EQ(TranslateText("[S613]", ""), "");
    std::string text;
    EXPECT_FALSE(LookupComponentText("TFormX.TntLabel1.Txt", text));

    EXPECT_TRUE(SetLanguage("TOOLONGCODE"));
    EXPECT_EQ(GetCurrentLanguage(), "EN"); // cut to 7 characters, then not a known code
}

TEST_F(LanguageTest, UserJapaneseFileReplacesTheTableWholeAndIsCheckedForConversions) {
    EXPECT_FALSE(IsBuiltInLanguage("JP"));
    WriteDataFile("COMPId.LANG", kKeys);
    WriteDataFile("lang_jp.txt",
                  "\xEF\xBB\xBF"
                  "[S613]=\xE4\xBD\x8E\xE9\x80\x9F\r\n"
                  "[S613]=second\r\n"
                  "[S310]=\xE3\x81\x93\xE3\x81\xAE%\xE3\x81\xA7\xE3\x83\x9B\xE3\x83\xBC\xE3\x83\xA0Z?\r\n"
                  "[S620]=Zoom:|%.0f%%\r\n"
                  "[S033]=%ls\r\n"
                  "[S032]=\xE6\x83\x85\xE5\xA0\xB1\r\n"
                  "[99.001T]=Ja|Label\r\n");
    // The answer depends on the data folder: JP counts as soon as its file exists, here even with
    // a lower-case file name.
    EXPECT_TRUE(IsBuiltInLanguage("JP"));
    EXPECT_FALSE(IsBuiltInLanguage("BG"));
    ASSERT_TRUE(SetLanguage("JP"));
    ASSERT_TRUE(AreLanguageTablesLoaded());

    EXPECT_EQ(TranslateText("[S613]", "Slow"), "\xE4\xBD\x8E\xE9\x80\x9F");
    // In the Japanese text the conversion starts at the percent sign and runs through the kana to
    // the Z. That differs from %s, so the default is returned.
    EXPECT_EQ(TranslateText("[S310]", "Would you like to 'Home Z' the machine at %s?"),
              "Would you like to 'Home Z' the machine at %s?");
    EXPECT_EQ(TranslateText("[S620]", "Zoom:\n%.0f%%"), "Zoom:\n%.0f%%");
    // A string conversion where the program passes a number: the English text is used.
    EXPECT_EQ(TranslateText("[S033]", "%ld"), "%ld");
    // The same entry is refused for a default with %i and accepted for a plain default, so the
    // check is made against each caller's text.
    EXPECT_EQ(TranslateText("[S032]", "No %i"), "No %i");
    EXPECT_EQ(TranslateText("[S032]", "No information!"), "\xE6\x83\x85\xE5\xA0\xB1");
    // Missing from the file although the English table has it.
    EXPECT_EQ(TranslateText("[S614]", "Normal"), "Normal");

    std::string text;
    // Two lookups are chained: the name, in any case, gives [99.001T] from the key file, and that
    // key gives "Ja|Label" from the Japanese table, with '|' turned into a line break.
    EXPECT_TRUE(LookupComponentText("tformx.tntlabel1.txt", text));
    EXPECT_EQ(text, "Ja\nLabel");
}

TEST_F(LanguageTest, EmptyOrMissingKeyFileLeavesNoTables) {
    WriteDataFile("COMPId.LANG", "");
    // The return value is true although nothing usable was loaded; AreLanguageTablesLoaded is what
    // tells. An empty key file also hides the built-in one.
    EXPECT_TRUE(LoadLanguageTables());
    EXPECT_FALSE(AreLanguageTablesLoaded());

    WriteDataFile("COMPId.LANG", kKeys);
    // Now the keys are good and the texts are empty. Either half missing leaves both tables
    // unloaded.
    WriteDataFile("LANG_JP.TXT", "");
    EXPECT_TRUE(SetLanguage("JP"));
    EXPECT_FALSE(AreLanguageTablesLoaded());
    EXPECT_EQ(TranslateText("[S613]", "Slow"), "Slow");
}

TEST_F(LanguageTest, KeysWithTwoNamePartsMatchNoComponentKey) {
    WriteDataFile("COMPId.LANG", kKeys);
    // A LANG_EN.TXT in the data folder takes the place of the built-in English table.
    WriteDataFile("LANG_EN.TXT", "[19.003H]=Bold\r\n[99.001T]=Label\r\n");
    ASSERT_TRUE(LoadLanguageTables());
    std::string text;
    // The key file names only the first two parts, and the longer name asked for is not matched by
    // that beginning, although [19.003H] does have a text.
    EXPECT_FALSE(LookupComponentText("TFormText.SpeedButtonBold.Hint", text));
    EXPECT_TRUE(LookupComponentText("TFormX.TntLabel1.Txt", text));
    EXPECT_EQ(text, "Label");
}

TEST_F(LanguageTest, LanguageDefaultNeverDisablesOnThisSystem) {
    WriteText(home.DataFolder() + "/VkPNP.INI", "[Settings]\r\nXP_JP=0\r\n");
    EXPECT_FALSE(ApplyLanguageDefault());
    EXPECT_FALSE(IsTranslationDisabled());
    EXPECT_TRUE(LoadLanguageTables());
}

TEST_F(LanguageTest, ViewCaptionsAreCutToTheirLimits) {
    WriteDataFile("LANG_JP.TXT", "[S626]=\xE3\x83\x88\xE3\x83\x83\xE3\x83\x97 camera is very long\r\n"
                                 "[S627]=Camera below the board\r\n"
                                 "[S628]=Parts:\r\n");
    // English is still current at this first load, so the Japanese file written above plays no
    // part yet.
    LoadViewCaptions();
    EXPECT_EQ(GetTopCameraCaption(), "Top Camera");
    ASSERT_TRUE(SetLanguage("JP"));
    LoadViewCaptions();
    // The limit counts UTF-16 units, not bytes: three kana and the eleven characters of " camera
    // is " make 14, though the UTF-8 text is 20 bytes long. The bottom caption below is cut at 18.
    EXPECT_EQ(GetTopCameraCaption(), "\xE3\x83\x88\xE3\x83\x83\xE3\x83\x97 camera is "); // 14 UTF-16 units
    EXPECT_EQ(GetBottomCameraCaption(), "Camera below the b");
    EXPECT_EQ(GetComponentsCaption(), "Parts:");
}

} // namespace
