#pragma once
// Text files written by CAD systems in UTF-8 or UTF-16: byte-order marks, single UTF-8 sequences,
// ASCII with numeric character references ("&#176;") and a growable UTF-16 buffer. Narrow texts
// are UTF-8, so converting from UTF-16 loses nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- single sequences --------------------------------------------------------------------------
// The code point of the UTF-8 sequence at bytes[*index]; *index grows by the sequence length less
// one. A lead byte below 0xC0 stands for itself; continuation bytes are not checked. A sequence
// cut by the end of the data (size bytes in all) is never read past: it gives '?' and *index moves
// to the last byte. Four-byte sequences give one code point above 0xFFFF.
uint32_t Utf8DecodeChar(const uint8_t* bytes, std::size_t size, std::size_t* index);

// UTF-16 units (low byte first, or high byte first) up to the first zero unit; an odd last byte is
// dropped.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian);

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view text);
// Every byte taken as its Latin-1 character.
std::string Latin1ToUtf8(std::string_view text);

// ---- whole buffers (counted blocks, replaced in place) ----------------------------------------
// A buffer holding UTF-8 with its 3-byte mark becomes FF FE and the UTF-16 units of the rest
// (code points above 0xFFFF as surrogate pairs); *length becomes the new byte count without a
// terminator. The old block is freed. 0 when the new block cannot be made (the old one is kept).
int Utf8ToUtf16(char** buffer, int32_t* length);
// A big-endian UTF-16 buffer is swapped to little-endian in place; a UTF-8 one goes through
// Utf8ToUtf16. True for UTF-8 and UTF-16 little-endian results; false otherwise, also for buffers
// of 3 bytes or less.
bool NormalizeTextEncoding(char** buffer, int32_t* length);
// ASCII runs copied, every multi-byte sequence replaced by "&#" decimal code ";"; the old block is
// freed and *length becomes the new length. 0 when the new block cannot be made.
int Utf8ToAsciiEntities(char** buffer, int32_t* length);
// The same from UTF-16 units (a surrogate pair gives one reference); 1 with a new counted block,
// 0 when nothing was produced.
int WideToAsciiEntities(const char16_t* text, int32_t count, char** out, int32_t* outLength);

// ---- text files ----------------------------------------------------------------------------------
// The narrow text of a file's bytes: UTF-8 after a UTF-8 mark, UTF-16 (either byte order) after its
// mark converted to UTF-8; data of 3 bytes or less and unmarked data stay as they are.
std::string DecodeMarkedText(std::string_view bytes);
// Loads a whole file as narrow text (DecodeMarkedText) into a new counted block with a NUL after
// the text; 0 when the file cannot be read.
int LoadTextFileAsAnsi(std::string_view path, char** buffer, int32_t* length);
// The lines of that text, split at CR LF or LF; *length is the text's length in bytes. 0 with an
// empty list when the file cannot be read.
int LoadTextFileToStringList(std::string_view path, std::vector<std::string>* lines, int32_t* length);
// The same without looking for a byte-order mark.
int LoadPlainTextFileToStringList(std::string_view path, std::vector<std::string>* lines, int32_t* length);
// Lines split at CR LF or LF; a final break adds no empty line.
std::vector<std::string> SplitTextLines(std::string_view text);

// ---- wide-text buffer ----------------------------------------------------------------------------
// *buffer is null or a counted block holding a NUL-terminated UTF-16 text.
// Copies length units to index and ends the text after them; a missing buffer is made with room for
// length units and 4096 bytes more (index is then 0), a full one grows by a quarter. Returns length;
// 0 for a null source, a length of 0 or less, an index outside the text or a failed allocation.
int32_t WriteWideAt(char16_t** buffer, int32_t index, const char16_t* source, int32_t length);
int32_t AppendWide(char16_t** buffer, const char16_t* source, int32_t length);
int32_t WriteWideTextAt(char16_t** buffer, int32_t index, const char16_t* source);
// Formats into a scratch of 4096 wide characters (longer results are cut there) and appends the
// result; returns the units appended.
int32_t AppendWideFormat(char16_t** buffer, const wchar_t* format, ...);
inline constexpr int32_t WideFormatScratchChars = 4096;
