#pragma once
// Object and group records of the project file and the undo snapshots, and the read and write
// passes over all of a project's objects. A document shared by several objects is written and
// loaded once per pass: its key in the stream is a number unique within the stream, and its
// raster is written only by the first object that shows it.
#include <cstdint>
#include <functional>
#include <string>

class KeyedArray;
class LayerDocument;
class ObjectGroup;
class ProjectObject;
class TaggedRecordStream;

namespace ObjectRecordTag {
inline constexpr int32_t Object = 0x40000001;
inline constexpr int32_t Group = 0x40000002;
inline constexpr int32_t RecordType = 0x10000001;
inline constexpr int32_t MemberCount = 0x10000002;
inline constexpr int32_t DocumentKey = 0x10000003;
inline constexpr int32_t ObjectId = 0x10000029;
inline constexpr int32_t DocumentId = 0x10000028;
inline constexpr int32_t PositionX = 0x70000001;
inline constexpr int32_t PositionY = 0x70000002;
inline constexpr int32_t FileName = 0x20000001;
inline constexpr int32_t Visible = 0x10000004;
inline constexpr int32_t Side = 0x10000005;
inline constexpr int32_t Kind = 0x10000006;
inline constexpr int32_t Selected = 0x10000007;
inline constexpr int32_t GroupDepth = 0x10000008;
inline constexpr int32_t Angle = 0x70000003;
inline constexpr int32_t CentreX = 0x70000004;
inline constexpr int32_t CentreY = 0x70000005;
inline constexpr int32_t TextOriginX = 0x70000021;
inline constexpr int32_t TextOriginY = 0x70000022;
inline constexpr int32_t RasterOptionA = 0x10000022;
inline constexpr int32_t StencilLayer = 0x10000025;
inline constexpr int32_t RasterBorder = 0x10000026;
inline constexpr int32_t RasterOptionB = 0x1000002d;
inline constexpr int32_t WindowX1 = 0x7000001b;
inline constexpr int32_t WindowX2 = 0x7000001c;
inline constexpr int32_t WindowY1 = 0x7000001d;
inline constexpr int32_t WindowY2 = 0x7000001e;
inline constexpr int32_t PnpOptions = 0x10000038;
inline constexpr int32_t PnpListId = 0x10000039;
inline constexpr int32_t ShiftX = 0x7000000a;
inline constexpr int32_t ShiftY = 0x7000000b;
inline constexpr int32_t SavedDouble = 0x70000013;
inline constexpr int32_t GerberBorder = 0x70000018;
inline constexpr int32_t DrillLayer = 0x40000005;
inline constexpr int32_t ComponentList = 0x40000010;
inline constexpr int32_t LegacyCount = 0x10000009;
inline constexpr int32_t LegacyBlob = 0x40000006;
// The image block.
inline constexpr int32_t ImageHeight = 0x1000001a;
inline constexpr int32_t ImageWidth = 0x1000001b;
inline constexpr int32_t ImageStride = 0x1000001c;
inline constexpr int32_t ImageScaleMode = 0x1000001d;
inline constexpr int32_t ImageSize = 0x1000001e;
inline constexpr int32_t ImageBits = 0x4000000a;
inline constexpr int32_t ImageScaleX = 0x7000000f;
inline constexpr int32_t ImageScaleY = 0x70000010;
inline constexpr int32_t ImageDpiX = 0x70000011;
inline constexpr int32_t ImageDpiY = 0x70000012;
} // namespace ObjectRecordTag

// While set, objects read from records keep their saved object and document ids when no listed
// object uses them, so that a project opened and saved again writes the same ids.
extern bool KeepRecordedObjectIds;

// A new registered object from an object record, or null (bad record, layer not usable, or the
// object list full, which is reported).
ProjectObject* CreateProjectObjectFromRecord(TaggedRecordStream& record, KeyedArray* embeddedFiles,
                                             int32_t& progress);
// A new registered top-level group with its members, or null when the record type is not 2.
ObjectGroup* CreateObjectGroupFromRecord(TaggedRecordStream& record, KeyedArray* embeddedFiles,
                                         int32_t& progress);
// Asked after each member a group record's load has read: a group's layers lie in one record, so
// a load that steps between records would have none while a board's group loads. False stops the
// group's load after that member. Not asked while empty.
extern std::function<bool()> GroupMemberLoadStep;

ProjectObject* FindObjectByLayerAndIds(int32_t documentKey, int32_t documentId, int32_t objectId);
ProjectObject* FindObjectByIds(int32_t documentId, int32_t objectId);
ProjectObject* FindObjectByDocumentId(int32_t documentId);

// The extracted path recorded for a stored path in the embedded-file table (exact match); empty
// when none.
std::string FindEmbeddedFile(const KeyedArray* embeddedFiles, const std::string& storedPath);

// ---- whole passes -------------------------------------------------------------------------------
// Starts rasterising, on worker threads, the Gerber layers of the object and group records that
// follow the stream's search start, so that reading them finds the rasters ready.
void PrepareLayerLoading(const TaggedRecordStream& stream, KeyedArray* embeddedFiles);
// Ends the preparation: joins the workers and frees the rasters nobody took.
void FinishLayerLoading();
// A new save pass: the ungrouped objects in list order, then the top-level groups. Returns the
// number of objects written.
int32_t WriteProjectObjectRecords(TaggedRecordStream& stream, bool selectedOnly);
// A new load pass over the object and group records from the search start up to the first other
// record (whose tag is left at the search start). Returns the number of records read.
int32_t ReadProjectObjectRecords(TaggedRecordStream& stream, KeyedArray* embeddedFiles);
