/*
 * Writes new program images to the controller over USB in two ways. The first walks a list of
 * prepared records, turns each into a start, erase, data or end block and sends it without reading
 * an answer; a FlashSendState carries the running checksum, offset and block count from block to
 * block into the end block. UpdateControllerFirmware wraps this with the emptying of motion and
 * commands before and after, then closes and reopens the device. The second reads S-record text
 * into a flat image and drives a loader dialogue in which each erase and write must be answered
 * with an accepted code before the next goes out.
 */
#include "machine/link/FirmwareFlash.h"

#include "base/LockedValue.h"
#include "base/Memory.h"
#include "machine/link/ControllerIds.h"
#include "machine/link/ControllerLink.h"
#include "machine/link/FirmwareScrambler.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/MachineApi.h"
#include "machine/link/SetupBlock.h"
#include "machine/link/UsbDiscovery.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace ids = ControllerIds;

namespace {

// Read by value, so a change made during an update reaches only the steps that fetch their copy
// later.
LockedValue<FirmwareUpdateTiming> Timing;

void PostMain(uint32_t message, intptr_t w, intptr_t l) {
    if (auto& post = GetLinkHooks().postMainMessage)
        post(message, w, l);
}

// Zeroes the whole packet first, so bytes a builder leaves unset go out as 0. The length byte
// counts the head as well as the block.
int Head(uint8_t* out, int blockBytes, uint8_t command) {
    const int length = FlashBlockHead + blockBytes;
    std::memset(out, 0, size_t(length));
    out[0] = uint8_t(length);
    out[1] = command;
    return length;
}

// The FIFO and the partly assembled frame go together under one lock hold; with pendingBytes left
// standing, the next motion would be appended to the remains of the old frame. The command queue
// is not touched here, so callers clear it themselves.
void ClearMotion() {
    LinkState& s = Link();
    {
        LinkLockGuard g;
        s.fifo.Clear();
        s.pendingBytes = 0;
    }
}

// A short write counts as a failure, since the accepted byte count must equal the full length. The
// 1 ms pause follows failed sends too and spaces the blocks.
bool Send(const uint8_t* sub, int length) {
    const bool accepted = UsbWriteFrame(sub, length, -1, false) == length;
    platform::SleepMs(1);
    return accepted;
}

} // namespace

int BuildFlashStartBlock(uint16_t versionWord, FlashSendState& state, uint8_t* out) {
    const int length = Head(out, FlashStartBlockBytes, ids::CmdFlashStart);
    uint8_t* b = out + FlashBlockHead;
    wire::PutU16(b, 0x0032);
    wire::PutU16(b + 2, FlashStartBlockBytes);
    wire::PutI32(b + 4, versionWord);
    // Resetting the state here makes the start block the beginning of every sum. It counts towards
    // the checksum and offset but not towards blocks, which stays 0 until the first erase or data
    // block.
    state = {};
    state.checksum = SumBytes(b, FlashStartBlockBytes);
    state.runningOffset = FlashStartBlockBytes;
    return length;
}

int BuildFlashEraseBlock(uint32_t sector, FlashSendState& state, uint8_t* out) {
    const int length = Head(out, FlashEraseBlockBytes, ids::CmdFlashErase);
    uint8_t* b = out + FlashBlockHead;
    wire::PutU16(b, 0x0033);
    wire::PutU16(b + 2, FlashEraseBlockBytes);
    wire::PutI32(b + 4, int32_t(sector));
    // The block carries its own position, the offset before its bytes are added; an erase straight
    // after the start block therefore carries FlashStartBlockBytes.
    wire::PutI32(b + 8, int32_t(state.runningOffset));
    state.checksum += SumBytes(b, FlashEraseBlockBytes);
    state.runningOffset += FlashEraseBlockBytes;
    ++state.blocks;
    return length;
}

int BuildFlashDataBlock(uint32_t address, std::span<const uint8_t> data, uint32_t salt, FlashSendState& state,
                        uint8_t* out) {
    const size_t n = data.size();
    // Returns before the state or the packet is touched, so a rejected size leaves the running
    // sums valid.
    if (n < 8 || n > 32)
        return 0;
    const int length = Head(out, FlashDataBlockHead + int(n), ids::CmdFlashData);
    uint8_t* b = out + FlashBlockHead;
    wire::PutU16(b, 0x0034);
    wire::PutU16(b + 2, uint16_t(n));
    wire::PutI32(b + 4, int32_t(address));
    wire::PutI32(b + 8, int32_t(state.runningOffset));
    wire::PutI32(b + 12, int32_t(salt));
    std::memcpy(b + FlashDataBlockHead, data.data(), n);
    // The sum must be taken before the XOR below, because the checksum covers the plain data. The
    // key index is the low three bits of the salt, which travels in the block: salt 13 selects
    // entry 5.
    state.checksum += SumBytes(b, FlashDataBlockHead + n);
    const uint8_t key = ids::FlashScramble[salt & 7];
    for (size_t k = 0; k < n; ++k)
        b[FlashDataBlockHead + k] ^= key;
    state.runningOffset += uint32_t(FlashDataBlockHead + n);
    state.imageBytes += uint32_t(n);
    ++state.blocks;
    return length;
}

