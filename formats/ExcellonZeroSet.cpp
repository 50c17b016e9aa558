// The Excellon reader's zero sets (G93X..Y..): the zero a line sets, and the holes after it placed
// the other ways other readers take it, without reading the file again.
#include "formats/Excellon.h"
#include "formats/ExcellonDetail.h"

#include <algorithm>
#include <string>

void ExcellonReader::ReadZeroSet() {
    const bool moves = RepeatMoves(std::string_view(line).substr(size_t(cursor)));
    const double sign = zeroSetReading == DrillZeroSetReading::FromSetZero  ? 1.0
                        : zeroSetReading == DrillZeroSetReading::Subtracted ? -1.0
                                                                            : 0.0;
    // Later absolute places are measured from the zero: the survey keeps them in order.
    const bool surveyed = sign != 0 && (moves || survey.stepping);
    if (surveyed && !survey.stepping)
        StartSurveySteps();
    while (cursor < int32_t(line.size())) {
        const char l = NextChar();
        if (l != 'X' && l != 'Y')
            continue;
        const int axis = l == 'X' ? 0 : 1;
        const double v = ReadCoordinate(axis, true);
        const uint8_t k = WrittenClass(axis);
        zero_[axis] = sign * v;
        zeroClass_[axis] = zero_[axis] == 0 ? kNoClass : k;
        if (surveyed) {
            lastWritten_[axis].value *= sign;
            SurveyStep(DrillCoordinateSurvey::kZeroSet, axis);
        }
    }
    if (!moves)
        return;
    zeroSetMoves = true;
    Note("G93", ZeroSetNote("G93 (a zero set) in " + line.substr(0, 40), zeroSetReading));
}

std::string ExcellonReader::ZeroSetNote(const std::string& what, DrillZeroSetReading reading) {
    switch (reading) {
    case DrillZeroSetReading::FromSetZero:
        return what + ": the holes after it are measured from the zero it sets";
    case DrillZeroSetReading::Subtracted:
        return what + ": the zero it sets is taken off the holes after it, as that puts them on the board";
    case DrillZeroSetReading::AsWritten:
        return what + ": left out, the holes after it read as written, as that puts them on the board";
    }
    return what;
}

bool ExcellonReader::TakeZeroSetReading(DrillZeroSetReading to) {
    if (zeroSetReading != DrillZeroSetReading::FromSetZero || to == zeroSetReading || !zeroShiftable_ ||
        !hitList_ || strict || unfinished)
        return false;
    // Measured from the zero, a place holds it once: taken off, it holds it negated; left out, not.
    const double f = to == DrillZeroSetReading::Subtracted ? 2.0 : 1.0;
    firstHit_ = true;
    std::fill(std::begin(holeExtents), std::end(holeExtents), 0.0);
    size_t next = 0;
    const ZeroRun none{};
    const ZeroRun* run = &none;
    for (int32_t i = 0; i < hitList_->Count(); ++i) {
        while (next < zeroRuns_.size() && zeroRuns_[next].firstHit <= i)
            run = &zeroRuns_[next++];
        auto* h = static_cast<DrillHit*>(hitList_->PayloadAt(i));
        // Y is stored negated.
        h->startX -= f * run->start[0];
        h->startY += f * run->start[1];
        h->endX -= f * run->end[0];
        h->endY += f * run->end[1];
        h->slot = (h->startX != h->endX || h->startY != h->endY) ? 1 : 0;
        WidenExtents(h->endX, -h->endY, h->diameter / 2);
    }
    zeroSetReading = to;
    for (ReadNote& n : notes_)
        if (n.code == "G93")
            n.text = ZeroSetNote(n.text.substr(0, n.text.find(": ")), to);
    // The survey's zero sets were taken as measured from: a search surveys the file again.
    survey.summable = false;
    return true;
}
