// What a read of a drill file saw of its written numbers, and every number format's holes taken
// from it without reading the file again.
#include "formats/Excellon.h"
#include "formats/ExcellonDetail.h"
#include "formats/ExcellonImport.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// ---- the survey of a read ----------------------------------------------------------------------

uint8_t ExcellonReader::UnitsInForce() const {
    if (!UnitsStated())
        return DrillCoordinateSurvey::kOpen;
    return inch ? DrillCoordinateSurvey::kInch : DrillCoordinateSurvey::kMetric;
}

uint8_t ExcellonReader::ZerosInForce() const {
    if (origin.zeros != DrillFormatOrigin::File)
        return DrillCoordinateSurvey::kOpen;
    return zeroMode == 'L' ? DrillCoordinateSurvey::kLeadingOmitted : DrillCoordinateSurvey::kTrailingKept;
}

void ExcellonReader::SurveyCoordinate(int axis) {
    size_t i = size_t(cursor);
    const bool negative = i < line.size() && line[i] == '-';
    if (i < line.size() && (line[i] == '-' || line[i] == '+'))
        ++i;
    size_t end = i;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
        ++end;
    // As the reader counts them: at most 29 characters are taken.
    const int32_t digits = int32_t(std::min<size_t>(end - i, 29));
    if (digits > 0)
        survey.longestDigitRun = std::max(survey.longestDigitRun, digits);
    WrittenNumber& w = lastWritten_[axis];
    w.units = int8_t(UnitsInForce());
    if (!survey.numbersSeen) {
        survey.numbersSeen = true;
        survey.firstUnits = uint8_t(w.units);
    }
    w.zeros = int8_t(ZerosInForce());
    if (end < line.size() && line[end] == '.' && end - i >= 29) {
        // A point past the characters the reader takes is not read: the reader takes the digits
        // before it by the format's zero rule, as no class does. Neither the survey nor a rescale
        // stands for the reads then.
        survey.summable = false;
        w.kind = DrillCoordinateSurvey::kLongKind;
        w.value = 0;
    } else if (end < line.size() && line[end] == '.') {
        std::string text;
        for (size_t k = i; k < line.size() && text.size() < 29 &&
                           (line[k] == '.' || std::isdigit(static_cast<unsigned char>(line[k])));
             ++k)
            text.push_back(line[k]);
        w.kind = DrillCoordinateSurvey::kPointKind;
        w.value = std::strtod(text.c_str(), nullptr);
    } else if (digits >= DrillCoordinateSurvey::kDigitKinds) {
        w.kind = DrillCoordinateSurvey::kLongKind;
        w.value = 0;
    } else {
        w.kind = int8_t(digits);
        w.value = 0;
        for (size_t k = i; k < end; ++k)
            w.value = w.value * 10 + (line[k] - '0');
    }
    if (negative)
        w.value = -w.value;
}

void ExcellonReader::SurveyHit() {
    if (survey.stepping) {
        SurveyStep(DrillCoordinateSurvey::kHit, 0);
        ++survey.hits;
        return;
    }
    for (int axis = 0; axis < 2; ++axis) {
        const WrittenNumber& w = currentWritten_[axis];
        if (w.kind < 0)
            survey.zeroAt[axis] = true;
        else
            survey.spans[axis][w.units][w.zeros][w.kind].Add(w.value);
    }
    ++survey.hits;
}

void ExcellonReader::StartSurveySteps() {
    survey.stepping = true;
    survey.hitsBeforeSteps = survey.hits;
    for (int axis = 0; axis < 2; ++axis)
        if (currentWritten_[axis].kind >= 0) {
            lastWritten_[axis] = currentWritten_[axis];
            SurveyStep(DrillCoordinateSurvey::kAbsoluteNumber, axis);
        }
}

