/*
 * Runs the G-code interpreter for a layer's program and gives the board model one place to ask for
 * programs, component lists and vector texts. Requests about lists and texts are passed on through
 * function pointers that other code sets; each pointer is tested first, and while it is unset the
 * call yields an empty result. Programs have a built-in class to fall back on.
 */
#include "board/LayerAttachments.h"

#include <mutex>

std::unique_ptr<LayerGcodeProgram> (*CreateLayerGcodeProgramHook)(const std::string& fileName) = nullptr;
ComponentListLink ComponentLists;
std::unique_ptr<LayerVectorText> (*CreateLayerVectorTextHook)(const std::string& fileName) = nullptr;

namespace {
// The interpreter keeps its state in process-wide records: one program at a time.
std::mutex& InterpreterLock() {
    static std::mutex lock;
    return lock;
}
} // namespace

bool LayerGcodeProgram::InterpretFile() {
    if (fileName_.empty())
        return false;
    // Held until the run returns, so a second program waits, even on another thread.
    std::lock_guard guard(InterpreterLock());
    return GcodeRunFile(fileName_, records_, &extents_) == 1;
}

void LayerGcodeProgram::FlipY(double h) {
    // Out of memory: the program stays unmirrored rather than cut short.
    FlipProgramY(records_, extents_, h);
}

std::unique_ptr<LayerGcodeProgram> CreateLayerGcodeProgram(const std::string& fileName) {
    if (CreateLayerGcodeProgramHook != nullptr)
        return CreateLayerGcodeProgramHook(fileName);
    // The program comes back uninterpreted: until InterpretFile is called its record list is null
    // and RecordCount gives 0.
    return std::make_unique<LayerGcodeProgram>(fileName);
}

std::string ComponentListFileName(const ComponentListSource& list) {
    return ComponentLists.fileName != nullptr ? ComponentLists.fileName(list) : std::string();
}

int32_t ComponentListId(const ComponentListSource& list) {
    return ComponentLists.listId != nullptr ? ComponentLists.listId(list) : 0;
}

void SetComponentListId(ComponentListSource& list, int32_t id, bool force) {
    if (ComponentLists.setListId != nullptr)
        ComponentLists.setListId(list, id, force);
}

bool SaveComponentListRecord(const ComponentListSource& list, TaggedRecordStream& objectRecord) {
    // false can mean that no handler is set or that the handler reported failure; the caller
    // cannot tell the two apart.
    return ComponentLists.saveToRecord != nullptr && ComponentLists.saveToRecord(list, objectRecord);
}

std::unique_ptr<ComponentListSource> LoadComponentListFromRecord(TaggedRecordStream& record,
                                                                 KeyedArray* embeddedFiles) {
    if (ComponentLists.loadFromRecord == nullptr)
        return nullptr;
    return ComponentLists.loadFromRecord(record, embeddedFiles);
}

std::unique_ptr<LayerVectorText> CreateLayerVectorText(const std::string& fileName) {
    if (CreateLayerVectorTextHook == nullptr)
        return nullptr;
    return CreateLayerVectorTextHook(fileName);
}
