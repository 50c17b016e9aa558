#include "project/ProjectFile.h"

#include "base/Files.h"
#include "base/KeyedArray.h"
#include "base/Memory.h"
#include "base/PackedBlob.h"
#include "base/Settings.h"
#include "base/Startup.h"
#include "base/TaggedRecordStream.h"
#include "base/TextTime.h"
#include "base/WorkPaths.h"
#include "board/BoardGlobals.h"
#include "board/DrawLayer.h"
#include "board/ObjectGroup.h"
#include "board/ObjectRecords.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"
#include "platform/MessageBox.h"
#include "pnp/MountStates.h"
#include "project/MainSettings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <unistd.h>
#include <utility>

int32_t ProjectLoadStatus = 0;
int32_t ProjectLoadError = 0;
bool ProjectEndFlag = true;

namespace {

namespace T = ProjectTag;

// Extracted copy -> the path it was stored under.
std::map<std::string, std::string>& StoredNames() {
    static std::map<std::string, std::string> names;
    return names;
}

// Record tags whose payload is a nested stream that may name source files.
bool IsNamingRecord(int32_t tag) {
    return tag == ObjectRecordTag::Object || tag == ObjectRecordTag::Group ||
           tag == ObjectRecordTag::DrillLayer || tag == ObjectRecordTag::ComponentList;
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A copy of the records with every text naming an extracted copy replaced by its stored path.
std::vector<uint8_t> RenameSources(const uint8_t* data, size_t length, int depth) {
    std::vector<uint8_t> out;
    out.reserve(length);
    size_t at = 0;
    while (at + 8 <= length) {
        const auto tag = int32_t(Le32(data + at));
        const uint32_t size = Le32(data + at + 4);
        if (size < 8 || size > length - at)
            break;
        const uint8_t* payload = data + at + 8;
        const size_t n = size - 8;
        std::vector<uint8_t> replaced;
        bool changed = false;
        if (IsNamingRecord(tag) && depth < 64) {
            replaced = RenameSources(payload, n, depth + 1);
            changed = true;
        } else if ((uint32_t(tag) >> 28) == 2 && n > 0) {
            const std::string text(reinterpret_cast<const char*>(payload),
                                   strnlen(reinterpret_cast<const char*>(payload), n));
            const auto it = StoredNames().find(text);
            if (it != StoredNames().end()) {
                replaced.assign(it->second.begin(), it->second.end());
                replaced.push_back(0);
                changed = true;
            }
        }
        if (changed) {
            PutLe32(out, uint32_t(tag));
            PutLe32(out, uint32_t(replaced.size() + 8));
            out.insert(out.end(), replaced.begin(), replaced.end());
        } else {
            out.insert(out.end(), data + at, data + at + size);
        }
        at += size;
    }
    out.insert(out.end(), data + at, data + length);
    return out;
}

// The source file of a layer document: its own file, or for attached content the reader's.
std::string SourceOf(const LayerDocument& doc) {
    return doc.fileName;
}

// One embedded-file record: the stored name and the packed contents.
bool EmbedBytes(TaggedRecordStream& stream, const std::string& stored, const char* contents, int32_t length) {
    TaggedRecordStream nested(0);
    nested.PutString(TagEmbeddedName, stored.c_str());
    const int32_t packed = nested.PutPackedBlob(TagEmbeddedData, contents, length);
    return packed && stream.PutBlob(T::File, nested.Data(), nested.Length()) == 1;
}

bool EmbedSource(TaggedRecordStream& stream, const std::string& path, std::set<std::string>& done) {
    const std::string stored = StoredNameOfSource(path);
    if (stored.empty() || !done.insert(stored).second)
        return false;
    char* contents = nullptr;
    int32_t length = 0;
    // A file that cannot be read is left out; the save goes on.
    if (!LoadFileToMemory(path, &contents, &length))
        return false;
    const bool embedded = EmbedBytes(stream, stored, contents, length);
    MemFreeAndNull(&contents);
    return embedded;
}

// Writes the bytes to a new file; refuses to replace anything that exists.
bool WriteNewFile(const std::string& path, const void* bytes, size_t n) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t left = n;
    bool ok = true;
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        left -= size_t(w);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

std::string MakeFreshWorkFolder() {
    std::string folder;
    if (!MakeUniqueWorkFolder(folder))
        return {};
    return folder;
}

std::string HexFolderName() {
    char name[32];
    std::snprintf(name, sizeof name, "~%X", MakeUniqueNumber());
    return name;
}

struct EmbeddedSource {
    std::string stored;
    std::vector<uint8_t> bytes;
};

// Everything of the file that can be checked before the project changes.
struct CheckedProject {
    bool haveHeader = false;
    ProjectHeader header;
    std::vector<EmbeddedSource> files;
    int32_t objectRecords = 0; // object and group records
    int32_t endValue = -1;
    int32_t firstObjectOffset = -1;
};

// True when the walk stopped where the file was cut: inside a record head, on a head whose size
// cannot be, or at the end of the data before the end record. A file that stops at a record of
// another tag ends normally; so does an empty file or one whose first head is no record's.
bool StoppedInsideTheFile(const TaggedRecordStream& stream, int32_t offset, bool sawEnd) {
    const int64_t remaining = int64_t(stream.Length()) - offset;
    if (remaining > 0 && remaining < 8)
        return true;
    if (offset <= 0)
        return false;
    if (remaining == 0)
        return !sawEnd;
    uint32_t size = 0;
    std::memcpy(&size, stream.Data() + offset + 4, 4);
    return size < 8;
}

// Walks the top-level records. Returns 0 or the error code of the failing record.
int32_t CheckProject(TaggedRecordStream& stream, CheckedProject& out) {
    bool sawEnd = false;
    for (;;) {
        const int32_t tag = stream.PeekTag();
        const int32_t offset = stream.GetSearchStart();
        TaggedRecordStream nested;
        switch (tag) {
        case T::Header:
            if (!stream.GetNested(tag, nested))
                return 7;
            if (!ReadProjectHeader(nested, out.header))
                return 8;
            out.haveHeader = true;
            break;
        case T::File: {
            if (!stream.GetNested(tag, nested))
                return 5;
            char name[261] = "";
            if (!nested.GetString(TagEmbeddedName, name, sizeof name))
                return 6;
            void* bytes = nullptr;
            int32_t length = 0;
            if (!nested.GetPackedBlob(TagEmbeddedData, &bytes, &length))
                return 6;
            EmbeddedSource source;
            source.stored = name;
            source.bytes.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + length);
            MemFreeAndNull(&bytes);
            const std::string bare = ExtractNameFromPath(source.stored);
            if (bare.empty() || bare == "." || bare == "..")
                return 6;
            out.files.push_back(std::move(source));
            break;
        }
        case T::Object:
        case T::Group:
            if (!stream.GetNested(tag, nested))
                return tag == T::Object ? 1 : 3;
            if (out.firstObjectOffset < 0)
                out.firstObjectOffset = offset;
            ++out.objectRecords;
            break;
        case 0x4000000c:
        case 0x4000000d:
        case 0x4000000e:
            if (!stream.GetNested(tag, nested))
                return tag == 0x4000000c ? 9 : (tag == 0x4000000d ? 11 : 13);
            break;
        case T::End:
            // A record that cannot be taken leaves the search where it was: stop, or it is met again.
            if (!stream.GetIntTo(T::End, &out.endValue))
                return kProjectCutShort;
            sawEnd = true;
            break;
        case 0x10000030:
        case 0x10000031:
        case 0x10000032:
        case 0x10000035:
        case 0x10000037:
            // Values nobody reads: the record only has to lie inside the file.
            if (!stream.GetNested(tag, nested))
                return kProjectCutShort;
            break;
        default:
            return StoppedInsideTheFile(stream, offset, sawEnd) ? kProjectCutShort : 0;
        }
        stream.SkipFound();
    }
}

// Deletes the objects listed at or after firstIndex and the groups registered after firstGroup.
void RemoveObjectsFrom(int32_t firstIndex, size_t firstGroup) {
    std::vector<ObjectGroup*> later;
    const auto& groups = RegisteredObjectGroups();
    for (size_t i = firstGroup; i < groups.size(); ++i)
        later.push_back(groups[i]);
    for (ObjectGroup* g : later)
        ReleaseObjectGroup(g);
    for (int32_t i = ProjectObjectList.count - 1; i >= firstIndex; --i)
        if (ProjectObjectList.At(i) != nullptr)
            DeleteProjectObjectAt(i, false);
}

// Deletes the objects listed before `count` and the groups registered before `groupCount`.
void RemoveObjectsBefore(int32_t count, size_t groupCount) {
    std::vector<ObjectGroup*> earlier;
    const auto& groups = RegisteredObjectGroups();
    for (size_t i = 0; i < groupCount && i < groups.size(); ++i)
        earlier.push_back(groups[i]);
    for (ObjectGroup* g : earlier)
        ReleaseObjectGroup(g);
    for (int32_t i = count - 1; i >= 0; --i)
        if (ProjectObjectList.At(i) != nullptr)
            DeleteProjectObjectAt(i, false);
}

void ApplyHeader(const ProjectHeader& h) {
    MainSettings& s = CurrentSettings;
    ViewState& v = LiveViewState;
    s.BreakoutTabIn = h.breakoutTabIn;
    s.RouteToolMil = v.RouteToolMil = h.routeToolMil;
    s.CutToolMil = v.CutToolMil = h.cutToolMil;
    v.StencilToolMil = h.stencilToolMil;
    v.StencilOffsetMil = h.stencilOffsetMil;
    const double dpi = v.RasterDpi;
    v.RouteToolDots = h.routeToolMil * dpi / 1000.0;
    v.CutToolDots = h.cutToolMil * dpi / 1000.0;
    v.StencilToolDots = h.stencilToolMil * dpi / 1000.0;
    ProjectToolDiameter = h.routeToolMil;
    if (h.profileName.empty() || !IsSafeProfileName(h.profileName))
        return;
    const std::string target = GetDataPath(h.profileName);
    if (h.haveProfileData) {
        if (FileExists(target))
            LogPrintf("Config Profile '%s' already exist (skip)\n", target.c_str());
        else if (!WriteNewFile(target, h.profileData.data(), h.profileData.size()))
            return;
    }
    if (FileExists(target))
        s.ConfigProfile = h.profileName;
}

} // namespace

