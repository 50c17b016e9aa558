/*
 * Keeps the records of a pick-and-place list in memory, with key sets beside them for selected,
 * disabled and mounted components. A new list has no records until Load runs the file reader. The
 * sets are keyed by row number, so they depend on the row order they were made with. Saving stores
 * the file name and settings but neither records nor marks; reopening reads the embedded copy of
 * the file again.
 */
#include "pnp/ComponentList.h"

#include "base/Files.h"
#include "base/TaggedRecordStream.h"
#include "board/PlotContext.h"
#include "pnp/ComponentListFile.h"
#include "pnp/FootprintPreview.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

std::string_view FixedText(const char* text, size_t capacity) {
    return {text, strnlen(text, capacity)};
}

bool Empty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

} // namespace

// The parts are added without masking, so a key is unique only while the row stays below 2^24 and
// the object id below 4096: row 16777216 of object 0 would equal row 0 of object 1. Row 5, object
// 2, list 1 give 5 + 33554432 + 68719476736 = 68753031173. The casts through uint32_t keep a
// negative value from spreading its sign over the upper bits.
uint64_t ComponentStateKey(int32_t row, int32_t objectId, int32_t listId) {
    return static_cast<uint64_t>(static_cast<uint32_t>(row)) +
           (static_cast<uint64_t>(static_cast<uint32_t>(objectId)) << 24) +
           (static_cast<uint64_t>(static_cast<uint32_t>(listId)) << 36);
}

namespace {
// The disabled and mounted marks are keyed by the row; a row without a designator carries none.
bool ClearMark(KeyedArray& marks, const char* designator, int32_t row, int32_t objectId, int32_t id) {
    // A negative row, such as the -1 FindRow returns, would fill the object and list bits of the
    // key, so it is refused before a key is made.
    if (row < 0 || Empty(designator))
        return false;
    return marks.DeleteKey(ComponentStateKey(row, objectId, id)) != 0;
}

bool HasMark(const KeyedArray& marks, const char* designator, int32_t row, int32_t objectId, int32_t id) {
    return row >= 0 && !Empty(designator) && marks.Find(ComponentStateKey(row, objectId, id)) >= 0;
}
} // namespace

// Prepares the list without reading it; Load must follow. requestedUnits keeps a -1 as given,
// while unitsMode resolves it to 2. Flags of 3 set both mirrors.
ComponentListReader::ComponentListReader(const std::string& name, int32_t flags, int32_t units)
    : requestedUnits(units), fileName(name.substr(0, kMaxFileName)), mirrorX((flags & 1) != 0),
      mirrorY((flags & 2) != 0), unitsMode(units == -1 ? 2 : units),
      selection_(std::make_unique<KeyedArray>(0, 1, 100)),
      disabled_(std::make_unique<KeyedArray>(0, 1, 10000)),
      mounted_(std::make_unique<KeyedArray>(0, 1, 10000)) {
    std::fill(std::begin(columnMap), std::end(columnMap), -1);
    LoadFootprintCompanion();
}

// Clears the old data first, so each early return leaves no footprint data. The file name is set
// only after a successful load and keeps the ".EDA" spelling, not the path that the search
// returned.
void ComponentListReader::LoadFootprintCompanion() {
    footprintFileName.clear();
    footprintData.reset();
    std::string companion = fileName;
    if (companion.empty() || !ReplacePathExtension(companion, ".EDA"))
        return;
    const std::string found =
        FindFileNoCase(ExtractFolderFromPath(companion), ExtractNameFromPath(companion));
    if (found.empty())
        return;
    footprintData = LoadFootprintData(found);
    if (footprintData)
        footprintFileName = companion.substr(0, kMaxFileName);
}

ComponentListReader::~ComponentListReader() = default;

bool ComponentListReader::Load() {
    // ReadComponentList returns without touching the column flags when the file cannot be read, so
    // flags from an earlier read would otherwise survive.
    columnsRead = 0;
    return ReadComponentList(*this);
}

// Only the records are cleared here, not the selected, disabled or mounted sets. Their keys hold
// row numbers, so a kept mark applies to whichever record takes that row after the read.
bool ComponentListReader::Reload(int32_t flags) {
    mirrorX = (flags & 1) != 0;
    mirrorY = (flags & 2) != 0;
    records.clear();
    return Load();
}

