// The drill import's format search and its drill report: the input is a drill file, then a zero
// byte, then the report written beside it by the CAD program (no zero: no report). The search reads
// the file once and weighs every candidate format on what that read saw; each candidate must come
// out as a read of the file with that format does. The report is read as the import reads it.
#include "formats/Excellon.h"
#include "formats/ExcellonImport.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

std::string WriteScratch(const char* suffix, std::string_view bytes) {
    const std::string path = "/tmp/vk_fuzz_drill_" + std::to_string(getpid()) + suffix;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// The hits of two reads agree to rounding.
bool SameHits(const ExcellonReader& r, const ExcellonReader& again) {
    if (again.hits()->Count() != r.hits()->Count())
        return false;
    for (int32_t i = 0; i < r.hits()->Count(); ++i) {
        DrillHit a{}, b{};
        r.hits()->GetAt(i, &a);
        again.hits()->GetAt(i, &b);
        const double pairs[5][2] = {{a.startX, b.startX},
                                    {a.startY, b.startY},
                                    {a.endX, b.endX},
                                    {a.endY, b.endY},
                                    {a.diameter, b.diameter}};
        for (const auto& p : pairs)
            if (!(std::fabs(p[0] - p[1]) <= 1e-9 * std::max(1.0, std::fabs(p[1]))))
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t zero = bytes.find('\0');
    const std::string drill = WriteScratch(".drl", bytes.substr(0, zero));
    const std::string report =
        zero == std::string_view::npos ? std::string() : WriteScratch(".rep", bytes.substr(zero + 1));

    ExcellonReader r;
    r.Init(drill, 0);
    if (!report.empty())
        r.ReadDrillReport(report.c_str());
    // The fit takes the holes read to another format as a read of the file with that format places
    // them, or reads the file again.
    if (r.Load() && report.empty()) {
        const DrillFormatTrial to = DrillTrialAt(int32_t(size % kDrillFormatTrials));
        if (r.RescaleToFormat(to.inch != 0, to.zeroMode, to.integerDigits, to.decimalDigits)) {
            ExcellonReader again;
            again.Init(drill, 0);
            again.inch = r.FirstUnitsInch() ? 1 : 0;
            again.zeroMode = r.zeroMode;
            again.integerDigitsX = again.integerDigitsY = r.integerDigitsX;
            again.decimalDigitsX = again.decimalDigitsY = r.decimalDigitsX;
            again.origin = {DrillFormatOrigin::Detected, DrillFormatOrigin::Detected,
                            DrillFormatOrigin::Detected};
            if (!again.Load() || !SameHits(r, again))
                std::abort();
        }
    }
    // The other readings of a zero set, taken by the holes read, place them as a read that way does.
    for (const DrillZeroSetReading to : {DrillZeroSetReading::Subtracted, DrillZeroSetReading::AsWritten}) {
        ExcellonReader taken;
        taken.Init(drill, 0);
        if (!report.empty() || !taken.Load() || !taken.TakeZeroSetReading(to))
            continue;
        ExcellonReader again;
        again.Init(drill, 0);
        again.zeroSetReading = to;
        if (!again.Load() || !SameHits(taken, again))
            std::abort();
        for (int k = 0; k < 8; ++k)
            if (!(std::fabs(taken.holeExtents[k] - again.holeExtents[k]) <=
                  1e-9 * std::max(1.0, std::fabs(again.holeExtents[k]))))
                std::abort();
    }

    ExcellonReader surveyed;
    surveyed.Init(drill, 0);
    if (surveyed.Open()) {
        surveyed.Parse(1);
        surveyed.Close();
    }
    for (int32_t i = 0; i < kDrillFormatTrials; i += 7) {
        DrillFormatTrial fromSurvey = DrillTrialAt(i), read = DrillTrialAt(i);
        if (!SurveyDrillFormat(surveyed.survey, fromSurvey))
            break;
        EvaluateDrillFormat(drill, "", read);
        bool same = fromSurvey.success == read.success && fromSurvey.hits == read.hits &&
                    fromSurvey.longestDigitRun == read.longestDigitRun && fromSurvey.inch == read.inch &&
                    fromSurvey.zeroMode == read.zeroMode;
        // Holes placed by increments or repeats are sums, taken in another order: equal to rounding.
        double scale = 1.0;
        for (const double e : read.centreExtents)
            scale = std::max(scale, std::fabs(e));
        const double slack = surveyed.survey.stepping ? 1e-6 * scale : 0.0;
        for (int k = 0; k < 4 && read.hits > 0; ++k)
            same = same && std::fabs(fromSurvey.centreExtents[k] - read.centreExtents[k]) <= slack;
        if (!same)
            std::abort();
    }

    const DrillBoardBox box{0, 2, -1.5, 0};
    DrillFormatTrial best;
    const int32_t chosen = AutoDetectDrillFormat(drill, report, box, &best);
    if (chosen >= kDrillFormatTrials || (chosen >= 0 && !best.success))
        std::abort();
    std::remove(drill.c_str());
    if (!report.empty())
        std::remove(report.c_str());
    return 0;
}