std::string StoredNameOfSource(const std::string& path) {
    const auto it = StoredNames().find(path);
    return it != StoredNames().end() ? it->second : path;
}

bool IsSafeProfileName(std::string_view name) {
    if (name.size() < 5 || name.size() > 255)
        return false;
    if (name.find_first_of("/\\:") != std::string_view::npos || name.find("..") != std::string_view::npos)
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return StrEqualNoCase(name.substr(name.size() - 4), ".mpf");
}

bool WriteProjectHeader(TaggedRecordStream& stream) {
    const MainSettings& s = CurrentSettings;
    const ViewState& v = LiveViewState;
    TaggedRecordStream h(0);
    char description[160];
    std::snprintf(description, sizeof description, "VkPNP%sv%s (project ver.%i)", " ",
                  GetProgramVersionText(), kProjectFileVersion);
    h.PutString(T::Description, description);
    h.PutInt(T::Version, kProjectFileVersion);
    h.PutDouble(T::RouteTool, v.RouteToolMil);
    h.PutDouble(T::CutTool, v.CutToolMil);
    h.PutDouble(T::StencilTool, v.StencilToolMil);
    h.PutDouble(T::StencilOffset, v.StencilOffsetMil);
    h.PutDouble(T::RasterDpi, v.RasterDpi);
    h.PutDouble(T::BreakoutTab, s.BreakoutTabIn);
    h.PutInt(T::DepthLimiter, s.DepthLimiter ? 1 : 0);
    h.PutDouble(T::DeskWidth, v.DeskWidth);
    h.PutDouble(T::DeskHeight, v.DeskHeight);
    h.PutInt(T::InsulationOrder, s.Ito ? 1 : 0);
    h.PutDouble(T::CornerPrecision, s.CornerPrecision);
    h.PutDouble(T::RuboutOverlap, s.RotolMil);
    h.PutInt(T::RuboutDirection, s.Rohd);
    if (!s.ConfigProfile.empty()) {
        h.PutString(T::ProfileName, s.ConfigProfile.c_str());
        if (IsSafeProfileName(s.ConfigProfile)) {
            char* contents = nullptr;
            int32_t length = 0;
            if (LoadFileToMemory(GetDataPath(s.ConfigProfile), &contents, &length)) {
                h.PutPackedBlob(T::ProfileData, contents, length);
                MemFreeAndNull(&contents);
            }
        }
    }
    h.PutInt(T::Constant392, 392);
    return h.Length() > 0 && stream.PutBlob(T::Header, h.Data(), h.Length()) == 1;
}

