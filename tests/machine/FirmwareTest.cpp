// The carried firmware images, their flash records, and the update over the link on the simulated
// controller's boot loader.
#include "LinkFixture.h"

#include "machine/link/ControllerIds.h"
#include "machine/link/FirmwareFlash.h"
#include "machine/link/FirmwareResource.h"
#include "machine/link/FirmwareScrambler.h"
#include "machine/link/SetupBlock.h"
#include "machine/link/UsbDiscovery.h"
#include "machine/sim/SimBootLoader.h"
#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

namespace ids = ControllerIds;

// Builds a test image that is erased (0xFF) except for the bytes 1 to 100 at its start and two
// 16-bit words stored low byte first. A word whose second byte would fall outside the image is
// left out: with size 0x81800, the word at 0x82000 is skipped and the image simply ends before it.
std::vector<uint8_t> ImageWithWords(size_t size, uint32_t at1, uint32_t at2, uint16_t w1, uint16_t w2) {
    std::vector<uint8_t> image(size, 0xFF);
    std::iota(image.begin(), image.begin() + 100, uint8_t(1));
    for (const auto& [at, w] : {std::pair{at1, w1}, std::pair{at2, w2}})
        if (at + 1 < size) {
            image[at] = uint8_t(w);
            image[at + 1] = uint8_t(w >> 8);
        }
    return image;
}

// Puts other bytes under the controller's resource name for one test.
struct ControllerResource {
    // The override is set under a lower-case name and ended under the upper-case one, so the pair
    // relies on resource names being matched without regard to case.
    explicit ControllerResource(const std::vector<uint8_t>& resource) {
        OverrideFirmwareResource("vkcnc9_bin", resource);
    }
    // Runs on a failed assertion too, so the replacement bytes do not reach the next test.
    ~ControllerResource() { OverrideFirmwareResource("VKCNC9_BIN", {}); }
};

// Shrinks the waits of an update to a few milliseconds so that the tests need not sit through
// them. The reopen window stays fifteen times the retry interval (300 to 20).
FirmwareUpdateTiming FastTiming() {
    FirmwareUpdateTiming t;
    t.restartWaitMs = 20;
    t.reopenWindowMs = 300;
    t.reopenRetryMs = 20;
    t.afterImageMs = 1;
    t.queueClearMs = 1;
    t.loaderRestartBeforeMs = 1;
    t.loaderRestartAfterMs = 1;
    t.loaderRestartAcceptedMs = 1;
    return t;
}

// Reads the types in list order, which lets a test check the first and last record without knowing
// how many lie between.
std::vector<uint16_t> RecordTypes(const FirmwareRecordList& list) {
    std::vector<uint16_t> types;
    for (size_t i = 0; i < list.Count(); ++i)
        types.push_back(ReadControllerRecord(list, i).type);
    return types;
}

} // namespace

// Takes each kind through its whole path: the check hands out the two version words, the image and
// the file name, the words go on into the record builder, and the records are then kept per kind
// until they are freed.
TEST(FirmwareImages, CarriedImagesLoadWithTheirVersions) {
    struct Case {
        FlashImageKind kind;
        size_t size;
        uint16_t word;
        const char* file;
    } cases[] = {
        {FlashImageKind::Controller, 0x84000, 0x1267, "VkCNC9.BIN"},
        {FlashImageKind::PnpController, 0x10000, 0x0B6F, "VkPNP.BIN"},
        {FlashImageKind::AcDrive, 0x10000, 0x0216, "VkACDrive.BIN"},
        {FlashImageKind::StepperDrive, 0x10000, 0x02CB, "VkSTdrive.BIN"},
    };
    for (const Case& c : cases) {
        uint16_t w1 = 0, w2 = 0;
        std::vector<uint8_t> image;
        std::string file;
        // The strict flag is set, so a carried image has to pass the stricter version test and not
        // just have two equal words.
        EXPECT_TRUE(CheckFirmwareImage(c.kind, true, w1, w2, image, file)) << c.file;
        EXPECT_EQ(image.size(), c.size) << c.file;
        EXPECT_EQ(w1, c.word) << c.file;
        EXPECT_EQ(file, c.file);
        EXPECT_TRUE(PrepareFirmwareRecords(c.kind, true, w1, w2)) << c.file;
        EXPECT_GT(FirmwareRecordCount(c.kind), 3u) << c.file;
        // The records outlive the call that prepared them, so each kind is freed here; the zero
        // count proves that nothing stays for a later flash.
        FreeFirmwareRecords(c.kind);
        EXPECT_EQ(FirmwareRecordCount(c.kind), 0u);
    }
    // The first-generation image is S-record text of at least 100 lines, read by the line reader.
    std::vector<uint8_t> image(srec::SmallImageBytes, 0xFF);
    // The buffer above starts as 0xFF because the text covers only the addresses it names; a byte
    // no line writes then reads as erased flash.
    srec::TextResult text;
    ASSERT_EQ(ReadSRecordText(image, text), srec::TextOk);
    EXPECT_EQ(text.header, "VkCNC7");
    EXPECT_EQ(text.lowest, 0u);
    EXPECT_EQ(text.highest, 0xF0FFu);
}

