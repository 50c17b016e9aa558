#include "pnp/ComponentListLink.h"

#include "board/LayerAttachments.h"
#include "pnp/ComponentList.h"

namespace {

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
        return r != nullptr ? static_cast<int32_t>(r->listId) : 0;
    };
    ComponentLists.setListId = [](ComponentListSource& list, int32_t id, bool force) {
        if (auto* r = dynamic_cast<ComponentListReader*>(&list))
            r->SetListId(static_cast<uint32_t>(id), force);
    };
    ComponentLists.saveToRecord = [](const ComponentListSource& list, TaggedRecordStream& objectRecord) {
        const ComponentListReader* r = Reader(list);
        return r != nullptr && r->SaveToRecord(objectRecord);
    };
    // Rebuilding a list from its record needs the placement-file readers; until they exist a
    // component-list object record does not load (the object is left out, as for a missing file).
}
