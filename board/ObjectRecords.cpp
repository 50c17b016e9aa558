/*
 * Writes project objects and groups as nested tagged records and builds them again from such
 * records. Both whole passes start by raising ProjectGeneration, and a document whose
 * saveGeneration equals it counts as already handled, so an image raster is written once and a
 * shared document is not loaded twice. Reading starts raster jobs for the layers ahead, then
 * creates objects and groups in stream order. LoadedDocumentMap links a document key to the first
 * object loaded with it, from which later objects with that key are constructed.
 */
#include "board/ObjectRecords.h"

#include "base/Files.h"
#include "base/KeyedArray.h"
#include "base/Memory.h"
#include "base/TaggedRecordStream.h"
#include "board/BoardGlobals.h"
#include "board/LayerLoadWorkers.h"
#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "formats/Excellon.h"
#include "platform/SystemMemory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace T = ObjectRecordTag;

namespace {

// Calls f(tag, nested stream) for the object and group records from the search start up to the
// first record of another kind, which stays at the search start.
template <class F> void ForEachObjectRecord(TaggedRecordStream& stream, F f) {
    // PeekTag looks at the record at the search start without passing it, so SkipFound must follow
    // GetNested or the loop would meet the same record again. The stream has already moved on when
    // f runs, so f may read nested freely.
    for (;;) {
        const int32_t tag = stream.PeekTag();
        if (tag != ObjectRecordTag::Object && tag != ObjectRecordTag::Group)
            return;
        TaggedRecordStream nested;
        if (!stream.GetNested(tag, nested))
            return;
        stream.SkipFound();
        f(tag, nested);
    }
}

bool AppendNested(TaggedRecordStream& destination, int32_t tag, const TaggedRecordStream& nested) {
    return destination.PutBlob(tag, nested.Data(), nested.Length()) == 1;
}

std::string ReadText(TaggedRecordStream& stream, int32_t tag, size_t limit) {
    // The extra character leaves room for the terminator. The buffer starts zeroed, so a tag that
    // writes nothing gives an empty string.
    std::vector<char> text(limit + 1, '\0');
    stream.GetString(tag, text.data(), static_cast<int32_t>(text.size()));
    return std::string(text.data());
}

} // namespace

// When set, and no undo restore is running, CreateProjectObjectFromRecord gives loaded objects and
// documents their recorded ids as far as these are still free.
bool KeepRecordedObjectIds = false;

// Maps a path stored in a record to the place where its embedded copy was written. The comparison
// is exact and the first match wins; a null array or an unknown path gives an empty string.
std::string FindEmbeddedFile(const KeyedArray* embeddedFiles, const std::string& storedPath) {
    if (embeddedFiles == nullptr)
        return {};
    for (int32_t i = 0; i < embeddedFiles->Count(); ++i) {
        const auto* e = static_cast<const EmbeddedFileEntry*>(embeddedFiles->PayloadAt(i));
        // The paths are fixed arrays that may be filled to the last character, so strnlen bounds
        // them instead of relying on a terminator.
        if (e != nullptr &&
            storedPath == std::string(e->sourcePath, strnlen(e->sourcePath, sizeof e->sourcePath)))
            return std::string(e->writtenPath, strnlen(e->writtenPath, sizeof e->writtenPath));
    }
    return {};
}

// ---- image block --------------------------------------------------------------------------------

bool LayerDocument::SaveImageRecord(TaggedRecordStream& stream, int32_t objectKind, int32_t documentKey) {
    if (!secondaryPlot)
        return false;
    const PlotContext& plot = *secondaryPlot;
    // Having nothing to write counts as success: the document is no image, has no raster, or was
    // already written in this pass by another object sharing it.
    if ((objectKind != kLayerMechanical && objectKind != kLayerImage) ||
        saveGeneration == ProjectGeneration || kind != kLayerImage || plot.rasterBits == nullptr ||
        plot.rasterSize == 0) {
        return true;
    }
    stream.PutInt(T::RecordType, 4);
    stream.PutInt(T::DocumentKey, documentKey);
    stream.PutInt(T::ImageHeight, plot.rasterHeight);
    stream.PutInt(T::ImageWidth, plot.rasterWidth);
    stream.PutInt(T::ImageStride, plot.rasterStride);
    stream.PutInt(T::ImageSize, static_cast<int32_t>(plot.rasterSize));
    stream.PutPackedBlob(T::ImageBits, plot.rasterBits, static_cast<int32_t>(plot.rasterSize));
    stream.PutDouble(T::ImageScaleX, plot.imageScaleX);
    stream.PutDouble(T::ImageScaleY, plot.imageScaleY);
    stream.PutInt(T::ImageScaleMode, plot.imageScaleMode);
    stream.PutDouble(T::ImageDpiX, plot.imageDpiX);
    stream.PutDouble(T::ImageDpiY, plot.imageDpiY);
    return true;
}

