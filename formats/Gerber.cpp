/*
 * Parses Gerber text into a list of plot primitives in pixels and works out their bounds. The
 * constructors do the whole job: after Setup, ParseGerber takes one block after another, and
 * Dispatch sorts them into parameter statements and body blocks. Statements define apertures and
 * set the state; body blocks move the current point and store lines, arcs and flashes through
 * AddPrimitive, which feeds draws_ for the bounds and primitives_ for plotting. Parse errors go
 * through Fail, which sets stop_ and keeps the first text, and the parsing loops watch that flag.
 * Memory use is checked against a budget before a primitive is stored.
 */
#include "formats/Gerber.h"

#include "base/Memory.h"
#include "formats/DistanceMode.h"
#include "formats/Expression.h"
#include "formats/GerberOperationCount.h"
#include "geometry/BrushRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include <sys/stat.h>

namespace {
constexpr double kPi = std::numbers::pi;
constexpr int32_t kMaxUnrecognised = 50;
constexpr size_t kMaxQueuedBlocks = 31;
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxMacroStatements = 1024;
constexpr size_t kMaxTemplateStatements = 1022;
constexpr size_t kMaxMacroExpressions = 20479;
constexpr int32_t kMaxMacroValues = 28;
constexpr size_t kMaxStatementLine = 254;
constexpr size_t kMaxExpressionPiece = 255;
constexpr size_t kMaxSplitBlock = 8188;
// Lies above the 10..9999 that DCode selects from, so a D code in the file cannot pick the
// region's own aperture.
constexpr int32_t kRegionApertureCode = 100000;
constexpr size_t kMaxLoadMessages = 100;

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}
} // namespace

// Setup adds one and the destructor takes it off. It is atomic because several layers may be
// loaded at once.
std::atomic<int32_t> Gerber::liveCount_{0};

// A null file is parsed as empty text, which ends in the error "nothing is drawn".
Gerber::Gerber(std::FILE* file, double dpi, double grow, bool invert, bool fixedSize, bool strokeInversion,
               uint32_t options) {
    Setup(dpi, grow, invert, fixedSize, strokeInversion, options);
    if (file) {
        // The file's text is held whole while it is parsed, so it counts against the budget.
        struct stat st {};
        // The reported size only saves regrowing the buffer. The loop below checks the budget
        // again with the bytes really read, since a pipe, for one, need not report a size.
        if (::fstat(::fileno(file), &st) == 0 && st.st_size > 0 && FitsMemoryBudget(st.st_size))
            content_.reserve(size_t(st.st_size));
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            if (!FitsMemoryBudget(int64_t(content_.size() + n))) {
                Fail(MemoryBudgetRefusal("the file", int64_t(content_.size() + n)));
                return;
            }
            content_.append(buffer, n);
        }
    }
    ParseGerber();
}

Gerber::Gerber(std::string_view content, double dpi, double grow, bool invert, bool fixedSize,
               bool strokeInversion, uint32_t options)
    : content_(content) {
    Setup(dpi, grow, invert, fixedSize, strokeInversion, options);
    ParseGerber();
}

Gerber::~Gerber() {
    brush_.reset();
    primitives_.Clear();
    vertexStore_.clear();
    ReleaseDrawData();
    --liveCount_;
}

void Gerber::Setup(double dpi, double grow, bool invert, bool fixedSize, bool strokeInversion,
                   uint32_t options) {
    ++liveCount_;
    dpi_ = dpi;
    grow_ = grow;
    // A grow from 0.5 to 1.001 is cancelled out: AddPrimitive adds grow_ + growCorrection_, so 1
    // adds 0 while 2 still adds 2. The apertures themselves get the uncorrected grow_.
    growCorrection_ = (grow >= 0.5 && grow <= 1.001) ? -grow : 0;
    invert_ = invert ? 1 : 0;
    fixedSize_ = fixedSize ? 1 : 0;
    strokeInversion_ = strokeInversion ? 1 : 0;
    mirrorXOption_ = (options & kGerberMirrorX) ? 1 : 0;
    mirrorYOption_ = (options & kGerberMirrorY) ? 1 : 0;
    context_.fixedSize = fixedSize_;
    context_.mirrorX = mirrorXOption_;
    context_.mirrorY = mirrorYOption_;
    positiveImage = invert_ ? 0 : 1;
    primitives_.Clear();
}

void Gerber::ReleaseDrawData() {
    draws_.clear();
    draws_.shrink_to_fit();
    // The plain pointers and the lists of them are emptied before owned_ destroys the apertures,
    // so none of them is left dangling.
    current_ = saved_ = regionAperture_ = nullptr;
    apertureList_.clear();
    macroList_.clear();
    byDCode_.clear();
    owned_.clear();
}

// ---- input ----------------------------------------------------------------------------------

bool Gerber::ReadBlock() {
    cursor_ = 0;
    return ReadGerberBlock(content_, inputPos_, block_, kGerberMaxBlock, lineCount_);
}

void Gerber::QueueBlock(std::string text) {
    // A block that arrives while 31 are waiting is not taken.
    if (queued_.size() < kMaxQueuedBlocks)
        queued_.push_back(std::move(text));
}

bool Gerber::DequeueBlock() {
    if (queued_.empty())
        return false;
    block_ = std::move(queued_.front());
    queued_.pop_front();
    cursor_ = 0;
    return true;
}

// A D02 move inside a region that already has an edge starts a region of its own, so every
// contour is filled separately.
bool Gerber::CheckRegionSplit() {
    const size_t n = block_.size();
    if (!regionOn_ || regionFresh_ || n < 3 || n > kMaxSplitBlock || block_.compare(n - 3, 3, "D02") != 0)
        return false;
    // The order matters: G37 restores the selected aperture, G36 saves it again and marks the
    // region as fresh, and the move then only sets the new start point. These blocks do not come
    // back here, as ParseGerber tests only blocks it has just read from the text.
    QueueBlock("G37");
    QueueBlock("G36");
    QueueBlock(block_);
    return true;
}

// "%MOIN*IPPOS*OFA0B0*%" holds several parameters: each is read as a block of its own. A
// macro's statements stay together.
bool Gerber::SplitParameterBlock() {
    if (block_.size() < 2 || block_[0] != '%' || StartsWith(block_, "%AM"))
        return false;
    std::vector<std::string> statements;
    size_t start = 1;
    while (start < block_.size()) {
        size_t end = block_.find('*', start);
        if (end == std::string::npos)
            end = block_.size();
        // Each piece gets its own '%' and '*', so Dispatch sees it as if it had stood alone; empty
        // pieces between two stars are passed over.
        if (end > start)
            statements.push_back("%" + block_.substr(start, end - start) + "*");
        start = end + 1;
    }
    if (statements.size() < 2)
        return false;
    for (std::string& st : statements)
        QueueBlock(std::move(st));
    return true;
}

