#pragma once
// The simulated controller's boot loader: it takes the flash blocks of a firmware update (start,
// erase, data, end), rebuilds the image in its 1 MiB flash, checks the running offsets, the block
// count and the checksum, and on a good end restarts the controller with the version word the new
// image carries. It also speaks the first-generation loader dialogue into a 64 KiB flash.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

struct SimBootLoaderState {
    // Both empty until the first loader packet.
    std::vector<uint8_t> flash;     // 1 MiB; old firmware is 0x00 until erased
    std::vector<uint8_t> gen1Flash; // 64 KiB of the first-generation loader
    int blocksTaken = 0;            // flash blocks accepted since the last start block
    int imagesCompleted = 0;        // end blocks that checked out
    int badEnds = 0;                // end blocks that did not
    int gen1Entered = 0;
    int gen1Blocks = 0;
    int gen1Restarts = 0;
    uint16_t flashedWord = 0; // version word of the last completed image
};

class SimBootLoader {
public:
    SimBootLoader();

    struct Outcome {
        std::vector<uint8_t> reply;        // a dialogue reply to queue, empty for none
        std::optional<uint16_t> restartAs; // the controller restarts with this firmware word
    };
    // One flash or loader sub-packet (head included).
    Outcome Take(std::span<const uint8_t> sub);
    static bool Handles(uint8_t command);

    // The block with this index since the start block (the start block is 0) is refused; -1: off.
    void RefuseBlock(int index) { refuseIndex_ = index; }
    // True when the frame carries the block to refuse.
    bool Refuses(std::span<const uint8_t> payload) const;

    const SimBootLoaderState& State() const { return state_; }

private:
    Outcome Flash(std::span<const uint8_t> sub);
    Outcome Loader(std::span<const uint8_t> sub);

    SimBootLoaderState state_;
    bool receiving_ = false;
    bool failed_ = false;
    uint16_t word_ = 0;
    uint32_t offset_ = 0;
    uint32_t checksum_ = 0;
    uint16_t blocks_ = 0;
    int refuseIndex_ = -1;
    std::vector<bool> erased_; // per 4096-byte sector since the start block
    std::vector<bool> gen1Erased_;
};

} // namespace sim