std::unique_ptr<ComponentListReader> ComponentListReader::CreateFromRecord(TaggedRecordStream& blob,
                                                                           KeyedArray* embeddedFiles) {
    // The default of -1 differs from the marker, so a record without the tag is refused too.
    if (blob.GetInt(kTagComponentMarker, -1) != kComponentListMarker)
        return nullptr;
    char name[261] = "";
    if (!blob.GetString(kTagListFileName, name, sizeof name) || embeddedFiles == nullptr)
        return nullptr;
    std::string path;
    // Stops at the first entry whose source path matches the stored name and whose written path is
    // not empty. The written path is the one opened.
    for (int32_t i = 0; i < embeddedFiles->Count() && path.empty(); ++i) {
        EmbeddedFileEntry entry{};
        if (embeddedFiles->GetAt(i, &entry) &&
            std::strncmp(entry.sourcePath, name, sizeof entry.sourcePath) == 0)
            path.assign(entry.writtenPath, strnlen(entry.writtenPath, sizeof entry.writtenPath));
    }
    if (path.empty() || !FileExists(path))
        return nullptr;
    const int32_t flags =
        (blob.GetInt(kTagMirrorX, 0) != 0 ? 1 : 0) + (blob.GetInt(kTagMirrorY, 0) != 0 ? 2 : 0);
    // The list takes the written path as its file name, so a later SaveToRecord stores that path.
    // A missing units tag gives -1, which means mm.
    auto list = std::make_unique<ComponentListReader>(path, flags, blob.GetInt(kTagUnitsMode, -1));
    if (!list->Load())
        return nullptr;
    return list;
}

bool ComponentListReader::IsValid() const {
    return !records.empty() && (columnsRead & kColumnAngle) != 0;
}

std::string ComponentListReader::AssumedUnitsText() const {
    if (!unitsAssumed)
        return {};
    static const char* const names[] = {"inch", "mil", "mm"};
    // Keeps the index inside the three names; a value outside 0 to 2 is worded as mm.
    const int32_t units = DefaultUnits() >= 0 && DefaultUnits() <= 2 ? DefaultUnits() : 2;
    return std::string("The list states no units: its lengths were read in ") + names[units] + ".";
}

void ComponentListReader::SetListId(uint32_t id, bool force) {
    // An id of 0 counts as not yet set, so without force the first nonzero id stays.
    if (listId == 0 || force)
        listId = id;
}

bool ComponentListReader::SaveToRecord(TaggedRecordStream& objectRecord) const {
    if (!IsValid())
        return false;
    // The list is built in a stream of its own and then added as one blob. The marker is what
    // CreateFromRecord tests first.
    TaggedRecordStream list(0);
    list.PutInt(kTagComponentMarker, kComponentListMarker);
    list.PutInt(kTagMirrorX, mirrorX ? 1 : 0);
    list.PutInt(kTagMirrorY, mirrorY ? 1 : 0);
    list.PutString(kTagListFileName, fileName.c_str());
    // Stores the resolved mode, so a list created with -1 does not come back as -1.
    list.PutInt(kTagUnitsMode, unitsMode);
    return objectRecord.PutBlob(kTagComponentList, list.Data(), list.Length()) != 0;
}

bool ComponentListReader::SetDisabled(const char* designator, int32_t row, int32_t objectId, int32_t id) {
    if (row < 0 || Empty(designator))
        return false;
    const uint64_t key = ComponentStateKey(row, objectId, id);
    // A component that is already disabled gives false, so true means that this call added the
    // mark.
    if (disabled_->Find(key) >= 0)
        return false;
    return disabled_->Insert(key, nullptr) != KeyedArray::kFailed;
}

bool ComponentListReader::ClearDisabled(const char* designator, int32_t row, int32_t objectId, int32_t id) {
    return ClearMark(*disabled_, designator, row, objectId, id);
}

// Only the designator is taken from the record; its own row field is not consulted, so the caller
// must pass the matching row.
bool ComponentListReader::IsDisabled(const ComponentRecord& record, int32_t row, int32_t objectId,
                                     int32_t id) const {
    return HasMark(*disabled_, record.designator, row, objectId, id);
}

// Unlike SetDisabled, this makes no lookup first; for a repeated key the result is whatever Insert
// reports.
bool ComponentListReader::SetMounted(const char* designator, int32_t row, int32_t objectId, int32_t id) {
    if (row < 0 || Empty(designator))
        return false;
    return mounted_->Insert(ComponentStateKey(row, objectId, id), nullptr) != KeyedArray::kFailed;
}

bool ComponentListReader::ClearMounted(const char* designator, int32_t row, int32_t objectId, int32_t id) {
    return ClearMark(*mounted_, designator, row, objectId, id);
}

