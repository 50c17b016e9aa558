#include "pnp/ComponentListFile.h"

#include "base/Files.h"
#include "base/TextEncoding.h"
#include "platform/SystemMemory.h"
#include "pnp/ListDelimited.h"
#include "pnp/ListLayouts.h"

#include <bit>
#include <cstdlib>
#include <memory>

#include <sys/mman.h>
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace listfile;

namespace {

// The line breaks among 64 bytes, a bit each; `nuls` and `highs` gather whether a NUL byte or a
// byte above 0x7F was among them.
#if defined(__SSE2__)
struct ByteMarks {
    __m128i nuls = _mm_setzero_si128(), highs = _mm_setzero_si128();

    uint64_t Breaks(const char* p, uint64_t& quotes) {
        uint64_t breaks = 0;
        quotes = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                          lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
            breaks |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_or_si128(cr, lf)))) << (16 * k);
            quotes |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')))))
                      << (16 * k);
            nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
            highs = _mm_or_si128(highs, v);
        }
        return breaks;
    }
    bool Nul() const { return _mm_movemask_epi8(nuls) != 0; }
    bool High() const { return _mm_movemask_epi8(highs) != 0; }
};
#else
struct ByteMarks {
    bool nul = false, high = false;

    uint64_t Breaks(const char* p, uint64_t& quotes) {
        uint64_t breaks = 0;
        quotes = 0;
        for (int k = 0; k < 64; ++k) {
            breaks |= uint64_t(p[k] == '\r' || p[k] == '\n') << k;
            quotes |= uint64_t(p[k] == '"') << k;
            nul = nul || p[k] == '\0';
            high = high || uint8_t(p[k]) >= 0x80;
        }
        return breaks;
    }
    bool Nul() const { return nul; }
    bool High() const { return high; }
};
#endif