// Runs damaged, mismatched and old images through the controller's record preparation. The round
// trip at the start shows that the undamaged resource unpacks, so a refusal further down comes
// from the change made to it.
TEST(FirmwareImages, DamagedOrWrongResourcesAreRefused) {
    // The controller image carries its version word twice, at 0x81000 and 0x82000, and the cases
    // below vary one or both copies.
    const std::vector<uint8_t> good = ImageWithWords(0x84000, 0x81000, 0x82000, 0x1267, 0x1267);
    const std::vector<uint8_t> resource = MakeFirmwareResource(good);
    std::vector<uint8_t> back;
    ASSERT_TRUE(UnpackFirmwareResource(resource, back));
    EXPECT_EQ(back, good);

    std::vector<uint8_t> longer = resource;
    // One extra byte breaks the rule that the resource is exactly its 16-byte head plus the packed
    // length; the packed bytes themselves stay intact.
    longer.push_back(0);
    std::vector<uint8_t> flipped = resource;
    // Byte 30 lies behind the 16-byte head, so the flipped bit damages packed data and leaves the
    // sizes right.
    flipped[30] ^= 0x40;
    struct Case {
        const char* name;
        std::vector<uint8_t> resource;
        // Decides whether equal words are enough: the pair 0x1266, 0x1266 is refused when strict
        // and accepted when not, while differing words fail even without it.
        bool strict;
        bool ok;
    } cases[] = {
        {"shorter than its head", std::vector<uint8_t>(resource.begin(), resource.begin() + 15), false,
         false},
        {"size other than packed + 16", longer, false, false},
        {"damaged packed bytes", flipped, false, false},
        {"words differ", MakeFirmwareResource(ImageWithWords(0x84000, 0x81000, 0x82000, 0x1267, 0x1266)),
         false, false},
        {"equal but old, strict",
         MakeFirmwareResource(ImageWithWords(0x84000, 0x81000, 0x82000, 0x1266, 0x1266)), true, false},
        {"equal but old, not strict",
         MakeFirmwareResource(ImageWithWords(0x84000, 0x81000, 0x82000, 0x1266, 0x1266)), false, true},
        {"too short for its second word",
         MakeFirmwareResource(ImageWithWords(0x81800, 0x81000, 0x82000, 0x1267, 0)), false, false},
    };
    for (const Case& c : cases) {
        ControllerResource r(c.resource);
        uint16_t w1 = 0, w2 = 0;
        // Plants a list of one 48-byte record first. If a refused image left the old records in
        // place, the count below would be 1 and stale firmware could be flashed.
        SetFirmwareRecords(FlashImageKind::Controller, FirmwareRecordList{48, std::vector<uint8_t>(48)});
        EXPECT_EQ(PrepareControllerFirmwareRecords(c.strict, w1, w2), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(FirmwareRecordCount(FlashImageKind::Controller), 0u) << c.name;
        }
    }
    // Drops what the accepted case prepared, since the record list is shared state that outlives
    // this test.
    FreeControllerFirmwareRecords();
}