bool ComponentListReader::IsMounted(const ComponentRecord& record, int32_t row, int32_t objectId,
                                    int32_t id) const {
    return HasMark(*mounted_, record.designator, row, objectId, id);
}

// Compares exactly, including case, and scans from the start. None of the three arguments may be
// null, since each is turned into a string view.
int32_t ComponentListReader::FindRow(const char* designator, const char* footprint,
                                     const char* comment) const {
    for (size_t i = 0; i < records.size(); ++i) {
        const ComponentRecord& r = records[i];
        if (FixedText(r.designator, sizeof r.designator) == designator &&
            FixedText(r.footprint, sizeof r.footprint) == footprint &&
            FixedText(r.comment, sizeof r.comment) == comment)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t ComponentListReader::ClearMarks() {
    // Counted before clearing, for the return value. A component both disabled and mounted counts
    // twice, and the selection is not included.
    const int32_t n = CountMarks();
    disabled_->Clear();
    mounted_->Clear();
    return n;
}

int32_t ComponentListReader::CountMarks() const {
    return disabled_->Count() + mounted_->Count();
}

void ComponentListReader::ClearSelection() {
    selection_->Clear();
}

// A row inside the list must carry the given designator, with no search elsewhere if it does not.
// A row outside it, such as -1, selects the first record with that designator.
bool ComponentListReader::MarkSelected(const char* designator, int32_t row, int32_t objectId) {
    if (designator == nullptr)
        return false;
    const auto count = static_cast<int32_t>(records.size());
    int32_t found = -1;
    if (row >= 0 && row < count) {
        if (FixedText(records[row].designator, sizeof records[row].designator) == designator)
            found = row;
    } else {
        for (int32_t i = 0; i < count && found < 0; ++i)
            if (FixedText(records[i].designator, sizeof records[i].designator) == designator)
                found = i;
    }
    if (found < 0)
        return false;
    // Has the row and object bits of ComponentStateKey but no list id, so lookups through
    // IsSelected must leave the list id out as well.
    const uint64_t key =
        static_cast<uint64_t>(found) + (static_cast<uint64_t>(static_cast<uint32_t>(objectId)) << 24);
    return selection_->Insert(key, nullptr) != KeyedArray::kFailed;
}

void ComponentListReader::AddRecord(const ComponentRecord& record) {
    records.push_back(record);
    records.back().row = static_cast<int32_t>(records.size()) - 1;
}

// Hands out the stored values unconverted, so Y still has its inverted sign. On a bad index, out
// is left untouched.
bool ComponentListReader::ComponentAt(int32_t index, ComponentPlacement& out) const {
    if (index < 0 || index >= ComponentCount())
        return false;
    const ComponentRecord& r = records[static_cast<size_t>(index)];
    out.designator = FixedText(r.designator, sizeof r.designator);
    out.footprint = FixedText(r.footprint, sizeof r.footprint);
    out.comment = FixedText(r.comment, sizeof r.comment);
    out.midX = r.midX;
    out.midY = r.midY;
    out.refX = r.refX;
    out.refY = r.refY;
    out.padX = r.padX;
    out.padY = r.padY;
    out.layer = r.layer;
    out.angle = r.rotation;
    out.sizeX = r.sizeX;
    out.sizeY = r.sizeY;
    return true;
}

// Joins two sources: the plot supplies converted positions and angle, the list the rest of the
// record. Neither out nor raw is written until both the plot call and the list cast have
// succeeded.
bool GetPnpComponentRecord(PlotContext& plot, const char* designator, int32_t index, ComponentRecord* out,
                           bool bottom, int32_t* columnFlags, ComponentRecord* raw) {
    ComponentPlacement converted;
    if (!plot.GetPnpComponent(designator, index, &converted, bottom, columnFlags, nullptr))
        return false;
    // The plot holds its list through a general interface; another kind of source, or none, has no
    // ComponentRecord to copy.
    const auto* list = dynamic_cast<const ComponentListReader*>(plot.pnpList);
    if (list == nullptr)
        return false;
    // The index is not checked again; this relies on GetPnpComponent having accepted it.
    const ComponentRecord& record = list->records[static_cast<size_t>(index)];
    if (raw != nullptr)
        *raw = record;
    if (out != nullptr) {
        *out = record;
        // Overwrites only the three points and the angle; layer, texts and body size stay as the
        // list stores them.
        out->midX = converted.midX;
        out->midY = converted.midY;
        out->refX = converted.refX;
        out->refY = converted.refY;
        out->padX = converted.padX;
        out->padY = converted.padY;
        out->rotation = converted.angle;
    }
    return true;
}
