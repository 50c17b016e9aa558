#pragma once
// Small text, time and number helpers shared by the readers, dialogs and controller code.
// Letter case is ASCII only: "a".."z" and "A".."Z" change case, every other byte stays as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- comparison and search ---------------------------------------------------------------------
bool StrEqualNoCase(std::string_view a, std::string_view b);
// False for a null pointer.
bool MemEqualNoCase(const void* a, const void* b, int64_t count);
// An empty prefix is always a prefix; letter case counts.
bool StrHasPrefix(std::string_view prefix, std::string_view text);
// Position just after the first occurrence of pattern, or -1.
int32_t FindTextEnd(std::string_view text, std::string_view pattern, bool caseSensitive);
// Position of the first occurrence of pattern within the first count bytes, ignoring case; -1 when
// there is none, count <= 0 or the buffer is null.
int32_t FindInBufferNoCase(const void* buffer, std::string_view pattern, int64_t count);
bool WideMemEqual(const char16_t* a, const char16_t* b, int64_t count);

// ---- changes in place (each returns the text it was given) -------------------------------------
char CharToUpper(char c);
std::string& StrToUpper(std::string& text);
char* StrToUpper(char* text); // null stays null
std::string& StrToLower(std::string& text);
std::string& TrimLeadingSpaces(std::string& text);
std::string& TrimTrailingSpaces(std::string& text);
// Blanks of right-aligned number fields become "0".
std::string& SpacesToZeros(std::string& text);
std::string& RemoveChar(std::string& text, char c);
// Removes every c, and the follower too where it comes right after it.
std::string& RemoveCharAndFollower(std::string& text, char c, char follower);
bool RemoveFirstOccurrence(std::string& text, std::string_view pattern);
std::string& ReplaceCharWithApostrophe(std::string& text, char c);
std::string& ReplaceApostrophe(std::string& text, char c);

// ---- wide texts --------------------------------------------------------------------------------
int32_t WideStrLength(const char16_t* text);
// Copies at most (sizeBytes - 2) / 2 characters and terminates; returns the characters copied.
int32_t WideStrCopy(char16_t* out, const char16_t* text, int32_t sizeBytes);
// Narrow texts are UTF-8, so no character is lost; unpaired surrogates become '?'.
std::string WideToNarrow(std::u16string_view text);
// UTF-8 to UTF-16; a byte that does not start a valid sequence stands for itself (Latin-1).
std::u16string NarrowToWide(std::string_view text);

// ---- key-value texts (key="value" as the registered open command writes it) --------------------
// Finds key '=' quote (ASCII case ignored) within the first length bytes; writes a zero byte over
// the closing quote, turns bytes 1 of the value into apostrophes and returns the value inside the
// text, or null when the key is absent.
char* FindKeyValue(const char* key, char* text, int32_t length, char quote);
// With the double quote; empty when absent.
std::string GetKeyValueText(char* text, int32_t length, const char* key);
int32_t GetKeyValueInt(char* text, int32_t length, const char* key);
double GetKeyValueDouble(char* text, int32_t length, const char* key);

// ---- time and durations ------------------------------------------------------------------------
// "%ih%2i:%2i", from one day on "%id%2ih%2i:%2i", blanks as "0": 3909 -> "1h05:09".
std::string FormatDuration(uint32_t seconds);
// "%2im%2is" / "%ih%2im%2is" / "%id%2ih%2im%2is", leading blanks removed, others "0": 65 -> "1m05s".
std::string FormatDurationHms(uint32_t seconds);
// Local time "hh:mm:ss" and local date "DD-MM-YY".
std::string FormatClockTime();
std::string FormatShortDate();
int64_t GetCalendarTime();
int64_t SecondsBetween(int64_t a, int64_t b);

// ---- numbers -----------------------------------------------------------------------------------
// Tick count plus the folder-stamp counter shifted left by 18; the counter then grows by one.
uint32_t MakeUniqueNumber();
int32_t FloorLog2(int32_t value);
double CelsiusToFahrenheit(double value, bool alreadyFahrenheit);
double FahrenheitToCelsius(double value);
bool IsNumberStart(std::string_view text);
// 0 when the value rounded to the nearest integer (halves up) is even; else 499.99 / rate, halved
// when the rate is above 1001. A rate of 0 or below gives 0 (no time to compute).
double OddStepTime(double value, double rate);
