// What a drill file states of its number format: the units, zero rule and digits its commands and
// their fields state, the comments that state a format and where the commands contradict them, and
// the switches of units in the body.
#include "formats/Excellon.h"
#include "formats/ExcellonDetail.h"

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

const char* UnitsName(bool inch) {
    return inch ? "inch" : "millimetres";
}

const char* ZerosName(int32_t zeros) {
    return zeros == 'L'   ? "leading zeros omitted"
           : zeros == 'T' ? "trailing zeros omitted"
                          : "every zero written";
}

// "i:d" (or "i.d" with that separator) at the start of text: both counts, or false.
bool ReadDigitPair(std::string_view text, int32_t* ints, int32_t* decs, char separator = ':') {
    const auto digit = [&](size_t i) {
        return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
    };
    if (!digit(0) || text.size() < 3 || text[1] != separator || !digit(2) || digit(3))
        return false;
    *ints = text[0] - '0';
    *decs = text[2] - '0';
    return true;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

} // namespace

void ExcellonReader::StateUnits(bool isInch, bool byComment) {
    // Units a command states after numbers read in units the file did not state: those numbers,
    // and the tools sized before, stay in the units they were read in; it switches from there.
    const bool late = !byComment && !UnitsStated() && readFormat_.ints >= 0;
    // Sizes given before the file states its units are in the units it states (Veribest writes
    // its tools, then M71 after the header's end); units a comment stated yield to a command's.
    const bool byCommand = UnitsStated() && !origin.unitsByComment;
    if (!byCommand && !late)
        for (auto& [number, wasInch] : toolsBeforeUnits_) {
            if (auto* t = static_cast<DrillTool*>(toolList_->FindPayload(uint64_t(number) + 1));
                t && wasInch != isInch)
                t->diameter = isInch ? t->diameter * 25.4 : t->diameter / 25.4;
            wasInch = isInch;
        }
    if (!byComment && !late)
        toolsBeforeUnits_.clear();
    // Digits stated before any units belong to the units stated first, or to those the numbers
    // before a late statement were read in.
    if (!UnitsStated() && origin.digits == DrillFormatOrigin::File && statedDigits_.inch < 0)
        statedDigits_.inch = int8_t(late ? inch : isInch ? 1 : 0);
    // The digits a format comment states go with its units: a command that states other units
    // leaves the digits to the usual ones of its units.
    if (!byComment && origin.unitsByComment && origin.digitsByComment && (inch != 0) != isInch)
        origin.digits = DrillFormatOrigin::Usual;
    inch = isInch ? 1 : 0;
    if (late) {
        lateUnits_ = {lineNumber_, isInch, {}};
    } else {
        origin.units = DrillFormatOrigin::File;
        origin.unitsByComment = byComment;
    }
    // The units the first numbers are read in, as the commands state them.
    if (!byComment && readFormat_.ints < 0)
        commandUnits_ = {int16_t(inch), line.substr(0, 40)};
    // A file that states its units but not its digits is read with the usual digits of those
    // units, not with the setting's (a metric file read as 2.4 comes out ten times too small).
    if (origin.digits == DrillFormatOrigin::Setting || origin.digits == DrillFormatOrigin::Usual) {
        integerDigitsX = integerDigitsY = isInch ? kUsualInchIntegerDigits : kUsualMetricIntegerDigits;
        decimalDigitsX = decimalDigitsY = isInch ? kUsualInchDecimalDigits : kUsualMetricDecimalDigits;
        origin.digits = DrillFormatOrigin::Usual;
    }
}

void ExcellonReader::StateDigits(int32_t ints, int32_t decs, bool byComment) {
    if (origin.digits == DrillFormatOrigin::Report || origin.digits == DrillFormatOrigin::Given ||
        origin.digits == DrillFormatOrigin::Detected)
        return;
    if (ints < 0 || decs < 0 || ints + decs < 1 || ints + decs > ExcellonMaxDigits)
        return;
    integerDigitsX = integerDigitsY = ints;
    decimalDigitsX = decimalDigitsY = decs;
    origin.digits = DrillFormatOrigin::File;
    origin.digitsByComment = byComment;
    statedDigits_ = {ints, decs, int8_t(origin.units == DrillFormatOrigin::File ? inch : -1)};
}

void ExcellonReader::StateZeros(ZeroSuppression zeros, bool byComment) {
    zeroMode = zeros;
    origin.zeros = DrillFormatOrigin::File;
    origin.zerosByComment = byComment;
    if (!byComment && readFormat_.ints < 0)
        commandZeros_ = {int16_t(zeros), line.substr(0, 40)};
}