// Takes the state as const: the totals describe the blocks before this one, and the end block is
// not part of its own checksum or offset.
int BuildFlashEndBlock(uint16_t versionWord, const FlashSendState& state, uint8_t* out) {
    const int length = Head(out, FlashEndBlockBytes, ids::CmdFlashEnd);
    uint8_t* b = out + FlashBlockHead;
    wire::PutU16(b, 0x0035);
    wire::PutU16(b + 2, FlashEndBlockBytes);
    wire::PutU16(b + 4, versionWord);
    wire::PutU16(b + 6, state.blocks);
    wire::PutI32(b + 8, int32_t(state.runningOffset));
    wire::PutI32(b + 12, int32_t(state.checksum));
    return length;
}

void SetFirmwareUpdateTiming(const FirmwareUpdateTiming& timing) {
    Timing.Set(timing);
}

FirmwareUpdateTiming GetFirmwareUpdateTiming() {
    return Timing.Get();
}

int FlashProgressPercent(size_t i, size_t count) {
    // A list of one record has no span to divide by.
    if (count < 2)
        return 100;
    // Dividing by count - 1 makes the last record land on 100: with 5 records, indexes 0, 2 and 4
    // give 0, 50 and 100.
    return int(i * 100 / (count - 1));
}

namespace {
// Set by UpdateControllerFirmware before flashing and put into both the start and the end block.
uint16_t ImageWord = 0;
}

bool FlashFirmwareImage() {
    const FirmwareUpdateTiming timing = GetFirmwareUpdateTiming();
    const uint32_t startTick = GetTicks2ms();
    const FirmwareRecordList list = TakeFirmwareRecords(FlashImageKind::Controller);
    const size_t count = list.Count();
    FlashSendState state;
    std::mt19937 random;
    int lastPercent = -1;
    uint8_t sub[FlashMaxSubPacket];
    for (size_t i = 0; i < count; ++i) {
        const FirmwareFlashRecord r = ReadControllerRecord(list, i);
        int length = 0;
        switch (r.type) {
        case FlashRecordStart:
            LogPrintf("START\n");
            random.seed(platform::SystemTickMs());
            length = BuildFlashStartBlock(ImageWord, state, sub);
            break;
        case FlashRecordData: {
            const uint32_t base = uint32_t(random()) + state.checksum + platform::SystemTickMs();
            // Records longer than 32 bytes are cut to 32; one shorter than 8 makes the builder
            // return 0, which ends the flash as failed.
            length = BuildFlashDataBlock(r.address, std::span(r.data, std::min<size_t>(r.length, 32)),
                                         base * base, state, sub);
            if (!length)
                return false;
            break;
        }
        case FlashRecordErase:
            length = BuildFlashEraseBlock(r.address, state, sub);
            break;
        case FlashRecordEnd:
            LogPrintf("END\n");
            length = BuildFlashEndBlock(ImageWord, state, sub);
            break;
        default:
            return false;
        }
        const bool accepted = Send(sub, length);
        if (r.type == FlashRecordEnd) {
            // The end builder cannot advance the const state, so its bytes are added here for the
            // log line.
            state.runningOffset += FlashEndBlockBytes;
            LogPrintf("dwCheckSum32 = %X, PFFRES.dwCheckSum32 = %X Packets = %i, addr_offset = %i\n",
                      state.checksum, uint32_t(wire::GetI32(sub + FlashBlockHead + 12)), int(state.blocks),
                      int(state.runningOffset));
        }
        if (!accepted)
            return false;
        const int percent = FlashProgressPercent(i, count);
        if (percent != lastPercent) {
            lastPercent = percent;
            PostMain(platform::UM_FW_UPDATE_PROGRESS, percent, 0);
        }
    }
    LogPrintf("progress stop FLASH write: image %i\n", int(state.imageBytes));
    // 101 lies outside the percent range and tells the receiver that sending has finished. It is
    // posted for an empty list too, though the result is then false.
    PostMain(platform::UM_FW_UPDATE_PROGRESS, 101, 0);
    platform::SleepMs(timing.afterImageMs);
    LogPrintf("Flash Time %i ms\n", int((GetTicks2ms() - startTick) * 2));
    return count > 0;
}

