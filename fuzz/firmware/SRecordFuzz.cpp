// S-record text through every reader: the record readers into 64 KiB images, the file readers'
// text form and the line reader of the first-generation image.
#include "machine/link/SRecord.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> image(srec::SmallImageBytes, 0xFF);
    std::vector<uint16_t> words(srec::SmallImageBytes / 2, 0xFFFF);
    size_t pos = 0;
    uint8_t flags = 0;
    while (pos < text.size() && srec::ParseSRecord(text, pos, flags, image)) {
    }
    pos = 0;
    while (pos < text.size() && srec::ParseSRecordS3(text, pos, flags, image)) {
    }
    pos = 0;
    while (pos < text.size() && srec::ParseSRecordS3Words(text, pos, flags, words)) {
    }
    for (srec::FileReader r : {srec::FileReader::Any64KiB, srec::FileReader::S3Only64KiB})
        srec::LoadSRecordText(text, r, image);
    std::vector<uint8_t> lines(srec::SmallImageBytes, 0xFF);
    srec::TextResult out;
    srec::ReadSRecordLines(text, lines, out, [](uint32_t a) { return a ^ 0x100; });
    return 0;
}