void Gerber::ParseGerber() {
    // The draws are counted before any is stored: a file that would take more than the budget is
    // refused now, not after its first half-gigabyte has been parsed. The flashes count once
    // their apertures are defined (a macro flash stores one record per macro primitive).
    const GerberOperationCount counted = CountGerberOperations(content_, kGerberMaxBlock, kMaxUnrecognised);
    flashesByDCode_ = counted.flashes;
    definitionsByDCode_ = counted.definitions;
    primitiveFloor_ = counted.draws;
    CheckPrimitiveFloor();
    // The lists take room for the draws counted once: most files store just those, and their
    // lists are neither grown nor copied to shrink them (a copy beside the list, on every layer
    // being loaded at once). Without a count, a primitive takes at least a few bytes of text.
    const size_t expected = primitiveFloor_ > 0 ? static_cast<size_t>(primitiveFloor_)
                                                : std::clamp<size_t>(content_.size() / 16, 20000, 1000000);
    primitives_.Reserve(expected);
    try {
        // A failed reservation is no error, as the vector then grows while draws are added.
        draws_.reserve(expected);
    } catch (const std::bad_alloc&) {
    }
    while (!stop_ && !endedByM02_) {
        // Queued blocks go first: they stand for a block already read and must take effect before
        // the text that follows it.
        if (!DequeueBlock()) {
            if (!ReadBlock())
                break;
            if (CheckRegionSplit() || SplitParameterBlock())
                continue;
        }
        Dispatch();
    }
    if (!stop_ && !endedByM02_)
        Warn("the file ends without M02: it may be truncated");
    // A block still open at the end repeats up to there.
    CloseStepRepeat();
    if (!stop_ && !openBlocks_.empty())
        Fail("the block aperture D" + std::to_string(openBlocks_.back().code) + " is not closed");
    // Runs after the open repeat is closed, so that the bounds see the complete list of draws. An
    // earlier error text survives its "nothing is drawn", because Fail keeps the first one.
    ComputeBounds();
    content_.clear();
    content_.shrink_to_fit();
    // The list is complete now and kept for the layer's life: room beyond the count (macro
    // flashes, repeats) is given back.
    primitives_.ShrinkToFit();
}

void Gerber::CheckPrimitiveFloor() {
    const int64_t bytes = primitiveFloor_ * kPrimitiveBytes + vertexFloorBytes_;
    if (!stop_ && !FitsMemoryBudget(listBytes_ + bytes))
        Fail(MemoryBudgetRefusal("the primitive list", listBytes_ + bytes) + " (" +
             std::to_string(primitiveFloor_) + " objects or more, counted before reading them)");
}

// Only sets the flags and the text; the caller still has to return by itself.
void Gerber::Fail(const std::string& text) {
    stop_ = true;
    errorFlag = 1;
    if (errorText.empty())
        errorText = text;
}

void Gerber::Warn(const std::string& text) {
    // After the hundredth message one closing notice is added and later warnings are dropped, so
    // at most 101 entries come from here.
    if (loadMessages.size() < kMaxLoadMessages)
        loadMessages.push_back(text);
    else if (loadMessages.size() == kMaxLoadMessages)
        loadMessages.push_back("further warnings left out");
}

double Gerber::ReadNumberAt(size_t at) {
    cursor_ = at;
    return ReadNumber();
}