// The scan looks at the image in 8-byte units and joins neighbouring non-blank units into records
// of at most 32 bytes. A run of 40 bytes at 0x100 therefore gives 32 bytes at 0x100 and 8 at
// 0x120, and a run over 0x100000 is cut there even though it would fit in one record.
TEST(FirmwareImages, RecordScanSplitsRunsAndKeepsToBoundaries) {
    struct Case {
        const char* name;
        // Each pair is a start offset and a byte count. In the last case the bytes 0x1FFC to
        // 0x1FFE belong to the unit at 0x1FF8, whose eighth byte is already outside the
        // 0x1FFF-byte image; the record still has length 8.
        std::vector<std::pair<size_t, size_t>> code; // non-blank ranges
        size_t size;
        std::vector<std::pair<uint32_t, uint16_t>> data; // expected (address, length)
        bool ok;
    } cases[] = {
        {"40-byte run: 32 + 8", {{0x100, 40}}, 0x2000, {{0x100, 32}, {0x120, 8}}, true},
        {"blank unit ends a record", {{0x100, 8}, {0x110, 8}}, 0x2000, {{0x100, 8}, {0x110, 8}}, true},
        {"blank image", {}, 0x2000, {}, false},
        {"no record across 1 MiB", {{0xFFFF0, 32}}, 0x100020, {{0xFFFF0, 16}, {0x100000, 16}}, true},
        {"partial last unit stays inside", {{0x1FFC, 3}}, 0x1FFF, {{0x1FF8, 8}}, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(c.size, 0xFF);
        for (const auto& [from, n] : c.code)
            std::fill_n(image.begin() + long(from), n, 0x11);
        FirmwareRecordList list;
        FlashRecordCounts counts;
        // A blank image returns false, yet its list still holds the start, erase and end records
        // that the checks below read.
        EXPECT_EQ(BuildControllerFlashRecords(image, list, counts), c.ok) << c.name;
        std::vector<std::pair<uint32_t, uint16_t>> data;
        for (size_t i = 0; i < list.Count(); ++i)
            if (const FirmwareFlashRecord r = ReadControllerRecord(list, i); r.type == FlashRecordData)
                data.emplace_back(r.address, r.length);
        EXPECT_EQ(data, c.data) << c.name;
        const auto types = RecordTypes(list);
        EXPECT_EQ(types.front(), FlashRecordStart) << c.name;
        EXPECT_EQ(types.back(), FlashRecordEnd) << c.name;
        // Erase records cover the whole image in 4096-byte sectors, rounded up and regardless of
        // blank content: 0x2000 bytes need 2, and 0x100020 bytes need 257.
        EXPECT_EQ(counts.eraseRecords, (c.size + 4095) / 4096) << c.name;
    }
}

// The other kinds use their own record sizes, address units and order, so the same 12 bytes at
// offset 0x20 are looked up in both forms.
TEST(FirmwareImages, DriveAndPnpRecordForms) {
    std::vector<uint8_t> image(0x10000, 0xFF);
    std::fill_n(image.begin() + 0x20, 12, 0x42);
    FirmwareRecordList list;
    FlashRecordCounts counts;
    ASSERT_TRUE(BuildFlashRecords(FlashImageKind::AcDrive, image, list, counts));
    EXPECT_EQ(list.recordSize, 44);
    // type 0, type 1, twenty type 4, 128 erases, one data record, 5, 6
    ASSERT_EQ(list.Count(), 2u + 20 + 128 + 1 + 2);
    // Skips the 22 leading records (types 0, 1 and twenty of type 4) and the 128 erases, one for
    // every 512 bytes of the 64 KiB image.
    const uint8_t* data = list.Record(22 + 128);
    EXPECT_EQ(data[0], FlashRecordData);
    // The drive form counts in 16-bit words: byte offset 0x20 becomes address 0x10, and the 12
    // bytes become length 6.
    EXPECT_EQ(wire::GetI32(data + 4), 0x10); // word address
    EXPECT_EQ(wire::GetU16(data + 8), 6);    // words
    EXPECT_EQ(data[10], 0x42);
    EXPECT_EQ(data[10 + 12], 0xFF); // unused data bytes are erased
    EXPECT_EQ(list.Record(list.Count() - 1)[0], 6);

    ASSERT_TRUE(BuildFlashRecords(FlashImageKind::PnpController, image, list, counts));
    EXPECT_EQ(list.recordSize, 40);
    EXPECT_EQ(counts.eraseRecords, 64u);
    // One start record and 64 erases, one for each 1024 bytes, come before the data. Here the
    // length and address are in bytes, so 12 and 0x20 appear unchanged.
    const uint8_t* pnp = list.Record(1 + 64);
    EXPECT_EQ(pnp[0], FlashRecordData);
    EXPECT_EQ(pnp[1], 12);
    EXPECT_EQ(wire::GetU16(pnp + 2), 0x20);
}

// The buffer scrambler has a separate inverse, while the word scrambler is an XOR and is undone by
// applying it again.
TEST(FirmwareImages, ScramblersUndoThemselves) {
    std::vector<uint8_t> bytes(3000);
    std::iota(bytes.begin(), bytes.end(), uint8_t(0));
    std::vector<uint8_t> copy = bytes;
    ScrambleBuffer(copy.data(), copy.size());
    EXPECT_NE(copy, bytes);
    DescrambleBuffer(copy.data(), copy.size());
    EXPECT_EQ(copy, bytes);
    std::vector<uint16_t> words = {1, 2, 3};
    // The value 0xFFFF means no scrambling: the words must come back unchanged.
    XorScrambleWords(0xFFFF, words.data(), words.size());
    EXPECT_EQ(words, (std::vector<uint16_t>{1, 2, 3}));
    XorScrambleWords(9, words.data(), words.size());
    EXPECT_NE(words[0], 1);
    // Scrambling with 9 and then with 1 restores the words, so both values must yield the same
    // mask for them.
    XorScrambleWords(1, words.data(), words.size());
    EXPECT_EQ(words, (std::vector<uint16_t>{1, 2, 3}));
}

// Follows one send state through start, erase, data and end. Each sub-packet has 8 head bytes
// before its block; sum, block count and offset build up in the state, so the builders must be
// called in the order of sending.
TEST(FirmwareFlashBlocks, EndChecksumIsTheSumOfTheBlocksBeforeScrambling) {
    FlashSendState state;
    uint8_t sub[FlashMaxSubPacket];
    uint32_t sum = 0;
    ASSERT_EQ(BuildFlashStartBlock(0x1267, state, sub), 8 + 24);
    // Start and erase blocks can be summed straight from the buffer. Only the block after the
    // 8-byte head counts.
    sum += SumBytes(sub + 8, 24);
    ASSERT_EQ(BuildFlashEraseBlock(0x1000, state, sub), 8 + 16);
    sum += SumBytes(sub + 8, 16);
    const std::vector<uint8_t> data(16, 0x5A);
    const int n = BuildFlashDataBlock(0x1000, data, 0x1234567, state, sub);
    ASSERT_EQ(n, 8 + 16 + 16);
    EXPECT_NE(sub[8 + 16], 0x5A); // scrambled on the wire
    // The data bytes in the buffer are already scrambled, so the 16-byte block head is summed from
    // it and the payload from its plain value, 16 times 0x5A.
    sum += SumBytes(sub + 8, 16) + 16 * 0x5A;
    // Four bytes of data are refused with 0. The refusal must leave the state alone, or the sum,
    // count and offset checked below would be off.
    EXPECT_EQ(BuildFlashDataBlock(0, std::vector<uint8_t>(4), 0, state, sub), 0);
    ASSERT_EQ(BuildFlashEndBlock(0x1267, state, sub), 8 + 32);
    EXPECT_EQ(uint32_t(wire::GetI32(sub + 8 + 12)), sum);
    EXPECT_EQ(wire::GetU16(sub + 8 + 6), 2);                       // erase and data blocks
    // Adds block lengths without the 8-byte heads: 24 + 16 + 32 = 72 bytes before the end block.
    EXPECT_EQ(uint32_t(wire::GetI32(sub + 8 + 8)), 24u + 16 + 32); // running offset
    EXPECT_EQ(FlashProgressPercent(0, 1), 100);
    // The percentage is the index over the last index, rounded down: 2 of 4 records gives 200 / 3
    // = 66. A single record has last index 0 and reports 100 instead of dividing.
    EXPECT_EQ(FlashProgressPercent(2, 4), 66);
}

// The simulated boot loader between a good start and end: a block shorter than its command needs
// is refused without a read past its end (each block is an allocation of its own length).
TEST(SimBootLoader, ShortBlocksAreRefusedWithoutReadingPastThem) {
    // Copies a block into a vector of exactly its own length, so that a memory checker can notice
    // a read beyond it. The builder passed as an argument has already filled the buffer when the
    // copy is made.
    const auto sized = [](const uint8_t* sub, int n) { return std::vector<uint8_t>(sub, sub + n); };
    struct Case {
        const char* name;
        uint8_t command;
        int fullBytes; // the block's own length, head included
        // A short start drops the image, so the later end counts neither way. A short erase is
        // ignored and the image still completes. A short data or end block gives one bad end, and
        // the good end that follows a short one adds nothing.
        int completed, badEnds;
    };
    const Case cases[] = {
        {"start", ids::CmdFlashStart, FlashBlockHead + FlashStartBlockBytes, 0, 0}, // the image is abandoned
        {"erase", ids::CmdFlashErase, FlashBlockHead + FlashEraseBlockBytes, 1, 0}, // the block is not taken
        {"data", ids::CmdFlashData, FlashBlockHead + FlashDataBlockHead + 8, 0, 1},
        {"end", ids::CmdFlashEnd, FlashBlockHead + FlashEndBlockBytes, 0, 1},
    };
    const std::vector<uint8_t> data(8, 0x5A);
    for (const Case& c : cases) {
        // Four bytes after the head are the least that hold the length field written below; the
        // loop stops one byte short of a full block.
        for (int bytes = FlashBlockHead + 4; bytes < c.fullBytes; ++bytes) {
            SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(bytes) + " bytes");
            // Loader and send state are new for every length, because both carry sums and progress
            // from one block to the next.
            sim::SimBootLoader loader;
            FlashSendState state;
            uint8_t sub[FlashMaxSubPacket];
            loader.Take(sized(sub, BuildFlashStartBlock(0x1267, state, sub)));
            loader.Take(sized(sub, BuildFlashEraseBlock(0x1000, state, sub)));
            std::vector<uint8_t> shortBlock(size_t(bytes), 0);
            shortBlock[0] = uint8_t(bytes);
            shortBlock[1] = c.command;
            // The block's own length field agrees with its real size, so the loader has to notice
            // that the size is too small for the command and cannot rely on a mismatch.
            wire::PutU16(shortBlock.data() + FlashBlockHead + 2, uint16_t(bytes - FlashBlockHead));
            loader.Take(shortBlock);
            loader.Take(sized(sub, BuildFlashDataBlock(0x1000, data, 7, state, sub)));
            loader.Take(sized(sub, BuildFlashEndBlock(0x1267, state, sub)));
            EXPECT_EQ(loader.State().imagesCompleted, c.completed);
            EXPECT_EQ(loader.State().badEnds, c.badEnds);
        }
    }
}