void ExcellonReader::ParseUnitFields(std::string_view fields) {
    while (!fields.empty()) {
        const size_t comma = fields.find(',');
        const std::string_view field = fields.substr(0, comma);
        fields = comma == std::string_view::npos ? std::string_view() : fields.substr(comma + 1);
        if (field.rfind("LZ", 0) == 0) {
            StateZeros('T');
        } else if (field.rfind("TZ", 0) == 0) {
            StateZeros('L');
        } else if (const size_t point = field.find('.');
                   point != std::string_view::npos &&
                   field.find_first_not_of("0.") == std::string_view::npos &&
                   field.find('.', point + 1) == std::string_view::npos) {
            StateDigits(int32_t(point), int32_t(field.size() - point - 1));
        }
    }
}

void ExcellonReader::ParseFormatComment() {
    // Blanks are gone from the line: ";FILE_FORMAT=2:4", ";FILE_FORMAT4:4",
    // ";FORMAT={3:3/absolute/metric/suppresstrailingzeros}" (KiCad, "-:-" for decimal points),
    // ";Format:2.5/Absolute/INCH/Leading" (Mentor). Writers differ in letter case.
    std::string_view text = std::string_view(line).substr(1);
    const std::string head = Lower(text.substr(0, 12));
    DrillFormatComment c;
    char separator = ':';
    if (head.rfind("file_format", 0) == 0) {
        text.remove_prefix(11);
        if (!text.empty() && text[0] == '=')
            text.remove_prefix(1);
    } else if (head.rfind("format={", 0) == 0) {
        text.remove_prefix(8);
        if (text.size() > 3 && text[3] != '/')
            return;
    } else if (head.rfind("format:", 0) == 0) {
        text.remove_prefix(7);
        separator = '.';
        if (text.size() <= 3 || text[3] != '/')
            return;
    } else {
        return;
    }
    const bool digits = ReadDigitPair(text, &c.ints, &c.decs, separator);
    if (!digits && text.rfind("-:-", 0) != 0)
        return;
    // The fields after the digits: absolute or incremental, the units, the zero rule.
    for (size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
        const std::string field = Lower(text.substr(slash + 1, text.find('/', slash + 1) - slash - 1));
        if (field.rfind("inch", 0) == 0)
            c.inch = 1;
        else if (field.rfind("metric", 0) == 0 || field.rfind("mm", 0) == 0)
            c.inch = 0;
        else if (field.find("trailing") != std::string::npos)
            c.zeros = 'T';
        else if (field.find("leading") != std::string::npos)
            c.zeros = 'L';
        else if (field.rfind("keepzeros", 0) == 0)
            c.zeros = 0;
    }
    // The first comment that states a format is the file's; one that states only digits
    // (";FILE_FORMAT=2:4") gives way to one that states units or zeros too.
    const bool more = c.inch >= 0 || c.zeros >= 0, kept = formatComment.inch >= 0 || formatComment.zeros >= 0;
    if (formatComment.line == 0 || (more && !kept)) {
        c.line = lineNumber_;
        c.text = line.substr(0, 60);
        formatComment = c;
    }
    if (c.inch >= 0 && !UnitsStated())
        StateUnits(c.inch == 1, true);
    // Digits stated with other units than a command states are those units' digits.
    if (digits && (c.inch < 0 || c.inch == inch))
        StateDigits(c.ints, c.decs, true);
    if (c.zeros >= 0 && origin.zeros != DrillFormatOrigin::File)
        StateZeros(ZeroSuppression(c.zeros), true);
}

void ExcellonReader::NoteFormatComment() {
    DrillFormatComment& c = formatComment;
    if (c.line == 0)
        return;
    // What the comment states, and each command that states otherwise with what it states.
    std::vector<std::string> stated;
    std::vector<std::pair<std::string, std::string>> commands;
    if (c.inch >= 0 && commandUnits_.value >= 0 && commandUnits_.value != c.inch) {
        c.commandInch = int8_t(commandUnits_.value);
        stated.emplace_back(UnitsName(c.inch == 1));
        commands.emplace_back(commandUnits_.text, UnitsName(c.commandInch == 1));
    }
    // Every zero written reads alike whichever zeros the command says are left out.
    if ((c.zeros == 'L' || c.zeros == 'T') && (commandZeros_.value == 'L' || commandZeros_.value == 'T') &&
        commandZeros_.value != c.zeros) {
        c.commandZeros = commandZeros_.value;
        stated.emplace_back(ZerosName(c.zeros));
        const std::string zeros = ZerosName(c.commandZeros);
        if (!commands.empty() && commandZeros_.text == commands.back().first)
            commands.back().second += " and " + zeros;
        else
            commands.emplace_back(commandZeros_.text, zeros);
    }
    if (!c.Disagrees())
        return;
    std::string text = "the format comment " + c.text + " states " + stated[0] +
                       (stated.size() > 1 ? " and " + stated[1] : "") + " where " + commands[0].first +
                       " states " + commands[0].second;
    if (commands.size() > 1)
        text += " and " + commands[1].first + " " + commands[1].second;
    text += ": read as " +
            (commands.size() > 1 ? std::string("the commands state") : commands[0].first + " states");
    if (c.commandZeros == 'L' && !leadingZeroPlace_.empty())
        text += ", though places such as " + leadingZeroPlace_ + " keep their leading zeros";
    notes_.push_back({"format comment", text, c.line, 0});
}

