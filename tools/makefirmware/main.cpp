// makefirmware: the firmware images the program carries. This project has no controller firmware
// of its own, so the images are stand-ins with the real images' layout: flash images of the right
// size with code-like bytes, erased gaps and the version words at their offsets, and the
// first-generation image as S-record text from our own writer. Each is packed and scrambled as the
// loader expects and written as a C++ source of byte arrays.
//   makefirmware <output.cpp> <temporary folder>
#include "machine/link/FirmwareResource.h"
#include "machine/link/SRecord.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Region {
    uint32_t from, size;
};

// Deterministic code-like bytes: never a whole erased unit, so the regions stay one run each.
std::vector<uint8_t> MakeImage(size_t size, std::initializer_list<Region> code, uint32_t seed) {
    std::vector<uint8_t> image(size, 0xFF);
    for (const Region r : code)
        for (uint32_t i = 0; i < r.size && r.from + i < size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            image[r.from + i] = uint8_t((seed >> 24) % 0xFF);
        }
    return image;
}

void PutWord(std::vector<uint8_t>& image, uint32_t at, uint16_t word) {
    image[at] = uint8_t(word);
    image[at + 1] = uint8_t(word >> 8);
}

void WriteArray(std::ofstream& out, const char* symbol, const std::vector<uint8_t>& bytes) {
    out << "alignas(16) const uint8_t " << symbol << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i)
        out << (i % 24 ? "" : "\n    ") << int(bytes[i]) << ',';
    out << "\n};\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: makefirmware <output.cpp> <temporary folder>\n");
        return 2;
    }
    struct Item {
        const char* name;
        const char* symbol;
        std::vector<uint8_t> image;
    };
    std::vector<Item> items;

    auto controller = MakeImage(0x84000, {{0x0, 0x5C00}, {0x40000, 0x300}, {0x80FF8, 0x10}}, 1);
    PutWord(controller, 0x81000, 0x1267);
    PutWord(controller, 0x82000, 0x1267);
    items.push_back({"VKCNC9_BIN", "VkCnc9Bin", controller});

    auto pnp = MakeImage(0x10000, {{0x0, 0x2A00}, {0x8000, 0x200}}, 2);
    PutWord(pnp, 0xB400, 0x0B6F);
    PutWord(pnp, 0xC400, 0x0B6F);
    items.push_back({"VKPNP_BIN", "VkPnpBin", pnp});

    auto ac = MakeImage(0x10000, {{0x0, 0x2400}}, 3);
    PutWord(ac, 0xE000, 0x0216);
    PutWord(ac, 0xEE00, 0x0216);
    items.push_back({"VKACDRIVE_BIN", "VkAcDriveBin", ac});

    auto st = MakeImage(0x10000, {{0x0, 0x1800}}, 4);
    PutWord(st, 0xE000, 0x02CB);
    PutWord(st, 0xEE00, 0x02CB);
    items.push_back({"VKSTDRIVE_BIN", "VkStDriveBin", st});

    // The first-generation image is S-record text: 64 KiB of flash written by our writer.
    const auto cnc7 = MakeImage(0x10000, {{0x0, 0x1E00}, {0xF000, 0x100}}, 5);
    const std::string srecPath = std::string(argv[2]) + "/VkCNC7.s19";
    srec::WriteOptions o;
    o.header = "VkCNC7";
    o.skipBlank = true;
    if (const int error = srec::WriteSRecordFile(srecPath, cnc7, o)) {
        std::fprintf(stderr, "makefirmware: cannot write %s (%i)\n", srecPath.c_str(), error);
        return 1;
    }
    std::ifstream in(srecPath, std::ios::binary);
    items.push_back(
        {"VKCNC7_BIN", "VkCnc7Bin", std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});

    items.push_back({"VKCNCQUVO_BIN", "VkCncQuvoBin", MakeImage(0x8000, {{0x0, 0x4000}}, 6)});

    std::ofstream out(argv[1], std::ios::binary);
    out << "// Made by tools/makefirmware; do not edit.\n#include \"machine/link/FirmwareResource.h\"\n\n"
           "namespace {\n";
    for (const Item& item : items) {
        const std::vector<uint8_t> resource = MakeFirmwareResource(item.image);
        if (resource.empty()) {
            std::fprintf(stderr, "makefirmware: cannot pack %s\n", item.name);
            return 1;
        }
        WriteArray(out, item.symbol, resource);
    }
    out << "const FirmwareResource Resources[] = {\n";
    for (const Item& item : items)
        out << "    {\"" << item.name << "\", " << item.symbol << ", sizeof " << item.symbol << "},\n";
    out << "};\n} // namespace\n\nstd::span<const FirmwareResource> BuiltInFirmwareResources() {\n"
           "    return Resources;\n}\n";
    return out.good() ? 0 : 1;
}
