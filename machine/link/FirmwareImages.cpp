/*
 * Answers which version each carried image has and whether its recorded bytes match the version
 * word the program expects. A constant table holds one row per image kind; the four named checks
 * pick their row and hand it to CheckFirmwareImageVersion, which packs the two bytes into a word,
 * compares it and, on a mismatch, formats both words for the message box.
 */
#include "machine/link/FirmwareImages.h"

#include "platform/MessageBox.h"

#include <cstdio>

namespace {

constexpr FirmwareImageRecord Images[] = {
    {FirmwareImageKind::AcDrive, "VkACdrive.BIN", 0x02, 0x16, 0x0216},
    {FirmwareImageKind::StepperDrive, "VkSTdrive.BIN", 0x02, 0xCB, 0x02CB},
    {FirmwareImageKind::Controller, "VkCNC9.BIN", 0x12, 0x67, 0x1267},
    {FirmwareImageKind::PnpController, "VkPNP.BIN", 0x0B, 0x6F, 0x0B6F},
};

} // namespace

const FirmwareImageRecord& BuiltInFirmwareImage(FirmwareImageKind kind) {
    for (const FirmwareImageRecord& image : Images)
        if (image.kind == kind)
            return image;
    // A kind without a row falls back to the first entry, so the returned reference is valid in
    // any case.
    return Images[0];
}

std::string FormatFirmwareVersionText(uint16_t word) {
    const int high = word >> 8;
    char text[32];
    // For 0x0B6F the high byte is 11: 11 / 64 + 1 = 1, 11 >> 3 = 1, 11 & 7 = 3, and the build is
    // 111, which gives v1.1.3.111.
    std::snprintf(text, sizeof text, "v%i.%i.%i.%03i", high / 64 + 1, (high >> 3) & 7, high & 7, word & 0xFF);
    return text;
}

bool CheckFirmwareImageVersion(const FirmwareImageRecord& image, bool report) {
    const uint16_t recorded = FirmwareVersionWord(image.recordedHigh, image.recordedBuild);
    if (recorded == image.expectedWord)
        return true;
    if (report) {
        const std::string text = std::string("Invalid ") + image.messageName + " version !\n\n" +
                                 FormatFirmwareVersionText(recorded) +
                                 " != " + FormatFirmwareVersionText(image.expectedWord) + "!";
        platform::ShowMessageBox(text, "VkPNP -> Internal Error!", platform::MsgButtons::Ok,
                                 platform::MsgIcon::Error);
    }
    return false;
}

bool CheckAcDriveImageVersion(bool report) {
    return CheckFirmwareImageVersion(BuiltInFirmwareImage(FirmwareImageKind::AcDrive), report);
}

bool CheckStepperDriveImageVersion(bool report) {
    return CheckFirmwareImageVersion(BuiltInFirmwareImage(FirmwareImageKind::StepperDrive), report);
}

bool CheckControllerImageVersion(bool report) {
    return CheckFirmwareImageVersion(BuiltInFirmwareImage(FirmwareImageKind::Controller), report);
}

bool CheckPnpControllerImageVersion(bool report) {
    return CheckFirmwareImageVersion(BuiltInFirmwareImage(FirmwareImageKind::PnpController), report);
}