void ExcellonReader::SurveyStep(DrillCoordinateSurvey::StepOp op, int axis, double value) {
    using S = DrillCoordinateSurvey;
    int32_t numberClass = 0;
    if (op == S::kAbsoluteNumber || op == S::kIncrement || op == S::kRepeatOffset || op == S::kZeroSet) {
        const WrittenNumber& w = lastWritten_[axis];
        numberClass = (w.units * 3 + w.zeros) * S::kKinds + w.kind;
        value = w.value;
    }
    survey.steps.push_back(uint16_t(numberClass | axis << 8 | op << 9));
    if (op != S::kHit && op != S::kIncrementsFrom)
        survey.stepValues.push_back(value);
}

// ---- every format from the survey --------------------------------------------------------------

namespace {

using S = DrillCoordinateSurvey;

double Pow10(int32_t e) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    return e >= 0 ? kPow10[e] : 1 / kPow10[-e];
}

// How a format takes the written numbers of one class: not at all (more digits than it holds, read
// as 0), or times 10^exponent and, in millimetres, divided by 25.4.
struct ClassScale {
    bool dropped = false;
    int32_t exponent = 0;
    bool metric = false;
};

ClassScale ScaleOf(int32_t numberClass, const DrillFormatTrial& t) {
    const int32_t u = numberClass / (3 * S::kKinds), z = numberClass / S::kKinds % 3,
                  k = numberClass % S::kKinds;
    const int32_t total = t.integerDigits + t.decimalDigits;
    const bool leadingOmitted = z == S::kOpen ? t.zeroMode == 'L' : z == S::kLeadingOmitted;
    ClassScale s;
    s.metric = u == S::kOpen ? t.inch == 0 : u == S::kMetric;
    if (k == S::kLongKind || (k < S::kDigitKinds && k > total))
        s.dropped = true;
    else if (k < S::kDigitKinds)
        s.exponent = leadingOmitted ? -t.decimalDigits : t.integerDigits - k;
    return s;
}

// A written number as the strict read takes it: a decimal point as written, too many digits as 0,
// else the digits placed by the zero rule.
double ValueOf(double written, const ClassScale& s) {
    if (s.dropped)
        return 0.0;
    double v = s.exponent < 0 ? written / Pow10(-s.exponent) : written * Pow10(s.exponent);
    if (v != 0.0 && s.metric)
        v /= 25.4;
    return v;
}

struct StepExtents {
    S::Span span[2];
    int32_t hits = 0;
};

// The steps with each number taken as factor[class] times its written value.
StepExtents ReplaySteps(const S& s, const std::vector<double>& factor) {
    StepExtents out;
    double at[2] = {}, sum[2] = {}, offset[2] = {}, zero[2] = {};
    const auto hole = [&](double x, double y) {
        out.span[0].Add(x);
        out.span[1].Add(y);
    };
    size_t next = 0;
    for (const uint16_t step : s.steps) {
        const int axis = step >> 8 & 1;
        const double f = factor[step & 0xff];
        switch (step >> 9) {
        case S::kAbsoluteNumber:
            at[axis] = zero[axis] + f * s.stepValues[next++];
            break;
        case S::kZeroSet:
            zero[axis] = f * s.stepValues[next++];
            break;
        case S::kIncrementsFrom:
            sum[0] = at[0];
            sum[1] = at[1];
            break;
        case S::kIncrement:
            // A number too long for the format places the axis at 0 and adds nothing.
            sum[axis] += f * s.stepValues[next++];
            at[axis] = f == 0 ? 0.0 : sum[axis];
            break;
        case S::kRepeatOffset:
            offset[axis] = f * s.stepValues[next++];
            break;
        case S::kRepeat: {
            const double n = s.stepValues[next++]; // 0: a count outside 1..9999, no repeat
            if (n > 0 && (offset[0] != 0 || offset[1] != 0)) {
                // The repeats lie on a line: its ends span them all.
                hole(at[0] + offset[0], at[1] + offset[1]);
                hole(at[0] + n * offset[0], at[1] + n * offset[1]);
                at[0] += n * offset[0];
                at[1] += n * offset[1];
                if (axis == 1) { // in incremental coordinates the sums go on from there
                    sum[0] += n * offset[0];
                    sum[1] += n * offset[1];
                }
                out.hits += int32_t(n);
            }
            offset[0] = offset[1] = 0;
            break;
        }
        default:
            hole(at[0], at[1]);
            ++out.hits;
            break;
        }
    }
    return out;
}

