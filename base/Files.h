#pragma once
// File and folder helpers: the opener with mode bits and retries, handle wrappers, whole-file
// load and store, existence tests, folder creation and deletion, logged copy, rename and delete,
// listings and the path-text operations.
//
// Every operation accepts a leading file:// prefix (any letter case) and removes it before the
// system sees the path. A path to open, test or copy from that does not exist as spelt is looked
// up without regard to ASCII letter case, part by part, as on the system the projects come from;
// files the program creates keep the exact name given. Path texts accept '/' and '\\' as separators (and the
// colon of a drive letter), so paths stored on Windows still yield their names; new paths are joined with
// '/'.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// ---- opening and handles -----------------------------------------------------------------------

using FileHandle = int;
inline constexpr FileHandle InvalidFileHandle = -1;

// Open modes. Sharing is emulated with flock(): a mode that lets others read and write takes a
// shared lock, a mode without sharing an exclusive one; a lock held elsewhere counts as "the
// file is held by another" and is retried.
inline constexpr int FileModeCreate = 0x8000;     // create or truncate, read and write, no sharing
inline constexpr int FileModeRead = 1;            // others may read and write
inline constexpr int FileModeWrite = 2;           // others may read
inline constexpr int FileModeReadWrite = 4;       // others may read
inline constexpr int FileModeSequential = 0x2000; // with read: sequential-scan hint
inline constexpr int FileModeExclusive = 0x4000;  // no sharing at all

// Handle or InvalidFileHandle. A file that another holds is retried for about 4.9 s with pauses
// of 300 to 347 ms; a missing file is created when the mode writes, else "File not found".
FileHandle FileOpen(std::string_view path, int mode);
// The opening of FileOpen for a UTF-16 path, with the same modes but without retries.
FileHandle FileOpenWide(std::u16string_view path, int mode);
// Bytes read; 0 when the read fails; -1 for an invalid handle.
int32_t FileRead(FileHandle handle, void* buffer, int32_t count);
// Bytes written; -1 when the write fails or the handle is invalid.
int32_t FileWrite(FileHandle handle, const void* buffer, int32_t count);
// Writes count bytes of any size in pieces; true when all were written.
bool FileWriteAll(FileHandle handle, const void* buffer, int64_t count);
enum FileSeekMethod { FileSeekBegin = 0, FileSeekCurrent = 1, FileSeekEnd = 2 };
// The new position (low 32 bits); -1 for an invalid handle or a failed seek.
int32_t FileSeek(FileHandle handle, int32_t distance, int method);
// Sets the end of the file at length; 0 on success or for an invalid handle.
int SetFileLength(FileHandle handle, int64_t length);
// 0 when closed or invalid, -1 when the close failed.
int FileClose(FileHandle handle);

// ---- whole files -------------------------------------------------------------------------------

// A counted block (MemAlloc) with the whole file and one zero byte after it. False with null and
// 0 when the file cannot be opened or read completely or is 2 GiB or larger.
bool LoadFileToMemory(std::string_view path, char** block, int32_t* length);
// Creates or truncates the file and writes the bytes; true when all were written and closed.
bool WriteFileBytes(std::string_view path, const void* bytes, int64_t count);
// The same with a code: 0 written, 1 the file could not be opened, 2 fewer bytes were written.
int WriteFileBytesEx(std::string_view path, const void* bytes, int64_t count);
// Size of the file; -1 when it does not exist.
int64_t GetFileSizeByName(std::string_view path);
// Last write time (seconds since 1970) and size; either may be null. True when found.
bool GetFileTimeAndSize(std::string_view path, int64_t* writeTime, int64_t* size);

// ---- existence and enumeration -----------------------------------------------------------------

// True when a file or folder matches; a mask ('*', '?' in the name part) matches when any entry
// does (ASCII case ignored). False for empty paths.
bool FileExists(std::string_view path);
// True when the path, with one trailing separator removed, is an existing folder.
bool FolderExists(std::string_view path);

struct FindData {
    std::string name;      // entry name
    bool isFolder = false; // a folder (a symbolic link to one is not)
    bool isLink = false;   // a symbolic link
    bool readOnly = false; // no write permission for the owner
    int64_t size = 0;      // bytes
    int64_t writeTime = 0; // last write, seconds since 1970
};

