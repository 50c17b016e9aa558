/*
 * Writes tagged records into a byte stream and reads them back, including cut, damaged and nested
 * streams. A record is a tag, its total size and the payload; lookups search forward from the
 * current position, and SkipFound moves past the last hit. Packed blobs add a head with lengths
 * and a checksum, and an embedded file is a stream of its own stored in a blob. Blob getters hand
 * out buffers that the test frees, while keyed lookups do not.
 */
#include "base/TaggedRecordStream.h"

#include "base/KeyedArray.h"
#include "base/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const TaggedRecordStream& s) {
    return {s.Data(), s.Data() + s.Length()};
}

TEST(TaggedRecordStream, RecordLayouts) {
    TaggedRecordStream s(0);
    EXPECT_EQ(s.PutInt(0x10000001, 5), 1);
    // Numbers are stored low byte first. The size 0x0C counts the whole record: 4 bytes of tag, 4
    // of size and 4 of value.
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0x01, 0, 0, 0x10, 0x0C, 0, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(s.PutString(0x20000001, "AB"), 1);
    // The string takes 8 bytes of header, 2 letters and the terminating null, 11 in total.
    EXPECT_EQ(s.Length(), 12 + 11);
    // Empty, null and zero-length values are refused and add no bytes, which the length after the
    // double confirms.
    EXPECT_EQ(s.PutString(0x20000001, ""), 0);
    EXPECT_EQ(s.PutString(0x20000001, nullptr), 0);
    EXPECT_EQ(s.PutBlob(0x40000001, "x", 0), 0);
    EXPECT_EQ(s.PutDouble(0x70000001, 2.5), 1);
    EXPECT_EQ(s.Length(), 12 + 11 + 16);
}

TEST(TaggedRecordStream, LookupsDefaultsAndSkipFound) {
    TaggedRecordStream s(0);
    s.PutInt(0x10000001, 1);
    s.PutInt(0x10000001, 2);
    s.PutDouble(0x70000001, 0.25);
    EXPECT_EQ(s.GetInt(0x10000009, -7), -7);
    EXPECT_EQ(s.GetDouble(0x70000009, 1.5), 1.5);
    EXPECT_EQ(s.GetDouble(0x70000001, 1.5), 0.25);
    // The first record is found again although the double behind it was just read: a lookup alone
    // does not move the position.
    EXPECT_EQ(s.GetInt(0x10000001, 0), 1);
    // Moves behind the record of the latest successful lookup, so the second value with the same
    // tag becomes reachable.
    s.SkipFound();
    EXPECT_EQ(s.PeekTag(), 0x10000001);
    EXPECT_EQ(s.GetInt(0x10000001, 0), 2);
    s.SkipFound();
    // The value is ignored; the lookup is needed so that the next SkipFound has this record to
    // pass.
    s.GetDouble(0x70000001, 0);
    s.SkipFound();
    EXPECT_EQ(s.PeekTag(), 0); // at the end
}

TEST(TaggedRecordStream, CutStreamsYieldOnlyWholeRecords) {
    TaggedRecordStream s(0);
    s.PutInt(0x10000001, 1);
    s.PutString(0x20000001, "hello");
    s.PutInt(0x10000002, 3);
    // The records end at bytes 12, 26 and 38. A cut at 25 therefore still yields the first number,
    // but the string, which lacks its last byte, counts as absent.
    for (int32_t cut = 0; cut <= s.Length(); ++cut) {
        TaggedRecordStream t(0);
        t.Attach(s.Data(), cut);
        EXPECT_EQ(t.GetInt(0x10000001, -1), cut >= 12 ? 1 : -1) << cut;
        char text[16] = "";
        EXPECT_EQ(t.GetString(0x20000001, text, sizeof text), cut >= 26 ? 1 : 0) << cut;
        EXPECT_EQ(t.GetInt(0x10000002, -1), cut >= 38 ? 3 : -1) << cut;
    }
    // A damaged size stops the walk instead of reading past the end.
    std::vector<uint8_t> bad = Bytes(s);
    // The second record starts at byte 12, so its size is in bytes 16 to 19 and now reads
    // 0x7FFFFFFF. Adding that to the position would overflow, and the third record must stay out
    // of reach.
    bad[16] = 0xFF;
    bad[17] = 0xFF;
    bad[18] = 0xFF;
    bad[19] = 0x7F;
    TaggedRecordStream t(0);
    t.Attach(bad.data(), int32_t(bad.size()));
    EXPECT_EQ(t.GetInt(0x10000002, -1), -1);
}

TEST(TaggedRecordStream, StringsAreCutToTheDestination) {
    TaggedRecordStream s(0);
    s.PutString(0x20000001, "ABCDEF");
    char four[4];
    // Cutting is not a failure: four bytes take three letters and the null, and the result is
    // still 1.
    EXPECT_EQ(s.GetString(0x20000001, four, 4), 1);
    EXPECT_STREQ(four, "ABC");
}

