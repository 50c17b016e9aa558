// The S-record readers and writer, against hand-made records and against srecord's srec_cat and
// srec_info (skipped when srecord is not installed).
#include "machine/link/SRecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

namespace {

// Builds one complete record with count, checksum and CR LF. The result is empty when the type or
// the length cannot be written, which the writer test relies on.
std::string Line(int type, uint32_t address, std::vector<uint8_t> data) {
    return srec::FormatSRecordLine(type, address, data);
}

// Binary mode keeps CR and LF exactly as they are in the file, which the line-end counts need. A
// file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Both tools must be found by the shell, as the comparison test uses one to check the file and the
// other to convert it.
bool HaveSrecord() {
    return std::system("command -v srec_cat >/dev/null 2>&1 && command -v srec_info >/dev/null 2>&1") == 0;
}

// The test name keeps tests of one run apart. The caller removes the directory; if a failed ASSERT
// skips that, the next run simply takes the existing one.
std::filesystem::path TempDir() {
    auto dir = std::filesystem::temp_directory_path() /
               ("vk-srec-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

// The flags are compared for equality, so a case also fails when the reader sets one flag too
// many.
struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
    uint8_t flags;
};

} // namespace

TEST(SRecord, RecordReaderCases) {
    const std::string s3Empty = Line(3, 0x100, {});
    std::string badSum = Line(1, 0x10, {1, 2});
    // The record ends in CR LF, so size - 3 is the last checksum digit. The bytes 05 00 10 01 02
    // add up to 18 hex, which makes the checksum E7; flipping the low bit turns the 7 into a 6.
    // That is still a hex digit, so only the checksum can be at fault.
    badSum[badSum.size() - 3] ^= 1;
    // A bad digit and a record cut short fail with no flag at all, so callers cannot rely on flags
    // alone. The 12 characters kept by substr are a one-byte S1 without its line end: type 2,
    // count 2, address 4, data 2 and checksum 2.
    const ParseCase cases[] = {
        {"header", Line(0, 0, {'h', 'i'}), true, srec::FlagHeader},
        {"data S1", Line(1, 0x10, {1, 2, 3}), true, 0},
        {"termination S9", Line(9, 0, {}), true, srec::FlagTermination},
        {"S5 is not taken", Line(5, 3, {}), false, srec::FlagBadLine},
        {"not an S", "X1030010EC\r\n", false, srec::FlagBadLine},
        {"checksum", badSum, false, srec::FlagChecksum},
        {"S3 without data", s3Empty, true, 0},
        {"count below the address", "S1020000FD\r\n", false, srec::FlagBadLine},
        {"bad digit", "S1040010G1EA\r\n", false, 0},
        {"cut short", Line(1, 0x10, {1, 2}).substr(0, 8), false, 0},
        {"LF line end", Line(1, 0x10, {7}).substr(0, 12) + "\n", true, 0},
        {"no line end at the end", Line(1, 0x10, {7}).substr(0, 12), true, 0},
        {"junk after the checksum", Line(1, 0x10, {7}).substr(0, 12) + "X\n", false, srec::FlagBadLine},
    };
    for (const ParseCase& c : cases) {
        std::vector<uint8_t> image(srec::SmallImageBytes, 0xFF);
        size_t pos = 0;
        uint8_t flags = 0;
        EXPECT_EQ(srec::ParseSRecord(c.text, pos, flags, image), c.ok) << c.name;
        EXPECT_EQ(flags, c.flags) << c.name;
        if (c.ok) {
            // After success the position lies behind the line end, ready for the next record.
            // Where it stands after a failure is left open.
            EXPECT_EQ(pos, c.text.size()) << c.name;
        }
    }
}

TEST(SRecord, DataGoesToItsAddressAndBeyondTheImageIsDropped) {
    std::vector<uint8_t> image(srec::SmallImageBytes, 0xFF);
    // The first record starts two bytes before the end of the 64 KiB image, so A3 would land at
    // 0x10000. The second lies wholly beyond the image.
    const std::string text = Line(2, 0xFFFE, {0xA1, 0xA2, 0xA3}) + Line(3, 0x20000, {9});
    size_t pos = 0;
    uint8_t flags = 0;
    ASSERT_TRUE(srec::ParseSRecord(text, pos, flags, image));
    EXPECT_EQ(image[0xFFFE], 0xA1);
    EXPECT_EQ(image[0xFFFF], 0xA2);
    ASSERT_TRUE(srec::ParseSRecord(text, pos, flags, image)); // wholly outside: taken, dropped
    // Exactly two bytes may differ from the blank value; an address that wrapped round to the
    // start of the image would make it three.
    EXPECT_EQ(std::count(image.begin(), image.end(), 0xFF), long(image.size()) - 2);
}

TEST(SRecord, S3ReadersTakeTheirTypesAndRanges) {
    std::vector<uint8_t> image(srec::SmallImageBytes, 0xFF);
    size_t pos = 0;
    uint8_t flags = 0;
    const std::string s1 = Line(1, 0, {1});
    EXPECT_FALSE(srec::ParseSRecordS3(s1, pos, flags, image));
    EXPECT_EQ(flags, srec::FlagBadLine);
    // The last two bytes of the image are never written.
    const std::string top = Line(3, 0xFFFC, {1, 2, 3, 4});
    // The refused record above left a flag set, so both the position and the flags start afresh.
    pos = 0;
    flags = 0;
    ASSERT_TRUE(srec::ParseSRecordS3(top, pos, flags, image));
    EXPECT_EQ(image[0xFFFC], 1);
    EXPECT_EQ(image[0xFFFD], 2);
    EXPECT_EQ(image[0xFFFE], 0xFF);
    EXPECT_EQ(image[0xFFFF], 0xFF);

    // Here the record address counts words, not bytes, and the low byte comes first: 34 12 at
    // address 10 becomes 0x1234 in words[10]. The single byte 78 fills only the low half of the
    // next word, whose high half stays blank.
    std::vector<uint16_t> words(32768, 0xFFFF);
    const std::string wordText = Line(3, 10, {0x34, 0x12, 0x78}) + Line(3, 32766, {1, 2, 3, 4});
    pos = 0;
    flags = 0;
    ASSERT_TRUE(srec::ParseSRecordS3Words(wordText, pos, flags, words));
    EXPECT_EQ(words[10], 0x1234);
    EXPECT_EQ(words[11], 0xFF78); // an odd last byte
    ASSERT_TRUE(srec::ParseSRecordS3Words(wordText, pos, flags, words));
    EXPECT_EQ(words[32766], 0x0201);
    // The last word is never written, just like the last two bytes of the byte image, although the
    // record holds data for it.
    EXPECT_EQ(words[32767], 0xFFFF);
}

TEST(SRecord, FileReadersNeedATerminationRecord) {
    const std::string body = Line(0, 0, {'x'}) + Line(1, 0x100, {5, 6});
    std::vector<uint8_t> image;
    // Without a termination record a file cut off between two records would look complete. The
    // image stays empty, so no partial content can be used.
    EXPECT_FALSE(srec::LoadSRecordText(body, srec::FileReader::Any1MiB, image));
    EXPECT_TRUE(image.empty());
    ASSERT_TRUE(srec::LoadSRecordText(body + Line(9, 0, {}), srec::FileReader::Any1MiB, image));
    EXPECT_EQ(image.size(), srec::LargeImageBytes);
    EXPECT_EQ(image[0x101], 6);
    // A blank line between records ends the read.
    EXPECT_FALSE(srec::LoadSRecordText(body + "\r\n" + Line(9, 0, {}), srec::FileReader::Any64KiB, image));
}

TEST(SRecord, FileReadersRefuseATextThatLeavesTheImageBlankAndSayWhy) {
    const std::string end = Line(9, 0, {});
    struct Case {
        const char* name;
        std::string text;
        srec::FileReader reader;
        srec::LoadFailure failure;
    };
    // One byte inside the image is enough for success, even if the rest of its record falls
    // outside. OutsideImage means that there was data but none of it could be stored, NoData that
    // there was none to store.
    const Case cases[] = {
        {"one byte in the image", Line(2, 0xFFFF, {1, 2}) + end, srec::FileReader::Any64KiB,
         srec::LoadFailure::None},
        {"every record past the image", Line(2, 0x10000, {1}) + Line(3, 0x200000, {2, 3}) + end,
         srec::FileReader::Any64KiB, srec::LoadFailure::OutsideImage},
        {"past the 1 MiB image", Line(3, 0x100000, {1}) + end, srec::FileReader::Any1MiB,
         srec::LoadFailure::OutsideImage},
        {"the two bytes the S3 reader never writes", Line(3, 0xFFFE, {1, 2}) + Line(7, 0, {}),
         srec::FileReader::S3Only64KiB, srec::LoadFailure::OutsideImage},
        {"a header alone", Line(0, 0, {'x'}) + end, srec::FileReader::Any1MiB, srec::LoadFailure::NoData},
        {"no termination", Line(1, 0, {1}), srec::FileReader::Any1MiB, srec::LoadFailure::NoTermination},
        {"a bad record", Line(1, 0, {1}) + "S1\r\n" + end, srec::FileReader::Any1MiB,
         srec::LoadFailure::BadRecord},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image;
        srec::LoadFailure failure = srec::LoadFailure::None;
        // The return value, the failure code and the emptiness of the image must agree. As failure
        // starts at None, a reader that refuses a text without giving the reason is caught by the
        // next check.
        EXPECT_EQ(srec::LoadSRecordText(c.text, c.reader, image, &failure),
                  c.failure == srec::LoadFailure::None)
            << c.name;
        EXPECT_EQ(failure, c.failure) << c.name << ": " << srec::LoadFailureText(failure);
        EXPECT_EQ(image.empty(), c.failure != srec::LoadFailure::None) << c.name;
    }
}

TEST(SRecord, LineReaderCases) {
    // Record i holds the bytes i and i + 1 at address 2 * i, so 120 records fill the addresses 0
    // to 239 without a gap.
    const auto lines = [](int n, const std::string& last) {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += Line(1, uint32_t(i * 2), {uint8_t(i), uint8_t(i + 1)});
        return t + last;
    };
    // Unlike the file readers, this one accepts a text without a termination record and takes an
    // S5 count record, but it wants at least 100 lines. It also rejects data outside the image
    // instead of dropping it.
    struct Case {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"fewer than 100 lines", lines(50, Line(9, 0, {})), srec::TextNotLoaded},
        {"no termination", lines(120, ""), srec::TextOk},
        {"S5 with its count", lines(120, Line(5, 120, {})), srec::TextOk},
        {"S5 with data", lines(120, Line(5, 120, {1})), srec::TextFormatError},
        {"type 4", lines(120, "S4030000FC\r\n"), srec::TextFormatError},
        {"outside the image", lines(120, Line(1, 0xFFFF, {1, 2})), srec::TextFormatError},
        {"entry outside", lines(120, Line(8, 0x20000, {})), srec::TextFormatError},
        {"long line", lines(120, "S1" + std::string(530, '0') + "\n"), srec::TextFormatError},
        {"LF only",
         [&] {
             std::string t = lines(120, Line(9, 0x10, {}));
             std::erase(t, '\r');
             return t;
         }(),
         srec::TextOk},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(srec::SmallImageBytes, 0xFF);
        srec::TextResult out;
        EXPECT_EQ(srec::ReadSRecordLines(c.text, image, out), c.result) << c.name;
    }
    std::vector<uint8_t> image(srec::SmallImageBytes, 0xFF);
    srec::TextResult out;
    // The function passed in maps addresses on their way to the image. It applies to the entry
    // point as well: 0x10 becomes 0x1010.
    ASSERT_EQ(srec::ReadSRecordLines(Line(0, 0, {'H', 'D', 'R'}) + lines(120, Line(9, 0x10, {})), image, out,
                                     [](uint32_t a) { return a + 0x1000; }),
              srec::TextOk);
    EXPECT_EQ(out.header, "HDR");
    EXPECT_EQ(out.entry, 0x1010u);
    EXPECT_EQ(out.lowest, 0x1000u);
    // The last of the 120 records starts at 119 * 2 = 238 and has two bytes, so the highest
    // address is 0x1000 + 239 and not the start of that record.
    EXPECT_EQ(out.highest, 0x1000u + 119 * 2 + 1);
    EXPECT_EQ(image[0x1000 + 7 * 2], 7);
}