bool LayerDocument::LoadImageRecord(TaggedRecordStream& record) {
    const int32_t height = record.GetInt(T::ImageHeight, 0);
    const int32_t width = record.GetInt(T::ImageWidth, 0);
    const int32_t stride = record.GetInt(T::ImageStride, 0);
    const int32_t scaleMode = record.GetInt(T::ImageScaleMode, -1);
    const double dpiX = record.GetDouble(T::ImageDpiX, 1000.0);
    const double dpiY = record.GetDouble(T::ImageDpiY, 1000.0);
    void* bits = nullptr;
    int32_t length = 0;
    // The unpacked raster is a buffer this method has to free, on the rejected path as well as
    // after LoadImage.
    if (!record.GetPackedBlob(T::ImageBits, &bits, &length))
        return false;
    // Sizes from the file must describe the raster that came with them.
    const bool sane = width > 0 && height > 0 && stride >= (static_cast<int64_t>(width) + 7) / 8 &&
                      static_cast<int64_t>(height) * stride <= length && dpiX > 0 && dpiY > 0;
    // Rows hold one bit per dot, rounded up to bytes: a width of 100 needs a stride of at least
    // (100 + 7) / 8 = 13. With stride 16 and height 50 the raster must have at least 800 bytes.
    // The product is formed in 64 bits so that large sizes cannot wrap, and a missing size reads
    // as 0 and is refused.
    if (!sane) {
        MemFreeAndNull(&bits);
        const std::string name = ReadText(record, T::FileName, kNameLimit);
        ReportBoardMessage(
            ("Image record of \"" + name + "\" does not fit its raster: the layer was not loaded.").c_str());
        return false;
    }
    imageScaleMode = scaleMode;
    rasterHeight = height;
    rasterWidth = width;
    // raw only points at the unpacked bits, so they must not be freed before LoadImage has
    // returned.
    const RawImage raw{width, height, stride, static_cast<const uint8_t*>(bits), dpiX, dpiY};
    const int32_t result =
        LoadImage(ReadText(record, T::FileName, kNameLimit), ThumbnailSize, kLayerImage, &raw);
    MemFreeAndNull(&bits);
    return result == 1;
}

// ---- writing ------------------------------------------------------------------------------------

