// Feeds arbitrary files to the set-up editor's import: any size and first byte through the
// import's check, and every 4,096-byte block through the controls (load, store) and the naming
// of its per-machine copy, which must stay inside the calibration-data folder.
#include "machine/ui/ConfigProfiles.h"
#include "machine/ui/SetupEditor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    SetupEditorModel model;
    const bool taken = ImportSetupBytes(model, bytes);
    Check(taken == (size == ControllerIds::SetupBlockBytes && data[0] != 0));

    MachineSetupBlock block;
    std::copy_n(data, std::min<size_t>(size, block.bytes.size()), block.bytes.begin());
    SetupEditorModel editor;
    editor.Load(block);
    editor.Store(block);
    Check(block.bytes.back() == 18 && block.IsValid());
    Check(block.U32(SetupField::ToolHolderMarker) == HolderSectionMarker);
    Check(std::all_of(block.bytes.begin() + OverTemperatureField + 4, block.bytes.end() - 1,
                      [](uint8_t b) { return b == 0; }));
    // A second round through the controls keeps the block's shape.
    SetupEditorModel second;
    second.Load(block);
    second.Store(block);
    Check(block.bytes.back() == 18);

    const std::string serial = block.SerialText();
    const std::string safe = FileSafeName(serial);
    Check(safe.empty() || IsBareFileName(safe));
    const std::string file = SetupFilePath("/caldata/014", serial);
    Check(file.empty() || std::filesystem::path(file).parent_path() == "/caldata/014");
    if (safe.size() > 3)
        Check(FileSafeName(safe.substr(safe.size() - 3)).empty() ||
              IsBareFileName(safe.substr(safe.size() - 3)));
    return 0;
}