struct FindState;
struct FindStateDeleter {
    void operator()(FindState* state) const;
};
// A running enumeration; null when nothing matched.
using FindHandle = std::unique_ptr<FindState, FindStateDeleter>;

// Enumerates a folder with a mask ("folder/*.gbr"; a plain path finds itself). Web addresses
// (http://, any case) and "//" paths are refused. "." and ".." are never returned.
FindHandle FindFirstFileSafe(std::string_view mask, FindData& data);
bool FindNextFileSafe(const FindHandle& handle, FindData& data);
void FindCloseSafe(FindHandle& handle);
// Find data of the first match (reset first); true when found.
bool GetFileFindData(std::string_view path, FindData& data);

// Appends one line per matching file (folders skipped): folder "/" name to paths and the bare
// name to names (grow buffers, either may be null), each followed by "\r\n". The number of
// files; 0 when the mask has no folder part or nothing matches.
int ListFiles(std::string_view mask, char** paths, char** names);

// A file in folder whose name equals name without regard to ASCII case (the exact name first).
// Empty when there is none.
std::string FindFileNoCase(std::string_view folder, std::string_view name);

// ---- folders, copy, rename, delete -------------------------------------------------------------

// True when the path is a folder afterwards; creates one level. Logs
// "Error creating folder '%s'\r\n" on failure.
bool CreateFolder(std::string_view path);
// True when the (empty) folder was removed.
bool RemoveFolder(std::string_view path);
// True on success; else logs "Error Rename %s to %s\r\n".
bool RenameFileLogged(std::string_view oldPath, std::string_view newPath);
// True when the file is gone afterwards (a missing file included). A symbolic link is removed
// itself, never its target.
bool DeleteFileForced(std::string_view path);
// True without copying when both are the same text (ASCII case ignored); else copies (keeping
// permissions and modification time), logged "Copying '%s' to '%s' ... %s\r\n" with OK or FAIL.
bool CopyFileLogged(std::string_view source, std::string_view target, bool failIfExists);

// Makes a new temporary-folder stamp: tick count + (folder-stamp counter << 18).
void NewTempFolderStamp();
// Copies the file into a fresh "~%X" folder of the work folder and replaces path by the copy.
bool CopyToUniqueWorkFolder(std::string& path);

// Deletes every file below the folder and the folders themselves; returns the number of files it
// tried to delete. Symbolic links are deleted, never followed. deadline in 2 ms ticks, 0 = none.
int DeleteFolderTree(std::string_view folder, int depth, uint32_t deadline);
// DeleteFolderTree and removal of every subfolder whose name matches the mask (such as "~*").
int DeleteSubfoldersMatching(std::string_view folder, std::string_view mask, int depth, uint32_t deadline);

// ---- path texts --------------------------------------------------------------------------------

// The path without a leading file:// prefix.
std::string_view StripFileUrl(std::string_view path);
// folder + "/" + name (no doubled separator).
std::string JoinPath(std::string_view folder, std::string_view name);

// The path with doubled separators after the first character collapsed, cut at its last
// separator; empty when there is no separator after the first character.
std::string ExtractFolderFromPath(std::string_view path);
// Collapses doubled separators after the first character, in place.
void CollapseDoubleBackslashes(std::string& text);
// The text after the last separator (the whole path when there is none).
std::string ExtractNameFromPath(std::string_view path);
// The name without its extension; empty when the name begins with '.'.
std::string ExtractBaseNameFromPath(std::string_view path);
// The extension with its dot (at most 127 characters); dotPosition receives the dot's position
// in the path, or the path length when there is no extension.
std::string ExtractExtension(std::string_view path, std::size_t* dotPosition = nullptr);
// The same in ASCII upper case.
std::string ExtractUpperExtFromPath(std::string_view path, std::size_t* dotPosition = nullptr);
// Replaces the extension; "." is put in front of a non-empty new extension that lacks it; an
// empty one just removes the old. A name that begins with '.' has no extension to remove.
bool ReplacePathExtension(std::string& path, std::string_view newExtension);