// The steps under many formats: formats that scale every class alike up to one common factor share
// one replay, so a file takes a replay per distinct mix of its classes, not per format.
class StepReplays {
public:
    explicit StepReplays(const S& s) : survey_(s) {
        std::vector<bool> seen(S::kClasses);
        for (const uint16_t step : s.steps)
            if (int32_t(step >> 9) != S::kRepeat && int32_t(step >> 9) != S::kHit &&
                int32_t(step >> 9) != S::kIncrementsFrom && !seen[step & 0xff]) {
                seen[step & 0xff] = true;
                classes_.push_back(step & 0xff);
            }
    }

    // The extents and hits of the steps under the format.
    StepExtents For(const DrillFormatTrial& t) {
        std::vector<int32_t> key;
        std::vector<double> factor(S::kClasses, 0.0);
        std::vector<ClassScale> scales;
        for (const int32_t c : classes_)
            scales.push_back(ScaleOf(c, t));
        // Every factor is taken relative to the first class the format reads.
        const auto first =
            std::find_if(scales.begin(), scales.end(), [](const ClassScale& c) { return !c.dropped; });
        const ClassScale base = first == scales.end() ? ClassScale{} : *first;
        for (size_t i = 0; i < classes_.size(); ++i) {
            const ClassScale& c = scales[i];
            if (c.dropped) {
                key.push_back(INT32_MIN);
                continue;
            }
            const int32_t exponent = c.exponent - base.exponent,
                          metric = int32_t(c.metric) - int32_t(base.metric);
            key.push_back(exponent * 4 + metric);
            const double f = Pow10(exponent);
            factor[size_t(classes_[i])] = metric > 0 ? f / 25.4 : metric < 0 ? f * 25.4 : f;
        }
        auto found = replays_.find(key);
        if (found == replays_.end())
            found = replays_.emplace(key, ReplaySteps(survey_, factor)).first;
        StepExtents out = found->second;
        const double common = ValueOf(1.0, base);
        for (S::Span& span : out.span)
            if (span.any()) {
                span.min *= common;
                span.max *= common;
            }
        return out;
    }

private:
    const S& survey_;
    std::vector<int32_t> classes_;
    std::map<std::vector<int32_t>, StepExtents> replays_;
};

bool Valid(const DrillFormatTrial& t) {
    return t.integerDigits >= 0 && t.decimalDigits >= 0 && t.integerDigits + t.decimalDigits < S::kDigitKinds;
}

void FromSurvey(const S& s, StepReplays& replays, DrillFormatTrial& t) {
    S::Span out[2];
    for (int axis = 0; axis < 2; ++axis) {
        if (s.zeroAt[axis])
            out[axis].Add(0.0);
        for (int32_t c = 0; c < S::kClasses; ++c) {
            const S::Span& span = s.spans[axis][c / (3 * S::kKinds)][c / S::kKinds % 3][c % S::kKinds];
            if (!span.any())
                continue;
            const ClassScale scale = ScaleOf(c, t);
            out[axis].Add(ValueOf(span.min, scale));
            out[axis].Add(ValueOf(span.max, scale));
        }
    }
    t.hits = s.hits;
    if (s.stepping) {
        const StepExtents steps = replays.For(t);
        t.hits = s.hitsBeforeSteps + steps.hits;
        for (int axis = 0; axis < 2; ++axis)
            if (steps.span[axis].any()) {
                out[axis].Add(steps.span[axis].min);
                out[axis].Add(steps.span[axis].max);
            }
    }
    if (t.hits > 0) {
        t.centreExtents[0] = out[0].min;
        t.centreExtents[1] = out[0].max;
        t.centreExtents[2] = -out[1].max;
        t.centreExtents[3] = -out[1].min;
    } else {
        std::fill(std::begin(t.centreExtents), std::end(t.centreExtents), 0.0);
    }
    t.absolute = s.absolute ? 1 : 0;
    t.inch = s.firstUnits == S::kOpen ? t.inch : s.firstUnits == S::kInch ? 1 : 0;
    t.zeroMode = s.finalZeros == S::kOpen ? t.zeroMode : s.finalZeros == S::kLeadingOmitted ? 'L' : 'T';
    t.longestDigitRun = s.longestDigitRun;
    t.success = s.ended ? 1 : 0;
}

} // namespace

