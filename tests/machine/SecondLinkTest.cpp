// The second controller family's link: its device next to the controller on the simulated bus,
// the drain on close, the failure and idle states, and the version check of its image.
#include "machine/link/SecondLink.h"
#include "machine/link/ControllerIds.h"
#include "machine/link/FirmwareImages.h"
#include "machine/link/LinkHooks.h"
#include "machine/link/UsbDiscovery.h"
#include "machine/sim/SimUsbBackend.h"

#include <gtest/gtest.h>

namespace {

class SecondLink : public ::testing::Test {
protected:
    sim::SimulatedMachine machine = sim::MakeSimulatedMachine();
    std::shared_ptr<sim::SimController> second = std::make_shared<sim::SimController>();

    void AddSecond(const char* product) {
        sim::SimDeviceSpec spec;
        spec.vendorId = ControllerIds::VendorId;
        spec.productId = ControllerIds::ProductId;
        spec.manufacturer = ControllerIds::Manufacturer;
        spec.product = product;
        spec.controller = second;
        machine.backend->AddDevice(spec);
    }
    void SetUp() override { SetUsbBackend(machine.backend); }
    void TearDown() override {
        CloseSecondLinkDevice();
        CloseControllerDevice();
        GetLinkHooks() = LinkHooks{};
        SetUsbBackend(nullptr);
    }
};

} // namespace

TEST_F(SecondLink, OpensOnlyTheVkPnpBoardAndDrainsItOnClose) {
    // Only the first family's board on the bus: nothing to open.
    EXPECT_FALSE(OpenSecondLinkDevice());
    EXPECT_TRUE(IsSecondLinkIdle());
    AddSecond("VkPNP");
    ASSERT_TRUE(OpenSecondLinkDevice());
    EXPECT_TRUE(IsSecondLinkDeviceOpen());
    EXPECT_FALSE(IsSecondLinkIdle());
    EXPECT_TRUE(IsSecondLinkReady());
    EXPECT_EQ(machine.backend->OpenHandles(), 1);
    // The controller link still finds its own board, not the second one.
    ASSERT_TRUE(OpenControllerDevice());
    EXPECT_EQ(machine.backend->OpenHandles(), 2);

    MarkSecondLinkFailed();
    EXPECT_TRUE(IsSecondLinkIdle());
    ClearSecondLinkFailure();
    EXPECT_FALSE(IsSecondLinkIdle());

    for (int i = 0; i < 12; ++i)
        second->QueueRawReply(std::vector<uint8_t>(64, uint8_t(i)));
    EXPECT_TRUE(StopSecondLink());
    EXPECT_FALSE(IsSecondLinkDeviceOpen());
    EXPECT_TRUE(IsSecondLinkIdle());
    EXPECT_EQ(machine.backend->OpenHandles(), 1);
    // Nine reads at most: three replies are left.
    uint8_t buffer[64];
    int left = 0;
    while (second->BulkRead(buffer, 64) > 0)
        ++left;
    EXPECT_EQ(left, 3);

    // Reopening closes first and opens again.
    ASSERT_TRUE(OpenSecondLinkDevice());
    ASSERT_TRUE(OpenSecondLinkDevice());
    EXPECT_EQ(machine.backend->OpenHandles(), 2);
}

TEST_F(SecondLink, EventsAndTheImageVersion) {
    std::vector<std::pair<uint32_t, intptr_t>> posted;
    GetLinkHooks().postMainMessage = [&](uint32_t m, intptr_t w, intptr_t l) {
        posted.emplace_back(m, w * 100000 + l);
        return true;
    };
    PostSecondLinkEvent(3004, 0x0B70);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, 3360u);
    EXPECT_EQ(posted[0].second, 3004 * 100000 + 0x0B70);
    EXPECT_TRUE(CheckSecondLinkImageVersion(false));
    EXPECT_EQ(FormatFirmwareVersionText(0x0B6F), "v1.1.3.111");
}
