/*
 * Fills the ComponentLists hooks with lambdas that cast a ComponentListSource to the
 * ComponentListReader behind it, so callers can work through the base type alone.
 */
#include "pnp/ComponentListLink.h"

#include "board/LayerAttachments.h"
#include "pnp/ComponentList.h"

namespace {

// The pointer cast gives null for any other kind of source instead of throwing, so each caller
// tests the result.
const ComponentListReader* Reader(const ComponentListSource& list) {
    return dynamic_cast<const ComponentListReader*>(&list);
}

} // namespace

void InstallComponentListLink() {
    ComponentLists.fileName = [](const ComponentListSource& list) {
        const ComponentListReader* r = Reader(list);
        return r != nullptr ? r->fileName : std::string();
    };
    ComponentLists.listId = [](const ComponentListSource& list) {
        const ComponentListReader* r = Reader(list);
        // A result of 0 can also mean that the source is no reader.
        return r != nullptr ? static_cast<int32_t>(r->listId) : 0;
    };
    ComponentLists.setListId = [](ComponentListSource& list, int32_t id, bool force) {
        // Casts here itself because Reader() returns a const pointer; other sources are left
        // unchanged without notice.
        if (auto* r = dynamic_cast<ComponentListReader*>(&list))
            r->SetListId(static_cast<uint32_t>(id), force);
    };
    ComponentLists.saveToRecord = [](const ComponentListSource& list, TaggedRecordStream& objectRecord) {
        const ComponentListReader* r = Reader(list);
        return r != nullptr && r->SaveToRecord(objectRecord);
    };
    ComponentLists.loadFromRecord = [](TaggedRecordStream& record,
                                       KeyedArray* embeddedFiles) -> std::unique_ptr<ComponentListSource> {
        return ComponentListReader::CreateFromRecord(record, embeddedFiles);
    };
}
