#pragma once
// Paths of scratch and generated files below the work folder (GetWorkFolderPath): the shared
// "~Temp" folder, unique per-call folders, import folders, the "history" folder of project
// snapshots, a folder-tree copy and the time stamps used in file names and run logs.
//
// The work folder is per user (mode 0700), so predictable folder names are not a hazard from
// other users; still, a unique folder is used only when this call created it, and files that
// need an unguessable name come from CreateUniqueTempFile.
#include <cstdint>
#include <string>
#include <string_view>

struct FindData;

// work folder/~Temp/name; the shared temp folder is created. Empty when there is no work folder.
std::string GetTempWorkPath(std::string_view fileName);
// work folder/~%08X%04X/name (tick count in ms, temp-folder counter from 4096); the folder is
// created new by this call. Empty when it cannot be created.
std::string MakeUniqueWorkTempPath(std::string_view fileName);
// Replaces the path by MakeUniqueWorkTempPath of its file name. True when a path was made.
bool MakeUniqueTempCopyPath(std::string& path);
// Creates work folder/~%X of MakeUniqueNumber (tick count + stamp counter * 262144) and returns it
// in out.
bool MakeUniqueWorkFolder(std::string& out);
// Creates work folder/~%08X (tick count) and name in it; the second path, or empty on failure.
std::string MakeSessionTempPath(std::string_view name);
// True when the path begins with the work folder text (ASCII case ignored).
bool IsPathInDataFolder(std::string_view path);
// work folder/history/baseName.PNJ; the history folder is created.
std::string GetHistoryFilePath(std::string_view baseName);
// GetHistoryFilePath of "<name or VkPNP> {DD-MM-YYYY hh.mm.ss}".
std::string MakeHistoryFilePath(std::string_view name);
// Local date and time as "{DD-MM-YYYY hh.mm.ss}" (no ':').
std::string FormatFileNameTimeStamp();
// timeOnly: "[hh:mm:ss]"; else "[hh:mm:ss / DD-MM-YYYY]".
std::string FormatTimeStamp(bool timeOnly);

// Copies source/pattern into target (recursing into matching folders), creating target and
// adding one to *folderCounter per folder. Without copyAll an existing target file is kept.
// Returns the number of files handled (copied, failed or skipped).
int CopyFolderTree(std::string_view source, std::string_view pattern, std::string_view target,
                   int* folderCounter, bool copyAll);

// Writes the bytes to the file, replacing it; true when all were written, flushed and closed.
bool WriteBufferToFile(std::string_view path, const void* bytes, int64_t length);

// Size of a find record; 0 for null.
int64_t GetFindDataFileSize(const FindData* data);

// Creates a new file with an unguessable name "<prefix>XXXXXX<suffix>" in the work folder's
// "~Temp" (mkstemp), open for writing (mode 0600). The handle, or -1; path receives the name.
int CreateUniqueTempFile(std::string_view prefix, std::string_view suffix, std::string& path);