bool ReadProjectHeader(TaggedRecordStream& header, ProjectHeader& out) {
    const MainSettings& s = CurrentSettings;
    const ViewState& v = LiveViewState;
    char text[512] = "";
    if (!header.GetString(T::Description, text, sizeof text))
        return false;
    out.description = text;
    LogPrintf("Project description: %s\n", text);
    out.version = header.GetInt(T::Version, 0);
    LogPrintf("Project file version: %i\n", out.version);
    if (out.version > kProjectFileVersion)
        return false;
    out.breakoutTabIn = header.GetDouble(T::BreakoutTab, s.BreakoutTabIn);
    out.routeToolMil = header.GetDouble(T::RouteTool, v.RouteToolMil);
    out.cutToolMil = header.GetDouble(T::CutTool, v.CutToolMil);
    out.stencilToolMil = header.GetDouble(T::StencilTool, v.StencilToolMil);
    out.stencilOffsetMil = header.GetDouble(T::StencilOffset, v.StencilOffsetMil);
    out.rasterDpi = header.GetDouble(T::RasterDpi, v.RasterDpi);
    // Tool sizes a view can use; anything else keeps the current value.
    const auto sane = [](double value, double current) {
        return std::isfinite(value) && value >= 0 && value <= 10000 ? value : current;
    };
    out.routeToolMil = sane(out.routeToolMil, v.RouteToolMil);
    out.cutToolMil = sane(out.cutToolMil, v.CutToolMil);
    out.stencilToolMil = sane(out.stencilToolMil, v.StencilToolMil);
    out.stencilOffsetMil = sane(out.stencilOffsetMil, v.StencilOffsetMil);
    out.breakoutTabIn = sane(out.breakoutTabIn, s.BreakoutTabIn);
    LogPrintf("ToolDiameter: %g mil\nToolDiameterCut: %g mil\nToolDiameterStencil: %g mil\n"
              "ToolOffsetStencil: %g mil\nTarget DPI: %g\n",
              out.routeToolMil, out.cutToolMil, out.stencilToolMil, out.stencilOffsetMil, out.rasterDpi);
    out.deskWidth = header.GetDouble(T::DeskWidth, -1.0);
    out.deskHeight = header.GetDouble(T::DeskHeight, -1.0);
    out.insulationOrder = header.GetInt(T::InsulationOrder, s.Ito ? 1 : 0) != 0 ? 1 : 0;
    out.ruboutDirection = header.GetInt(T::RuboutDirection, s.Rohd);
    out.cornerPrecision = header.GetDouble(T::CornerPrecision, s.CornerPrecision);
    out.ruboutOverlap = header.GetDouble(T::RuboutOverlap, s.RotolMil);
    char profile[256] = "";
    if (header.GetString(T::ProfileName, profile, sizeof profile))
        out.profileName = profile;
    LogPrintf("Config Profile: '%s'\n", out.profileName.c_str());
    void* bytes = nullptr;
    int32_t length = 0;
    out.haveProfileData = false;
    if (!out.profileName.empty() && header.GetPackedBlob(T::ProfileData, &bytes, &length)) {
        out.profileData.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + length);
        out.haveProfileData = true;
        MemFreeAndNull(&bytes);
    }
    header.GetInt(T::Constant392, 0);
    header.GetInt(T::Reserved, 0);
    return true;
}

