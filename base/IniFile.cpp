/*
 * Answers reads from a snapshot taken when the reader is built, and gathers writes in a list that
 * Commit hands over in one call. Numbers go through the text forms of Settings.h in both
 * directions, so the snapshot and the list hold only text.
 */
#include "base/IniFile.h"

#include "base/Settings.h"

std::string IniReader::String(std::string_view section, std::string_view key,
                              std::string_view defaultText) const {
    return snapshot_.Find(section, key).value_or(std::string(defaultText));
}

int IniReader::Int(std::string_view section, std::string_view key, int defaultValue) const {
    // The default is formatted and parsed again, so it undergoes the same conversion as a stored
    // value.
    return ParseIniInt(snapshot_.Find(section, key).value_or(FormatIniInt(defaultValue)));
}

double IniReader::Double(std::string_view section, std::string_view key, double defaultValue) const {
    return ParseIniDouble(snapshot_.Find(section, key).value_or(FormatIniDouble(defaultValue)));
}

bool IniReader::Has(std::string_view section, std::string_view key) const {
    return snapshot_.Find(section, key).has_value();
}

void IniWriter::String(std::string_view section, std::string_view key, std::string_view text) {
    entries_.push_back({std::string(section), std::string(key), std::string(text)});
}

void IniWriter::Int(std::string_view section, std::string_view key, int value) {
    String(section, key, FormatIniInt(value));
}

void IniWriter::Double(std::string_view section, std::string_view key, double value) {
    String(section, key, FormatIniDouble(value));
}

bool IniWriter::Commit() {
    // The list is cleared on failure too, so a retry must queue its entries again.
    const bool ok = platform::IniWriteStrings(file_, entries_);
    entries_.clear();
    return ok;
}
