// The image loader on a stored resource, and the record builders of every image kind on the bytes
// as a flash image. The first byte chooses: even, the rest is a resource; odd, an image, which is
// also packed and loaded back.
#include "machine/link/FirmwareRecords.h"
#include "machine/link/FirmwareResource.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    std::vector<uint8_t> image;
    if (data[0] % 2 == 0) {
        UnpackFirmwareResource(rest, image);
    } else {
        image.assign(rest.begin(), rest.end());
        std::vector<uint8_t> back;
        // An empty image is refused when unpacked: there is nothing to flash.
        if (!UnpackFirmwareResource(MakeFirmwareResource(image), back) ? !image.empty() : back != image)
            std::abort();
    }
    for (FlashImageKind kind : {FlashImageKind::Controller, FlashImageKind::PnpController,
                                FlashImageKind::AcDrive, FlashImageKind::StepperDrive}) {
        FirmwareRecordList list;
        FlashRecordCounts counts;
        BuildFlashRecords(kind, image, list, counts);
        uint16_t w1 = 0, w2 = 0;
        ReadImageVersionWords(kind, image, w1, w2);
        for (size_t i = 0; i < list.Count(); ++i)
            ReadControllerRecord(list, i);
    }
    return 0;
}
