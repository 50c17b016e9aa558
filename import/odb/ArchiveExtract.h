#pragma once
// Unpacking of ODB++ job archives: zip, and tar (v7, ustar, GNU, pax; gzip-compressed or plain).
// Both routines take a command-line style argument vector and return 0 only for a clean
// extraction. Entries are written below the target folder only: names leaving it (absolute, drive,
// "..", also through '\'), links, devices and FIFOs are skipped and make the result non-zero; the
// unpacked bytes and the entry count are capped (the memory budget setting) against archive bombs.
#include <string>
#include <vector>

namespace odb {

// Entries of at most this many are extracted.
inline constexpr int kMaxArchiveEntries = 100000;

// Arguments: program name, options ("-x" extract, "-l"/"-v" list, "-e" without folders, "-o",
// "-d" folder, "-p" password), the archive, optionally one entry name.
// 0 done cleanly; 1 no archive, cannot be opened or the target cannot be made, or an entry failed
// or was refused; 2 the single requested entry is not in the archive.
int ExtractZipArchive(const std::vector<std::string>& args);

// Arguments: program name, the archive (or "-h", or "-l" and the archive). The archive is tried as
// given and with ".tar", ".tar.gz", ".taz", ".tgz" appended. 0 done cleanly, 1 otherwise.
int ExtractTarGzArchive(const std::vector<std::string>& args, const std::string& targetFolder);

// Zip first for a ".zip" name (any case), tar first otherwise; true when either succeeded.
bool UnpackOdbArchive(const std::string& archivePath, const std::string& folder);

// True when the path's extension (from its last '.', not across '/', '\' or ':') is a
// case-insensitive prefix of extension: ".zi" and ".ZIP" match ".Zip".
bool HasExtension(const std::string& path, const std::string& extension);

// Why the last extraction on this thread failed (empty after a clean one).
const std::string& LastExtractionError();

} // namespace odb
