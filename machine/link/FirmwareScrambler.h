#pragma once
// The byte scrambler the carried firmware images are stored under, and the small sums and word
// scrambler of the flash code. The tables come from the key in ControllerIds.h and are built once.
#include <cstddef>
#include <cstdint>

// Position-dependent byte substitution of a whole resource, in place; the length does not change.
void ScrambleBuffer(uint8_t* buffer, size_t length);
void DescrambleBuffer(uint8_t* buffer, size_t length);

// The plain sum of the bytes (the packet checksums of the flash writers).
uint32_t SumBytes(const uint8_t* buffer, size_t length);
// The 32-bit sum of 16-bit words.
uint32_t SumWords(const uint16_t* words, size_t count);
// XORs each word with the key chosen by selector & 7; selector 0xFFFF or count 0 change nothing.
void XorScrambleWords(uint16_t selector, uint16_t* words, size_t count);