TEST(TaggedRecordStream, PackedBlobsRoundTripAndDetectDamage) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "X" + std::to_string(i) + "Y" + std::to_string(i * 7) + "D01*\n";
    TaggedRecordStream s(0);
    ASSERT_EQ(s.PutPackedBlob(0x30000001, text.data(), int32_t(text.size())), 1);
    void* out = nullptr;
    int32_t len = 0;
    ASSERT_EQ(s.GetPackedBlob(0x30000001, &out, &len), 1);
    EXPECT_EQ(std::string(static_cast<char*>(out), size_t(len)), text);
    // The caller owns the unpacked buffer. Freeing also sets the pointer to null, so the failed
    // call below starts from a clean value.
    MemFreeAndNull(&out);

    std::vector<uint8_t> bytes = Bytes(s);
    // The first 8 skips tag and size, the second skips the original and packed lengths in the
    // head.
    bytes[8 + 8] ^= 1; // the checksum field
    TaggedRecordStream damaged(0);
    damaged.Attach(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(damaged.GetPackedBlob(0x30000001, &out, &len), 0);
    EXPECT_EQ(out, nullptr);

    // A head that claims less than the data unpacks to is refused, not trusted.
    bytes = Bytes(s);
    // The original length now says 10, while the packed data still expands to the full text.
    bytes[8] = 10;
    bytes[9] = bytes[10] = bytes[11] = 0;
    TaggedRecordStream lying(0);
    lying.Attach(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(lying.GetPackedBlob(0x30000001, &out, &len), 0);
}

TEST(TaggedRecordStream, KeyedBlobs) {
    // A keyed payload has a 264-byte head with the key at 256 and the data length at 260; the data
    // follows, here 3 bytes.
    std::vector<uint8_t> payload(264 + 3, 0);
    payload[256] = 42;
    payload[260] = 3;
    payload[264] = 'a';
    TaggedRecordStream s(0);
    s.PutBlob(TagKeyedBlob, payload.data(), int32_t(payload.size()));
    const uint8_t* data = nullptr;
    int32_t len = 0;
    EXPECT_EQ(s.FindKeyedBlob(42, &data, &len), 1);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(data[0], 'a');
    EXPECT_EQ(s.FindKeyedBlob(41, &data, &len), 0);
}

class EmbeddedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        dir = std::filesystem::path(testing::TempDir()) / ("vk_embed_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "out");
        source = (dir / "board.GTL").string();
        std::ofstream(source) << "G04 test*\nX100Y200D03*\nM02*\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::string source;
};

TEST_F(EmbeddedFiles, EmbedOnceAndExtractWithoutOverwriting) {
    KeyedArray list(sizeof(EmbeddedFileEntry), 1, 10);
    TaggedRecordStream s(0);
    EXPECT_EQ(s.EmbedFile(source, &list), 1);
    const int32_t length = s.Length();
    // The list remembers the source, so a second embed returns 0 and leaves the stream as it was.
    EXPECT_EQ(s.EmbedFile(source, &list), 0);
    EXPECT_EQ(s.Length(), length);
    EXPECT_EQ(list.Count(), 1);

    // Every call gets a new stream and a new list, so the second extraction cannot know of the
    // first and meets its file on disk.
    auto extract = [&](std::string* written) {
        TaggedRecordStream outer(0);
        outer.Attach(s.Data(), s.Length());
        void* nested = nullptr;
        int32_t n = 0;
        EXPECT_EQ(outer.GetBlob(TagEmbeddedFile, &nested, &n), 1);
        TaggedRecordStream file(0);
        file.Attach(nested, n);
        // The blob is freed before the nested stream is read, so this relies on Attach having
        // taken its own copy.
        MemFreeAndNull(&nested);
        KeyedArray extracted(sizeof(EmbeddedFileEntry), 1, 10);
        return file.ExtractEmbeddedFile((dir / "out").string(), &extracted, written);
    };
    std::string first, second;
    ASSERT_EQ(extract(&first), 1);
    EXPECT_EQ(first, (dir / "out" / "board.GTL").string());
    ASSERT_EQ(extract(&second), 1);
    EXPECT_NE(second, first);
    EXPECT_EQ(std::filesystem::path(second).filename(), "board.GTL");
    // On a name clash the file keeps its name and goes into a subfolder that starts with a tilde,
    // leaving the first file untouched.
    EXPECT_EQ(std::filesystem::path(second).parent_path().filename().string()[0], '~');
    std::ifstream a(first), b(second);
    std::string ta((std::istreambuf_iterator<char>(a)), {}), tb((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(ta, "G04 test*\nX100Y200D03*\nM02*\n");
    EXPECT_EQ(tb, ta);
}

TEST_F(EmbeddedFiles, StoredWindowsPathsYieldOnlyTheirFileName) {
    TaggedRecordStream file(0);
    // Backslashes are ordinary characters in a Linux file name, so they have to be treated as
    // separators here. Just the part after the last one, top.gbr, is used, and the stored folders
    // have no effect.
    file.PutString(TagEmbeddedName, "C:\\boards\\..\\..\\evil\\top.gbr");
    file.PutPackedBlob(TagEmbeddedData, "abc", 3);
    std::string written;
    // The list is optional; null merely means that nothing is remembered.
    ASSERT_EQ(file.ExtractEmbeddedFile((dir / "out").string(), nullptr, &written), 1);
    EXPECT_EQ(written, (dir / "out" / "top.gbr").string());
    TaggedRecordStream dots(0);
    // The last part is "..", which names a folder and not a file, so the extraction is refused.
    dots.PutString(TagEmbeddedName, "/tmp/..");
    dots.PutPackedBlob(TagEmbeddedData, "abc", 3);
    EXPECT_EQ(dots.ExtractEmbeddedFile((dir / "out").string(), nullptr, &written), 0);
}

} // namespace

namespace {

// Reading a stream record by record and writing what was read gives the same bytes back.
TEST_F(EmbeddedFiles, StreamRoundTripsByteForByte) {
    // The stream mixes the record kinds, since the copy loop picks its getter by kind.
    KeyedArray list(sizeof(EmbeddedFileEntry), 1, 10);
    TaggedRecordStream s(0);
    s.PutInt(0x10000001, 2);
    s.PutString(0x20000003, "top layer");
    s.PutDouble(0x70000001, -12.625);
    s.PutPackedBlob(0x30000002, "packed data packed data packed data", 35);
    ASSERT_EQ(s.EmbedFile(source, &list), 1);
    s.PutBlob(0x40000001, "\x01\x02\x03", 3);

    TaggedRecordStream in(0);
    in.Attach(s.Data(), s.Length());
    TaggedRecordStream out(0);
    // A tag of 0 marks the end, so no real record may use it.
    while (in.PeekTag() != 0) {
        const int32_t tag = in.PeekTag();
        // The top four bits hold the kind: 0x70000001 gives 7. The unsigned cast keeps a set top
        // bit from spreading during the shift.
        const uint32_t kind = uint32_t(tag) >> 28;
        if (kind == 1) {
            out.PutInt(tag, in.GetInt(tag, 0));
        } else if (kind == 2) {
            // Longer strings would be cut to this size and the byte comparison would fail.
            char text[300];
            ASSERT_EQ(in.GetString(tag, text, sizeof text), 1);
            out.PutString(tag, text);
        } else if (kind == 7) {
            out.PutDouble(tag, in.GetDouble(tag, 0));
        } else if (kind == 3) {
            void* p = nullptr;
            int32_t n = 0;
            ASSERT_EQ(in.GetPackedBlob(tag, &p, &n), 1);
            // The data is packed a second time, so equal bytes at the end also require that
            // packing gives the same output for the same input.
            out.PutPackedBlob(tag, p, n);
            MemFreeAndNull(&p);
        } else {
            void* p = nullptr;
            int32_t n = 0;
            ASSERT_EQ(in.GetBlob(tag, &p, &n), 1);
            out.PutBlob(tag, p, n);
            MemFreeAndNull(&p);
        }
        // Reading does not advance the stream; without this the loop would see the same tag
        // forever.
        in.SkipFound();
    }
    EXPECT_EQ(Bytes(out), Bytes(s));
}

TEST(TaggedRecordStream, EverySingleByteChangeOfAPackedBlobFails) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "G01 X" + std::to_string(i) + " Y" + std::to_string(i * 3) + "\n";
    TaggedRecordStream s(0);
    ASSERT_EQ(s.PutPackedBlob(0x30000001, text.data(), int32_t(text.size())), 1);
    const std::vector<uint8_t> good = Bytes(s);
    // The head's original length (bytes 8..11) only bounds the output and its last word (20..23) is
    // not read; the packed length, the checksum and the packed bytes are all checked.
    for (size_t i = 12; i < good.size(); ++i) {
        if (i >= 20 && i < 24)
            continue;
        // Changes the lowest and the highest bit in turn, each on a new copy, so a failure points
        // to one single byte.
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
            std::vector<uint8_t> bad = good;
            bad[i] ^= flip;
            TaggedRecordStream t(0);
            t.Attach(bad.data(), int32_t(bad.size()));
            void* p = nullptr;
            int32_t n = 0;
            const int32_t rc = t.GetPackedBlob(0x30000001, &p, &n);
            EXPECT_EQ(rc, 0) << "byte " << i;
            MemFreeAndNull(&p);
        }
    }
}

} // namespace
