#pragma once
// The project file (*.PNJ): a tagged record stream of the header, the embedded source files of
// every layer, the object and group records of the board model and an end record. Saving and
// loading run without a window, so the command-line tools write projects with the same code.
//
// A load is all or nothing: the file is checked whole before anything changes, and when a later
// step fails the objects and files it made are removed again, so the open project stays as it was.
#include "board/ObjectRecords.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TaggedRecordStream;

namespace ProjectTag {
inline constexpr int32_t Header = 0x40000008;
inline constexpr int32_t File = 0x40000007;
// The board model's own object and group records.
inline constexpr int32_t Object = ObjectRecordTag::Object;
inline constexpr int32_t Group = ObjectRecordTag::Group;
inline constexpr int32_t End = 0x10000024;
// Header fields.
inline constexpr int32_t Description = 0x20000005;
inline constexpr int32_t Version = 0x10000017;
inline constexpr int32_t RouteTool = 0x7000000c;
inline constexpr int32_t CutTool = 0x7000000d;
inline constexpr int32_t StencilTool = 0x70000014;
inline constexpr int32_t StencilOffset = 0x70000015;
inline constexpr int32_t RasterDpi = 0x7000000e;
inline constexpr int32_t BreakoutTab = 0x70000017;
inline constexpr int32_t DepthLimiter = 0x10000023;
inline constexpr int32_t DeskWidth = 0x70000023;
inline constexpr int32_t DeskHeight = 0x70000024;
inline constexpr int32_t InsulationOrder = 0x1000002e;
inline constexpr int32_t CornerPrecision = 0x7000001f;
inline constexpr int32_t RuboutOverlap = 0x70000020;
inline constexpr int32_t RuboutDirection = 0x1000002f;
inline constexpr int32_t ProfileName = 0x30000006;
inline constexpr int32_t ProfileData = 0x30000005;
inline constexpr int32_t Constant392 = 0x10000018;
inline constexpr int32_t Reserved = 0x10000019;
} // namespace ProjectTag

inline constexpr int32_t kProjectFileVersion = 1;

// Outcome of the last load: status 0 read through, 1 a record failed (ProjectLoadError names it),
// 2 the file could not be read, 3 the temporary folder could not be made, 4 an embedded file could
// not be written into it.
extern int32_t ProjectLoadStatus;
// The error of a file that ends inside a record or before its end record (a file cut short).
inline constexpr int32_t kProjectCutShort = 14;
extern int32_t ProjectLoadError;
// Carried from file to file: 1 in the end record while set, 2 while clear.
extern bool ProjectEndFlag;

// The header values as read, defaults taken from the current settings.
struct ProjectHeader {
    std::string description;
    int32_t version = 0;
    double routeToolMil = 0, cutToolMil = 0, stencilToolMil = 0, stencilOffsetMil = 0;
    double rasterDpi = 0, breakoutTabIn = 0;
    double deskWidth = -1.0, deskHeight = -1.0;
    int32_t insulationOrder = 0, ruboutDirection = 0;
    double cornerPrecision = 0, ruboutOverlap = 0;
    std::string profileName;
    bool haveProfileData = false;
    std::vector<uint8_t> profileData;
};

bool WriteProjectHeader(TaggedRecordStream& stream);
// False when the description is missing or the version is above the one this program writes.
bool ReadProjectHeader(TaggedRecordStream& header, ProjectHeader& out);

// A configuration profile named by a project is taken only as a bare "*.mpf" file name.
bool IsSafeProfileName(std::string_view name);

// Builds the whole file in memory (selected objects only with the flag). Returns the number of
// object records written; -1 when the stream could not be built.
int32_t BuildProjectStream(TaggedRecordStream& stream, bool selectedOnly);
// Writes the project; true when the file was written whole and holds at least one object. The
// target is replaced only once the new file is complete. A write error is shown with the path.
bool SaveProjectFile(const std::string& path, bool selectedOnly);

struct ProjectLoadResult {
    bool ok = false;
    int32_t records = 0; // objects, groups and files read
    int32_t objectsAdded = 0;
    bool deskChanged = false; // the file was saved on a desk of another size
    bool cancelled = false;   // the progress callback stopped it; nothing changed
};
// Reads a project and adds its objects and groups to the project. When opening (not importing)
// the objects that were there before are removed once the new ones are loaded, and the header's
// tool values and profile are applied. On failure nothing changes.
ProjectLoadResult LoadProjectFile(const std::string& path, bool importing);
// Told the share (0..100) of the object records read after each one, and again after each member
// of a group's record; the window's progress. Returning false stops the load, which then changes
// nothing.
extern std::function<bool(int32_t percent)> ProjectLoadProgress;

// The message for the outcome of a failed load (empty when none is shown).
std::string ProjectLoadMessage(const std::string& path);

// The paths under which the layers of opened projects were stored, so that saving them again
// names them as before (the extracted copies live in temporary folders).
std::string StoredNameOfSource(const std::string& path);