bool DrillSurveyStandsForReads(const DrillCoordinateSurvey& s) {
    return s.complete && s.summable && s.startedAbsolute;
}

bool SurveyDrillFormats(const DrillCoordinateSurvey& s, std::span<DrillFormatTrial> trials) {
    if (!DrillSurveyStandsForReads(s) || !std::all_of(trials.begin(), trials.end(), Valid))
        return false;
    StepReplays replays(s);
    for (DrillFormatTrial& t : trials)
        FromSurvey(s, replays, t);
    return true;
}

bool SurveyDrillFormat(const DrillCoordinateSurvey& s, DrillFormatTrial& t) {
    return SurveyDrillFormats(s, std::span(&t, 1));
}

bool SurveyDrillFormatRestated(const DrillCoordinateSurvey& s, uint8_t fromUnits, uint8_t toUnits,
                               uint8_t fromZeros, uint8_t toZeros, DrillFormatTrial& t) {
    if (!DrillSurveyStandsForReads(s))
        return false;
    const auto restated = [&](int32_t c) {
        int32_t u = c / (3 * S::kKinds), z = c / S::kKinds % 3;
        if (fromUnits != S::kOpen && u == fromUnits)
            u = toUnits;
        if (fromZeros != S::kOpen && z == fromZeros)
            z = toZeros;
        return (u * 3 + z) * S::kKinds + c % S::kKinds;
    };
    S o = s;
    for (int axis = 0; axis < 2; ++axis)
        for (int32_t c = 0; c < S::kClasses; ++c)
            o.spans[axis][c / (3 * S::kKinds)][c / S::kKinds % 3][c % S::kKinds] = S::Span{};
    for (int axis = 0; axis < 2; ++axis)
        for (int32_t c = 0; c < S::kClasses; ++c)
            if (const S::Span& from = s.spans[axis][c / (3 * S::kKinds)][c / S::kKinds % 3][c % S::kKinds];
                from.any()) {
                const int32_t r = restated(c);
                S::Span& to = o.spans[axis][r / (3 * S::kKinds)][r / S::kKinds % 3][r % S::kKinds];
                to.Add(from.min);
                to.Add(from.max);
            }
    for (uint16_t& step : o.steps)
        if (const int32_t op = step >> 9;
            op == S::kAbsoluteNumber || op == S::kIncrement || op == S::kRepeatOffset || op == S::kZeroSet)
            step = uint16_t((step & ~0xffu) | uint32_t(restated(step & 0xff)));
    if (fromUnits != S::kOpen && o.finalUnits == fromUnits)
        o.finalUnits = toUnits;
    if (fromUnits != S::kOpen && o.firstUnits == fromUnits)
        o.firstUnits = toUnits;
    if (fromZeros != S::kOpen && o.finalZeros == fromZeros)
        o.finalZeros = toZeros;
    return SurveyDrillFormat(o, t);
}

// ---- another format without reading the file again ---------------------------------------------