// The flash writer and the first-generation loader on an open device without the link thread.
class FlashWriter : public ::testing::Test {
protected:
    sim::SimulatedMachine machine;
    // Guards messages, which the hook fills and Progress reads.
    std::mutex lock;
    std::vector<std::pair<uint32_t, intptr_t>> messages;

    // The simulated backend has to be in place before the device is opened. The hooks are reset
    // first so that only the message hook set here is active.
    void SetUp() override {
        machine = sim::MakeSimulatedMachine();
        SetUsbBackend(machine.backend);
        GetLinkHooks() = LinkHooks{};
        GetLinkHooks().postMainMessage = [this](uint32_t m, intptr_t w, intptr_t) {
            std::lock_guard g(lock);
            messages.emplace_back(m, w);
            return true;
        };
        SetFirmwareUpdateTiming(FastTiming());
        ASSERT_TRUE(OpenControllerDevice());
    }
    // Closes the device while its backend is still installed, and removes the hook before the
    // fixture it captures is destroyed.
    void TearDown() override {
        CloseControllerDevice();
        SetFirmwareUpdateTiming({});
        GetLinkHooks() = LinkHooks{};
        SetUsbBackend(nullptr);
    }
    // Returns the progress values in the order they were posted, leaving other messages out.
    std::vector<intptr_t> Progress() {
        std::lock_guard g(lock);
        std::vector<intptr_t> p;
        for (const auto& [m, w] : messages)
            if (m == platform::UM_FW_UPDATE_PROGRESS)
                p.push_back(w);
        return p;
    }
};

