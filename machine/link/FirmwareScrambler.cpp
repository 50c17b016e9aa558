/*
 * Substitutes bytes through a keyed permutation after adding a shift that depends on the position,
 * and undoes this with the inverse table. Both directions share one pair of tables, built once
 * under call_once. Stored images can be read only while key, constants and generator steps stay as
 * they were when the images were made.
 */
#include "machine/link/FirmwareScrambler.h"

#include "machine/link/ControllerIds.h"

#include <array>
#include <mutex>

namespace {

struct Tables {
    std::array<uint8_t, 256> forward{};
    std::array<uint8_t, 256> inverse{};
};

const Tables& BuildDescramblerTables() {
    static Tables tables;
    static std::once_flag once;
    std::call_once(once, [] {
        // A permutation shuffled by a xorshift generator seeded from the key.
        uint32_t seed = 0x9E3779B9u;
        for (const uint8_t k : ControllerIds::ImageScrambleKey)
            seed = (seed ^ k) * 0x01000193u;
        for (int i = 0; i < 256; ++i)
            tables.forward[size_t(i)] = uint8_t(i);
        // Walks down and swaps entry i with one at 0..i, so the table stays a permutation and has
        // an inverse.
        for (int i = 255; i > 0; --i) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            std::swap(tables.forward[size_t(i)], tables.forward[seed % uint32_t(i + 1)]);
        }
        for (int i = 0; i < 256; ++i)
            tables.inverse[tables.forward[size_t(i)]] = uint8_t(i);
    });
    return tables;
}

uint8_t Shift(size_t position) {
    const auto& key = ControllerIds::ImageScrambleKey;
    // The key repeats by position, and each 256-byte page adds another 29, modulo 256.
    return uint8_t(key[position % key.size()] + (position >> 8) * 29u);
}

} // namespace

void ScrambleBuffer(uint8_t* buffer, size_t length) {
    const Tables& t = BuildDescramblerTables();
    for (size_t i = 0; i < length; ++i)
        buffer[i] = t.forward[uint8_t(buffer[i] + Shift(i))];
}

void DescrambleBuffer(uint8_t* buffer, size_t length) {
    const Tables& t = BuildDescramblerTables();
    // Exact reverse order of ScrambleBuffer: table first, then the shift is subtracted, wrapping
    // at 256.
    for (size_t i = 0; i < length; ++i)
        buffer[i] = uint8_t(t.inverse[buffer[i]] - Shift(i));
}

uint32_t SumBytes(const uint8_t* buffer, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += buffer[i];
    return sum;
}

uint32_t SumWords(const uint16_t* words, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += words[i];
    return sum;
}

void XorScrambleWords(uint16_t selector, uint16_t* words, size_t count) {
    if (selector == 0xFFFF)
        return;
    const uint16_t key = ControllerIds::WordScrambleKeys[selector & 7];
    // XOR is its own inverse, so a second call with the same selector restores the words.
    for (size_t i = 0; i < count; ++i)
        words[i] ^= key;
}