bool ProjectObject::SaveToRecord(TaggedRecordStream& destination) {
    if (!document)
        return false;
    LayerDocument& doc = *document;
    // Positions, centres and shifts are stored divided by the dpi, so they survive a change of
    // resolution: x = 3000 at 1000 dpi is written as 3.0 and read at 500 dpi as 1500. Windows and
    // text origins are written and read unscaled.
    const double dpi = view.RasterDpi;
    // The key comes from the document, not the object, so objects sharing a document write the
    // same key and the reader can join them again.
    const int32_t key = doc.StreamKey();
    TaggedRecordStream r(0);
    r.PutInt(T::RecordType, 1);
    r.PutInt(T::DocumentKey, key);
    r.PutInt(T::ObjectId, id);
    r.PutInt(T::DocumentId, doc.documentId);
    r.PutDouble(T::PositionX, x / dpi);
    r.PutDouble(T::PositionY, y / dpi);
    r.PutString(T::FileName, doc.fileName.c_str());
    r.PutInt(T::Visible, visible);
    r.PutInt(T::Side, side);
    r.PutInt(T::Kind, kind);
    r.PutInt(T::Selected, selected);
    r.PutInt(T::GroupDepth, groupDepth);
    r.PutDouble(T::Angle, angle);
    r.PutDouble(T::CentreX, rotationCentreX / dpi);
    r.PutDouble(T::CentreY, rotationCentreY / dpi);
    r.PutDouble(T::TextOriginX, textOriginX);
    r.PutDouble(T::TextOriginY, textOriginY);
    r.PutInt(T::RasterOptionA, doc.rasterOptionA);
    r.PutInt(T::StencilLayer, doc.stencilLayer);
    r.PutInt(T::RasterBorder, doc.rasterBorderFlag);
    r.PutInt(T::RasterOptionB, doc.rasterOptionB);
    r.PutDouble(T::WindowX1, windowX1);
    r.PutDouble(T::WindowX2, windowX2);
    r.PutDouble(T::WindowY1, windowY1);
    r.PutDouble(T::WindowY2, windowY2);
    // Without a component list neither tag is written, and the reader falls back to 0 for both.
    if (doc.PnpList() != nullptr) {
        r.PutInt(T::PnpOptions, pnpOptions);
        r.PutInt(T::PnpListId, ComponentListId(*doc.PnpList()));
    }
    r.PutDouble(T::ShiftX, doc.primaryPlot ? doc.primaryPlot->shiftX / dpi : 0.0);
    r.PutDouble(T::ShiftY, doc.primaryPlot ? doc.primaryPlot->shiftY / dpi : 0.0);
    r.PutDouble(T::SavedDouble, doc.savedDouble);
    r.PutDouble(T::GerberBorder, GerberBorderInch);
    // Drill and component data are handed over for each object, with no check of the generation,
    // because LoadFromRecord reads them again for each object, even on a shared document.
    if (kind == kLayerDrill && doc.Drill() != nullptr)
        doc.Drill()->SaveToRecord(r);
    if (kind == kLayerComponents && doc.PnpList() != nullptr)
        SaveComponentListRecord(*doc.PnpList(), r);
    // This must come before the stamp below: SaveImageRecord skips a document that already carries
    // the current generation, so the raster would be left out.
    doc.SaveImageRecord(r, kind, key);
    doc.saveGeneration = ProjectGeneration;
    return AppendNested(destination, T::Object, r);
}

int32_t ObjectGroup::SaveToRecord(TaggedRecordStream& destination, bool selectedOnly) const {
    if (!items)
        return 0;
    // Members first, so that the count names only the member records actually written.
    TaggedRecordStream members(0);
    // written counts objects at any depth, records counts direct members. Two objects and a
    // subgroup of three give written = 5 and records = 3; the reader needs the second number as
    // its loop count.
    int32_t written = 0;
    int32_t records = 0;
    for (const GroupItem& item : *items) {
        if (item.type == GroupItem::kObject) {
            // The selection filter applies to direct member objects. A subgroup is written whole,
            // hence the false passed down below.
            if (selectedOnly && !item.object->selected)
                continue;
            if (item.object->SaveToRecord(members)) {
                ++written;
                ++records;
            }
        } else {
            // A group that contains itself would recurse without end. Nothing has reached
            // destination yet, so returning here drops the whole group record.
            if (item.group == this)
                return 0;
            const int32_t inside = item.group->SaveToRecord(members, false);
            written += inside;
            records += inside > 0 ? 1 : 0;
        }
    }
    // A group without written objects leaves no record, which is why the caller counts a subgroup
    // only when it reports more than 0.
    if (written <= 0)
        return written;
    // The type and member count must stand in front of the member records, since the reader takes
    // the count first and then steps through what follows. The two streams are therefore joined
    // byte by byte, and bytes stays alive until AppendNested has used it.
    TaggedRecordStream r(0);
    r.PutInt(T::RecordType, 2);
    r.PutInt(T::MemberCount, records);
    TaggedRecordStream whole(0);
    std::vector<uint8_t> bytes(r.Data(), r.Data() + r.Length());
    bytes.insert(bytes.end(), members.Data(), members.Data() + members.Length());
    whole.Attach(bytes.data(), static_cast<int32_t>(bytes.size()));
    AppendNested(destination, T::Group, whole);
    return written;
}

