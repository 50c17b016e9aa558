/*
 * Reads and edits INI files by splitting the text into lines, classifying them as needed and
 * joining them again, so comments, order and unknown lines survive an edit. The reading functions
 * load the file anew on each call, while a snapshot loads it once and answers from memory. Writers
 * share one path that holds a mutex against other threads and tries for a file lock against other
 * processes, from reading to writing back. Names match without regard to ASCII case, and the first
 * match counts.
 */
#include "platform/Ini.h"

#include "platform/Clock.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex& IniMutex() {
    static std::mutex m;
    return m;
}

bool IsBlank(char c) {
    // The codes 30 and 31 that Set stores for line breaks are not blanks, so a value that ends in
    // one keeps it when trimmed.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

// Takes an flock of the given kind, waiting a little for another process; proceeds without the
// lock rather than hanging on a holder that never lets go.
void LockFile(int fd, int kind) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        // LOCK_NB makes flock return at once. Only EWOULDBLOCK, a lock held elsewhere, is retried,
        // up to 50 times with 20 ms between, about one second in all; any other error ends the
        // wait without a lock.
        if (flock(fd, kind | LOCK_NB) == 0 || errno != EWOULDBLOCK)
            return;
        SleepMs(20);
    }
}

bool ReadAll(int fd, std::string& text) {
    text.clear();
    char chunk[8192];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

// Whole file content; nullopt when it does not exist or cannot be read.
std::optional<std::string> LoadIni(const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    LockFile(fd, LOCK_SH);
    std::string text;
    const bool ok = ReadAll(fd, text);
    close(fd);
    if (!ok)
        return std::nullopt;
    return text;
}

// One line of the file without its line end.
struct Line {
    enum Kind { Other, Section, Entry } kind = Other;
    // Both views point into the text given to Classify, which must outlive the Line.
    std::string_view name;  // section name or key, trimmed
    std::string_view value; // value of an entry, trimmed
};

// "[ Main ] x" becomes the section Main, as text after the bracket is ignored, and "[Main" takes
// the rest of the line as its name. "a = b=c" splits at the first equals sign into a and b=c.
Line Classify(std::string_view raw) {
    Line line;
    const std::string_view t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
        const std::size_t close = t.find(']');
        line.kind = Line::Section;
        line.name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        return line;
    }
    const std::size_t eq = t.find('=');
    // An empty line has no equals sign, so the first test ends before front() would read an empty
    // view.
    if (eq == std::string_view::npos || t.front() == ';')
        return line;
    line.kind = Line::Entry;
    line.name = Trim(t.substr(0, eq));
    line.value = Trim(t.substr(eq + 1));
    return line;
}

// The file split into lines; remembers the byte-order mark and the line-end style.
struct IniText {
    std::string bom;
    std::string eol = "\r\n";
    std::vector<std::string> lines;
    bool endsWithEol = true;