int32_t BuildProjectStream(TaggedRecordStream& stream, bool selectedOnly) {
    stream.Init(0);
    if (!WriteProjectHeader(stream))
        return -1;
    // The mount states of the pick-and-place job come first, under the bare file name; their keys
    // need every list numbered.
    NumberPnpLists();
    const std::string mountStates = MountStateText();
    if (!mountStates.empty())
        EmbedBytes(stream, kMountStateFileName, mountStates.data(), int32_t(mountStates.size()));
    std::set<std::string> embedded;
    for (ProjectObject* o : ProjectObjectList) {
        if (o->document)
            EmbedSource(stream, SourceOf(*o->document), embedded);
    }
    TaggedRecordStream objects(0);
    const int32_t written = WriteProjectObjectRecords(objects, selectedOnly);
    if (objects.Length() > 0) {
        const std::vector<uint8_t> renamed = RenameSources(objects.Data(), size_t(objects.Length()), 0);
        TaggedRecordStream whole(0);
        std::vector<uint8_t> bytes(stream.Data(), stream.Data() + stream.Length());
        bytes.insert(bytes.end(), renamed.begin(), renamed.end());
        stream.Init(0);
        stream.Attach(bytes.data(), int32_t(bytes.size()));
    }
    stream.PutInt(T::End, ProjectEndFlag ? 1 : 2);
    return written;
}

