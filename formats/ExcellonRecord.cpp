// A drill layer in a project file: its format, tools and file, the holes read again on loading.
#include "formats/Excellon.h"
#include "formats/ExcellonDetail.h"

#include "base/Files.h"
#include "base/Memory.h"
#include "base/TaggedRecordStream.h"

#include <cstring>
#include <vector>

namespace {

// Project record tags of a drill layer.
constexpr int32_t kTagDrillLayer = 0x40000005;
// The top hex digit of a tag goes with the kind of value put under it: 1 for integers, 2 for
// strings, 4 for blobs, 7 for doubles. Saving and loading share these numbers, so a tag that
// changes makes the value in existing projects read as its default.
constexpr int32_t kTagMirrorX = 0x1000002b;
constexpr int32_t kTagMirrorY = 0x1000002c;
constexpr int32_t kTagSpareA = 0x70000019;
constexpr int32_t kTagSpareB = 0x7000001a;
constexpr int32_t kTagKind = 0x10000001;
constexpr int32_t kTagToolCount = 0x1000000b;
constexpr int32_t kTagToolSize = 0x1000000c;
constexpr int32_t kTagFileName = 0x20000003;
constexpr int32_t kTagReportName = 0x20000004;
constexpr int32_t kTagExcluded = 0x10000021;
constexpr int32_t kTagTools = 0x40000004;
constexpr int32_t kTagHitCount = 0x1000000e;
constexpr int32_t kTagInch = 0x1000000f;
constexpr int32_t kTagZeroMode = 0x10000010;
constexpr int32_t kTagAbsolute = 0x10000011;
constexpr int32_t kTagIntsX = 0x10000012;
constexpr int32_t kTagIntsY = 0x10000013;
constexpr int32_t kTagDecsX = 0x10000014;
constexpr int32_t kTagDecsY = 0x10000015;
// Written under kTagKind on saving and demanded first on loading; a record with another number
// there gives no reader.
constexpr int32_t kDrillLayerKind = 3;

} // namespace

// ---- project record ----------------------------------------------------------------------------

bool ExcellonReader::SaveToRecord(TaggedRecordStream& stream) const {
    // Both lists are read below, so a reader that lacks either writes nothing to the stream.
    if (!hitList_ || !toolList_)
        return false;
    // The layer is collected in a record of its own and goes into the project stream as one blob
    // at the end, which keeps its tags apart from those around it.
    TaggedRecordStream r(0);
    r.PutInt(kTagMirrorX, mirrorX);
    r.PutInt(kTagMirrorY, mirrorY);
    r.PutDouble(kTagSpareA, spareA);
    r.PutDouble(kTagSpareB, spareB);
    r.PutInt(kTagKind, kDrillLayerKind);
    r.PutInt(kTagToolCount, toolList_->Count());
    // The size of one tool is stored with the tools, as loading needs it to step through the blob
    // and to pick the layout for ConvertTool.
    r.PutInt(kTagToolSize, DrillToolRecordSize);
    r.PutString(kTagFileName, fileName.c_str());
    if (!reportName.empty())
        r.PutString(kTagReportName, reportName.c_str());
    r.PutInt(kTagExcluded, excluded);
    if (toolList_->Count() > 0) {
        // The tools are written from copies, so clearing attributeWord leaves the tools of the
        // list as they are.
        std::vector<DrillTool> tools(size_t(toolList_->Count()));
        for (int32_t i = 0; i < toolList_->Count(); ++i) {
            toolList_->GetAt(i, &tools[size_t(i)]);
            tools[size_t(i)].attributeWord = 0;
        }
        r.PutBlob(kTagTools, tools.data(), int32_t(tools.size() * sizeof(DrillTool)));
    }
    r.PutInt(kTagHitCount, hitList_->Count());
    // Read again with the format kept, the first numbers take the units they were read in.
    r.PutInt(kTagInch, FirstUnitsInch() ? 1 : 0);
    // Stored as its character code, 'L' or 'T', or as 0 where no zeros are left out.
    r.PutInt(kTagZeroMode, zeroMode);
    r.PutInt(kTagAbsolute, absolute);
    r.PutInt(kTagIntsX, integerDigitsX);
    r.PutInt(kTagIntsY, integerDigitsY);
    r.PutInt(kTagDecsX, decimalDigitsX);
    r.PutInt(kTagDecsY, decimalDigitsY);
    return stream.PutBlob(kTagDrillLayer, r.Data(), r.Length()) == 1;
}

namespace {

// Converts one stored tool record of an older layout into the current one.
DrillTool ConvertTool(const uint8_t* p, int32_t size) {
    // Zeroed first, because the older layouts fill only part of the structure and what they lack
    // has to read as zero.
    DrillTool t;
    std::memset(&t, 0, sizeof t);
    auto* out = reinterpret_cast<uint8_t*>(&t);
    if (size == DrillToolRecordSize) {
        std::memcpy(out, p, sizeof t);
        return t;
    }
    // The first 148 bytes are alike in all three layouts. The 152 layout gives nothing beyond
    // them: its last four bytes are not taken over.
    std::memcpy(out, p, 148);
    if (size == DrillToolRecordSize152)
        return t;
    // The 504 layout keeps its fields at the current offsets up to its end (496 + 8 = 504). Bytes
    // 148 to 151 and 460 to 463 are left out and stay zero.
    std::memcpy(out + 152, p + 152, 40);
    std::memcpy(out + 448, p + 448, 12);
    std::memcpy(out + 464, p + 464, 16);
    std::memcpy(out + 496, p + 496, 8);
    // The comment fills bytes 192 to 447 and the short text 480 to 495. Either may use its whole
    // field without a terminator, so strnlen bounds the read at 256 and 16 bytes.
    CopyText(t.comment, sizeof t.comment,
             std::string_view(reinterpret_cast<const char*>(p + 192),
                              strnlen(reinterpret_cast<const char*>(p + 192), 256)));
    CopyText(t.shortText, sizeof t.shortText,
             std::string_view(reinterpret_cast<const char*>(p + 480),
                              strnlen(reinterpret_cast<const char*>(p + 480), 16)));
    return t;
}

} // namespace