// One 4096-byte sector with 32 written bytes gives the smallest complete list. Its four records
// post 0, 33, 66 and 100, and the restart adds 101.
TEST_F(FlashWriter, FourRecordsPostEveryThirdAndTheRestart) {
    std::vector<uint8_t> image(4096, 0xFF);
    std::fill_n(image.begin(), 32, 0x33);
    FirmwareRecordList list;
    FlashRecordCounts counts;
    ASSERT_TRUE(BuildControllerFlashRecords(image, list, counts));
    ASSERT_EQ(list.Count(), 4u); // start, one erase, one data, end
    SetFirmwareRecords(FlashImageKind::Controller, list);
    ASSERT_TRUE(FlashFirmwareImage());
    EXPECT_EQ(Progress(), (std::vector<intptr_t>{0, 33, 66, 100, 101}));
    EXPECT_EQ(machine.controller->BootLoaderState().badEnds, 0);
    // Only the erase and the data block are counted; start and end are not.
    EXPECT_EQ(machine.controller->BootLoaderState().blocksTaken, 2);

    // A list of one record posts 100 without dividing by zero; an empty list is a failure.
    messages.clear();
    SetFirmwareRecords(FlashImageKind::Controller,
                       FirmwareRecordList{48, std::vector<uint8_t>(list.Record(0), list.Record(1))});
    EXPECT_TRUE(FlashFirmwareImage());
    EXPECT_EQ(Progress(), (std::vector<intptr_t>{100, 101}));
    // The flash just above used up its records, so this second call finds the list empty.
    EXPECT_FALSE(FlashFirmwareImage());
}

