#pragma once
// A packed file: the 16-byte head {unpacked length, packed length, additive checksum of the packed
// bytes, 0} followed by the packed form of the data (see base/Deflate.h).
#include <cstdint>
#include <string_view>

bool WritePackedFile(std::string_view path, const void* data, int32_t length);
// A new counted block (free it with MemFree) and its length; false with null and 0 on any failure.
bool ReadPackedFile(std::string_view path, void** data, int32_t* length);
