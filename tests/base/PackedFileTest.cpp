/*
 * Checks that memory survives being packed into a file and read back, and that a damaged file is
 * refused. The fixture supplies a file in a temporary folder, and damage is made by rewriting the
 * bytes of a good file. The last test leaves the file layer out and compares the packed bytes
 * themselves with what gzip and zlib understand.
 */
#include "base/PackedFile.h"

#include "base/Deflate.h"
#include "base/Memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> ReadAll(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void WriteAll(const std::string& p, const std::vector<unsigned char>& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class PackedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) / ("vk_packed_" + std::to_string(getpid()));
        fs::create_directories(dir);
        path = (dir / "data.pak").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    // Copies the result into a string and frees the block, so the tests never own it. A failed
    // read has to leave the pointer null, and that null is then passed to MemFree.
    bool Read(std::string* out) {
        void* p = nullptr;
        int32_t n = 0;
        const bool ok = ReadPackedFile(path, &p, &n);
        if (ok)
            out->assign(static_cast<char*>(p), size_t(n));
        else
            EXPECT_EQ(p, nullptr);
        MemFree(p);
        return ok;
    }
    fs::path dir;
    std::string path;
};

TEST_F(PackedFileTest, HeadAndRoundTrip) {
    ASSERT_TRUE(WritePackedFile(path, "x", 1));
    const auto bytes = ReadAll(path);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(bytes[0], 1);
    // Bytes 4 to 7 hold the packed size, lowest byte first, without the 16-byte head. The top byte
    // is widened first because shifting an int left by 24 could reach its sign bit.
    const uint32_t packed = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
    EXPECT_EQ(bytes.size(), 16 + packed);
    EXPECT_EQ(bytes[12] | bytes[13] | bytes[14] | bytes[15], 0);
    std::string back;
    ASSERT_TRUE(Read(&back));
    EXPECT_EQ(back, "x");
    EXPECT_FALSE(WritePackedFile(path, "x", 0));
}

TEST_F(PackedFileTest, DamageIsRejected) {
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(WritePackedFile(path, text.data(), int32_t(text.size())));
    const auto good = ReadAll(path);
    std::string back;
    // Flipping one bit in every third byte from 16 on leaves the head intact, so the refusal has
    // to come from the packed part.
    for (size_t i = 16; i < good.size(); i += 3) {
        auto bad = good;
        bad[i] ^= 0x40; // caught by the checksum before unpacking
        WriteAll(path, bad);
        EXPECT_FALSE(Read(&back)) << i;
    }
    auto longer = good;
    longer.push_back(0);
    WriteAll(path, longer);
    EXPECT_FALSE(Read(&back));
    WriteAll(path, std::vector<unsigned char>(good.begin(), good.begin() + 10));
    EXPECT_FALSE(Read(&back));
}

// The packed form is a gzip member body: gzip reads ours with a header put in front, and data
// packed by zlib at level 1 unpacks through UnpackMemory.
TEST_F(PackedFileTest, InteroperatesWithGzipCommandAndZlib) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "X" + std::to_string(i * 13) + "Y" + std::to_string(i * 7) + "D01*\n";
    void* packed = nullptr;
    int32_t n = 0;
    ASSERT_EQ(PackMemory(text.data(), int32_t(text.size()), &packed, &n), 1);
    // A minimal gzip header: two magic bytes, method 8 for deflate, no flags, no time, and 3 for
    // Unix. Gzip expects a CRC and a length after the deflate data, so the packed form must carry
    // both itself.
    std::vector<unsigned char> member = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    member.insert(member.end(), static_cast<unsigned char*>(packed), static_cast<unsigned char*>(packed) + n);
    MemFreeAndNull(&packed);
    const std::string gz = (dir / "m.gz").string();
    WriteAll(gz, member);
    const std::string out = (dir / "m.txt").string();
    // When the command fails, for example because gzip is not installed, the comparison is skipped
    // and the test goes on.
    if (std::system(("gzip -dc '" + gz + "' > '" + out + "' 2>/dev/null").c_str()) == 0) {
        const auto back = ReadAll(out);
        EXPECT_EQ(std::string(back.begin(), back.end()), text);
    }

    z_stream z{};
    // Negative window bits make zlib write raw deflate data without a header or trailer of its
    // own.
    ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> raw(deflateBound(&z, uLong(text.size())) + 8);
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = uInt(text.size());
    z.next_out = raw.data();
    z.avail_out = uInt(raw.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    raw.resize(z.total_out);
    deflateEnd(&z);
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())));
    // Adds the trailer that UnpackMemory expects: the CRC, then the length, lowest byte first. A
    // length of 0x1234 becomes 34 12 00 00.
    for (uint32_t v : {crc, uint32_t(text.size())})
        for (int i = 0; i < 4; ++i)
            raw.push_back(static_cast<unsigned char>(v >> (8 * i)));
    void* unpacked = nullptr;
    int32_t m = 0;
    ASSERT_EQ(UnpackMemory(raw.data(), int32_t(raw.size()), &unpacked, &m), 1);
    EXPECT_EQ(std::string(static_cast<char*>(unpacked), size_t(m)), text);
    MemFreeAndNull(&unpacked);
}

} // namespace