// Parses the same carried text that the procedure flashes, and compares the loader's memory with
// the result sector by sector.
TEST_F(FlashWriter, FirstGenerationProcedureFlashesTheLoader) {
    std::vector<uint8_t> expected(srec::SmallImageBytes, 0xFF);
    srec::TextResult text;
    ASSERT_EQ(ReadSRecordText(expected, text), 0);
    ASSERT_EQ(FlashVkCNC7FirmwareImage(32), 0);
    const sim::SimBootLoaderState s = machine.controller->BootLoaderState();
    EXPECT_EQ(s.gen1Entered, 1);
    EXPECT_EQ(s.gen1Restarts, 1);
    // Only the sectors the image touches were erased; the rest keeps the old firmware.
    for (size_t at = 0; at < expected.size(); at += 512) {
        // A 512-byte sector counts as used when at least one byte differs from 0xFF.
        const bool used =
            std::any_of(&expected[at], &expected[at] + 512, [](uint8_t b) { return b != 0xFF; });
        if (used) {
            EXPECT_TRUE(std::equal(&expected[at], &expected[at] + 512, &s.gen1Flash[at])) << at;
        }
    }
    const auto p = Progress();
    // Stops the test here if there are fewer than two messages, since the next line indexes the
    // one before last.
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[p.size() - 2], 100);
    EXPECT_EQ(p.back(), 101);
}

// Adds the update to a running link. A test changes the version word the controller reports and
// waits for the link thread to react.
class FirmwareUpdate : public LinkFixture {
protected:
    void SetUp() override {
        // The short waits are set before the base starts the link thread. The installation comes
        // after the base, because the base resets the link hooks and would wipe one set earlier.
        SetFirmwareUpdateTiming(FastTiming());
        LinkFixture::SetUp();
        InstallFirmwareUpdate();
    }
    void TearDown() override {
        // The link thread is stopped first, so it no longer runs when the restart hook and the
        // timing are taken away.
        LinkFixture::TearDown();
        GetSetupBlockHooks().usbRestart = nullptr;
        SetFirmwareUpdateTiming({});
    }
    // Returns the value of the first message with this number, or -1 if none was posted. The two
    // lists share an index because the fixture's hook appends to both under the same lock.
    intptr_t LParamOf(uint32_t message) {
        std::lock_guard g(eventsLock);
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].first == message)
                return lParams[i];
        return -1;
    }
};