TEST(SRecord, WriterChoosesTypesAndRefusesOversizedRecords) {
    const auto dir = TempDir();
    const std::string path = (dir / "out.srec").string();
    std::vector<uint8_t> data(0x101);
    std::iota(data.begin(), data.end(), uint8_t(0));
    srec::WriteOptions o;
    o.startAddress = 0xFF00;
    o.header = std::string(300, 'h');
    // 0x100 bytes from 0xFF00 end exactly at 0xFFFF, the last address two bytes can hold, so S1
    // with its S9 termination is still enough.
    ASSERT_EQ(srec::WriteSRecordFile(path, std::span(data).first(0x100), o), 0);
    std::string text = ReadAll(path);
    EXPECT_EQ(text.substr(0, 4), "S0FF"); // 252 characters + address + checksum
    EXPECT_NE(text.find("\r\nS1"), std::string::npos);
    EXPECT_NE(text.find("\r\nS9"), std::string::npos);
    // Header and data are written as hex digits, so an S can only come from the start of a record.
    EXPECT_EQ(text.find("S2"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));

    // The one extra byte lies at 0x10000, which needs a three-byte address and so moves the whole
    // file to S2 and S8.
    ASSERT_EQ(srec::WriteSRecordFile(path, data, o), 0);
    text = ReadAll(path);
    EXPECT_NE(text.find("\r\nS2"), std::string::npos);
    EXPECT_NE(text.find("\r\nS8"), std::string::npos);

    o.bytesPerRecord = 252;
    // The count byte covers address, data and checksum and cannot exceed 255: 255 - 3 - 1 = 251
    // for S2. For S1 the limit is 252, which is why 253 bytes give an empty line below.
    EXPECT_EQ(srec::WriteSRecordFile(path, data, o), EINVAL); // S2 holds 251
    o.bytesPerRecord = 0;
    EXPECT_EQ(srec::WriteSRecordFile(path, data, o), EINVAL);
    EXPECT_TRUE(Line(4, 0, {}).empty());
    EXPECT_TRUE(Line(1, 0, std::vector<uint8_t>(253)).empty());

    // Blank chunks are left out; what is read back equals what was written.
    std::vector<uint8_t> sparse(0x400, 0xFF);
    sparse[0x10] = 1;
    sparse[0x3FF] = 2;
    // The reset also drops the long header and the start address, so the data begins at 0 and can
    // be compared with the start of the image.
    o = {};
    o.skipBlank = true;
    o.bytesPerRecord = 16;
    ASSERT_EQ(srec::WriteSRecordFile(path, sparse, o), 0);
    text = ReadAll(path);
    // Of the 64 chunks of 16 bytes only those at 0x10 and 0x3F0 hold data; the termination record
    // is the third line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    std::vector<uint8_t> image;
    ASSERT_TRUE(srec::LoadSRecordFilePnp(path, image));
    // The chunks left out match because the image is blank, 0xFF, wherever no record wrote to it.
    EXPECT_TRUE(std::equal(sparse.begin(), sparse.end(), image.begin()));
    std::filesystem::remove_all(dir);
}

