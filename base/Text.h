#pragma once
// Small operations on narrow texts: file-name safety, case-insensitive search, marker pairs
// ("[%s]" .. "[/%s]"), quoted attributes (name="value"), line-break codes of settings values,
// hex decoding and the machine's axis letters. Case folding is ASCII only (a-z onto A-Z).
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// ---- file-name safety --------------------------------------------------------------------------

// "_" for codes 0-13, space, '*', '<', '>', '?' and codes 128-255; '\'' for '"'; '-' for '/' and
// '\\'; any other character unchanged.
char ToFileNameChar(char c);
// Maps every character but spaces through ToFileNameChar, then trims outer spaces.
std::string& MakeFileNameSafe(std::string& text);
// True when not empty and ToFileNameChar changes no character.
bool IsFileNameSafe(std::string_view text);
// Every character below 32 and every '*', '/', '?' and '\\' becomes the replacement.
std::string& ReplaceFileNameUnsafe(std::string& text, char replacement);

// ---- characters and simple edits ---------------------------------------------------------------

void ReplaceChar(std::string& text, char c, char replacement);
void ReplaceParenthesesWithSpaces(std::string& text);
// Ends the text at the first c, or at the space just before it.
void CutAtChar(std::string& text, char c);
// From position on: true with the match's position, or false with position = text length.
bool FindCharFrom(std::string_view text, char c, std::size_t& position);
// Removes every ' ', '-', '.' and '_'.
void RemoveChars(std::string& text);
// Removes trailing LF, CR and spaces (not tabs).
void TrimTrailingBreaks(std::string& text);
// Ends the text at its first " {", then trims outer spaces.
void CutAtSpaceBrace(std::string& text);
// Decimal digits of the value; returns the digit count.
int FormatUIntDecimal(uint32_t value, std::string& out);
// The decimal number at the start of a UTF-16 text (after blanks); 0.0 when there is none.
double WideTextToNumber(std::u16string_view text);
// Exchanges the bytes of each pair; an odd last byte stays.
void SwapBytePairs(std::span<uint8_t> bytes);
// 'X', 'Y', 'Z' for 0, 1, 2; 'A', 'B', 'C'... from 3 on.
char AxisIndexToLetter(int axis);
// 0, 1, 2 for 'X', 'Y', 'Z'; any other letter minus 62 ('A' is 3).
int AxisLetterToIndex(char letter);

// ---- search ------------------------------------------------------------------------------------

// Index of the first case-insensitive occurrence; -1 when not found or the text is empty;
// 0 for an empty pattern (in a non-empty text).
int FindTextNoCase(std::string_view text, std::string_view pattern);
// Index just after the first occurrence of the ASCII pattern in the UTF-16 text; -1 when not
// found or either is empty.
int FindAsciiInWideString(std::u16string_view text, std::string_view pattern, bool caseSensitive);

// ---- marker pairs ------------------------------------------------------------------------------
// The start is searched case-insensitively from the beginning, the end after the start.

// Span = start marker + content + end marker.
bool FindMarkerPair(std::string_view text, std::string_view start, std::string_view end,
                    std::size_t* spanStart, std::size_t* spanLength);
// True when both are found and the content is not empty.
bool FindBetweenMarkers(std::string_view text, std::string_view start, std::string_view end,
                        std::size_t* contentStart, std::size_t* contentLength);
// A new counted block (MemAlloc) with the content and a NUL; size = content length + 1.
bool ExtractBetweenMarkers(std::string_view text, std::string_view start, std::string_view end, char** out,
                           int32_t* size);
bool ExtractBetweenMarkersCopy(std::string_view text, std::string_view start, std::string_view end,
                               char** out, int32_t* size);
// ExtractBetweenMarkers with "[tag]" and "[/tag]".
bool ExtractTagContent(std::string_view text, std::string_view tag, char** out, int32_t* size);
// Removes the whole span, markers included.
bool RemoveMarkedSpan(std::string& text, std::string_view start, std::string_view end);
// Content between one-character delimiters; false when not found or when the start delimiter is
// the text's first character.
bool CopyBetweenDelimiters(std::string_view text, char start, char end, std::string& out);
// Replaces the first case-insensitive occurrence in a text held in a counted block by a new
// block; 1 when replaced, 0 when not found.
int ReplaceTextInBlock(char** block, std::string_view search, std::string_view replacement);

// ---- quoted attributes -------------------------------------------------------------------------

// Searches the buffer for name=<quote> (case-insensitive) and copies up to n characters up to
// the closing quote (not past the buffer); code 1 becomes an apostrophe. False when absent.
bool FindQuotedAttribute(std::string_view name, const char* buffer, std::size_t length, char quote,
                         std::string& value, std::size_t n);
bool GetQuotedAttributeText(const char* buffer, std::size_t length, std::string_view name, std::string& value,
                            std::size_t n);
// Decimal integer of the value (at most 63 characters); 0 when absent.
int GetQuotedAttributeInt(const char* buffer, std::size_t length, std::string_view name);
double GetQuotedAttributeDouble(const char* buffer, std::size_t length, std::string_view name);

// ---- line breaks in settings values ------------------------------------------------------------

inline constexpr char SettingsLineFeedCode = 30;
inline constexpr char SettingsCarriageReturnCode = 31;
// Codes 30/31 back to LF/CR.
void DecodeLineBreaks(std::string& text);
// LF/CR to codes 30/31.
void EncodeLineBreaks(std::string& text);
void ReplaceLineBreaks(std::string& text, char forLineFeed, char forCarriageReturn);
void RestoreLineBreaks(std::string& text, char lineFeedStandIn, char carriageReturnStandIn);

// ---- hex text ----------------------------------------------------------------------------------

// The value of a hex digit of either case; -1 for any other character.
int HexValue(char c);
// Decodes pairs of hex digits into bytes, replacing the text; false (text unchanged) at the
// first non-hex character or an odd digit count, and for an empty text.
bool HexToBytesInPlace(std::string& text);

// ---- formatting --------------------------------------------------------------------------------

// printf-style formatting into a std::string of any length.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