TEST_F(FirmwareUpdate, OlderControllerIsFlashedAndComesBackWithTheCarriedVersion) {
    machine.controller->SetFirmwareWord(0x1266);
    ASSERT_TRUE(WaitUntil([&] { return CountMessages(platform::UM_FW_UPDATE_END, 1) == 1; }, 0, 20000));
    // The begin message carries the version found on the controller, not the one about to be
    // flashed.
    EXPECT_EQ(LParamOf(platform::UM_FW_UPDATE_BEGIN), 0x1266);
    EXPECT_EQ(CountMessages(platform::UM_FW_UPDATE_PROGRESS, 101), 1);
    EXPECT_EQ(CountMessages(UM_LINK_EVENT, LinkEventUpdateFailed), 0);
    const sim::SimBootLoaderState s = machine.controller->BootLoaderState();
    EXPECT_EQ(s.imagesCompleted, 1);
    EXPECT_EQ(s.flashedWord, 0x1267);
    std::vector<uint8_t> image;
    ASSERT_TRUE(LoadControllerFirmwareImage(image));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), s.flash.begin()));
    // The link goes on with the new firmware: statuses are taken again, and nothing is flashed twice.
    const int replies = Link().statusReplies;
    ASSERT_TRUE(WaitUntil([&] { return Link().statusReplies > replies + 5; }));
    EXPECT_FALSE(IsControllerOffline());
    EXPECT_EQ(machine.controller->BootLoaderState().imagesCompleted, 1);
}

TEST_F(FirmwareUpdate, VersionsThatAreNotFlashed) {
    // The carried version itself is never flashed; a newer one fails the link with 1004.
    const int replies = Link().statusReplies;
    ASSERT_TRUE(WaitUntil([&] { return Link().statusReplies > replies + 5; }));
    EXPECT_EQ(machine.controller->BootLoaderState().imagesCompleted, 0);
    machine.controller->SetFirmwareWord(0x1268);
    ASSERT_TRUE(WaitUntil([&] { return CountMessages(UM_LINK_EVENT, LinkEventNewerFirmware) == 1; }));
    EXPECT_EQ(CountMessages(platform::UM_FW_UPDATE_BEGIN, 0), 0);
}

TEST_F(FirmwareUpdate, RefusedBlockFailsWithReasonOneAfterTheRestart) {
    // The refusal is armed before the version changes, since the link thread may begin flashing as
    // soon as it sees the older word.
    machine.controller->RefuseFlashBlock(40);
    machine.controller->SetFirmwareWord(0x1266);
    ASSERT_TRUE(
        WaitUntil([&] { return CountMessages(UM_LINK_EVENT, LinkEventUpdateFailed) >= 1; }, 0, 20000));
    EXPECT_EQ(LParamOf(UM_LINK_EVENT), UpdateReasonImage);
    // The restart was tried and the link came back; only the image failed.
    EXPECT_EQ(CountMessages(platform::UM_FW_UPDATE_END, platform::FwUpdateEndLinkBack), 1);
    EXPECT_EQ(CountMessages(platform::UM_FW_UPDATE_PROGRESS, 101), 0);
    EXPECT_EQ(machine.controller->BootLoaderState().imagesCompleted, 0);
    // A value of -1 turns the refusal off again.
    machine.controller->RefuseFlashBlock(-1);
}

TEST_F(FirmwareUpdate, MissingImageFailsWithoutTouchingTheController) {
    // Three bytes are less than the 16-byte head, so unpacking fails before the update begins. The
    // override must stay alive through the wait, because the link thread loads the image during
    // it.
    ControllerResource r({1, 2, 3});
    machine.controller->SetFirmwareWord(0x1266);
    ASSERT_TRUE(WaitUntil([&] { return CountMessages(UM_LINK_EVENT, LinkEventUpdateFailed) >= 1; }));
    EXPECT_EQ(LParamOf(UM_LINK_EVENT), UpdateReasonImage);
    EXPECT_EQ(CountMessages(platform::UM_FW_UPDATE_BEGIN, 0), 0);
    EXPECT_EQ(machine.controller->BootLoaderState().blocksTaken, 0);
}