// ---- reading ------------------------------------------------------------------------------------

namespace {

// The loaded-document map's payload starts with the first object's pointer; a map with a larger
// payload (the project reader may keep more per document) is read and written the same way.
ProjectObject* FirstObjectOfDocument(int32_t key) {
    // Gives null when no load is running, when the payload is too small for a pointer, or when the
    // key is unknown. The pointer may be stale, so the caller checks it against the object list
    // before using it.
    KeyedArray* map = LoadedDocumentMap;
    if (map == nullptr || map->PayloadSize() < sizeof(ProjectObject*))
        return nullptr;
    // Going through uint32_t keeps a negative key from being sign-extended: -1 becomes 0xFFFFFFFF.
    // RememberFirstObject must convert in the same way or the lookup would miss.
    const void* payload = map->FindPayload(static_cast<uint64_t>(static_cast<uint32_t>(key)));
    ProjectObject* first = nullptr;
    if (payload != nullptr)
        std::memcpy(&first, payload, sizeof first);
    return first;
}

void RememberFirstObject(int32_t key, ProjectObject* object) {
    KeyedArray* map = LoadedDocumentMap;
    if (map == nullptr || map->PayloadSize() < sizeof(ProjectObject*))
        return;
    // The buffer has the map's full payload size, pointer first and zeros behind it, so a map with
    // a larger payload is not given too short a block.
    std::vector<uint8_t> payload(map->PayloadSize(), 0);
    std::memcpy(payload.data(), &object, sizeof object);
    map->Insert(static_cast<uint64_t>(static_cast<uint32_t>(key)), payload.data());
}

} // namespace

// The strictest of the three lookups: document key, document id and object id must all agree. Each
// one scans the project list in order and returns the first match, or null.
ProjectObject* FindObjectByLayerAndIds(int32_t documentKey, int32_t documentId, int32_t objectId) {
    for (ProjectObject* o : ProjectObjectList) {
        if (o->document && o->document->streamKey == documentKey && o->document->documentId == documentId &&
            o->id == objectId)
            return o;
    }
    return nullptr;
}

ProjectObject* FindObjectByIds(int32_t documentId, int32_t objectId) {
    for (ProjectObject* o : ProjectObjectList) {
        if (o->document && o->document->documentId == documentId && o->id == objectId)
            return o;
    }
    return nullptr;
}

// Any object on the document will do here, because the caller wants it as a source for sharing
// that document.
ProjectObject* FindObjectByDocumentId(int32_t documentId) {
    for (ProjectObject* o : ProjectObjectList) {
        if (o->document && o->document->documentId == documentId)
            return o;
    }
    return nullptr;
}

