#pragma once
// The placement data of one pick-and-place layer: one ComponentRecord per component and the list
// that owns them together with the job's per-component state (disabled, mounted, selected). The
// layer engine reads the list through ComponentListSource; the list does not draw.
#include "base/KeyedArray.h"
#include "board/AttachedData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TaggedRecordStream;
class PlotContext;
class FootprintOutlineProvider;

// One component; every reader fills it, every user copies it whole. Lengths in inch; Y values are
// stored with their sign inverted.
struct ComponentRecord {
    char designator[32]; // upper case, at most 31 characters
    char footprint[64];  // at most 63 characters
    double midX, midY;   // component centre
    double refX, refY;   // reference point
    double padX, padY;   // pin-1 pad
    char layer;          // 'T' top or 'B' bottom
    double rotation;     // placement angle, degrees
    char comment[128];   // at most 127 characters
    double sizeX, sizeY; // body size (sectioned layout only, else 0)
    int32_t definitionIndex;
    int32_t pinCount;
    int32_t ownerObjectId; // stamped by the component panel on its copies
    int32_t listId;        // stamped by the component panel on its copies
    int32_t row;           // position in its list, from 0
};

// Key of a component in the disabled and mounted sets: row in bits 0-23, the owner object id in
// bits 24-35, the list id from bit 36 on.
uint64_t ComponentStateKey(int32_t row, int32_t objectId, int32_t listId);

// Record tags of the list inside an object record.
inline constexpr int32_t kTagComponentList = 0x40000010;
inline constexpr int32_t kTagComponentMarker = 0x10000001;
inline constexpr int32_t kTagMirrorX = 0x10000033;
inline constexpr int32_t kTagMirrorY = 0x10000034;
inline constexpr int32_t kTagListFileName = 0x20000007;
inline constexpr int32_t kTagUnitsMode = 0x1000003a;
inline constexpr int32_t kComponentListMarker = 5;

class ComponentListReader final : public ComponentListSource {
public:
    static constexpr int32_t kColumnMapSize = 54;
    static constexpr size_t kMaxFileName = 386;

    // flags bit 0 mirror X, bit 1 mirror Y; unitsMode -1 selects mm (2), else 0 inch, 1 mil, 2 mm.
    ComponentListReader(const std::string& fileName, int32_t flags, int32_t unitsMode);
    ~ComponentListReader() override;
    ComponentListReader(const ComponentListReader&) = delete;
    ComponentListReader& operator=(const ComponentListReader&) = delete;

    // Reads the file (the layouts of ComponentListFile.h); true when the list is valid. A refused
    // file leaves no records and says why in `refusal`.
    bool Load();
    // Re-reads the file with new mirror flags (bit 0 X, bit 1 Y).
    bool Reload(int32_t flags);
    // A list rebuilt from its nested record when a project opens: its file is found by the stored
    // name in the table of embedded files. Null on any failure.
    static std::unique_ptr<ComponentListReader> CreateFromRecord(TaggedRecordStream& blob,
                                                                 KeyedArray* embeddedFiles);

    // Records exist and the rotation column was read.
    bool IsValid() const;
    // The units a length without a unit word is read in when the file names none (0 inch, 1 mil,
    // 2 mm).
    int32_t DefaultUnits() const { return requestedUnits == -1 ? 2 : requestedUnits; }
    // What the operator is told when lengths were read in the units asked for, the file stating
    // none; empty otherwise.
    std::string AssumedUnitsText() const;
    void SetListId(uint32_t id, bool force);
    // Appends the list as one nested record to an object record; false (nothing written) when
    // the list is not valid.
    bool SaveToRecord(TaggedRecordStream& objectRecord) const;

    bool SetDisabled(const char* designator, int32_t row, int32_t objectId, int32_t listId);
    bool ClearDisabled(const char* designator, int32_t row, int32_t objectId, int32_t listId);
    bool IsDisabled(const ComponentRecord& record, int32_t row, int32_t objectId, int32_t listId) const;
    bool SetMounted(const char* designator, int32_t row, int32_t objectId, int32_t listId);
    bool ClearMounted(const char* designator, int32_t row, int32_t objectId, int32_t listId);
    bool IsMounted(const ComponentRecord& record, int32_t row, int32_t objectId, int32_t listId) const;
    // Row of the first record with all three texts equal, or -1.
    int32_t FindRow(const char* designator, const char* footprint, const char* comment) const;
    int32_t ClearMarks();
    int32_t CountMarks() const;
    void ClearSelection();
    bool MarkSelected(const char* designator, int32_t row, int32_t objectId);

    // The list's records as the readers fill them; the row field follows the position.
    void ClearRecords() { records.clear(); }
    void AddRecord(const ComponentRecord& record);

    // ComponentListSource
    int32_t ComponentCount() const override { return static_cast<int32_t>(records.size()); }
    int32_t ColumnFlags() const override { return static_cast<int32_t>(columnsRead); }
    bool ComponentAt(int32_t index, ComponentPlacement& out) const override;
    bool IsSelected(uint64_t key) const override { return selection_->Find(key) >= 0; }

    int32_t requestedUnits = -1;
    double boundsMinX = 1e19, boundsMaxX = -1e19, boundsMinY = 1e19, boundsMaxY = -1e19;
    bool headerFound = false;
    int32_t columnMap[kColumnMapSize];
    std::string fileName;
    std::vector<ComponentRecord> records;
    bool mirrorX = false;
    bool mirrorY = false;
    int32_t unitsMode = 2;
    // The file named its units (a units line, a length column's unit word); else a length
    // without a unit of its own was read in the requested units, which the operator is told.
    bool unitsStated = false;
    bool unitsAssumed = false;
    bool anglesInDegrees = true;
    uint32_t columnsRead = 0;
    std::string footprintFileName; // empty: no footprint data
    // The package data of the companion file, or null.
    std::shared_ptr<const FootprintOutlineProvider> footprintData;
    uint32_t listId = 0;
    // Why the last read gave no list (empty after a good read), and the lines it left out or
    // read without a designator, X, Y or rotation ("line N: ...").
    std::string refusal;
    std::vector<std::string> warnings;
    // Rows read without X, Y or rotation: an import sets them as disabled, so that a run does not
    // place them unasked.
    std::vector<int32_t> incompleteRows;

    KeyedArray& Selection() { return *selection_; }
    const KeyedArray& Disabled() const { return *disabled_; }
    const KeyedArray& Mounted() const { return *mounted_; }

private:
    // Reads the ".EDA" package file beside the list, when there is one.
    void LoadFootprintCompanion();

    std::unique_ptr<KeyedArray> selection_;
    std::unique_ptr<KeyedArray> disabled_;
    std::unique_ptr<KeyedArray> mounted_;
};

// The component of a layer's list in machine-desk inch (PlotContext::GetPnpComponent) as a whole
// record: the list's record with the converted positions and angle. raw (may be null) receives the
// record unconverted.
bool GetPnpComponentRecord(PlotContext& plot, const char* designator, int32_t index, ComponentRecord* out,
                           bool bottom, int32_t* columnFlags, ComponentRecord* raw);