// The pages of a large block mapped in one call: the program maps every large block on its own
// (KeepLargeBlocksSeparate), so that a list read again and again took its megabytes afresh each
// time, a trap for every page. Pages already mapped (a block from the heap) are left as they are.
void MapPagesAtOnce(void* data, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    if (bytes < size_t(kSeparateBlockBytes))
        return;
    const auto from = (reinterpret_cast<uintptr_t>(data) + 4095) & ~uintptr_t(4095);
    const auto to = (reinterpret_cast<uintptr_t>(data) + bytes) & ~uintptr_t(4095);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// The lines of a text and what one look at all its bytes tells.
struct TextScan {
    Lines lines;
    size_t rows = 0; // records: a quoted field's line breaks join lines into one; blank lines none

    bool nul = false;  // a NUL byte somewhere
    bool ascii = true; // no byte above 0x7F: UTF-8 as it stands
};

// CR LF, a lone CR and a lone LF each end a line; a final break adds none. The rows are counted
// as the delimited layout joins lines: a line break inside quotes goes on with the row, until a
// quote stays open longer than a row may be, after which every line is a row. One row past the
// most a text may have is enough to refuse the file. The text is read once, 64 bytes at a time,
// for its lines, its rows and for what tells a text file and its encoding.
TextScan ScanText(std::string_view text) {
    TextScan scan;
    Lines& lines = scan.lines;
    // Room for them all at once: the pages never used are never mapped.
    constexpr size_t kMostRows = size_t(kMaxListLines) + size_t(kMaxListLinesBesideRows);
    lines.reserve(std::min(text.size(), kMostRows) + 1);
    // A large list's room is mapped on its own: its pages are mapped in one call rather than a trap
    // each as the lines come.
    MapPagesAtOnce(lines.data(), lines.capacity() * sizeof(std::string_view));
    const char* const data = text.data();
    const size_t n = text.size();
    ByteMarks marks;
    size_t s = 0, rowStart = 0;
    // Quotes before the block, and before the row's start, an odd count each; quotes join lines
    // until one is left open too long.
    bool parity = false, rowParity = false, joining = true;
    const auto newLine = [&](size_t from, bool quoteParity) {
        const bool inside = joining && quoteParity != rowParity;
        if (inside && from - rowStart > kMaxListLineLength)
            joining = false;
        if (!joining || !inside) {
            scan.rows += from < n && data[from] != '\r' && data[from] != '\n' ? 1 : 0;
            rowStart = from;
            rowParity = quoteParity;
        }
    };
    const auto push = [&](std::string_view line) {
        if (scan.rows <= kMostRows)
            lines.push_back(line);
    };
    if (n > 0)
        newLine(0, false);
    for (size_t block = 0; block < n; block += 64) {
        uint64_t breaks = 0, quotes = 0;
        if (block + 64 <= n) {
            breaks = marks.Breaks(data + block, quotes);
        } else {
            char tail[64];
            std::fill(std::begin(tail), std::end(tail), ' ');
            std::memcpy(tail, data + block, n - block);
            breaks = marks.Breaks(tail, quotes);
        }
        for (; breaks != 0; breaks &= breaks - 1) {
            const int bit = std::countr_zero(breaks);
            const size_t e = block + size_t(bit);
            if (e < s)
                continue; // the LF of a CR LF
            push(text.substr(s, e - s));
            s = e + (data[e] == '\r' && e + 1 < n && data[e + 1] == '\n' ? 2 : 1);
            if (s < n)
                newLine(s, parity != ((std::popcount(quotes & ((uint64_t(1) << bit) - 1)) & 1) != 0));
        }
        parity = parity != ((std::popcount(quotes) & 1) != 0);
    }
    if (s < n)
        push(text.substr(s));
    scan.nul = marks.Nul();
    scan.ascii = !marks.High();
    return scan;
}

// The layout that came furthest says why the file gave no list: a delimited header, then a
// delimited line naming one column twice, the sectioned definitions, a report header, the line
// that came nearest to a header, and last a line too long to be one.
std::string RefusalOf(const LayoutResult& delimited, const LayoutResult& sectioned,
                      const LayoutResult& fixed) {
    const auto headerText = [](const LayoutResult& l) -> std::string {
        if (!l.missing.empty())
            return l.missing;
        if (!l.hadRecords && !l.leftOut.empty())
            return "no row under the header could be read (" + l.leftOut + ")";
        return l.hadRecords ? "no row gives a rotation" : "no component lines under the header";
    };
    if (delimited.headerFound)
        return headerText(delimited);
    if (delimited.candidate.starts_with("the header names"))
        return delimited.candidate;
    if (delimited.headerTooLong)
        return "the header line has more than " + std::to_string(kMaxHeaderFields) + " fields";
    if (sectioned.headerFound)
        return headerText(sectioned);
    if (fixed.headerFound)
        return headerText(fixed);
    if (delimited.candidateNamed > 0 && delimited.candidateNamed >= fixed.candidateNamed)
        return delimited.candidate;
    if (fixed.candidateNamed > 0)
        return fixed.candidate;
    const std::string none = "no header line names a designator, X, Y and rotation";
    // A line too long to be a header was not searched: it is named, as a header may stand in it.
    if (delimited.longLine > 0)
        return "line " + std::to_string(delimited.longLine) + ": " + LongLineText() + "; " + none;
    return none;
}

// Text has no NUL and few control characters; a placement list never holds them.
bool LooksLikeText(std::string_view text, const TextScan& scan) {
    if (scan.nul)
        return false;
    const std::string_view head = text.substr(0, 65536);
    const auto control = std::count_if(head.begin(), head.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && u != 0x1A;
    });
    return size_t(control) * 32 <= head.size();
}

