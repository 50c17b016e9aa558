#pragma once
// Icons of files by their extension, for file lists: the desktop's icon of the file type (shared
// MIME database and icon theme), the icon of the program that opens such files, or a fixed icon
// per well-known extension, with the program's own icons for text and project files. Icons are
// cached per extension and size until FreeIconCache.
#include <QIcon>
#include <cstdint>
#include <string>
#include <string_view>

// Where an icon name came from.
enum class FileIconSource { Mime, Application, Stock };

struct FileIconChoice {
    std::string name; // freedesktop icon name
    FileIconSource source = FileIconSource::Stock;
    std::string mimeType; // the MIME type the name stands for; empty for the fixed table
};

// The icon name for a file: by its content and extension when it exists, else by its extension.
// The type's own themed icon, else the icon of the program that opens the type, else the type's
// generic icon.
FileIconChoice ChooseFileTypeIcon(const std::string& fileName);
// The name of the fixed table for an extension (".DOC", ".EXE" ...; only the dot and three
// letters count), "application-x-generic" for any other.
std::string StockIconName(std::string_view extension);
// The extension of a name ("." included, at most 127 characters), ".TXT" when it has none.
std::string FileNameExtension(std::string_view fileName);

// The icon of a file (large: 32 pixels, else 16). Owned by the cache when *cached is set to 1; it
// stays valid until FreeIconCache.
const QIcon* GetFileTypeIcon(const std::string& fileName, int large, int* cached);
const QIcon* GetStockFileIcon(std::string_view extension, int large, int* cached);
const QIcon* LookupIconCache(std::string_view extension, int large);
bool AddIconToCache(std::string_view extension, const QIcon& icon, int large);
uint64_t MakeIconCacheKey(std::string_view extension, int large);
int FreeIconCache();
// Entries in the cache (0 without one).
int IconCacheCount();