// Fills an object that already has a document, either its own or one shared with a source object.
// The object's own fields are read each time; how much of the document is loaded depends on its
// kind and on whether this pass has handled it already. On false the caller discards the object.
bool ProjectObject::LoadFromRecord(TaggedRecordStream& record, KeyedArray* embeddedFiles, int32_t& progress) {
    if (record.GetInt(T::RecordType, -1) != 1 || !document)
        return false;
    Refresh(&LiveViewState);
    LayerDocument& doc = *document;
    const double dpi = LiveViewState.RasterDpi;
    kind = record.GetInt(T::Kind, -1);
    doc.kind = kind;
    fileName = ReadText(record, T::FileName, kNameLimit);
    // An image layer carries its raster inside the record. Other kinds are loaded from their
    // embedded file, so the object fails if that was not extracted.
    if (kind != kLayerImage) {
        const std::string extracted = FindEmbeddedFile(embeddedFiles, fileName);
        if (extracted.empty() || !FileExists(extracted))
            return false;
        fileName = extracted.substr(0, std::min(extracted.size(), kNameLimit));
    }
    windowX1 = record.GetDouble(T::WindowX1, 0);
    windowX2 = record.GetDouble(T::WindowX2, 0);
    windowY1 = record.GetDouble(T::WindowY1, 0);
    windowY2 = record.GetDouble(T::WindowY2, 0);
    x = record.GetDouble(T::PositionX, 0) * dpi;
    y = record.GetDouble(T::PositionY, 0) * dpi;
    visible = record.GetInt(T::Visible, 1) != 0 ? 1 : 0;
    side = record.GetInt(T::Side, -1);
    doc.side = side;
    // The recorded selection is read but not kept: a loaded object starts unselected.
    record.GetInt(T::Selected, 0);
    selected = 0;
    groupDepth = record.GetInt(T::GroupDepth, 0);
    angle = record.GetDouble(T::Angle, 0);
    rotationCentreX = record.GetDouble(T::CentreX, 0) * dpi;
    rotationCentreY = record.GetDouble(T::CentreY, 0) * dpi;
    pnpOptions = record.GetInt(T::PnpOptions, 0);
    const int32_t listId = record.GetInt(T::PnpListId, 0);
    const double shiftX = record.GetDouble(T::ShiftX, 0) * dpi;
    const double shiftY = record.GetDouble(T::ShiftY, 0) * dpi;

    bool result = false;
    // True when an earlier object of this pass loaded the document, or when an undo restore found
    // it alive and stamped it. Drill, component and raster kinds get their result further down.
    const bool shared = doc.saveGeneration == ProjectGeneration;
    if (shared) {
        if (kind == kLayerGcode || kind == kLayerVectorText)
            result = true;
        else if (kind == kLayerImage) {
            imageScaleMode = doc.imageScaleMode;
            result = true;
        }
    } else {
        // Progress counts documents to be loaded, not objects, so five objects on one document
        // normally advance it by one.
        ++progress;
        if (record.GetInt(T::LegacyCount, 0) != 0) {
            TaggedRecordStream dropped;
            record.GetNested(T::LegacyBlob, dropped);
        }
        record.GetDouble(T::SavedDouble, 0);
        doc.savedDouble = 0;
        if (kind == kLayerImage) {
            result = doc.LoadImageRecord(record);
            if (result)
                imageScaleMode = doc.imageScaleMode;
        } else if (kind == kLayerGcode) {
            // FlipY changes the Y extents, so it has to run before Extents. The shift then brings
            // the lowest corner to zero: minX = 0.5 at 1000 dpi gives -500. The extents are copied
            // out before the program is moved into the document.
            auto program = CreateLayerGcodeProgram(fileName);
            result = program->InterpretFile();
            program->FlipY(LiveViewState.DeskHeight);
            const GcodeExtents e = program->Extents();
            doc.AttachGCode(-e.minX * dpi, -e.minY * dpi, std::move(program));
        } else if (kind == kLayerVectorText) {
            auto text = CreateLayerVectorText(fileName);
            result = text != nullptr && text->Load();
            // Attaching sets the window from the text's bounds and the origin from the shift.
            // These serve as defaults for the reads below, so recorded values win and older values
            // stay where a tag is absent.
            if (text != nullptr && doc.AttachVectorText(shiftX, shiftY, std::move(text))) {
                doc.VectorText()->GetBounds(windowX1, windowX2, windowY1, windowY2);
                textOriginX = shiftX;
                textOriginY = shiftY;
            }
            windowX1 = record.GetDouble(T::WindowX1, windowX1);
            windowX2 = record.GetDouble(T::WindowX2, windowX2);
            windowY1 = record.GetDouble(T::WindowY1, windowY1);
            windowY2 = record.GetDouble(T::WindowY2, windowY2);
            textOriginX = record.GetDouble(T::TextOriginX, textOriginX);
            textOriginY = record.GetDouble(T::TextOriginY, textOriginY);
        }
    }

    bool done = false;
    if (kind == kLayerDrill) {
        TaggedRecordStream nested;
        std::unique_ptr<ExcellonReader> reader;
        if (record.GetNested(T::DrillLayer, nested))
            reader = ExcellonReader::LoadFromRecord(nested, embeddedFiles);
        result = reader != nullptr && doc.AttachDrill(shiftX, shiftY, std::move(reader));
    } else if (kind == kLayerComponents) {
        TaggedRecordStream nested;
        std::unique_ptr<ComponentListSource> list;
        if (record.GetNested(T::ComponentList, nested))
            list = LoadComponentListFromRecord(nested, embeddedFiles);
        if (list != nullptr) {
            // The list gets its recorded id before ownership passes to the document, since list is
            // empty after the move.
            SetComponentListId(*list, listId, false);
            result = doc.AttachPnpList(shiftX, shiftY, std::move(list));
        } else {
            result = false;
        }
        // Component layers have no raster options to read, so the block below is skipped for them.
        done = true;
    }
    if (!done) {
        doc.rasterOptionA = record.GetInt(T::RasterOptionA, 0) != 0 ? 1 : 0;
        doc.stencilLayer = record.GetInt(T::StencilLayer, 0) != 0 ? 1 : 0;
        doc.rasterBorderFlag = record.GetInt(T::RasterBorder, 0);
        doc.rasterOptionB = static_cast<uint8_t>(record.GetInt(T::RasterOptionB, 0) & 0xFF);
        if (IsRasterLayerKind(kind)) {
            // A shared document already has its raster, and the short circuit avoids loading the
            // file again. The shifts are still set from this record.
            result = shared || doc.Load(fileName, ThumbnailSize, kind, doc.rasterOptionA, doc.stencilLayer,
                                        doc.rasterBorderFlag != 0 ? 1 : 0, doc.rasterOptionB) == 1;
            if (result && doc.primaryPlot) {
                doc.primaryPlot->shiftX = shiftX;
                doc.primaryPlot->shiftY = shiftY;
            }
        }
    }
    // From here on, further objects of this document in the same pass take the shared path above.
    doc.saveGeneration = ProjectGeneration;
    Refresh();
    return result;
}

