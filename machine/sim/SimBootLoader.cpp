/*
 * Plays the receiving end of two flash-loading conversations and keeps what they wrote. Take
 * creates the flash on first use, then hands commands from CmdFlashStart upward to Flash and lower
 * ones to Loader. Flash carries a running offset, checksum and block count from the start block to
 * the end block; it sends no replies, and a fault only latches failed_ until the end block judges
 * the image. Loader answers its enter, sector and data packets one by one. BootLoaderLocked, which
 * takes no lock itself, turns the Outcome into a queued reply or a restart.
 */
#include "machine/sim/SimBootLoader.h"

#include "machine/sim/SimController.h"

#include "machine/link/ControllerIds.h"
#include "machine/link/FirmwareFlash.h"
#include "machine/link/FirmwareScrambler.h"
#include "machine/link/WireProtocol.h"

#include <algorithm>

namespace sim {

namespace ids = ControllerIds;

namespace {

constexpr size_t FlashBytes = 0x100000;
constexpr size_t Sector = 4096;
constexpr size_t Gen1Bytes = 0x10000;
constexpr size_t Gen1Sector = 512;
// An image carries its version word twice, one sector apart; the end block compares the two
// copies.
constexpr uint32_t VersionOffset[2] = {0x81000, 0x82000};

std::vector<uint8_t> LoaderReply(uint8_t type, uint8_t answer) {
    std::vector<uint8_t> r(size_t(ids::LoaderReplyLength), 0);
    r[0] = uint8_t(ids::LoaderReplyLength);
    r[1] = type;
    r[4] = answer;
    return r;
}

} // namespace

SimBootLoader::SimBootLoader() = default;

bool SimBootLoader::Handles(uint8_t command) {
    return (command >= ids::CmdFlashStart && command <= ids::CmdFlashEnd) ||
           (command >= ids::CmdLoaderSector && command <= ids::CmdLoaderEnter);
}

// Looks only at the first sub-packet's command and changes nothing. blocksTaken leaves out the
// start block, so with two blocks taken the next one has index 3; while that count stands still, a
// repeat of the block is refused again.
bool SimBootLoader::Refuses(std::span<const uint8_t> payload) const {
    if (refuseIndex_ < 0 || payload.size() < 2)
        return false;
    const uint8_t command = payload[1];
    if (command == ids::CmdFlashStart)
        return refuseIndex_ == 0;
    return receiving_ && command >= ids::CmdFlashErase && command <= ids::CmdFlashEnd &&
           state_.blocksTaken + 1 == refuseIndex_;
}

SimBootLoader::Outcome SimBootLoader::Take(std::span<const uint8_t> sub) {
    if (sub.size() < 2)
        return {};
    // The flashes are made by the first loader packet: most runs never flash, and the simulated
    // machine is made before the main window shows.
    if (state_.flash.empty()) {
        // Starting from 0x00 instead of 0xFF makes a missing erase visible, because writes can
        // only clear bits.
        state_.flash.assign(FlashBytes, 0x00);
        state_.gen1Flash.assign(Gen1Bytes, 0x00);
        gen1Erased_.assign(Gen1Bytes / Gen1Sector, false);
    }
    return sub[1] >= ids::CmdFlashStart ? Flash(sub) : Loader(sub);
}

SimBootLoader::Outcome SimBootLoader::Flash(std::span<const uint8_t> sub) {
    // The extra 4 bytes make the block's length field at b + 2 readable before the command is
    // known.
    if (sub.size() < size_t(FlashBlockHead) + 4 || sub[0] != sub.size())
        return {};
    const uint8_t* b = sub.data() + FlashBlockHead;
    const size_t blockBytes = sub.size() - size_t(FlashBlockHead);
    const uint16_t length = wire::GetU16(b + 2);
    // In a data block this field counts the data bytes alone, so that case checks it against the
    // block size itself.
    if (length != blockBytes && sub[1] != ids::CmdFlashData)
        failed_ = true;
    switch (sub[1]) {
    case ids::CmdFlashStart:
        receiving_ = blockBytes == size_t(FlashStartBlockBytes);
        failed_ = !receiving_;
        blocks_ = 0;
        state_.blocksTaken = 0;
        // Erasures of an earlier image do not count: each start block demands that the sectors be
        // erased anew.
        erased_.assign(FlashBytes / Sector, false);
        // A short start block is refused before its word and checksum are read.
        if (!receiving_)
            return {};
        word_ = uint16_t(wire::GetI32(b + 4));
        // Offsets count block bytes in the stream, not flash addresses, and the start block is
        // already part of them.
        offset_ = FlashStartBlockBytes;
        checksum_ = SumBytes(b, FlashStartBlockBytes);
        return {};
    case ids::CmdFlashErase: {
        if (!receiving_ || blockBytes != size_t(FlashEraseBlockBytes))
            return {};
        const uint32_t sector = uint32_t(wire::GetI32(b + 4));
        // The sector is a byte address that must be a multiple of 4096 inside the flash: 0x81000
        // passes and marks entry 129. A bad one erases nothing, but the block still enters the
        // checksum, offset and count below.
        if (uint32_t(wire::GetI32(b + 8)) != offset_ || sector % Sector || sector >= FlashBytes)
            failed_ = true;
        else {
            std::fill_n(state_.flash.begin() + sector, Sector, 0xFF);
            erased_[sector / Sector] = true;
        }
        checksum_ += SumBytes(b, FlashEraseBlockBytes);
        offset_ += FlashEraseBlockBytes;
        ++blocks_;
        ++state_.blocksTaken;
        return {};
    }
    case ids::CmdFlashData: {
        if (!receiving_)
            return {};
        const size_t n = length;
        // A data block rejected here or by the next test leaves offset, checksum and count as they
        // were; failed_ already dooms the image.
        if (n < 8 || n > 32 || n + size_t(FlashDataBlockHead) != blockBytes) {
            failed_ = true;
            return {};
        }
        const uint32_t address = uint32_t(wire::GetI32(b + 4));
        if (address + n > FlashBytes || uint32_t(wire::GetI32(b + 8)) != offset_) {
            failed_ = true;
            return {};
        }
        uint8_t plain[FlashDataBlockHead + 32];
        std::copy(b, b + FlashDataBlockHead + n, plain);
        // The low three bits of this field pick one of eight key bytes. Only the data is
        // scrambled, and the checksum is taken over the head plus the unscrambled data, so the XOR
        // has to come first.
        const uint8_t key = ids::FlashScramble[uint32_t(wire::GetI32(b + 12)) & 7];
        for (size_t k = 0; k < n; ++k)
            plain[FlashDataBlockHead + k] ^= key;
        checksum_ += SumBytes(plain, FlashDataBlockHead + n);
        // Flash cells only go from 1 to 0: a write to a sector not erased leaves the old bits.
        for (size_t k = 0; k < n; ++k) {
            if (!erased_[(address + k) / Sector])
                failed_ = true;
            // An erased 0xFF cell takes 0x5A as 0x5A, while an unerased 0x00 cell stays 0x00.
            state_.flash[address + k] &= plain[FlashDataBlockHead + k];
        }
        offset_ += uint32_t(FlashDataBlockHead + n);
        ++blocks_;
        ++state_.blocksTaken;
        return {};
    }
    case ids::CmdFlashEnd: {
        if (!receiving_)
            return {};
        // Cleared before the verdict, so a repeated end block is ignored until another start block
        // arrives.
        receiving_ = false;
        // The size test stands first to guard the reads after it. The end block is not itself
        // included in the count, offset or checksum it reports.
        const bool good = !failed_ && blockBytes == size_t(FlashEndBlockBytes) &&
                          wire::GetU16(b + 4) == word_ && wire::GetU16(b + 6) == blocks_ &&
                          uint32_t(wire::GetI32(b + 8)) == offset_ &&
                          uint32_t(wire::GetI32(b + 12)) == checksum_;
        if (!good) {
            ++state_.badEnds;
            return {};
        }
        const uint16_t first = wire::GetU16(&state_.flash[VersionOffset[0]]);
        const uint16_t second = wire::GetU16(&state_.flash[VersionOffset[1]]);
        ++state_.imagesCompleted;
        state_.flashedWord = first;
        Outcome o;
        // An image without two equal words does not start: the loader stays, with a word no host takes.
        o.restartAs = first == second ? first : uint16_t(0);
        return o;
    }
    default:
        return {};
    }
}

SimBootLoader::Outcome SimBootLoader::Loader(std::span<const uint8_t> sub) {
    const uint8_t* p = sub.data();
    Outcome o;
    switch (p[1]) {
    case ids::CmdLoaderEnter: {
        // A wrong or short key still gets a reply, with answer 0, and is not counted as an entry.
        const bool key =
            sub.size() >= 9 && wire::GetU16(p + 6) == ids::LoaderEntryKey16 && p[8] == ids::LoaderEntryKey8;
        state_.gen1Entered += key ? 1 : 0;
        o.reply = LoaderReply(ids::ReplyLoaderEnter, key ? ids::LoaderAnswer : 0);
        break;
    }
    case ids::CmdLoaderSector: {
        // A short packet is given the first address past the flash, so the range test below
        // refuses it. Address 0x200 erases sector 1; 0x300 is not on a 512-byte boundary and is
        // answered with 0.
        const uint32_t address = sub.size() >= 10 ? uint32_t(wire::GetI32(p + 6)) : Gen1Bytes;
        const bool ok = address < Gen1Bytes && address % Gen1Sector == 0;
        if (ok) {
            std::fill_n(state_.gen1Flash.begin() + address, Gen1Sector, 0xFF);
            gen1Erased_[address / Gen1Sector] = true;
        }
        o.reply = LoaderReply(ids::ReplyLoaderSector, ok ? 1 : 0);
        break;
    }
    case ids::CmdLoaderData: {
        // 44 bytes are a 12-byte head and room for 32 data bytes, so p[12 + k] stays inside the
        // packet for the largest n.
        bool ok = sub.size() >= 44;
        const uint32_t address = ok ? uint32_t(wire::GetI32(p + 6)) : 0;
        const size_t n = ok ? p[10] : 0;
        ok = ok && n >= 1 && n <= 32 && address + n <= Gen1Bytes;
        if (ok) {
            const uint8_t key = ids::FlashScramble[p[11] & 7];
            for (size_t k = 0; k < n; ++k) {
                // One unerased byte turns the answer to 0, yet the remaining bytes are still
                // written. Unlike erased_, these marks last as long as the object.
                ok = ok && gen1Erased_[(address + k) / Gen1Sector];
                state_.gen1Flash[address + k] &= uint8_t(p[12 + k] ^ key);
            }
        }
        state_.gen1Blocks += ok ? 1 : 0;
        o.reply = LoaderReply(ids::ReplyLoaderData, ok ? 1 : 0);
        break;
    }
    case ids::CmdLoaderRestart:
        // Counted only when both bytes are 0xFF; this command gets no reply.
        if (sub.size() >= 10 && p[8] == 0xFF && p[9] == 0xFF)
            ++state_.gen1Restarts;
        break;
    default:
        break;
    }
    return o;
}

// ---- the controller's side
// ---------------------------------------------------------------------------------

void SimController::BootLoaderLocked(std::span<const uint8_t> sub) {
    SimBootLoader::Outcome o = bootLoader_.Take(sub);
    if (!o.reply.empty())
        QueueReplyLocked(std::move(o.reply));
    // Tests that a word is present, not that it is nonzero: an image with unequal version words
    // restarts the controller with word 0.
    if (o.restartAs) {
        // The controller restarts into the new firmware: what it had to say before is gone.
        config_.firmwareWord = *o.restartAs;
        replies_.clear();
        ++told_.restarts;
    }
}

SimBootLoaderState SimController::BootLoaderState() {
    // The state is copied while the lock is held, both flashes included, so the caller's copy
    // cannot change under it.
    std::lock_guard g(lock_);
    return bootLoader_.State();
}

void SimController::RefuseFlashBlock(int index) {
    std::lock_guard g(lock_);
    bootLoader_.RefuseBlock(index);
}

} // namespace sim