    IniText() = default;
    explicit IniText(std::string_view text) {
        // The mark comes off before splitting; left on, it would hide a header in the first line,
        // which must start with a bracket. Join puts it back.
        if (text.substr(0, 3) == "\xEF\xBB\xBF") {
            bom = text.substr(0, 3);
            text.remove_prefix(3);
        }
        const std::size_t firstLf = text.find('\n');
        // The first line break sets the style for the whole file, so Join turns mixed line ends
        // into this one.
        if (firstLf != std::string_view::npos)
            eol = (firstLf > 0 && text[firstLf - 1] == '\r') ? "\r\n" : "\n";
        std::size_t start = 0;
        // For example "a=1\nb=2" gives two lines and endsWithEol false, while "a=1\n" gives one
        // line with no empty one after it.
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) {
                lines.emplace_back(text.substr(start));
                endsWithEol = false;
                break;
            }
            std::size_t lineEnd = end;
            if (lineEnd > start && text[lineEnd - 1] == '\r')
                --lineEnd;
            lines.emplace_back(text.substr(start, lineEnd - start));
            start = end + 1;
        }
    }

    // Index of the first header of the section, or -1.
    long FindSection(std::string_view section) const {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line l = Classify(lines[i]);
            if (l.kind == Line::Section && EqualNoCase(l.name, section))
                return static_cast<long>(i);
        }
        return -1;
    }

    // One past the last line of the section that starts at header.
    std::size_t SectionEnd(std::size_t header) const {
        std::size_t i = header + 1;
        while (i < lines.size() && Classify(lines[i]).kind != Line::Section)
            ++i;
        return i;
    }

    long FindKey(std::size_t header, std::string_view key) const {
        const std::size_t end = SectionEnd(header);
        for (std::size_t i = header + 1; i < end; ++i) {
            const Line l = Classify(lines[i]);
            if (l.kind == Line::Entry && EqualNoCase(l.name, key))
                return static_cast<long>(i);
        }
        return -1;
    }

    // Index of section/key, or -1.
    long FindEntry(std::string_view section, std::string_view key) const {
        const long header = FindSection(section);
        return header < 0 ? -1 : FindKey(static_cast<std::size_t>(header), key);
    }

    std::optional<std::string> Value(std::string_view section, std::string_view key) const {
        if (const long at = FindEntry(section, key); at >= 0)
            return std::string(Classify(lines[static_cast<std::size_t>(at)]).value);
        return std::nullopt;
    }

    // Sets section/key; true when a line changed.
    bool Set(std::string_view section, std::string_view key, std::string_view value) {
        // A line break would end the entry and start whatever follows as lines of their own; it is
        // stored as the codes 30 (LF) and 31 (CR) that settings texts use for line breaks.
        std::string entry = std::string(Trim(key)) + "=" + std::string(value);
        for (char& c : entry) {
            if (c == '\n')
                c = 30;
            else if (c == '\r')
                c = 31;
        }
        const long header = FindSection(section);
        if (header < 0) {
            // Start the new section on a line of its own.
            if (!lines.empty() && !endsWithEol)
                lines.emplace_back();
            lines.push_back("[" + std::string(Trim(section)) + "]");
            lines.push_back(std::move(entry));
            return true;
        }
        const long at = FindKey(static_cast<std::size_t>(header), key);
        if (at >= 0) {
            std::string& line = lines[static_cast<std::size_t>(at)];
            // An identical line reports no change, which spares rewriting the file. The whole line
            // is compared, so "a = 1" is still replaced by "a=1".
            if (line == entry)
                return false;
            line = std::move(entry);
            return true;
        }
        // After the last non-blank line of the section, so blank separators stay below it.
        std::size_t insert = SectionEnd(static_cast<std::size_t>(header));
        // With the header at index 0, an entry at 1, blanks at 2 and 3 and the next header at 4,
        // insert goes from 4 to 2. The lower bound keeps it below the header when the section has
        // no entries.
        while (insert > static_cast<std::size_t>(header) + 1 && Trim(lines[insert - 1]).empty())
            --insert;
        lines.insert(lines.begin() + static_cast<long>(insert), std::move(entry));
        return true;
    }

    bool DeleteKey(std::string_view section, std::string_view key) {
        const long at = FindEntry(section, key);
        if (at < 0)
            return false;
        lines.erase(lines.begin() + at);
        return true;
    }

    bool DeleteSection(std::string_view section) {
        const long header = FindSection(section);
        if (header < 0)
            return false;
        // Comments and blank lines up to the next header go too; a second section of the same name
        // stays.
        const std::size_t end = SectionEnd(static_cast<std::size_t>(header));
        lines.erase(lines.begin() + header, lines.begin() + static_cast<long>(end));
        return true;
    }

    std::string Join() const {
        std::string text = bom;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            text += lines[i];
            if (i + 1 < lines.size() || endsWithEol)
                text += eol;
        }
        return text;
    }
};

// Opens (or creates) the file for reading and writing; a read-only file is made writable first.
int OpenForWrite(const std::string& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        chmod(file.c_str(), st.st_mode | S_IWUSR);
    return open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // ReadAll left the file offset at the end, so each write names its own position, starting
        // from 0. A short write continues where it stopped.
        const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // When the text shrinks from 100 bytes to 80, the last 20 old bytes would remain without this
    // cut.
    return ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

// Reads the file under an exclusive lock, lets edit change its lines and writes the result back
// when edit returns true.
template <class Edit> bool RewriteIni(const std::string& file, Edit edit) {
    // The edit runs with this mutex held, so it must not call the functions here that read or
    // write a file. Its false means that nothing changed, not that it failed: nothing is written
    // and the result can still be true.
    std::lock_guard guard(IniMutex());
    const int fd = OpenForWrite(file);
    if (fd < 0)
        return false;
    LockFile(fd, LOCK_EX);
    std::string text;
    bool ok = ReadAll(fd, text);
    if (ok) {
        IniText ini(text);
        if (edit(ini))
            ok = WriteAll(fd, ini.Join());
    }
    // close can report a write error that was held back until then, so it counts towards the
    // result.
    if (close(fd) != 0)
        ok = false;
    return ok;
}

// The file's lines; empty when it does not exist or cannot be read.
IniText ReadIni(const std::string& file) {
    std::optional<std::string> text;
    {
        std::lock_guard guard(IniMutex());
        text = LoadIni(file);
    }
    return text ? IniText(*text) : IniText();
}

// RewriteIni of a file that exists; a missing file already lacks what a deletion removes.
template <class Edit> bool RewriteExisting(const std::string& file, Edit edit) {
    // Without this check OpenForWrite would create an empty file just to delete from it.
    struct stat st {};
    if (stat(file.c_str(), &st) != 0)
        return true;
    return RewriteIni(file, edit);
}

} // namespace

