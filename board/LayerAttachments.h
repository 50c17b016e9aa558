#pragma once
// What the board model needs of the content a layer document can carry besides rasters: a G-code
// program, a component placement list and a vector text. The program is built here on the G-code
// interpreter; the component list and the vector text belong to higher subsystems, which set the
// hooks below at start-up (the vector text derives from the interface here). Without a hook the
// layer kind cannot be made (the factory returns null). The layer drawing reads them through the
// views of AttachedData.h.
#include "board/AttachedData.h"
#include "gcode/CanonRecord.h"
#include "gcode/GcodeDriver.h"

#include <cstdint>
#include <memory>
#include <string>

class KeyedArray;
class TaggedRecordStream;

// An interpreted G-code program of a layer: records in inch (program order) and their extents.
class LayerGcodeProgram : public GcodeSource {
public:
    explicit LayerGcodeProgram(std::string fileName) : fileName_(std::move(fileName)) {}
    ~LayerGcodeProgram() override = default;
    LayerGcodeProgram(const LayerGcodeProgram&) = delete;
    LayerGcodeProgram& operator=(const LayerGcodeProgram&) = delete;

    // Interprets the file into records and extents; false without a name or on failure (the
    // records read before an error stay).
    virtual bool InterpretFile();
    // Mirrors every Y value and the Y extents about h (y' = h - y); arcs change direction.
    virtual void FlipY(double h);

    const std::string& FileName() const { return fileName_; }
    const CanonList* Records() const { return records_.get(); }
    int32_t RecordCount() const { return records_ ? records_->Count() : 0; }
    const GcodeExtents& Extents() const { return extents_; }
    const CanonList* CanonRecords() const override { return records_.get(); }
    void Extents(double& minX, double& maxX, double& minY, double& maxY) const override {
        minX = extents_.minX;
        maxX = extents_.maxX;
        minY = extents_.minY;
        maxY = extents_.maxY;
    }

protected:
    std::string fileName_;
    std::unique_ptr<CanonList> records_;
    GcodeExtents extents_;
};

// What the board model does with a component list (layer kind 20) besides drawing it. The list
// itself is the pick-and-place jobs' ComponentListSource; they fill these calls in at start-up.
// Unset calls do nothing (no name, id 0, nothing written, nothing read).
struct ComponentListLink {
    std::string (*fileName)(const ComponentListSource& list) = nullptr;
    int32_t (*listId)(const ComponentListSource& list) = nullptr;
    // Sets the id when none is set yet or when forced.
    void (*setListId)(ComponentListSource& list, int32_t id, bool force) = nullptr;
    // Appends the list as one nested record 0x40000010 to the object record.
    bool (*saveToRecord)(const ComponentListSource& list, TaggedRecordStream& objectRecord) = nullptr;
    // A list rebuilt from its nested record, its file found through the embedded-file table.
    std::unique_ptr<ComponentListSource> (*loadFromRecord)(TaggedRecordStream& record,
                                                           KeyedArray* embeddedFiles) = nullptr;
};
extern ComponentListLink ComponentLists;

std::string ComponentListFileName(const ComponentListSource& list);
int32_t ComponentListId(const ComponentListSource& list);
void SetComponentListId(ComponentListSource& list, int32_t id, bool force);
bool SaveComponentListRecord(const ComponentListSource& list, TaggedRecordStream& objectRecord);
std::unique_ptr<ComponentListSource> LoadComponentListFromRecord(TaggedRecordStream& record,
                                                                 KeyedArray* embeddedFiles);

// A vector text (layer kind 8): strokes in inch with their bounds.
class LayerVectorText : public VectorTextSource {
public:
    virtual const std::string& FileName() const = 0;
    virtual bool Load() = 0;
    // x1, x2, y1, y2 in inch.
    virtual void GetBounds(double& x1, double& x2, double& y1, double& y2) const = 0;
    // The text's own no-margin flag: its object bounds get no border.
    virtual bool NoMargin() const = 0;
};

// Factories; the G-code one defaults to LayerGcodeProgram when no hook is set, the vector text
// one makes nothing without a hook.
extern std::unique_ptr<LayerGcodeProgram> (*CreateLayerGcodeProgramHook)(const std::string& fileName);
extern std::unique_ptr<LayerVectorText> (*CreateLayerVectorTextHook)(const std::string& fileName);

std::unique_ptr<LayerGcodeProgram> CreateLayerGcodeProgram(const std::string& fileName);
std::unique_ptr<LayerVectorText> CreateLayerVectorText(const std::string& fileName);