// Creates one object, finds a document for it to share, settles its ids, loads it and registers
// it. Returns null, with nothing added to the list, if the record is of another type, the load
// fails or the list is full.
ProjectObject* CreateProjectObjectFromRecord(TaggedRecordStream& record, KeyedArray* embeddedFiles,
                                             int32_t& progress) {
    if (record.GetInt(T::RecordType, -1) != 1)
        return nullptr;
    const int32_t key = record.GetInt(T::DocumentKey, 0);
    const int32_t objectId = record.GetInt(T::ObjectId, 0);
    const int32_t documentId = record.GetInt(T::DocumentId, 0);
    const ProjectObject* source = nullptr;
    bool foundById = false;
    // During an undo restore the exact live object is tried first, then any object on the same
    // document, so the existing document is reused instead of loaded from its file.
    if (key != 0 && UndoRestoreActive && objectId != 0 && documentId != 0) {
        source = FindObjectByLayerAndIds(key, documentId, objectId);
        if (source == nullptr)
            source = FindObjectByDocumentId(documentId);
        foundById = source != nullptr;
    }
    // Otherwise the first object loaded under this key supplies the document. It may have left the
    // project since, so its pointer is only compared with the list before it is trusted as a
    // source. A key of 0 never shares.
    if (source == nullptr && key != 0) {
        ProjectObject* first = FirstObjectOfDocument(key);
        if (first != nullptr && ProjectObjectList.IndexOf(first) >= 0)
            source = first;
    }
    auto object = std::make_unique<ProjectObject>(source);
    object->Refresh(&LiveViewState);
    if (UndoRestoreActive) {
        if (foundById) {
            object->id = objectId;
            // The stamp makes LoadFromRecord treat the live document as already loaded.
            object->document->saveGeneration = ProjectGeneration;
        } else if (objectId != 0 && documentId != 0) {
            object->id = objectId;
            object->document->documentId = documentId;
        }
    } else if (KeepRecordedObjectIds && objectId > 0 && documentId > 0) {
        // If the recorded id is taken, say 7 is already in the project, the object keeps the id it
        // was constructed with.
        const bool idFree = std::none_of(ProjectObjectList.begin(), ProjectObjectList.end(),
                                         [&](const ProjectObject* o) { return o->id == objectId; });
        if (idFree) {
            object->id = objectId;
            ReserveObjectId(objectId);
        }
        // A shared document already has its id, so only a new one may take the recorded id, and
        // only if no listed object's document uses it.
        if (source == nullptr && FindObjectByDocumentId(documentId) == nullptr) {
            object->document->documentId = documentId;
            ReserveObjectId(documentId);
        }
    }
    if (!object->LoadFromRecord(record, embeddedFiles, progress))
        return nullptr; // the object and, unless shared, its document are freed here
    if (ProjectObjectList.Full()) {
        ReportBoardMessage(
            ("The project holds 4096 objects at most: \"" + object->fileName + "\" was not loaded.").c_str());
        return nullptr;
    }
    // The unique_ptr is passed by reference, so listed and not object is the pointer to use from
    // here on.
    ProjectObject* listed = RegisterProjectObject(object);
    // Only the object that brought a new document is remembered, and only once it is listed,
    // because the lookup refuses objects outside the list.
    if (source == nullptr && key != 0)
        RememberFirstObject(key, listed);
    return listed;
}