// Takes the inner record that SaveToRecord built, not the stream around it. The holes come from
// parsing the embedded copy of the drill file again, so without that copy there is no layer; a
// failed step returns null.
std::unique_ptr<ExcellonReader> ExcellonReader::LoadFromRecord(TaggedRecordStream& rec,
                                                               KeyedArray* embedded) {
    if (rec.GetInt(kTagKind, -1) != kDrillLayerKind)
        return nullptr;
    char name[261] = "";
    if (!rec.GetString(kTagFileName, name, sizeof name) || !embedded)
        return nullptr;
    std::string path;
    // The record knows the drill file by its source path, while the copy to read lies at the
    // written path of the same entry. The first entry that matches is taken.
    for (int32_t i = 0; i < embedded->Count(); ++i) {
        const auto* e = static_cast<const EmbeddedFileEntry*>(embedded->PayloadAt(i));
        if (e && std::strncmp(e->sourcePath, name, sizeof e->sourcePath) == 0) {
            path.assign(e->writtenPath, strnlen(e->writtenPath, sizeof e->writtenPath));
            break;
        }
    }
    if (path.empty() || !FileExists(path))
        return nullptr;
    void* blob = nullptr;
    int32_t blobLength = 0;
    // From here on the blob has to be released on every way out, which is why the remaining values
    // are fetched before anything else can fail.
    if (!rec.GetBlob(kTagTools, &blob, &blobLength))
        return nullptr;
    const int32_t toolCount = rec.GetInt(kTagToolCount, 0);
    const int32_t toolSize = rec.GetInt(kTagToolSize, 0);
    const uint8_t excl = uint8_t(rec.GetInt(kTagExcluded, 0));
    const int32_t inchValue = rec.GetInt(kTagInch, -1);
    const int32_t zeroValue = rec.GetInt(kTagZeroMode, -1);
    const int32_t absValue = rec.GetInt(kTagAbsolute, -1);
    const int32_t ix = rec.GetInt(kTagIntsX, 0), iy = rec.GetInt(kTagIntsY, 0);
    const int32_t dx = rec.GetInt(kTagDecsX, 0), dy = rec.GetInt(kTagDecsY, 0);
    const uint8_t mx = uint8_t(rec.GetInt(kTagMirrorX, 0)), my = uint8_t(rec.GetInt(kTagMirrorY, 0));
    const double sa = rec.GetDouble(kTagSpareA, 0.0), sb = rec.GetDouble(kTagSpareB, 0.0);

    auto reader = std::make_unique<ExcellonReader>();
    reader->Init(path, 0);
    reader->excluded = excl;
    if (!reader->Open()) {
        MemFreeAndNull(&blob);
        return nullptr;
    }
    // The format has to be in place before Parse, which reads the coordinates with it. A missing
    // tag gives -1, which counts as inch and as absolute.
    reader->inch = inchValue != 0 ? 1 : 0;
    reader->absolute = absValue != 0 ? 1 : 0;
    // Only the two known letters pass. A missing tag gives -1, whose low byte 255 is neither, so
    // the mode becomes 0.
    const uint8_t zm = uint8_t(zeroValue & 0xFF);
    reader->zeroMode = (zm == 'L' || zm == 'T') ? zm : 0;
    reader->integerDigitsX = ClampDigits(ix);
    reader->integerDigitsY = ClampDigits(iy);
    reader->decimalDigitsX = ClampDigits(dx);
    reader->decimalDigitsY = ClampDigits(dy);
    // The layer reads again as it was read when it was made.
    reader->origin = {DrillFormatOrigin::Given, DrillFormatOrigin::Given, DrillFormatOrigin::Given};
    reader->mirrorX = mx;
    reader->mirrorY = my;
    reader->spareA = sa;
    reader->spareB = sb;
    // Records of an unknown small size are not read; the count never reaches past the blob.
    const int32_t size = toolSize == DrillToolRecordSize || toolSize == DrillToolRecordSize152 ||
                                 toolSize >= DrillToolRecordSize504
                             ? toolSize
                             : 0;
    if (size > 0 && toolCount > 0) {
        // With a blob of 1200 bytes and a size of 504, two tools fit, so a stored count of 5 still
        // reads only two.
        const int32_t available = blobLength / size;
        const int32_t n = std::min(toolCount, available);
        // A size above 504 that is not the current one is read by the 504 layout, but the loop
        // still steps by the stored size, so each tool begins at its own record.
        const int32_t layout =
            (size == DrillToolRecordSize || size == DrillToolRecordSize152) ? size : DrillToolRecordSize504;
        for (int32_t i = 0; i < n; ++i) {
            const DrillTool t = ConvertTool(static_cast<const uint8_t*>(blob) + int64_t(i) * size, layout);
            // Tools are keyed by number plus one, as in the other lookups of this list. They go in
            // before Parse, so they are there when the body is read.
            if (!ToolOutOfRange(t.toolNumber))
                reader->toolList_->Insert(uint64_t(t.toolNumber) + 1, &t);
        }
    }
    MemFreeAndNull(&blob);
    const bool ok = reader->Parse(0);
    reader->Close();
    if (!ok)
        return nullptr;
    return reader;
}