// srec_cat and srec_info read our S1, S2 and S3 files to the same bytes, and srec_cat's output in
// either line-end style reads back to the same image (without its S5 count record, which the file
// readers do not take).
TEST(SRecord, AgreesWithSrecord) {
    if (!HaveSrecord())
        GTEST_SKIP() << "srecord (srec_cat, srec_info) is not installed";
    const auto dir = TempDir();
    // The last address decides the record type: 0xFFFF still fits S1, 0x10000 needs S2, and
    // 0xFFFF80 + 0xFF = 0x100007F needs the four address bytes of S3.
    struct Case {
        uint32_t start;
        size_t size;
        const char* dataType;
    } cases[] = {{0xFF00, 0x100, "S1"}, {0xFF00, 0x101, "S2"}, {0xFFFF80, 0x100, "S3"}};
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.size);
        // As 7 is odd, the values repeat only after 256 bytes, so records that were swapped or
        // shifted do not compare equal.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7 + 3);
        srec::WriteOptions o;
        o.header = "vkpnp";
        o.startAddress = c.start;
        const std::string ours = (dir / "ours.srec").string();
        ASSERT_EQ(srec::WriteSRecordFile(ours, data, o), 0);
        EXPECT_NE(ReadAll(ours).find(std::string("\r\n") + c.dataType), std::string::npos) << c.dataType;
        const std::string bin = (dir / "out.bin").string();
        char cmd[512];
        // The negative offset moves the data down to address 0, so the binary file starts with the
        // first data byte and not with a gap as long as the start address.
        std::snprintf(cmd, sizeof cmd,
                      "srec_info %s >/dev/null 2>&1 && srec_cat %s -offset -0x%X -o %s -binary 2>&1",
                      ours.c_str(), ours.c_str(), c.start, bin.c_str());
        ASSERT_EQ(std::system(cmd), 0) << cmd;
        const std::string back = ReadAll(bin);
        // The sizes must agree before the comparison, which reads data.size() bytes from back.
        ASSERT_EQ(back.size(), data.size()) << c.dataType;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<const uint8_t*>(back.data())));

        for (const char* style : {"", "-crlf"}) {
            const std::string theirs = (dir / "theirs.srec").string();
            std::snprintf(cmd, sizeof cmd, "srec_cat %s -offset -0x%X -o %s -disable=data-count %s 2>&1",
                          ours.c_str(), c.start, theirs.c_str(), style);
            ASSERT_EQ(std::system(cmd), 0) << cmd;
            std::vector<uint8_t> image;
            ASSERT_TRUE(srec::LoadSRecordFile(theirs, image)) << style;
            EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin())) << style;
            // The byte after the data must still be blank, so nothing beyond the original length
            // was loaded.
            EXPECT_EQ(image[data.size()], 0xFF);
        }
    }
    std::filesystem::remove_all(dir);
}
