#pragma once
// Language tables and run-time translation of messages.
//
// Two tables live for the whole process: the key table ("COMPId.LANG") maps a component of a form
// to a text identifier ("TFormAbout.LabelVersion.Txt=[00.003T]"), and the text table of the
// current language ("LANG_EN.TXT", "LANG_JP.TXT", "LANG_BG.TXT") maps an identifier to its text
// ("[S613]=Slow"). A file of that name in the data folder replaces the built-in table whole; the
// key table and the English table are built in, Japanese and Bulgarian come only from files.
// Both tables exist or neither does.
//
// Texts are UTF-8. In table texts "|" stands for a line break. A translation is used only when its
// printf conversions equal those of the built-in English text, conversion by conversion (flags,
// width, precision, length modifier and letter), so a table file can never make a format call
// read its arguments as the wrong types.
//
// The widget side (the form walk) is in base/ui/FormTranslate.h.
#include <string>
#include <string_view>
#include <vector>

// ---- one table ---------------------------------------------------------------------------------

// The text of a table file or resource as UTF-8: a UTF-16LE, UTF-16BE or UTF-8 byte-order mark
// decides the encoding and is dropped; without one the bytes are taken as UTF-8, and a file that
// is not valid UTF-8 as Latin-1. The text ends at the first NUL character.
std::string DecodeLanguageText(std::string_view bytes);

// Splits a text into lines; CR LF, a lone CR and a lone LF each end a line. A final line break
// adds no empty line.
std::vector<std::string> SplitTableLines(std::string_view text);

// The value (the text after the first "=") of the first line whose name equals the name without
// regard to ASCII case; false when no line has it.
bool FindTableValue(const std::vector<std::string>& lines, std::string_view name, std::string& value);

// The table text built into the program for a base name ("COMPID", "LANG_EN"; ASCII case
// ignored); empty when there is none.
std::string_view GetBuiltinLanguageTable(std::string_view baseName);

// Loads one table from the file of that name in the data folder or, when there is no such file,
// from the built-in table of its base name. True when the table then has at least one line (an
// empty file fails without falling back to the built-in table).
bool LoadTableFromFileOrResource(std::vector<std::string>& lines, std::string_view fileName);

// Sorts the lines (ASCII case ignored) and writes them with CR LF into the program folder under
// the name. True when there were lines.
bool SaveSortedTable(std::vector<std::string> lines, std::string_view fileName);

// ---- format checks -----------------------------------------------------------------------------

// Every "|" becomes LF.
void ReplaceBarsWithNewLines(std::string& text);
void ReplaceBarsWithNewLines(std::u16string& text);

// The printf conversions of a text, concatenated in text order ("%%" skipped). A conversion is
// "%", its flags, width, precision and length modifier, and its letter; a "%" that does not start
// a well-formed conversion contributes itself and every next character up to and including the
// first ASCII letter (or the end of the text). True when the text has a conversion.
bool ExtractFormatSignature(std::string_view text, std::string& signature);

// Whether a translation may stand for the default text: both without conversions, or both with
// the same conversions.
bool FormatSignaturesMatch(std::string_view translation, std::string_view defaultText);

// ---- the process-wide tables -------------------------------------------------------------------
// UI-thread services; a lock keeps a stray call from another thread safe.

// Loads the key table and the text table of the current language (an unknown code becomes "EN").
// False only when translation is disabled; when either table fails both are dropped.
bool LoadLanguageTables();
bool FreeLanguageTables();
// Both tables are loaded and translation is not disabled.
bool AreLanguageTablesLoaded();

// False when the code equals the current one; otherwise keeps its first 7 characters, reloads the
// tables and returns true. The caller re-translates its open forms.
bool SetLanguage(std::string_view code);
std::string GetCurrentLanguage();
bool IsCurrentLanguage(std::string_view code);
// "EN", and "JP" when the data folder holds a Japanese table file (the Japanese texts come only
// from the user).
bool IsBuiltInLanguage(std::string_view code);
// The text-table file for the current code; any code but "BG", "EN" and "JP" becomes "EN" first.
std::string GetLanguageFileName();

// Reads "XP_JP" of section "Settings"; on an NT system before Vista without that key it turns
// translation off for the rest of the run and sets the code to "EN" (true). Never on Linux.
bool ApplyLanguageDefault();
bool IsTranslationDisabled();

// The translation of a message identifier ("[S613]"), or the default text. With English current
// a non-empty default is returned without a lookup.
std::string TranslateText(std::string_view identifier, std::string_view defaultText);
std::u16string TranslateText(std::u16string_view identifier, std::u16string_view defaultText);

// The text for a component key ("TFormX.TntLabel1.Txt"): key table -> identifier -> text table,
// with "|" turned into LF. False when the tables are missing or either lookup fails.
bool LookupComponentText(std::string_view key, std::string& text);

// Forgets the tables, the code ("EN") and the disabled and XP_JP flags.
void ResetLanguageStateForTest();

// ---- captions of the main view -----------------------------------------------------------------

// Fills the three captions from "[S626]", "[S627]" and "[S628]", cut to 14, 18 and 14 UTF-16
// characters.
void LoadViewCaptions();
std::string GetTopCameraCaption();    // "Top Camera"
std::string GetBottomCameraCaption(); // "Bottom Camera"
std::string GetComponentsCaption();   // "Components:"
