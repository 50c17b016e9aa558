/*
 * Turns the D-codes a layer uses without defining into an editable aperture table, and writes that
 * table as a header in front of the layer's text. Row edits and list files change entries_, and
 * Header builds from own_ and entries_ at every call, so a conversion shows the state at that
 * moment. The caller's record is held by pointer and must outlive the model; it is written only by
 * Accept and FinishAccepted, and the latter does nothing until Accept has run.
 */
#include "formats/MissingApertures.h"

#include "base/Files.h"
#include "base/WorkPaths.h"
#include "formats/Gerber.h"

MissingAperturesModel::MissingAperturesModel(const std::set<int32_t>& undefinedDCodes,
                                             const ApertureFormatRecord& layerFormat, std::string layerPath,
                                             ApertureFormatRecord* callerRecord, std::string defaultFolder)
    : layerPath_(std::move(layerPath)), defaultFolder_(std::move(defaultFolder)), caller_(callerRecord) {
    // The layer's number format, without its list file.
    own_ = layerFormat;
    own_.apertureFile.clear();
    own_.valid = false;
    if (caller_ && caller_->valid)
        own_ = *caller_;
    // A record that names a list but was never accepted keeps its list: the list is applied by
    // itself, and accepting must not hand the record back without it.
    if (caller_ && !caller_->valid)
        own_.apertureFile = caller_->apertureFile;
    // The set runs in ascending order without duplicates, so rows are sorted by D-code and the
    // highest codes are the ones left out. With 10003 codes, 10000 become rows and dropped_ ends
    // at 3.
    for (const int32_t d : undefinedDCodes) {
        if (int32_t(entries_.size()) >= MaxEntries) {
            ++dropped_;
            continue;
        }
        entries_.push_back({d, ApertureTypeUndefined, 0, 0, 0, 0});
    }
}

ApertureFormatRecord MissingAperturesModel::FormatOf(const Gerber& g) {
    ApertureFormatRecord f;
    f.inch = g.inch != 0;
    f.absolute = g.absolute != 0;
    f.integerDigits = g.xIntegers;
    f.decimalDigits = g.xDecimals;
    f.zeroOmission = g.zeroOmission;
    return f;
}

bool MissingAperturesModel::SetType(int32_t row, int32_t type) {
    if (row < 0 || row >= int32_t(entries_.size()) || type < 0 || type >= ApertureTypeCount)
        return false;
    if (entries_[size_t(row)].type == type)
        return false;
    entries_[size_t(row)].type = type;
    ++modified_;
    return true;
}

bool MissingAperturesModel::SetParameter(int32_t row, int32_t index, double value) {
    if (row < 0 || row >= int32_t(entries_.size()) || index < 0 || index > 3)
        return false;
    ApertureEntry& e = entries_[size_t(row)];
    double* p[] = {&e.p1, &e.p2, &e.p3, &e.p4};
    // Storing the value already there is no edit, so modified_ counts real changes only.
    if (*p[index] == value)
        return false;
    *p[index] = value;
    ++modified_;
    return true;
}

double MissingAperturesModel::Parameter(int32_t row, int32_t index) const {
    if (row < 0 || row >= int32_t(entries_.size()) || index < 0 || index > 3)
        return 0;
    const ApertureEntry& e = entries_[size_t(row)];
    const double p[] = {e.p1, e.p2, e.p3, e.p4};
    return p[index];
}

std::string MissingAperturesModel::Header() const {
    return BuildRs274xHeader(own_, entries_);
}

bool MissingAperturesModel::Convert() {
    if (!FileExists(layerPath_))
        return false;
    if (convertedPath_.empty()) {
        // The path is made once and kept, so later conversions rewrite the same file. The name is
        // cut to 196 bytes before the path is built.
        convertedPath_ = GetTempWorkPath(ExtractNameFromPath(layerPath_).substr(0, 196));
        // A layer that already lies in the temporary folder must not be overwritten by its own
        // conversion: the next one would read the header twice.
        if (convertedPath_ == layerPath_)
            convertedPath_ = MakeUniqueWorkTempPath(ExtractNameFromPath(layerPath_).substr(0, 196));
        if (convertedPath_.empty())
            return false;
    }
    // The source is the layer itself and not the previous result, so headers don't pile up over
    // repeated conversions.
    return WriteConvertedGerber(layerPath_, convertedPath_, Header());
}

MissingAperturesModel::ListResult MissingAperturesModel::ApplyApertureFile(const std::string& path) {
    const auto list = ReadApertureFile(path);
    if (!list)
        return ListResult::Invalid;
    bool taken = false;
    for (ApertureEntry& e : entries_) {
        const auto it = list->find(e.dCode);
        if (it != list->end()) {
            // The whole entry is replaced, type and parameters together, while modified_ stays as
            // it was.
            e = it->second;
            taken = true;
        }
    }
    return taken ? ListResult::Taken : ListResult::NoneTaken;
}

bool MissingAperturesModel::SaveApertureFile(const std::string& path) const {
    // The leading :: picks the free function; without it the name would find this one-argument
    // member and not compile.
    return ::SaveApertureFile(path, entries_);
}

std::string MissingAperturesModel::AutoApplyPath() const {
    if (!caller_ || caller_->apertureFile.empty() || !FileExists(caller_->apertureFile))
        return {};
    return caller_->apertureFile;
}

void MissingAperturesModel::Accept() {
    if (caller_) {
        own_.valid = true;
        *caller_ = own_;
    }
    accepted_ = true;
}

void MissingAperturesModel::FinishAccepted() {
    if (!accepted_)
        return;
    // Takes in edits made since the last conversion. It comes before the caller check, so it also
    // runs without a record.
    Convert();
    if (!caller_)
        return;
    // An existing list of the record wins over the default folder.
    if (!own_.apertureFile.empty() && FileExists(own_.apertureFile)) {
        SaveApertureFile(own_.apertureFile);
    } else if (!defaultFolder_.empty()) {
        own_.apertureFile = defaultFolder_ + "/" + DefaultListFileName;
        SaveApertureFile(own_.apertureFile);
    }
    *caller_ = own_;
}
