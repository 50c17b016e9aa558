// Object and group records of a project from arbitrary bytes: the whole input as a run of
// records, and as one object record and one group record on their own. Nothing names a file
// that exists, so only records that carry their layer (images) can load.
#include "base/TaggedRecordStream.h"
#include "board/ObjectGroup.h"
#include "board/ObjectRecords.h"
#include "board/ProjectObject.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Packed rasters expand; keep one input's layers small.
    if (size > 0x10000)
        return 0;
    static const bool ready = [] {
        LiveViewState.RasterDpi = 1000.0;
        LiveViewState.DeskWidthDots = 16000.0;
        InitProjectObjects();
        return true;
    }();
    (void)ready;
    TaggedRecordStream stream(0);
    stream.Attach(data, static_cast<int32_t>(size));
    ReadProjectObjectRecords(stream, nullptr);

    int32_t progress = 0;
    TaggedRecordStream object(0);
    object.Attach(data, static_cast<int32_t>(size));
    CreateProjectObjectFromRecord(object, nullptr, progress);
    TaggedRecordStream group(0);
    group.Attach(data, static_cast<int32_t>(size));
    CreateObjectGroupFromRecord(group, nullptr, progress);

    // What was read must write again.
    TaggedRecordStream out(0);
    WriteProjectObjectRecords(out, false);
    DeleteAllProjectObjects();
    ResetObjectGroups();
    return 0;
}