struct IniSnapshot::Text {
    IniText ini;
};

IniSnapshot::IniSnapshot(const std::string& file) : text_(std::make_unique<Text>(Text{ReadIni(file)})) {}

// Defined here because Text is a complete type by now, which deleting it through a unique_ptr
// requires.
IniSnapshot::~IniSnapshot() = default;

std::optional<std::string> IniSnapshot::Find(std::string_view section, std::string_view key) const {
    return text_->ini.Value(section, key);
}

std::string IniGetString(const std::string& file, std::string_view section, std::string_view key,
                         std::string_view defaultText) {
    // The default stands in for a missing entry only; a key with an empty value returns the empty
    // text.
    return ReadIni(file).Value(section, key).value_or(std::string(defaultText));
}

bool IniHasKey(const std::string& file, std::string_view section, std::string_view key) {
    return ReadIni(file).FindEntry(section, key) >= 0;
}

bool IniWriteString(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view value) {
    return RewriteIni(file, [&](IniText& ini) { return ini.Set(section, key, value); });
}

// The entries go in under one lock and with one write, applied in order, so a later duplicate
// wins.
bool IniWriteStrings(const std::string& file, std::span<const IniEntry> entries) {
    if (entries.empty())
        return true;
    return RewriteIni(file, [&](IniText& ini) {
        // Set stands to the left of the || below so that it runs for every entry; the other way
        // round, the first change would skip the rest.
        bool changed = false;
        for (const IniEntry& e : entries)
            changed = ini.Set(e.section, e.key, e.value) || changed;
        return changed;
    });
}

int IniGetInt(const std::string& file, std::string_view section, std::string_view key, int defaultValue) {
    const std::optional<std::string> value = ReadIni(file).Value(section, key);
    // An entry that holds no number gives 0, not the default.
    return value ? IniParseInt(*value) : defaultValue;
}

bool IniDeleteKey(const std::string& file, std::string_view section, std::string_view key) {
    return RewriteExisting(file, [&](IniText& ini) { return ini.DeleteKey(section, key); });
}

bool IniDeleteSection(const std::string& file, std::string_view section) {
    return RewriteExisting(file, [&](IniText& ini) { return ini.DeleteSection(section); });
}

// Keys come in file order with duplicates kept, and just from the first section of that name.
std::vector<std::string> IniGetSectionKeys(const std::string& file, std::string_view section) {
    std::vector<std::string> keys;
    const IniText ini = ReadIni(file);
    const long header = ini.FindSection(section);
    if (header < 0)
        return keys;
    const std::size_t end = ini.SectionEnd(static_cast<std::size_t>(header));
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < end; ++i) {
        const Line l = Classify(ini.lines[i]);
        if (l.kind == Line::Entry)
            keys.emplace_back(l.name);
    }
    return keys;
}

std::vector<std::string> IniGetSectionNames(const std::string& file) {
    std::vector<std::string> names;
    // The loop's reference to the member lines keeps the temporary IniText alive until the loop
    // ends.
    for (const std::string& raw : ReadIni(file).lines) {
        const Line l = Classify(raw);
        if (l.kind == Line::Section)
            names.emplace_back(l.name);
    }
    return names;
}

// Parsing stops at the first character that is not a digit: " -12mm" gives -12, while "abc" and an
// empty text give 0.
int IniParseInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping inside the loop keeps a long row of digits from overflowing int64_t. The cap of
        // 2147483648 is one above INT_MAX so that its negative is exactly INT_MIN; a positive one
        // is cut to INT_MAX below.
        if (value > static_cast<int64_t>(INT_MAX) + 1)
            value = static_cast<int64_t>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

} // namespace platform
