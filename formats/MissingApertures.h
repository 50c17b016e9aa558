#pragma once
// What the missing-aperture dialog does, without the dialog: the entries of the undefined D-codes
// of an RS-274-D layer, their edits, the number format, the converted RS-274X file, aperture list
// files applied and saved, and the caller's format record on acceptance.
#include "formats/ApertureList.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class Gerber;

class MissingAperturesModel {
public:
    // The dialog holds at most this many entries; further undefined D-codes are left out.
    static constexpr int32_t MaxEntries = 10000;
    static constexpr const char* DefaultListFileName = "VkCNC-RS274-D.APT";

    // The number format comes from the layer, or from the caller's record once that is valid.
    MissingAperturesModel(const std::set<int32_t>& undefinedDCodes, const ApertureFormatRecord& layerFormat,
                          std::string layerPath, ApertureFormatRecord* callerRecord,
                          std::string defaultFolder);

    // The layer's number format as a record (no list file, not valid).
    static ApertureFormatRecord FormatOf(const Gerber& gerber);

    const std::vector<ApertureEntry>& Entries() const { return entries_; }
    int32_t DroppedCount() const { return dropped_; }
    int32_t Modified() const { return modified_; }
    void ClearModified() { modified_ = 0; }

    // An edit of a row; true (and counted) when it changed the row.
    bool SetType(int32_t row, int32_t type);
    bool SetParameter(int32_t row, int32_t index, double value);
    // The parameter of a row (index 0..3).
    double Parameter(int32_t row, int32_t index) const;

    // The number format in use; the dialog's own record (kept list file path and validity).
    ApertureFormatRecord& Format() { return own_; }
    const ApertureFormatRecord& Format() const { return own_; }

    // Writes the converted file (header + the layer's text); true when written. The path is made on
    // the first conversion: the temporary folder with the layer's name.
    bool Convert();
    const std::string& ConvertedPath() const { return convertedPath_; }
    const std::string& LayerPath() const { return layerPath_; }
    const std::string& DefaultFolder() const { return defaultFolder_; }
    std::string Header() const;

    enum class ListResult { Invalid, NoneTaken, Taken };
    // Every entry whose D-code the list file defines takes the file's entry.
    ListResult ApplyApertureFile(const std::string& path);
    // Merges the entries into a list file; false when nothing was written.
    bool SaveApertureFile(const std::string& path) const;
    // The list file of the caller's record when it exists, else empty.
    std::string AutoApplyPath() const;

    // OK: the caller's record takes the format and becomes valid.
    void Accept();
    bool Accepted() const { return accepted_; }
    // Closing after OK: converts once more, saves the entries into the record's list file (or into
    // the default folder's list, which then becomes the record's) and hands the record back.
    void FinishAccepted();

private:
    std::vector<ApertureEntry> entries_;
    int32_t dropped_ = 0;
    int32_t modified_ = 0;
    bool accepted_ = false;
    std::string layerPath_;
    std::string convertedPath_;
    std::string defaultFolder_;
    ApertureFormatRecord own_;
    ApertureFormatRecord* caller_;
};
