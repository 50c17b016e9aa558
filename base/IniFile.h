#pragma once
// Many settings of one INI file at once, with the text forms and rules of the Read… and Write…
// functions of Settings.h: a settings load reads the file once, a save rewrites it once.
#include "platform/Ini.h"

#include <string>
#include <string_view>
#include <vector>

// Many keys of one file from a single reading, with the Read… functions' rules.
class IniReader {
public:
    explicit IniReader(const std::string& file) : snapshot_(file) {}
    std::string String(std::string_view section, std::string_view key, std::string_view defaultText) const;
    int Int(std::string_view section, std::string_view key, int defaultValue) const;
    double Double(std::string_view section, std::string_view key, double defaultValue) const;
    bool Has(std::string_view section, std::string_view key) const;

private:
    platform::IniSnapshot snapshot_;
};

// Many keys of one file in a single rewrite, with the Write… functions' text forms. Nothing is
// written before Commit.
class IniWriter {
public:
    explicit IniWriter(std::string file) : file_(std::move(file)) {}
    void String(std::string_view section, std::string_view key, std::string_view text);
    void Int(std::string_view section, std::string_view key, int value);
    void Double(std::string_view section, std::string_view key, double value);
    // False when the file cannot be read or written.
    bool Commit();

private:
    std::string file_;
    std::vector<platform::IniEntry> entries_;
};