// The device is closed first and initialised stays false until an open succeeds, so after a
// failure the machine remains marked as not initialised.
bool RestartUsbLink() {
    const FirmwareUpdateTiming timing = GetFirmwareUpdateTiming();
    LinkState& s = Link();
    LogPrintf("Restart USB in progress ... ");
    Machine().initialised = false;
    CloseControllerDevice();
    s.parameterBlockLoaded = 0;
    platform::SleepMs(timing.restartWaitMs);
    s.firmwareUpdateRunning = false;
    const uint32_t start = platform::SystemTickMs();
    for (;;) {
        if (OpenControllerDevice()) {
            Machine().storedResultCode = 0;
            Machine().initialised = true;
            s.linkFailed = 0;
            platform::SleepMs(100);
            LogPrintf("%s\n", "OK");
            return true;
        }
        // Tested after the attempt, so at least one open is tried even with a window of 0. With a
        // window of 1000 ms, retries of 300 ms and instant opens, tries fall at 0, 300, 600, 900
        // and 1200. The unsigned difference survives a wrap of the tick counter.
        if (platform::SystemTickMs() - start >= timing.reopenWindowMs)
            break;
        platform::SleepMs(timing.reopenRetryMs);
    }
    LogPrintf("%s\n", "FAIL");
    return false;
}

// The result says whether the link came back, not whether the flash worked; a failed flash is
// reported through reason. If the records cannot be prepared, it returns before any flag, message
// or queue is changed.
bool UpdateControllerFirmware(int& reason, uint16_t oldVersion) {
    LinkState& s = Link();
    reason = UpdateReasonNone;
    uint16_t word = 0, second = 0;
    if (!PrepareControllerFirmwareRecords(true, word, second)) {
        reason = UpdateReasonImage;
        return false;
    }
    ImageWord = word;
    s.firmwareUpdateRunning = true;
    PostMain(platform::UM_FW_UPDATE_BEGIN, 0, oldVersion);
    ClearMotion();
    s.queue.Clear();
    const bool flashed = FlashFirmwareImage();
    LogPrintf("firmware update: %X\n", unsigned(flashed));
    if (!flashed)
        reason = UpdateReasonImage;
    FreeControllerFirmwareRecords();
    // Cleared a second time because motion and commands may have been queued while the image was
    // being sent; the restart runs after a failed flash as well.
    ClearMotion();
    platform::SleepMs(GetFirmwareUpdateTiming().queueClearMs);
    s.queue.Clear();
    const bool back = RestartUsbLink();
    // An earlier image failure keeps its reason even when the reopen fails too.
    if (!back && reason == UpdateReasonNone)
        reason = UpdateReasonRestart;
    PostMain(platform::UM_FW_UPDATE_END, back ? platform::FwUpdateEndLinkBack : platform::FwUpdateEndFailed,
             0);
    s.firmwareUpdateRunning = false;
    return back;
}

void InstallFirmwareUpdate() {
    GetLinkHooks().runFirmwareUpdate = [](uint16_t reported) {
        int reason = 0;
        UpdateControllerFirmware(reason, reported);
        return reason;
    };
    GetSetupBlockHooks().usbRestart = [] { RestartUsbLink(); };
}

// ---- first generation ----------------------------------------------------------------------------

int ReadSRecordText(std::span<uint8_t> image, srec::TextResult& out, const srec::AddressMap& map) {
    out = {};
    // Starts at the image size, one past the last valid offset, so it cannot be mistaken for an
    // address inside the image.
    out.lowest = image.size();
    std::vector<uint8_t> text;
    if (!LoadVkCnc7FirmwareImage(text))
        return srec::TextNotLoaded;
    return srec::ReadSRecordLines(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                  image, out, map);
}

namespace {

// Reply byte 4 holds the result code, compared with the codes the caller accepts. Only a failed
// exchange sends the loader restart; an unaccepted code just returns false.
bool LoaderExchange(uint8_t* sub, int length, uint8_t replyType, std::initializer_list<uint8_t> good) {
    uint8_t reply[wire::MaxTransfer] = {};
    if (!ExchangeDialogue(sub, length, replyType, reply)) {
        LogPrintf("Status_USB_Flash FAIL!\n");
        LogPrintf("RESTART\n");
        LoaderRestart();
        return false;
    }
    return std::find(good.begin(), good.end(), reply[4]) != good.end();
}

int LoaderHead(uint8_t* sub, int length, uint8_t command) {
    std::memset(sub, 0, size_t(length));
    return wire::BuildSubPacketHead(sub, length, length, command, 0);
}

} // namespace

bool LoaderEnter() {
    uint8_t sub[9];
    LoaderHead(sub, sizeof sub, ids::CmdLoaderEnter);
    wire::PutU16(sub + 6, ids::LoaderEntryKey16);
    sub[8] = ids::LoaderEntryKey8;
    return LoaderExchange(sub, sizeof sub, ids::ReplyLoaderEnter, {ids::LoaderAnswer});
}

