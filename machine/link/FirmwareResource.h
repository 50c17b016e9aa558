#pragma once
// The stored form of a carried firmware image: the packed blob of base/PackedBlob.h (16-byte head,
// DEFLATE data), scrambled as a whole by the image scrambler. The build's firmware tool makes them;
// the loaders undo them.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

std::vector<uint8_t> MakeFirmwareResource(std::span<const uint8_t> image);
// Largest unpacked image taken: every image fits a 1 MiB flash.
inline constexpr int64_t MaxFirmwareImageBytes = 0x100000;
// Descrambles a copy, checks the head (packed length = size - 16, checksum), unpacks and checks the
// unpacked length. False with image empty on any failure.
bool UnpackFirmwareResource(std::span<const uint8_t> resource, std::vector<uint8_t>& image);

// The resources built into the program, by name (matched without regard to case).
struct FirmwareResource {
    const char* name;
    const uint8_t* bytes;
    size_t size;
};
std::span<const FirmwareResource> BuiltInFirmwareResources();
bool FindFirmwareResource(std::string_view name, std::vector<uint8_t>& copy);
// Puts other bytes under a name (tests); an empty vector removes the override.
void OverrideFirmwareResource(std::string_view name, std::vector<uint8_t> bytes);