bool SaveProjectFile(const std::string& path, bool selectedOnly) {
    TaggedRecordStream stream(0);
    const int32_t written = BuildProjectStream(stream, selectedOnly);
    if (written < 0)
        return false;
    // Written beside the target and renamed over it, so a failed write never leaves half a project.
    const std::string temporary = path + ".~tmp";
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    bool ok = WriteNewFile(temporary, stream.Data(), size_t(stream.Length()));
    if (ok) {
        std::filesystem::rename(temporary, path, ec);
        ok = !ec;
        if (!ok)
            std::filesystem::remove(temporary, ec);
    }
    if (!ok) {
        platform::ShowMessageBox(path, "VkPNP -> Write error!", platform::MsgButtons::Ok,
                                 platform::MsgIcon::Error);
        return false;
    }
    return written > 0;
}

std::function<bool(int32_t percent)> ProjectLoadProgress;

ProjectLoadResult LoadProjectFile(const std::string& path, bool importing) {
    ProjectLoadResult result;
    ProjectLoadStatus = 1;
    ProjectLoadError = 0;
    char* contents = nullptr;
    int32_t length = 0;
    if (!LoadFileToMemory(path, &contents, &length)) {
        ProjectLoadStatus = 2;
        return result;
    }
    const std::vector<uint8_t> fileBytes(reinterpret_cast<uint8_t*>(contents),
                                         reinterpret_cast<uint8_t*>(contents) + length);
    MemFreeAndNull(&contents);
    TaggedRecordStream stream(0);
    stream.Attach(fileBytes.data(), int32_t(fileBytes.size()));

    // Everything is checked before anything changes.
    CheckedProject checked;
    const int32_t error = CheckProject(stream, checked);
    if (error != 0) {
        ProjectLoadError = error;
        return result;
    }
    if (checked.files.empty() && checked.objectRecords == 0 && !checked.haveHeader) {
        ProjectLoadStatus = 0;
        return result;
    }

    const std::string folder = MakeFreshWorkFolder();
    if (folder.empty()) {
        ProjectLoadStatus = 3;
        return result;
    }
    const auto discardFolder = [&] { DeleteFolderTree(folder, 4, 0); };

    // The embedded files go into the fresh folder under their bare names; a name met twice goes
    // into a fresh subfolder. Nothing is ever written over an existing file.
    KeyedArray files(uint32_t(sizeof(EmbeddedFileEntry)), 1, 30);
    std::vector<std::pair<std::string, std::string>> extracted;
    for (EmbeddedSource& f : checked.files) {
        const std::string bare = ExtractNameFromPath(f.stored);
        std::string target = JoinPath(folder, bare);
        if (FileExists(target) || FolderExists(target)) {
            const std::string sub = JoinPath(folder, HexFolderName());
            if (!CreateFolder(sub)) {
                discardFolder();
                ProjectLoadStatus = 4;
                ProjectLoadError = 6;
                return result;
            }
            target = JoinPath(sub, bare);
        }
        if (target.size() > 260 || !WriteNewFile(target, f.bytes.data(), f.bytes.size())) {
            discardFolder();
            ProjectLoadStatus = 4;
            ProjectLoadError = 6;
            return result;
        }
        // The layers are read from the written file: the bytes would stay through the whole load.
        FreeList(f.bytes);
        EmbeddedFileEntry entry{};
        std::strncpy(entry.sourcePath, f.stored.c_str(), sizeof entry.sourcePath - 1);
        std::strncpy(entry.writtenPath, target.c_str(), sizeof entry.writtenPath - 1);
        files.Insert(uint64_t(files.Count()) + 1, &entry);
        extracted.emplace_back(target, f.stored);
    }

    const int32_t before = ProjectObjectList.count;
    const size_t groupsBefore = RegisteredObjectGroups().size();
    int32_t records = int32_t(checked.files.size());
    int32_t failed = 0;
    if (checked.firstObjectOffset >= 0) {
        stream.Init(checked.firstObjectOffset);
        stream.Attach(fileBytes.data(), int32_t(fileBytes.size()));
        ++ProjectGeneration;
        KeyedArray documents(sizeof(ProjectObject*), 1, 200);
        KeyedArray* const previousMap = LoadedDocumentMap;
        LoadedDocumentMap = &documents;
        KeepRecordedObjectIds = !importing;
        PrepareLayerLoading(stream, &files);
        int32_t progress = 0;
        // The share read so far, which a group's members report again as they load.
        const auto share = [&stream] {
            return stream.Length() > 0 ? int32_t(int64_t(stream.GetSearchStart()) * 100 / stream.Length())
                                       : 0;
        };
        int32_t percent = share();
        bool stopped = false;
        auto outerStep = std::exchange(GroupMemberLoadStep, [&] {
            stopped = stopped || (ProjectLoadProgress && !ProjectLoadProgress(percent));
            return !stopped;
        });
        while (failed == 0) {
            const int32_t tag = stream.PeekTag();
            if (tag != T::Object && tag != T::Group)
                break;
            TaggedRecordStream nested;
            if (!stream.GetNested(tag, nested)) {
                failed = tag == T::Object ? 1 : 3;
                break;
            }
            stream.SkipFound();
            if (tag == T::Object) {
                if (CreateProjectObjectFromRecord(nested, &files, progress) == nullptr)
                    failed = 2;
            } else if (CreateObjectGroupFromRecord(nested, &files, progress) == nullptr) {
                failed = 4;
            }
            ++records;
            percent = share();
            if (stopped || (ProjectLoadProgress && !ProjectLoadProgress(percent))) {
                result.cancelled = true;
                break;
            }
        }
        GroupMemberLoadStep = std::move(outerStep);
        FinishLayerLoading();
        KeepRecordedObjectIds = false;
        LoadedDocumentMap = previousMap;
        // A stop while the last layers were drawn leaves them without their rasters.
        if (failed == 0 && !result.cancelled && ProjectLoadProgress && !ProjectLoadProgress(100))
            result.cancelled = true;
    }
    // A file that yields no object (only stray files before damaged or unknown records) opens
    // nothing: the project stays as it was.
    const bool noObject = ProjectObjectList.count == before;
    if (failed != 0 || records == 0 || noObject || result.cancelled) {
        RemoveObjectsFrom(before, groupsBefore);
        discardFolder();
        ProjectLoadError = failed;
        ProjectLoadStatus = failed != 0 ? 1 : 0;
        return result;
    }

    ProjectLoadStatus = 0;
    for (const auto& [target, stored] : extracted)
        StoredNames()[target] = stored;
    if (checked.endValue != -1)
        ProjectEndFlag = checked.endValue != 2;
    if (!importing) {
        RemoveObjectsBefore(before, groupsBefore);
        ApplyHeader(checked.header);
    }
    NumberPnpLists();
    // The project's mount states apply to the objects just opened (never to an import), then the
    // extracted file goes.
    for (const auto& [target, stored] : extracted) {
        if (ExtractNameFromPath(stored) != kMountStateFileName)
            continue;
        if (!importing)
            LoadMountStates(target);
        DeleteFileForced(target);
        break;
    }
    result.ok = true;
    result.records = records;
    result.objectsAdded = ProjectObjectList.count - (importing ? before : 0);
    const ProjectHeader& h = checked.header;
    result.deskChanged = checked.haveHeader && (!(h.deskWidth > 0) || !(h.deskHeight > 0) ||
                                                std::fabs(h.deskWidth - LiveViewState.DeskWidth) > 0.5 ||
                                                std::fabs(h.deskHeight - LiveViewState.DeskHeight) > 0.5);
    return result;
}

std::string ProjectLoadMessage(const std::string& path) {
    char text[600];
    switch (ProjectLoadStatus) {
    case 3:
        return "Create folder error!";
    case 4:
        // The file is sound; the work folder is not (full, or its path too long).
        std::snprintf(text, sizeof text, "File '%s'\nIts layer files cannot be written to the work folder!",
                      path.c_str());
        return text;
    case 2:
        std::snprintf(text, sizeof text, "File '%s'\nNot Found!", path.c_str());
        return text;
    case 1:
        std::snprintf(text, sizeof text, "File '%s'\nis damaged and cannot be opened (#%04i)!", path.c_str(),
                      ProjectLoadError);
        return text;
    default:
        return {};
    }
}