// Reads the decoded text of a placement file, scanned by ScanText.
bool ReadComponentListText(ComponentListReader& r, std::string_view text, const TextScan& scan) {
    r.columnsRead = 0;
    r.refusal.clear();
    r.warnings.clear();
    r.incompleteRows.clear();
    r.ClearRecords();
    if (!LooksLikeText(text, scan)) {
        r.refusal = "the file is not a text file";
        return false;
    }
    const Lines& lines = scan.lines;
    if (lines.empty()) {
        r.refusal = "the file is empty";
        return false;
    }
    const std::string tooMany = "the file has more than 100,000 parts";
    if (scan.rows > size_t(kMaxListLines) + size_t(kMaxListLinesBesideRows)) {
        r.refusal = tooMany;
        return false;
    }
    // Each layout reports its own skipped lines; a refused file keeps those of the first layout
    // that found a header.
    const LayoutResult delimited = ReadDelimited(r, lines);
    if (delimited.ok)
        return true;
    if (delimited.tooManyRows) {
        r.refusal = tooMany;
        return false;
    }
    const std::vector<std::string> delimitedWarnings = r.warnings;
    r.warnings.clear();
    const LayoutResult sectioned = ReadSectioned(r, text, lines);
    if (sectioned.ok)
        return true;
    r.warnings.clear();
    const LayoutResult fixed = ReadFixed(r, lines);
    if (fixed.ok)
        return true;
    if (fixed.tooManyRows) {
        r.refusal = tooMany;
        r.warnings.clear();
        return false;
    }
    if (delimited.headerFound)
        r.warnings = delimitedWarnings;
    r.ClearRecords();
    r.incompleteRows.clear();
    r.refusal = RefusalOf(delimited, sectioned, fixed);
    return false;
}

// Reads text without a byte-order mark. Unmarked lists come in the CAD system's 8-bit code page
// as often as in UTF-8: UTF-8 text is read where it lies, never copied whole; other text is read
// as Latin-1, and `release` lets the bytes go before its records are made.
template <typename Release>
bool ReadUnmarked(ComponentListReader& r, std::string_view bytes, Release&& release) {
    TextScan scan = ScanText(bytes);
    if (scan.ascii || IsValidUtf8(bytes)) {
        const bool ok = ReadComponentListText(r, bytes, scan);
        release();
        return ok;
    }
    scan = {};
    const std::string text = Latin1ToUtf8(bytes);
    release();
    return ReadComponentListText(r, text, ScanText(text));
}

} // namespace

bool ReadComponentListBytes(ComponentListReader& r, std::string_view bytes) {
    // Every byte-order mark begins with a byte of 0xEF or more: text that does not is unmarked.
    if (bytes.empty() || uint8_t(bytes.front()) < 0xEF)
        return ReadUnmarked(r, bytes, [] {});
    const std::string text = DecodeMarkedText(bytes);
    return ReadUnmarked(r, text, [] {});
}

namespace {

// A file's bytes, their pages mapped before they are read in.
class FileBytes {
public:
    // False when the file cannot be opened or read whole.
    bool Read(const std::string& path) {
        const FileHandle fd = FileOpen(path, FileModeSequential | FileModeRead);
        if (fd < 0)
            return false;
        struct stat st {};
        bool ok = fstat(fd, &st) == 0 && st.st_size >= 0 && st.st_size < 0x7FFFFFFF;
        if (ok && st.st_size > 0) {
            size_ = size_t(st.st_size);
            data_.reset(static_cast<char*>(std::malloc(size_)));
            ok = data_ != nullptr;
            if (ok)
                MapPagesAtOnce(data_.get(), size_);
            for (size_t done = 0; ok && done < size_;) {
                const int32_t n =
                    FileRead(fd, data_.get() + done, int32_t(std::min<size_t>(size_ - done, 1 << 30)));
                ok = n > 0;
                done += ok ? size_t(n) : 0;
            }
        }
        FileClose(fd);
        if (!ok)
            Release();
        return ok;
    }
    std::string_view View() const { return {data_.get(), size_}; }
    void Release() {
        data_.reset();
        size_ = 0;
    }

private:
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> data_;
    size_t size_ = 0;
};

} // namespace

bool ReadComponentList(ComponentListReader& r) {
    FileBytes bytes;
    if (!bytes.Read(r.fileName)) {
        r.ClearRecords();
        r.refusal = "the file cannot be read";
        return false;
    }
    const std::string_view view = bytes.View();
    if (view.empty() || uint8_t(view.front()) < 0xEF)
        return ReadUnmarked(r, view, [&] { bytes.Release(); });
    // A text with a byte-order mark is decoded into text of its own.
    const std::string text = DecodeMarkedText(view);
    bytes.Release();
    return ReadUnmarked(r, text, [] {});
}

bool ParseListLength(std::string_view field, int32_t unitsMode, double& inch) {
    bool byMode = false;
    DecimalMarks marks;
    return ReadLength(field, unitsMode, inch, byMode, marks);
}