// Reads up to the recorded number of members. It returns true even when the loop ends early;
// members added until then stay in the group.
bool ObjectGroup::LoadFromRecord(TaggedRecordStream& record, KeyedArray* embeddedFiles, int32_t& progress) {
    if (record.GetInt(T::RecordType, -1) != 2)
        return false;
    const int32_t n = record.GetInt(T::MemberCount, -1);
    if (n <= 0)
        return true;
    for (int32_t i = 0; i < n; ++i) {
        // Steps past the item found last: the member count on the first turn, the previous member
        // afterwards. Without it PeekTag would not see the next member.
        record.SkipFound();
        const int32_t tag = record.PeekTag();
        TaggedRecordStream nested;
        if (tag == T::Group) {
            if (!record.GetNested(T::Group, nested))
                break;
            ObjectGroup* sub = CreateObjectGroupFromRecord(nested, embeddedFiles, progress);
            if (sub != nullptr && sub != this)
                AddGroup(sub);
        } else if (tag == T::Object) {
            if (!record.GetNested(T::Object, nested))
                break;
            // An object that fails to load is left out but still uses up one of the n turns, as
            // its record has been found.
            if (ProjectObject* o = CreateProjectObjectFromRecord(nested, embeddedFiles, progress))
                AddObject(o);
        } else {
            MessageBeepDefault();
            break;
        }
        if (GroupMemberLoadStep && !GroupMemberLoadStep())
            break;
    }
    return true;
}

// Called, if set, after each member read. Returning false ends the loop of the current group; an
// enclosing group asks again after adding that subgroup.
std::function<bool()> GroupMemberLoadStep;

ObjectGroup* CreateObjectGroupFromRecord(TaggedRecordStream& record, KeyedArray* embeddedFiles,
                                         int32_t& progress) {
    // Nesting read from a file is bounded: each level costs stack here and in every walk later.
    constexpr int32_t kMaxNesting = 200;
    // Counts the groups currently being loaded, across the recursion through LoadFromRecord. The
    // outermost starts at 0, so 200 levels are accepted and the 201st gives null. It must be
    // raised and lowered in pairs around the load.
    static int32_t nesting = 0;
    if (record.GetInt(T::RecordType, -1) != 2)
        return nullptr;
    if (nesting >= kMaxNesting) {
        MessageBeepDefault();
        return nullptr;
    }
    // The group is registered before its members are read and is returned whatever the load
    // reports, so an empty group is possible.
    ObjectGroup* group = NewObjectGroup(0);
    ++nesting;
    group->LoadFromRecord(record, embeddedFiles, progress);
    --nesting;
    return group;
}

// ---- whole passes -------------------------------------------------------------------------------