// Takes signs, digits and points, at most 34 characters, and no exponent. With nothing to read it
// returns 0 and leaves cursor_ in place; callers that must tell a missing number from a written 0
// compare the cursor before and after.
double Gerber::ReadNumber() {
    std::string text;
    while (text.size() < 34) {
        const char ch = PeekChar();
        if (!((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.'))
            break;
        text.push_back(ch);
        ++cursor_;
    }
    if (text.empty())
        return 0;
    return std::strtod(text.c_str(), nullptr);
}

// Cuts towards zero, so 10.9 reads as 10. A value outside the range, of either sign, comes back as
// 2147483640, since converting it to int32_t would be undefined.
int32_t Gerber::ReadInt() {
    const double v = ReadNumber();
    if (!(v > -2147483640.0 && v < 2147483640.0))
        return 2147483640;
    return int32_t(v);
}

std::string Gerber::ReadName() {
    std::string name;
    while (cursor_ < block_.size()) {
        const char ch = block_[cursor_];
        if (ch == ',' || ch == '*')
            break;
        // Characters past the limit are dropped but still stepped over, so the cursor ends at the
        // ',' or '*' just as with a short name.
        if (name.size() < kMaxNameLength)
            name.push_back(ch);
        ++cursor_;
    }
    return name;
}

double Gerber::ReadCoordinate(int32_t axis, bool absoluteMode, bool withOffset, bool* negative) {
    double sign = 1;
    if (PeekChar() == '+' || PeekChar() == '-') {
        if (NextChar() == '-')
            sign = -1;
    }
    // Reports a written minus sign even when the digits are all zero, which the value does not
    // show; StoreArc relies on it.
    if (negative)
        *negative = sign < 0;
    std::string digits;
    while (digits.size() < 17 && PeekChar() >= '0' && PeekChar() <= '9')
        digits.push_back(NextChar());
    if (!digits.empty() && PeekChar() == '.') {
        // Only the digits before a decimal point count.
        ++cursor_;
        while (PeekChar() >= '0' && PeekChar() <= '9')
            ++cursor_;
    }
    const int32_t integers = axis == 0 ? xIntegers : yIntegers;
    const int32_t decimals = axis == 0 ? xDecimals : yDecimals;
    const int32_t count = int32_t(digits.size());
    // With leading zeros omitted the digits are aligned on the right, otherwise on the left. For 2
    // integer and 4 decimal places "15000" gets shift 6 - 5 = 1 and reads as 1.5; with trailing
    // zeros omitted "015" gets shift 0 and reads as 1.5 too.
    const int32_t shift = zeroOmission == 'L' ? (integers + decimals) - count : 0;
    double number = 0;
    // Two spare places in front of the integer digits take up to two digits more than the format
    // states; beyond that the number stays 0.
    if (shift >= -2) {
        std::string text(40, '0');
        for (int32_t i = 0; i < count; ++i) {
            const int32_t at = 2 + shift + i;
            if (at >= 0 && at < int32_t(text.size()))
                text[size_t(at)] = digits[size_t(i)];
        }
        const size_t point = std::min(size_t(2 + integers), text.size());
        std::string formatted = text.substr(0, point) + "." + text.substr(point, size_t(decimals));
        number = std::strtod(formatted.c_str(), nullptr);
    }
    const double scale = axis == 0 ? scaleA : scaleB;
    const double offset = withOffset ? (axis == 0 ? offsetA : offsetB) : 0;
    double value = sign * scale * number + offset;
    if (!inch)
        value /= 25.4;
    value *= dpi_;
    if (!absoluteMode) {
        // The running sum is kept unmirrored and the mirror option is applied to the result below;
        // otherwise the sum would change sign with each increment.
        double& acc = axis == 0 ? xAcc_ : yAcc_;
        acc += value;
        value = acc;
    }
    if (axis == 0 ? mirrorXOption_ : mirrorYOption_)
        value = -value;
    return value;
}

// ---- dispatch -------------------------------------------------------------------------------

void Gerber::Dispatch() {
    const std::string& b = block_;
    // Most blocks are body blocks: they skip the parameter names.
    if (b.empty() || b[0] != '%') {
        BodyBlock();
        return;
    }
    if (StartsWith(b, "%FS")) {
        formatStated_ = true;
        FormatStatement();
    } else if (StartsWith(b, "%LPD")) {
        clearPolarity_ = 0;
        // A standard aperture has a twin under the negative code, and a change of polarity swaps
        // to it, so the file need not select the aperture again. An aperture without a twin stays
        // selected.
        if (current_ && current_->dCode <= -10) {
            const auto it = byDCode_.find(-current_->dCode);
            if (it != byDCode_.end())
                current_ = it->second;
        }
    } else if (StartsWith(b, "%LPC")) {
        clearPolarity_ = 1;
        if (current_ && current_->dCode >= 10) {
            const auto it = byDCode_.find(-current_->dCode);
            if (it != byDCode_.end())
                current_ = it->second;
        }
    } else if (StartsWith(b, "%IPPOS")) {
        positiveImage = invert_ ? 0 : 1;
    } else if (StartsWith(b, "%IPNEG")) {
        positiveImage = invert_;
    } else if (StartsWith(b, "%SR")) {
        StepRepeatStatement();
    } else if (StartsWith(b, "%AB")) {
        BlockApertureStatement();
    } else if (StartsWith(b, "%LM") && b.compare(3, 2, "N*") != 0 && b.compare(3, 2, "N") != 0) {
        // Only values that would change the image reach these refusals. Neutral ones such as %LR0
        // or %LS1 fail the tests and run through the chain without effect.
        RefuseTransform("mirrored apertures (%LM)");
    } else if (StartsWith(b, "%LR") && std::fmod(ReadNumberAt(3), 360.0) != 0) {
        RefuseTransform("rotated apertures (%LR)");
    } else if (StartsWith(b, "%LS") && ReadNumberAt(3) != 1.0) {
        RefuseTransform("scaled apertures (%LS)");
    } else if (StartsWith(b, "%ASAY") || StartsWith(b, "%ASBX")) {
        RefuseTransform("swapped axes (%AS)");
    } else if (StartsWith(b, "%IR") && std::fmod(ReadNumberAt(3), 360.0) != 0) {
        RefuseTransform("a rotated image (%IR)");
    } else if (StartsWith(b, "%RO") && std::fmod(ReadNumberAt(3), 360.0) != 0) {
        RefuseTransform("a rotated layer (%RO)");
    } else if (StartsWith(b, "%IO") && !OnlyZeros(3)) {
        RefuseTransform("an image offset (%IO)");
    } else if (StartsWith(b, "%IJ") && !OnlyZeros(3)) {
        RefuseTransform("image justification (%IJ)");
    } else if (StartsWith(b, "%KO") && !OnlyZeros(3)) {
        RefuseTransform("a knockout (%KO)");
    } else if (StartsWith(b, "%LN") || StartsWith(b, "%KO") || StartsWith(b, "%IN") || StartsWith(b, "%IJ") ||
               StartsWith(b, "%IO") || StartsWith(b, "%PF") || StartsWith(b, "%IF")) {
        // Names, and statements that leave the image where it is.
    } else if (StartsWith(b, "%OF") || StartsWith(b, "%SF")) {
        // Both statements name their values A and B; an axis that is not named keeps the value it
        // had.
        const bool offsets = b[1] == 'O';
        cursor_ = 3;
        while (cursor_ < b.size()) {
            const char ch = NextChar();
            if (ch == 'A')
                (offsets ? offsetA : scaleA) = ReadNumber();
            else if (ch == 'B')
                (offsets ? offsetB : scaleB) = ReadNumber();
        }
    } else if (StartsWith(b, "%MOIN")) {
        inch = 1;
    } else if (StartsWith(b, "%MOMM")) {
        inch = 0;
    } else if (StartsWith(b, "%MI")) {
        cursor_ = 3;
        while (cursor_ < b.size()) {
            const char ch = NextChar();
            if (ch != 'A' && ch != 'B')
                continue;
            uint8_t& flag = ch == 'A' ? mirrorA : mirrorB;
            // A letter without a 0 or 1 behind it leaves its flag unchanged.
            if (PeekChar() == '0' || PeekChar() == '1')
                flag = NextChar() == '1' ? 1 : 0;
        }
    } else if (StartsWith(b, "%AD")) {
        ApertureDefinition();
    } else if (StartsWith(b, "%AM")) {
        MacroDefinition();
    }
    // Attributes and other parameters are ignored.
}

// Reads letter by letter, in any order: "%FSLAX24Y24*" sets omitted leading zeros, absolute
// coordinates, and 2 integer and 4 decimal digits for both axes. Letters it does not know are
// skipped.
void Gerber::FormatStatement() {
    cursor_ = 3;
    // A digit count other than '0'..'9' keeps the value in force.
    auto digit = [this](int32_t& target) {
        const char ch = PeekChar();
        if (ch == '\0')
            return;
        ++cursor_;
        if (ch >= '0' && ch <= '9')
            target = ch - '0';
    };
    while (cursor_ < block_.size()) {
        const char ch = NextChar();
        switch (ch) {
        case 'A':
            absolute = 1;
            break;
        case 'I':
            absolute = 0;
            break;
        case 'L':
        case 'T':
            zeroOmission = ch;
            break;
        case 'X':
            digit(xIntegers);
            digit(xDecimals);
            break;
        case 'Y':
            digit(yIntegers);
            digit(yDecimals);
            break;
        case '*':
            if (block_.compare(cursor_, 4, "MOIN") == 0) {
                inch = 1;
                cursor_ += 4;
            } else if (block_.compare(cursor_, 4, "MOMM") == 0) {
                inch = 0;
                cursor_ += 4;
            }
            break;
        default:
            break;
        }
    }
}

// ---- apertures ------------------------------------------------------------------------------

Aperture* Gerber::NewAperture(std::unique_ptr<Aperture> ap) {
    // owned_ keeps the aperture alive, while the other lists, the draws and the macro chains hold
    // plain pointers to it. Those stay valid until ReleaseDrawData.
    owned_.push_back(std::move(ap));
    return owned_.back().get();
}

// A code without a class of its own still yields an object, so a macro's chain keeps a link for
// each stored primitive. MacroDefinition uses this for templates and MacroAperture again for the
// real parts.
Aperture* Gerber::CreateMacroPrimitive(int32_t code) {
    std::unique_ptr<Aperture> ap;
    switch (code) {
    case 1:
        ap = std::make_unique<apSpecialCircle>(&context_);
        ap->typeText = "special Circle";
        break;
    case 2:
    case 20:
        ap = std::make_unique<apLineVector>(&context_);
        ap->typeText = "special Line Vector";
        break;
    case 21:
        ap = std::make_unique<apLineCenter>(&context_);
        ap->typeText = "special Line Center";
        break;
    case 22:
        ap = std::make_unique<apLineLowwerLeft>(&context_);
        ap->typeText = "special Line Lowwer Left";
        break;
    case 4:
        ap = std::make_unique<apOutline>(&context_);
        ap->typeText = "special Outline";
        break;
    case 5:
        ap = std::make_unique<apSpecialPolygon>(&context_);
        ap->typeText = "special Polygon";
        break;
    case 6:
        ap = std::make_unique<apMoire>(&context_);
        ap->typeText = "special Moire";
        break;
    case 7:
        ap = std::make_unique<apThermalCross>(&context_);
        ap->typeText = "special Thermal Cross Hair";
        break;
    default:
        ap = std::make_unique<apUnknown>(&context_);
        break;
    }
    ap->primitiveCode = code;
    return NewAperture(std::move(ap));
}

void Gerber::AppendAperture(Aperture* ap) {
    ap->definitionText = block_;
    ap->definitionLine = lineCount_;
    // Pixels per unit of the file, fixed by the unit in force at the definition: at 254 dpi a
    // millimetre aperture gets 10. A later change of unit does not touch it.
    ap->scale = inch ? dpi_ : dpi_ / 25.4;
    ap->grow = grow_;
    apertureList_.push_back(ap);
    // emplace leaves an existing entry alone, so the first definition of a code is the one that
    // Select finds. The later parts of macros share the code -1, which does no harm, as DCode
    // passes Select only codes from 10 up.
    byDCode_.emplace(ap->dCode, ap);
}

// Created when first needed and then reused. Its diameter of 0 keeps region edges without a width,
// since AddPrimitive does not grow zero sizes outside the fixed-size mode.
Aperture* Gerber::GetRegionAperture() {
    if (!regionAperture_) {
        auto ap = std::make_unique<apCircle>(&context_);
        ap->typeText = "standard Circle";
        ap->dCode = kRegionApertureCode;
        ap->AddParameter(0);
        regionAperture_ = NewAperture(std::move(ap));
        AppendAperture(regionAperture_);
    }
    return regionAperture_;
}

void Gerber::ApertureDefinition() {
    if (PeekChar(3) != 'D')
        return;
    cursor_ = 4;
    const int32_t n = ReadInt();
    const char letter = PeekChar();
    // The comma tells "C,0.5" from a macro whose name merely starts with C, R, O or P.
    if ((letter == 'C' || letter == 'R' || letter == 'O' || letter == 'P') && PeekChar(1) == ',')
        StandardAperture(n, letter);
    else
        MacroAperture(n);
    // The only definition of its code: every flash counted for it stores its whole chain.
    const auto defined = byDCode_.find(n);
    const auto flashes = flashesByDCode_.find(n);
    if (defined == byDCode_.end() || flashes == flashesByDCode_.end() || definitionsByDCode_[n] != 1)
        return;
    // A flash stores as many primitives as the chain is long, so 1000 flashes of a macro with 3
    // primitives add 3000 to the floor. Erasing the entry afterwards keeps them from being added
    // twice.
    int64_t chain = 0, vertexBytes = 0;
    for (const Aperture* ap = defined->second; ap != nullptr; ap = ap->nextPrimitive) {
        ++chain;
        // An outline stores its points with every flash.
        if (ap->kind == kApOutline)
            if (const int32_t k = static_cast<const apOutline*>(ap)->StoredPointCount(); k >= 1)
                vertexBytes += OutlineVertexBytes(k);
    }
    primitiveFloor_ += flashes->second * chain;
    vertexFloorBytes_ += flashes->second * vertexBytes;
    flashesByDCode_.erase(flashes);
    CheckPrimitiveFloor();
}

void Gerber::StandardAperture(int32_t n, char letter) {
    cursor_ += 2;
    std::vector<double> values;
    for (;;) {
        // An unmoved cursor means that no number was there and ends the list, while a written 0
        // counts as a value. Values beyond the limit are read past but not kept.
        const size_t before = cursor_;
        const double v = ReadNumber();
        if (cursor_ == before)
            break;
        if (int32_t(values.size()) < kMaxApertureParameters)
            values.push_back(v);
        if (PeekChar() != 'X')
            break;
        ++cursor_;
    }
    Aperture* pair[2];
    for (int32_t k = 0; k < 2; ++k) {
        std::unique_ptr<Aperture> ap;
        switch (letter) {
        case 'C':
            ap = std::make_unique<apCircle>(&context_);
            ap->typeText = "standard Circle";
            break;
        case 'R':
            ap = std::make_unique<apRectangle>(&context_);
            ap->typeText = "standard Rectangle";
            break;
        case 'O':
            ap = std::make_unique<apOrbround>(&context_, 0);
            ap->typeText = "standard Orbround";
            break;
        default:
            ap = std::make_unique<apRegularPolygon>(&context_, 0);
            ap->typeText = "standard Polygon";
            break;
        }
        // The same shape is stored twice, under n for dark and -n for clear polarity; Select and
        // the %LP statements move between the two by the sign.
        ap->dCode = k == 0 ? n : -n;
        ap->parameters = values;
        pair[k] = NewAperture(std::move(ap));
    }
    AppendAperture(pair[0]);
    AppendAperture(pair[1]);
}

// Builds the aperture from the templates that MacroDefinition stored under this name. Each yields
// one part; the first carries the D code and the rest hang on its nextPrimitive chain, which DCode
// walks for a flash. An unknown name adds nothing, so a later selection of a code not defined
// otherwise lands in undefinedDCodes_.
void Gerber::MacroAperture(int32_t n) {
    const std::string name = ReadName();
    // One evaluator runs through all parts, so a variable set ahead of one primitive is still
    // there for those that follow.
    MacroExprEvaluator evaluator;
    evaluator.Init(nullptr, 0);
    if (PeekChar() == ',') {
        ++cursor_;
        std::vector<double> values;
        while (int32_t(values.size()) < kMaxMacroValues) {
            const size_t before = cursor_;
            const double v = ReadNumber();
            if (cursor_ == before)
                break;
            values.push_back(v);
            if (PeekChar() != 'X')
                break;
            ++cursor_;
        }
        evaluator.SetVariables(values);
    }
    Aperture* previous = nullptr;
    // Templates are looked up by copy: instantiating may append to the aperture list only.
    const std::vector<Aperture*> templates = macroList_;
    for (Aperture* tpl : templates) {
        if (tpl->macroName != name)
            continue;
        Aperture* ap = CreateMacroPrimitive(tpl->primitiveCode);
        ap->CopyTemplate(*tpl);
        ap->dCode = previous ? -1 : n;
        if (previous)
            previous->nextPrimitive = ap;
        previous = ap;
        size_t start = 0;
        const std::string& st = ap->macroStatements;
        // The variable statements run before the parameters are evaluated, because the expressions
        // may use those variables.
        while (start < st.size()) {
            size_t end = st.find('\n', start);
            if (end == std::string::npos)
                end = st.size();
            if (end - start > kMaxStatementLine)
                Warn("macro " + name + ": a variable statement is cut at " +
                     std::to_string(kMaxStatementLine) + " characters (line " +
                     std::to_string(lineCount_ + 1) + ")");
            const std::string line = st.substr(start, std::min(end - start, kMaxStatementLine));
            if (!line.empty()) {
                double unused = 0;
                if (!evaluator.EvaluateStatement(line, &unused))
                    Warn("macro " + name + ": the variable statement '" + line +
                         "' does not evaluate (line " + std::to_string(lineCount_ + 1) + ")");
            }
            start = end + 1;
        }
        ap->parameters.clear();
        const std::string& ex = ap->macroExpressions;
        start = 0;
        for (;;) {
            size_t end = ex.find(',', start);
            if (end == std::string::npos)
                end = ex.size();
            const int32_t index = ap->ParamCount() + 1;
            if (end - start > kMaxExpressionPiece)
                Warn("macro " + name + ": parameter " + std::to_string(index) + " is cut at " +
                     std::to_string(kMaxExpressionPiece) + " characters (line " +
                     std::to_string(lineCount_ + 1) + ")");
            const std::string piece = ex.substr(start, std::min(end - start, kMaxExpressionPiece));
            double value = 0;
            // A failed expression counts as 0 rather than being left out, so the parameters behind
            // it keep their positions.
            if (!evaluator.EvaluateStatement(piece, &value)) {
                value = 0;
                Warn("macro " + name + ": parameter " + std::to_string(index) + " '" + piece +
                     "' does not evaluate and reads as 0 (line " + std::to_string(lineCount_ + 1) + ")");
            }
            if (!ap->AddParameter(value))
                break;
            if (end >= ex.size())
                break;
            start = end + 1;
        }
        AppendAperture(ap);
    }
    evaluator.Release();
}

// Stores one template per primitive with its expressions unevaluated, since the values come only
// with %AD. Statements starting with '$' are gathered until the next primitive, handed to its
// template and then cleared, so they run just before the primitive they were written ahead of.
void Gerber::MacroDefinition() {
    cursor_ = 3;
    const std::string name = ReadName();
    if (PeekChar() == '*')
        ++cursor_;
    std::string statements;
    while (cursor_ < block_.size()) {
        size_t end = block_.find('*', cursor_);
        if (end == std::string::npos)
            end = block_.size();
        const std::string stmt = block_.substr(cursor_, end - cursor_);
        const size_t stmtStart = cursor_;
        cursor_ = end + 1;
        if (!stmt.empty() && stmt[0] == '$') {
            if (statements.size() + stmt.size() + 1 <= kMaxMacroStatements)
                statements += stmt + "\n";
            continue;
        }
        // The primitive code, then its comma-separated expressions.
        const size_t save = cursor_;
        // The cursor goes back to read the code and then returns to the next statement.
        // "1,1,$1,0,0" gives the code 1 and the expressions "1,$1,0,0".
        cursor_ = stmtStart;
        const size_t before = cursor_;
        const int32_t code = ReadInt();
        const bool hadNumber = cursor_ != before;
        if (PeekChar() == ',')
            ++cursor_;
        const size_t exprStart = std::min(cursor_, end);
        cursor_ = save;
        // Passes over macro comments, whose code is 0, and pieces that do not start with a number.
        if (!hadNumber || code < 1)
            continue;
        const std::string expressions =
            block_.substr(exprStart, std::min(end - exprStart, kMaxMacroExpressions));
        if (expressions.empty())
            break;
        Aperture* tpl = CreateMacroPrimitive(code);
        tpl->macroName = name;
        tpl->macroStatements = statements.substr(0, kMaxTemplateStatements);
        tpl->macroExpressions = expressions;
        tpl->definitionText = block_;
        tpl->definitionLine = lineCount_;
        tpl->scale = inch ? dpi_ : dpi_ / 25.4;
        tpl->grow = grow_;
        macroList_.push_back(tpl);
        statements.clear();
    }
}

// ---- body blocks ----------------------------------------------------------------------------

void Gerber::Select(int32_t n) {
    auto find = [this](int32_t code) -> Aperture* {
        const auto it = byDCode_.find(code);
        return it == byDCode_.end() ? nullptr : it->second;
    };
    // A block aperture and an ordinary one are not selected together: a block's code leaves
    // current_ null, so a flash takes the block and finds no aperture chain to store.
    currentBlock_ = blocks_.count(n) != 0 ? n : 0;
    if (currentBlock_ != 0) {
        current_ = nullptr;
        return;
    }
    Aperture* ap = nullptr;
    if (clearPolarity_) {
        // Macro apertures are stored under their positive code only, so in clear polarity they are
        // found by the fallback below. The polarity still reaches AddPrimitive through
        // clearPolarity_.
        ap = find(-n);
        if (!ap) {
            LogPrintf("error: Missing negative aperture!\r\n");
            ap = find(n);
        }
    } else {
        ap = find(n);
    }
    // An unknown code is recorded and does not stop the load. With current_ null a flash stores
    // nothing, while lines and arcs are stored without an aperture.
    if (!ap)
        undefinedDCodes_.insert(n);
    current_ = ap;
}

// Acts as soon as the code is read, so a flash uses the coordinates that stand before it in the
// block. D01 and D02 only deal with the mode; the line or arc itself is stored by EndOfBody.
void Gerber::DCode(int32_t n) {
    if (n >= 10 && n <= 9999) {
        Select(n);
        return;
    }
    if (n == 1) {
        drawMode_ = true;
    } else if (n == 2) {
        if (!regionOn_)
            drawMode_ = false;
    } else if (n == 3) {
        if (currentBlock_ != 0)
            FlashBlock();
        // Start and end are the same point, which lets ComputeBounds treat a flash like a line.
        for (Aperture* ap = current_; ap; ap = ap->nextPrimitive)
            AddPrimitive(x_, y_, x_, y_, 0, ap, clearPolarity_, kNodeFlash, RegionValue(), interp_,
                         clearPolarity_ ? 0 : 1);
        // With draw mode off, the coordinates EndOfBody sees for this block only move the current
        // point.
        drawMode_ = false;
    } else {
        return;
    }
    // Remembers that an operation was stated, so EndOfBody does not assume a draw at the start of
    // a region.
    regionDMark_ = true;
}

void Gerber::GCode(int32_t n) {
    // Mirroring along one axis turns clockwise into counterclockwise; along both axes it amounts
    // to a half turn and keeps the direction.
    const bool oneMirror = mirrorXOption_ != mirrorYOption_;
    switch (n) {
    case 1:
        interp_ = 0;
        break;
    case 2:
        interp_ = oneMirror ? 2 : 1;
        break;
    case 3:
        interp_ = oneMirror ? 1 : 2;
        break;
    case 10:
    case 11:
    case 12:
        // Gives 3 to 5, modes for which EndOfBody stores nothing.
        interp_ = 3 + (n - 10);
        break;
    case 17:
    case 71:
        inch = 0;
        break;
    case 70:
        inch = 1;
        break;
    case 36:
        regionOn_ = true;
        // The selected aperture is put aside until G37 brings it back. Setting regionFresh_ makes
        // the next stored edge open a new polygon, and draw mode goes off so that the first
        // coordinates can be a plain move.
        saved_ = current_;
        current_ = GetRegionAperture();
        regionFresh_ = true;
        drawMode_ = false;
        regionDMark_ = lastItemWasD_;
        break;
    case 37:
        regionOn_ = false;
        drawMode_ = false;
        current_ = saved_;
        break;
    case 74:
        multiQuadrant_ = false;
        break;
    case 75:
        multiQuadrant_ = true;
        break;
    default:
        TakeDistanceCode(n, absolute);
        break;
    }
}

void Gerber::BodyBlock() {
    i_ = j_ = 0;
    iNegative_ = jNegative_ = false;
    while (cursor_ < block_.size() && !stop_) {
        const char ch = NextChar();
        switch (ch) {
        case 'D': {
            const int32_t n = ReadInt();
            DCode(n);
            lastItemWasD_ = n >= 1 && n <= 3;
            break;
        }
        case 'G': {
            // The reader drops spaces, so a comment such as "G04 73e5..." arrives as "G0473e5":
            // a G04 is recognised by its digits before the comment's own digits are read.
            const bool comment = (PeekChar() == '0' && PeekChar(1) == '4') ||
                                 (PeekChar() == '4' && !(PeekChar(1) >= '0' && PeekChar(1) <= '9'));
            const int32_t n = comment ? 4 : ReadInt();
            if (n == 4) {
                cursor_ = block_.size();
                lastItemWasD_ = false;
                break;
            }
            GCode(n);
            lastItemWasD_ = false;
            break;
        }
        case 'X':
            x_ = ReadCoordinate(0, absolute != 0, true);
            if (mirrorA)
                x_ = -x_;
            xGiven_ = true;
            lastItemWasD_ = false;
            break;
        case 'Y':
            y_ = ReadCoordinate(1, absolute != 0, true);
            // Image rows grow downwards, so Y is turned over; with %MI mirroring B the two flips
            // cancel out and the value stays as read.
            if (!mirrorB)
                y_ = -y_;
            yGiven_ = true;
            lastItemWasD_ = false;
            break;
        case 'I':
            i_ = ReadCoordinate(0, true, false, &iNegative_);
            xGiven_ = true;
            lastItemWasD_ = false;
            break;
        case 'J':
            j_ = ReadCoordinate(1, true, false, &jNegative_);
            yGiven_ = true;
            lastItemWasD_ = false;
            break;
        case 'Z':
            ReadCoordinate(1, absolute != 0, true);
            lastItemWasD_ = false;
            break;
        default:
            // Unknown characters are counted over the whole text: 50 are tolerated and the next
            // one stops the load.
            if (unrecognised_ >= kMaxUnrecognised) {
                Fail("more than " + std::to_string(kMaxUnrecognised) + " unrecognised characters (line " +
                     std::to_string(lineCount_ + 1) + ")");
                return;
            }
            ++unrecognised_;
            // M02 ends the file: its characters count as before, and nothing after it is read.
            if (ch == 'M' && PeekChar() == '0' && PeekChar(1) == '2' &&
                !(PeekChar(2) >= '0' && PeekChar(2) <= '9'))
                endedByM02_ = true;
            break;
        }
    }
    if (!stop_)
        EndOfBody();
}

// Must be called before AddPrimitive runs, since that clears regionFresh_. As an argument of the
// call it is evaluated in time, so the first edge gets kRegionNewPolygon and the later ones 1.
int32_t Gerber::RegionValue() {
    if (!regionOn_)
        return 0;
    return regionFresh_ ? kRegionNewPolygon : 1;
}

void Gerber::EndOfBody() {
    const bool given = xGiven_ || yGiven_;
    // Coordinates at the start of a region that come without an operation code are taken as a
    // draw.
    if (!drawMode_ && regionOn_ && regionFresh_ && !regionDMark_ && given)
        drawMode_ = true;
    if (given && drawMode_) {
        // An arc without offsets (a radius below the format's resolution) is a straight
        // segment to its end: leaving it out would drop a region's edge or a track.
        const bool straight = interp_ == 0 || ((interp_ == 1 || interp_ == 2) && i_ == 0 && j_ == 0);
        if (straight) {
            // A straight line of zero length is kept, as it leaves a dot of the aperture's shape;
            // an arc without offsets that ends where it began is not.
            if (interp_ == 0 || x_ != curX_ || y_ != curY_)
                AddPrimitive(curX_, curY_, x_, y_, 0, current_, clearPolarity_, kNodeLine, RegionValue(), 0,
                             clearPolarity_ ? 0 : 1);
        } else if (interp_ == 1 || interp_ == 2) {
            StoreArc();
        }
    }
    // The current point moves only after storing, because the line or arc above starts at the old
    // one.
    if (xGiven_)
        curX_ = x_;
    if (yGiven_)
        curY_ = y_;
    xGiven_ = yGiven_ = false;
}

// Stores the arc as centre, radius and two angles with end above start, whichever way it was
// drawn. Y points down here, so an unmirrored clockwise arc runs with growing angles from its
// first point; for the opposite direction the two ends are swapped.
void Gerber::StoreArc() {
    const double x0 = curX_, y0 = curY_, x1 = x_, y1 = y_;
    const double r = std::sqrt(i_ * i_ + j_ * j_);
    const bool mirrored = mirrorA != mirrorB;
    const bool clockwise = interp_ == 1;
    const bool reversed = mirrored != clockwise;
    const double sA = mirrorA ? -1 : 1, sB = mirrorB ? -1 : 1;
    double cx, cy;
    // Here the offsets lead straight to the centre. A minus sign shows that they are signed even
    // in single-quadrant mode, and equal ends leave no chord to build on.
    if (multiQuadrant_ || iNegative_ || jNegative_ || (x0 == x1 && y0 == y1)) {
        cx = x0 + sA * i_;
        cy = y0 - sB * j_;
    } else {
        // Single quadrant: only the radius is known; the shorter arc is taken.
        const double t = std::atan2(y0 - y1, x0 - x1);
        const double chord = std::hypot(x1 - x0, y1 - y0);
        // Distance from the chord's middle to the centre; max keeps rounding from putting a
        // negative number under the root. For a clockwise arc of radius 1 from (0, -1) to (1, 0)
        // the squared chord is 2 and h is 0.707, then made negative, which puts the centre at (0,
        // 0).
        double h = std::sqrt(std::max(0.0, r * r - chord * chord / 4));
        if (reversed)
            h = -h;
        cx = (x0 + x1) / 2 + h * std::cos(t + kPi / 2);
        cy = (y0 + y1) / 2 + h * std::sin(t + kPi / 2);
    }
    const double a0 = std::atan2(y0 - cy, x0 - cx), a1 = std::atan2(y1 - cy, x1 - cx);
    double start = reversed ? a0 : a1;
    double end = reversed ? a1 : a0;
    // Equal angles become a full circle. Clockwise from -90 to 0 degrees stays a quarter, while
    // the same two points taken counterclockwise give 0 to 270.
    if (end <= start)
        end += 2 * kPi;
    AddPrimitive(cx, cy, start, end, r, current_, clearPolarity_, kNodeArc, RegionValue(), interp_,
                 clearPolarity_ ? 0 : 1);
}

// ---- storing --------------------------------------------------------------------------------

void Gerber::AddPrimitive(double a, double b, double c, double d, double e, Aperture* ap, uint8_t clear,
                          int32_t type, int32_t region, int32_t direction, int32_t dark) {
    // Checked before the lists grow: millions of flashes are refused at the budget, not after
    // gigabytes. Outline vertices are added once they are stored (a few hundred bytes at most).
    const int64_t added = kPrimitiveBytes;
    if (!FitsMemoryBudget(listBytes_ + added)) {
        Fail(MemoryBudgetRefusal("the primitive list", listBytes_ + added) + " (" +
             std::to_string(primitives_.Count()) + " objects, line " + std::to_string(lineCount_ + 1) + ")");
        return;
    }
    listBytes_ += added;
    // The five numbers depend on the type: a line or flash has its two ends in a to d, an arc has
    // its centre in a and b, its angles in c and d and its radius in e.
    draws_.push_back({a, b, c, d, e, ap, clear, region, direction, dark, type});
    if (regionOn_)
        regionFresh_ = false;

    PlotPrimitive p{};
    p.x = a;
    p.y = b;
    p.x1 = c;
    p.y1 = d;
    p.radius = e;
    p.drawType = type;
    p.arcDirection = direction;
    p.regionFlag = region;
    p.darkLayer = dark;
    p.clear = clear;
    // Without an aperture the primitive is still stored, with -1 as kind and code.
    if (!ap) {
        p.kind = -1;
        p.macroCode = -1;
    } else {
        p.kind = ap->kind;
        p.macroCode = ap->primitiveCode;
        const double s = ap->scale;
        const int32_t pc = ap->ParamCount();
        auto P = [ap](int32_t i) { return ap->Param(i); };
        // Reads the macro's first parameter: 1 is dark, 2 reverses the primitive stored before,
        // other values are clear. After a clear primitive lastExposure_ is 1, so a 2 gives p.clear
        // = 0.
        auto exposure = [&]() {
            if (P(0) == 2)
                p.clear = lastExposure_ ? 0 : 1;
            else
                p.clear = P(0) != 1 ? 1 : 0;
        };
        // Fills size and offset only for the form with four values; with another count they stay
        // 0. The Y offset is negated because rows grow downwards.
        auto generic = [&]() {
            if (pc == 4) {
                p.sizeX = p.sizeY = P(1) * s;
                p.offsetX = P(2) * s;
                p.offsetY = -P(3) * s;
            }
        };
        // A standard aperture's hole: one value (round) or two (rectangular) after its shape's.
        auto hole = [&](int32_t first) {
            // For "C,0.5X0.2" pc is 2 and first is 1, which makes a round hole; a third value
            // would make it rectangular.
            if (pc > first) {
                p.holeType = std::min(pc - first, 2);
                p.holeX = P(first) * s;
                if (p.holeType == 2)
                    p.holeY = P(first + 1) * s;
            }
        };
        auto polygonCount = [](double v) { return std::clamp(TruncToInt(v), 3, 100); };
        switch (ap->kind) {
        case kApCircle:
            p.sizeX = p.sizeY = P(0) * s;
            hole(1);
            break;
        case kApObround:
            p.sizeX = P(0) * s;
            p.sizeY = P(1) * s;
            hole(2);
            break;
        case kApSpecialCircle:
            p.sizeX = p.sizeY = P(1) * s;
            p.offsetX = P(2) * s;
            p.offsetY = -P(3) * s;
            exposure();
            break;
        case kApRectangle:
            // A single value describes a square.
            if (pc == 1) {
                p.sizeX = p.sizeY = P(0) * s;
            } else {
                p.sizeX = P(0) * s;
                p.sizeY = P(1) * s;
                hole(2);
            }
            break;
        case kApThermal:
            p.sizeX = p.sizeY = P(2) * s;
            p.offsetX = P(0) * s;
            p.offsetY = -P(1) * s;
            p.radius = P(2) * s;
            p.holeX = P(3) * s;
            // Width of the ring: an outer 0.8 and an inner 0.6 leave 0.1 on each side.
            p.holeY = (P(2) * s - P(3) * s) / 2;
            p.count = 4;
            p.cornerX[0] = P(4) * s;
            // Kept as written in the file, unlike the angle of the two polygon kinds, which is
            // converted from degrees to radians.
            p.angle = P(5);
            break;
        case kApRegularPolygon:
            p.sizeX = p.sizeY = P(0) * s;
            p.radius = P(0) * s;
            // The corner count is held between 3 and 100, so a count of 0 still gives a triangle.
            p.count = polygonCount(P(1));
            p.angle = pc >= 3 ? P(2) * kPi / 180 : 0;
            hole(3);
            break;
        case kApSpecialPolygon:
            p.sizeX = p.sizeY = P(4) * s;
            p.offsetX = P(2) * s;
            p.offsetY = -P(3) * s;
            p.radius = P(4) * s;
            p.count = polygonCount(P(1));
            p.angle = pc >= 6 ? P(5) * kPi / 180 : 0;
            exposure();
            break;
        case kApMoire:
            p.sizeX = p.sizeY = P(2) * s;
            p.offsetX = P(0) * s;
            p.offsetY = -P(1) * s;
            p.radius = P(2) * s;
            p.holeX = P(3) * s;
            p.holeY = P(4) * s;
            p.count = TruncToInt(P(5));
            p.cornerX[0] = P(6) * s;
            p.cornerY[0] = P(7) * s;
            p.angle = P(8);
            break;
        case kApOutline:
        case kApLine:
            generic();
            exposure();
            break;
        default:
            generic();
            break;
        }
    }
    const double growBy = grow_ + growCorrection_;
    if (fixedSize_) {
        // In this mode the aperture's own size is replaced by the same value for each primitive.
        p.sizeX = p.sizeY = growBy;
    } else if (p.sizeX != 0 && p.sizeY != 0) {
        // Applies only when both sides are non-zero, so region edges and shapes that carry no size
        // here do not gain a width.
        p.sizeX += growBy;
        p.sizeY += growBy;
    }
    // The outline's bytes are added after StoreGeometry has run, because the count is taken from
    // p.vertexCount.
    if (ap && ap->kind == kApOutline && static_cast<apOutline*>(ap)->StoreGeometry(p, vertexStore_))
        listBytes_ += OutlineVertexBytes(p.vertexCount);
    else if (ap && ap->kind == kApLine)
        static_cast<ap_base_Line*>(ap)->StoreGeometry(p);
    lastExposure_ = p.clear;
    if (mirrorXOption_ != mirrorYOption_)
        p.offsetY = -p.offsetY;
    StorePrimitive(p);
}

bool Gerber::StorePrimitive(const PlotPrimitive& p) {
    // A limit of 0 or less leaves only the list's own capacity to decide.
    const int32_t limit = primitiveLimitForTests_.load();
    if ((limit > 0 && primitives_.Count() >= limit) || !primitives_.Append(p)) {
        Fail("the primitive list cannot take more objects (" + std::to_string(primitives_.Count()) +
             " stored, line " + std::to_string(lineCount_ + 1) + ")");
        return false;
    }
    return true;
}

// ---- bounds ---------------------------------------------------------------------------------

namespace {
// Finds the box of an arc around the origin: its extremes are the two ends and the multiples of 90
// degrees between them. On false the angles are unusable, and ComputeBounds passes over the arc.
bool ArcExtents(double start, double end, double r, double& minX, double& maxX, double& minY, double& maxY,
                bool ascending) {
    minX = maxX = minY = maxY = 0;
    if (end <= start)
        end += 2 * kPi;
    // The angles come from atan2 and can go down to -180 degrees; one full turn makes the start
    // positive and leaves the sweep as it is.
    if (start < 0) {
        start += 2 * kPi;
        end += 2 * kPi;
    }
    const double sweep = end - start;
    // From 270 degrees on the box of the full circle is taken, which can be larger than the arc
    // needs but not too small.
    if (sweep >= 3 * kPi / 2) {
        minX = minY = -r;
        maxX = maxY = r;
        return true;
    }
    if (sweep == 0)
        return true;
    if (sweep < 0 || !std::isfinite(sweep))
        return false;
    auto take = [&](double a) {
        const double x = std::cos(a) * r, y = std::sin(a) * r;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    };
    minX = maxX = std::cos(start) * r;
    minY = maxY = std::sin(start) * r;
    take(end);
    const double q = kPi / 2;
    if (ascending) {
        // Starts at the first multiple of 90 degrees beyond the start. From 45 to 135 degrees
        // floor(0.5 + 1) is 1, so 90 degrees is taken and maxY becomes r.
        for (double a = std::floor(start / q + 1) * q; a < end; a += q)
            take(a);
    } else {
        // Visits the same points from the other end, with ceil(1.5 - 1) = 1 in that example; only
        // rounding can make the two ways differ.
        for (double a = std::ceil(end / q - 1) * q; a > start; a -= q)
            take(a);
    }
    return true;
}
} // namespace

bool ArcExtentsAscending(double start, double end, double r, double& minX, double& maxX, double& minY,
                         double& maxY) {
    return ArcExtents(start, end, r, minX, maxX, minY, maxY, true);
}

bool ArcExtentsDescending(double start, double end, double r, double& minX, double& maxX, double& minY,
                          double& maxY) {
    return ArcExtents(start, end, r, minX, maxX, minY, maxY, false);
}

void Gerber::ComputeBounds() {
    if (draws_.empty()) {
        // Has to be set before Fail raises errorFlag. It is true only for a file that stated its
        // format and met no other error, which tells an empty layer from a failed one.
        drawsNothing = errorFlag == 0 && formatStated_;
        Fail("nothing is drawn");
        return;
    }
    for (const DrawNode& n : draws_) {
        // An object without an aperture counts with its bare points or curve.
        const double s = n.aperture ? n.aperture->StampSize() : 0;
        if (n.type == kNodeArc) {
            double x0, x1, y0, y1;
            // For an arc n.c and n.d are angles and n.e is the radius; the extents come back
            // relative to the centre (n.a, n.b), which is added below.
            const bool ok = n.direction == 1 ? ArcExtentsAscending(n.c, n.d, n.e, x0, x1, y0, y1)
                                             : ArcExtentsDescending(n.c, n.d, n.e, x0, x1, y0, y1);
            if (!ok)
                continue;
            maxX = std::max(maxX, n.a + x1 + s);
            minX = std::min(minX, n.a + x0 - s);
            maxY = std::max(maxY, n.b + y1 + s);
            minY = std::min(minY, n.b + y0 - s);
        } else {
            maxX = std::max({maxX, n.a + s, n.c + s});
            minX = std::min({minX, n.a - s, n.c - s});
            maxY = std::max({maxY, n.b + s, n.d + s});
            minY = std::min({minY, n.b - s, n.d - s});
        }
    }
}