void ExcellonReader::AddToFormatCommentNote(const std::string& text) {
    for (ReadNote& n : notes_)
        if (n.code == "format comment")
            n.text += text;
}

void ExcellonReader::SwitchUnitsInBody(const std::string& code, bool isInch) {
    // After numbers read in units the file did not state, a unit statement switches from those.
    const bool late = !UnitsStated() && readFormat_.ints >= 0;
    const bool switches = (UnitsStated() || late) && (inch != 0) != isInch;
    StateUnits(isInch);
    if (late)
        lateUnits_.code = code;
    if (!switches) {
        if (late)
            Note(code, LateUnitsText(false, {}));
        return;
    }
    // Digits the file states belong to the units they were stated in: the other units' numbers
    // are read with those units' usual digits, the stated units' with the stated digits again.
    std::string how = "usual for " + std::string(UnitsName(isInch));
    if (origin.digits == DrillFormatOrigin::File && statedDigits_.inch >= 0) {
        const bool stated = isInch == (statedDigits_.inch == 1);
        integerDigitsX = integerDigitsY = stated   ? statedDigits_.ints
                                          : isInch ? kUsualInchIntegerDigits
                                                   : kUsualMetricIntegerDigits;
        decimalDigitsX = decimalDigitsY = stated   ? statedDigits_.decs
                                          : isInch ? kUsualInchDecimalDigits
                                                   : kUsualMetricDecimalDigits;
        if (stated)
            how = "as the file states them";
    } else if (origin.digits != DrillFormatOrigin::Usual) {
        how = DigitsHow();
    }
    Note(code, late ? LateUnitsText(true, how) : SwitchText(code, isInch, how));
    // The headline names the switches after the first numbers.
    if (readFormat_.ints < 0)
        return;
    if (unitSpans_.empty())
        unitSpans_.push_back({0, readFormat_.inch != 0, readFormat_.ints, readFormat_.decs});
    unitSpans_.push_back({lineNumber_, isInch, integerDigitsX, decimalDigitsX});
}

std::string ExcellonReader::DigitsHow() const {
    return origin.digits == DrillFormatOrigin::Detected ? "as fitted to the board"
           : origin.digits == DrillFormatOrigin::Usual  ? "usual for " + std::string(UnitsName(inch != 0))
                                                        : "as given";
}

std::string ExcellonReader::SwitchText(const std::string& code, bool isInch, const std::string& how) const {
    return code + " switches to " + UnitsName(isInch) + ": the numbers after it are read as " +
           std::to_string(integerDigitsX) + "." + std::to_string(decimalDigitsX) + " digits, " + how;
}

std::string ExcellonReader::LateUnitsText(bool switches, const std::string& how) const {
    const std::string& code = lateUnits_.code;
    if (!switches)
        return code + " states " + UnitsName(lateUnits_.inch) +
               ", the units the numbers before it were read in, which the file does not state";
    return SwitchText(code, lateUnits_.inch, how) + ", from the " + UnitsName(!lateUnits_.inch) +
           " the numbers before it were read in, which the file does not state";
}

std::string ExcellonReader::OverflowText() const {
    std::string text = "line " + std::to_string(lineNumber_) + ": " + line.substr(0, 40) +
                       " has more digits than the " + std::to_string(integerDigitsX) + "." +
                       std::to_string(decimalDigitsX) + " format holds";
    if (origin.digits == DrillFormatOrigin::Setting || origin.digits == DrillFormatOrigin::Usual)
        text += " (the file states no digits)";
    return text;
}

void ExcellonReader::RestateLateUnits(bool firstInch, int32_t ints, int32_t decs) {
    if (lateUnits_.line == 0)
        return;
    // The statement switches the units where the numbers before it now take the other ones.
    const bool switches = firstInch != lateUnits_.inch;
    unitSpans_.clear();
    if (switches)
        unitSpans_ = {{0, firstInch, ints, decs}, {lateUnits_.line, lateUnits_.inch, ints, decs}};
    for (ReadNote& n : notes_)
        if (n.code == lateUnits_.code && n.line == lateUnits_.line)
            n.text = LateUnitsText(switches, DigitsHow());
}