bool ExcellonReader::RescaleToFormat(bool toInch, ZeroSuppression toZeros, int32_t toInts, int32_t toDecs) {
    // A drill report may state part of the format again on a read: that read is the reference.
    if (!formatSteady_ || strict || unfinished || !hitList_ || !toolList_ || !reportName.empty() ||
        hitClasses_.size() != size_t(hitList_->Count()))
        return false;
    DrillFormatTrial from, to;
    from.inch = readFormat_.ints < 0 ? inch : readFormat_.inch;
    from.zeroMode = readFormat_.ints < 0 ? zeroMode : readFormat_.zeros;
    from.integerDigits = readFormat_.ints < 0 ? integerDigitsX : readFormat_.ints;
    from.decimalDigits = readFormat_.ints < 0 ? decimalDigitsX : readFormat_.decs;
    to.inch = toInch ? 1 : 0;
    to.zeroMode = toZeros;
    to.integerDigits = toInts;
    to.decimalDigits = toDecs;
    if (!Valid(from) || !Valid(to))
        return false;
    // Each class's numbers are multiplied by the ratio of the two formats' values of one.
    double ratio[256] = {};
    double uniform = 0; // 0: no class met, every coordinate is 0
    bool allAlike = true;
    for (int32_t c = 0; c < S::kClasses; ++c) {
        if (!classesMet_[size_t(c)])
            continue;
        const ClassScale a = ScaleOf(c, from), b = ScaleOf(c, to);
        if (a.dropped || b.dropped)
            return false;
        ratio[c] = ValueOf(1.0, b) / ValueOf(1.0, a);
        if (uniform == 0)
            uniform = ratio[c];
        else if (std::fabs(ratio[c] - uniform) > 1e-12 * uniform)
            allAlike = false;
    }
    // A coordinate made of numbers of several classes scales only when they all scale alike.
    const auto ratioOf = [&](uint32_t k) {
        return k == kNoClass ? 1.0 : k == kMixedClass ? uniform : ratio[k];
    };
    if (!allAlike)
        for (const uint32_t classes : hitClasses_)
            for (int i = 0; i < 4; ++i)
                if ((classes >> (8 * i) & 0xff) == kMixedClass)
                    return false;
    // Tools the file sized in units it never stated (or stated only after its first numbers) take
    // the new units.
    const double toolRatio = from.inch == to.inch || origin.units == DrillFormatOrigin::File ? 1.0
                             : to.inch                                                       ? 25.4
                                                                                             : 1 / 25.4;
    std::bitset<1000> resized;
    if (toolRatio != 1.0)
        for (const auto& [number, wasInch] : toolsBeforeUnits_)
            if (auto* t = static_cast<DrillTool*>(toolList_->FindPayload(uint64_t(number) + 1));
                t && !resized[size_t(number)]) {
                t->diameter *= toolRatio;
                resized[size_t(number)] = true;
            }
    firstHit_ = true;
    std::fill(std::begin(holeExtents), std::end(holeExtents), 0.0);
    const bool sized = toolRatio != 1.0;
    for (int32_t i = 0; i < hitList_->Count(); ++i) {
        auto* h = static_cast<DrillHit*>(hitList_->PayloadAt(i));
        if (allAlike) {
            // Every class alike: a coordinate of no class is 0, which any ratio keeps.
            h->startX *= uniform, h->startY *= uniform, h->endX *= uniform, h->endY *= uniform;
        } else {
            const uint32_t classes = hitClasses_[size_t(i)];
            h->startX *= ratioOf(classes & 0xff);
            h->startY *= ratioOf(classes >> 8 & 0xff);
            h->endX *= ratioOf(classes >> 16 & 0xff);
            h->endY *= ratioOf(classes >> 24);
        }
        if (sized && !ToolOutOfRange(h->toolNumber) && resized[size_t(h->toolNumber)])
            h->diameter *= toolRatio;
        WidenExtents(h->endX, -h->endY, h->diameter / 2);
    }
    inch = to.inch;
    zeroMode = toZeros;
    integerDigitsX = integerDigitsY = toInts;
    decimalDigitsX = decimalDigitsY = toDecs;
    readFormat_ = ReadFormat{toInts, toDecs, toZeros, to.inch};
    // What the file states stays its own; the rest is fitted.
    origin.units =
        origin.units == DrillFormatOrigin::File ? DrillFormatOrigin::File : DrillFormatOrigin::Detected;
    origin.zeros =
        origin.zeros == DrillFormatOrigin::File ? DrillFormatOrigin::File : DrillFormatOrigin::Detected;
    origin.digits = DrillFormatOrigin::Detected;
    // A unit statement after the first numbers switches from the units they now take, or not.
    RestateLateUnits(to.inch != 0, toInts, toDecs);
    return true;
}