bool LoaderEraseSector(uint32_t address) {
    uint8_t sub[10];
    LoaderHead(sub, sizeof sub, ids::CmdLoaderSector);
    wire::PutI32(sub + 6, int32_t(address));
    return LoaderExchange(sub, sizeof sub, ids::ReplyLoaderSector, {1, 100});
}

// The packet is always 44 bytes, 12 of head and up to 32 of data; byte 10 gives the real count and
// the rest stays zero. The counter wraps at 256, a multiple of 8, so the key sequence runs on
// unbroken.
bool LoaderWriteBlock(uint32_t address, std::span<const uint8_t> data, uint8_t counter) {
    if (data.empty() || data.size() > 32)
        return false;
    uint8_t sub[44];
    LoaderHead(sub, sizeof sub, ids::CmdLoaderData);
    wire::PutI32(sub + 6, int32_t(address));
    sub[10] = uint8_t(data.size());
    sub[11] = counter;
    const uint8_t key = ids::FlashScramble[counter & 7];
    for (size_t k = 0; k < data.size(); ++k)
        sub[12 + k] = data[k] ^ key;
    return LoaderExchange(sub, sizeof sub, ids::ReplyLoaderData, {1, 101});
}

// Writes the frame directly instead of through LoaderExchange, which itself calls this on failure.
// The wait afterwards is longer when the frame was accepted.
bool LoaderRestart() {
    const FirmwareUpdateTiming timing = GetFirmwareUpdateTiming();
    uint8_t sub[10];
    LoaderHead(sub, sizeof sub, ids::CmdLoaderRestart);
    sub[8] = 0xFF;
    sub[9] = 0xFF;
    platform::SleepMs(timing.loaderRestartBeforeMs);
    const bool accepted = UsbWriteFrame(sub, sizeof sub, -1, false) == int(sizeof sub);
    platform::SleepMs(timing.loaderRestartAfterMs + (accepted ? timing.loaderRestartAcceptedMs : 0));
    return accepted;
}

// Returns 0 when written and restarted, 1 when written but the restart frame was not accepted, -1
// when a loader step failed, or the reader's own non-zero result, which comes before the loader is
// entered.
int FlashVkCNC7FirmwareImage(int maxBlockLength) {
    constexpr size_t Size = srec::SmallImageBytes;
    constexpr size_t Row = 512;
    std::vector<uint8_t> image(Size, 0xFF);
    srec::TextResult header;
    if (const int result = ReadSRecordText(image, header); result != 0)
        return result;
    const auto blankWord = [&](size_t at) {
        return std::all_of(&image[at], &image[at] + 4, [](uint8_t b) { return b == 0xFF; });
    };
    size_t total = 0;
    for (size_t at = 0; at < Size; at += 4)
        total += blankWord(at) ? 0 : 4;
    const uint32_t startTick = GetTicks2ms();
    if (!LoaderEnter())
        return -1;
    // Limits blocks to whole words: 30 becomes 28, 3 becomes 4 and 100 becomes 32.
    const size_t maxBlock = size_t(std::clamp(maxBlockLength, 4, 32)) & ~size_t(3);
    size_t erasedEnd = 0, written = 0;
    int lastPercent = -1;
    uint8_t counter = 0;
    for (size_t row = 0; row < Size; row += Row) {
        for (size_t at = row; at < row + Row;) {
            if (blankWord(at)) {
                at += 4;
                continue;
            }
            size_t end = at + 4;
            // A block stops at the row end, at the size limit or at the first blank word, so it
            // never spans two sectors and one erase check covers it.
            while (end < row + Row && end - at < maxBlock && !blankWord(end))
                end += 4;
            // Addresses only rise, so one end mark suffices to erase each sector once, just before
            // its first write: at 1032 sector 1024 is erased and the mark moves to 1536. Rows that
            // are wholly blank are not erased.
            if (at >= erasedEnd) {
                const size_t sector = at / Row * Row;
                if (!LoaderEraseSector(uint32_t(sector)))
                    return -1;
                erasedEnd = sector + Row;
            }
            if (!LoaderWriteBlock(uint32_t(at), std::span(&image[at], end - at), counter++))
                return -1;
            written += end - at;
            at = end;
            // An image with nothing to write has no span to divide by.
            const int percent = total ? int(written * 100 / total) : 100;
            if (percent != lastPercent) {
                lastPercent = percent;
                PostMain(platform::UM_FW_UPDATE_PROGRESS, percent, 0);
            }
        }
    }
    const uint32_t endTick = GetTicks2ms();
    PostMain(platform::UM_FW_UPDATE_PROGRESS, 101, 0);
    const bool restarted = LoaderRestart();
    platform::SleepMs(100);
    LogPrintf("Flash Time %i ms\n", int((endTick - startTick) * 2));
    return restarted ? 0 : 1;
}