namespace {

void CollectRasterJobs(TaggedRecordStream& stream, KeyedArray* embeddedFiles,
                       std::vector<LayerRasterJob>& jobs, int depth) {
    // Levels 0 to 64 are searched. Raster layers nested deeper get no job in advance; their
    // objects are still created and loaded by the reading pass.
    if (depth > 64)
        return;
    ForEachObjectRecord(stream, [&](int32_t tag, TaggedRecordStream& nested) {
        if (tag == T::Group) {
            // Finding the count and skipping it brings the search start to the first member.
            // Otherwise ForEachObjectRecord would stop at once on a tag that is neither object nor
            // group.
            nested.GetInt(T::MemberCount, 0);
            nested.SkipFound();
            CollectRasterJobs(nested, embeddedFiles, jobs, depth + 1);
            return;
        }
        const int32_t kind = nested.GetInt(T::Kind, -1);
        if (nested.GetInt(T::RecordType, -1) != 1 || !IsRasterLayerKind(kind))
            return;
        const std::string path = FindEmbeddedFile(embeddedFiles, ReadText(nested, T::FileName, 512));
        if (path.empty())
            return;
        LayerRasterJob job;
        job.fileName = path.substr(0, std::min<size_t>(path.size(), 512));
        job.kind = kind;
        // The options are reduced just as LoadFromRecord reduces them for LayerDocument::Load:
        // flags to 0 or 1, option B to its low byte. Keep both places in step, so that a job
        // describes the same raster the load will ask for.
        job.optionA = nested.GetInt(T::RasterOptionA, 0) != 0 ? 1 : 0;
        job.borderFlag = nested.GetInt(T::RasterBorder, 0) != 0 ? 1 : 0;
        job.optionB = static_cast<uint8_t>(nested.GetInt(T::RasterOptionB, 0) & 0xFF);
        job.dpi = LiveViewState.RasterDpi;
        job.thumbnailScale =
            LiveViewState.DeskWidthDots > 0 ? ThumbnailSize / LiveViewState.DeskWidthDots : 0.0;
        job.deferRaster = true; // as LayerDocument::Load asks for it
        jobs.push_back(std::move(job));
    });
}

} // namespace

void PrepareLayerLoading(const TaggedRecordStream& stream, KeyedArray* embeddedFiles) {
    if (UndoRestoreActive)
        return; // snapshots reuse the documents that exist
    // The search runs on a copy, so the caller's stream keeps its position for the pass that
    // creates the objects.
    TaggedRecordStream ahead = stream;
    std::vector<LayerRasterJob> jobs;
    CollectRasterJobs(ahead, embeddedFiles, jobs, 0);
    StartLayerRasterJobs(jobs);
}

// Call this after the last object has been created, since it throws away the jobs that are left.
void FinishLayerLoading() {
    DiscardLayerRasterJobs();
    // The file texts, draw lists and rasters the load freed stay resident in the allocator's
    // arenas (one per worker thread) unless handed back.
    ReturnFreeMemoryToSystem();
}

int32_t WriteProjectObjectRecords(TaggedRecordStream& stream, bool selectedOnly) {
    // Without a new generation, documents stamped by the previous pass would count as written and
    // their image rasters would be missing.
    ++ProjectGeneration;
    int32_t written = 0;
    for (ProjectObject* o : ProjectObjectList) {
        // Objects in a group have a depth above 0 and are written by their group, so they do not
        // appear twice.
        if (o->groupDepth == 0 && (!selectedOnly || o->selected) && o->SaveToRecord(stream))
            ++written;
    }
    for (const ObjectGroup* g : RegisteredObjectGroups()) {
        // Subgroups are reached through their parents, so only top-level groups start here. The
        // total counts objects, not records.
        if (g->level == 0)
            written += g->SaveToRecord(stream, selectedOnly);
    }
    return written;
}

int32_t ReadProjectObjectRecords(TaggedRecordStream& stream, KeyedArray* embeddedFiles) {
    // Documents stamped by an earlier save or load must not pass for ones already loaded in this
    // pass.
    ++ProjectGeneration;
    KeyedArray documents(sizeof(ProjectObject*), 1, 200);
    KeyedArray* const previousMap = LoadedDocumentMap;
    // The map lives on this function's stack, so the previous pointer has to be put back before
    // returning.
    LoadedDocumentMap = &documents;
    PrepareLayerLoading(stream, embeddedFiles);
    int32_t progress = 0;
    int32_t records = 0;
    ForEachObjectRecord(stream, [&](int32_t tag, TaggedRecordStream& nested) {
        if (tag == T::Object)
            CreateProjectObjectFromRecord(nested, embeddedFiles, progress);
        else
            CreateObjectGroupFromRecord(nested, embeddedFiles, progress);
        // Counts records met, including those whose object or group could not be created.
        ++records;
    });
    FinishLayerLoading();
    LoadedDocumentMap = previousMap;
    return records;
}
