// Block reader: line reading and normalisation, word readers, values, parameters and expressions.
#include "gcode/CanonRecord.h"
#include "gcode/Interp.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {
constexpr double DegreesPerRadian = 180.0 / std::numbers::pi;

// Binary operation codes and their precedence (index = code).
enum Binary : int32_t {
    OpDivide = 1,
    OpMod = 2,
    OpPower = 3,
    OpTimes = 4,
    OpAnd = 5,
    OpXor = 6,
    OpMinus = 7,
    OpOr = 8,
    OpPlus = 9,
    OpEnd = 10,
    OpLt = 11,
    OpEq = 12,
    OpNe = 13,
    OpLe = 14,
    OpGe = 15,
    OpGt = 16,
};
// Power binds tightest at 6, then times, divide and mod at 5, plus and minus at 4, comparisons at
// 3 and logic at 2. The closing bracket has 1, below every real operator, so reading it forces all
// pending operations to be carried out.
constexpr int Precedence[17] = {0, 5, 5, 6, 5, 2, 2, 4, 2, 4, 1, 3, 3, 3, 3, 3, 3};

enum Unary : int32_t {
    FnAbs = 1,
    FnAcos,
    FnAsin,
    // Takes two operands, so ReadFunction works it out itself and ExecuteUnary has no case for it.
    FnAtan,
    FnCos,
    FnExp,
    FnFix,
    FnFup,
    FnLn,
    FnRound,
    FnSin,
    FnSqrt,
    FnTan,
};

// pos may equal the length, where the empty rest matches no word, but must not exceed it, as
// substr would throw. A text that ends in mid-word compares unequal.
bool At(std::string_view text, size_t pos, std::string_view word) {
    return text.substr(pos, word.size()) == word;
}

// Removes blanks outside comments and lower-cases them; comments are kept as written.
int32_t NormaliseBlock(std::string& text) {
    // "G1 X2 (Fast Move)" becomes "g1x2(Fast Move)". The result is built apart and moved into text
    // at the end, so a refused line leaves text as it was.
    std::string out;
    out.reserve(text.size());
    bool inComment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inComment) {
            if (c == '(')
                return InterpFail(132);
            out.push_back(c);
            if (c == ')')
                inComment = false;
        } else if (c == '(') {
            out.push_back(c);
            inComment = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
        } else if (c == '\n') {
            // A newline is accepted, and dropped, as the last character; anywhere else outside a
            // comment it would join two lines into one block.
            if (i + 1 != text.size())
                return InterpFail(136);
        } else {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    if (inComment)
        return InterpFail(171);
    text = std::move(out);
    return 0;
}

int32_t ReadFileLine(InterpSetup& s, std::string& line) {
    const int32_t r = InterpGetFileLine(s.file.get(), line);
    if (r == EOF)
        return InterpFail(s.percentFlag ? 81 : 82);
    ++s.sequenceNumber; // a line too long counts as well
    return r == 0 ? 0 : InterpFail(r);
}

// Needs pos inside the text, which ReadValue has checked. A leading plus is stepped over because
// from_chars does not accept one, while a minus stays part of the number.
int32_t ReadNumber(std::string_view text, size_t& pos, double& result) {
    size_t start = pos;
    if (text[pos] == '+')
        start = ++pos;
    else if (text[pos] == '-')
        ++pos;
    else if (text[pos] != '.' && !(text[pos] >= '0' && text[pos] <= '9'))
        return InterpFail(15);
    // The extent is found by hand, with digits and one point, so no exponent is taken: in
    // "100endif" the scan stops at the "e" and leaves the keyword for the o-word reader.
    bool digit = false, point = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            break;
    }
    // Catches a lone sign or point, such as "-" or ".", before the conversion is tried.
    if (!digit)
        return InterpFail(134);
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + pos, result);
    if (ec != std::errc() || end != text.data() + pos)
        return InterpFail(161);
    return 0;
}

int32_t ReadOperation(std::string_view text, size_t& pos, int32_t& op) {
    if (pos >= text.size())
        return InterpFail(172);
    const char c = text[pos++];
    // The first letter has been consumed already, so this matches the rest of the operator's name,
    // and a misspelling gets the error tied to that letter.
    auto word = [&](std::string_view rest, int32_t code, int32_t error) {
        if (!At(text, pos, rest))
            return InterpFail(error);
        pos += rest.size();
        op = code;
        return 0;
    };
    switch (c) {
    case '+':
        op = OpPlus;
        return 0;
    case '-':
        op = OpMinus;
        return 0;
    case '/':
        op = OpDivide;
        return 0;
    case ']':
        op = OpEnd;
        return 0;
    case '*':
        // A second star must be looked for first, or "2**3" would be read as a multiplication
        // followed by a stray star.
        if (pos < text.size() && text[pos] == '*') {
            ++pos;
            op = OpPower;
        } else {
            op = OpTimes;
        }
        return 0;
    case 'a':
        return word("nd", OpAnd, 176);
    case 'm':
        return word("od", OpMod, 177);
    case 'o':
        return word("r", OpOr, 178);
    case 'x':
        return word("or", OpXor, 179);
    case 'e':
        return word("q", OpEq, 202);
    case 'n':
        return word("e", OpNe, 203);
    case 'g':
        if (At(text, pos, "t"))
            return word("t", OpGt, 204);
        return word("e", OpGe, 204);
    case 'l':
        if (At(text, pos, "t"))
            return word("t", OpLt, 205);
        return word("e", OpLe, 205);
    default:
        return InterpFail(175);
    }
}

// Works in place: a is the left operand and receives the result. Logical operators take any
// non-zero value as true, and they and the comparisons give 1.0 or 0.0.
int32_t ExecuteBinary(double& a, int32_t op, double b) {
    switch (op) {
    case OpDivide:
        if (b == 0.0)
            return InterpFail(11);
        a = a / b;
        break;
    case OpMod:
        a = std::fmod(a, b);
        // fmod keeps the sign of the left operand, so a negative remainder is shifted up by the
        // divisor's size: -7 mod 3 gives -1, then 2.
        if (a < 0.0)
            a += std::fabs(b);
        break;
    case OpPower:
        // A negative base has no real result for a fractional exponent, and pow would return NaN;
        // -8 ** 2 passes, -8 ** 0.5 fails.
        if (a < 0.0 && std::floor(b) != b)
            return InterpFail(12);
        a = std::pow(a, b);
        break;
    case OpTimes:
        a = a * b;
        break;
    case OpAnd:
        a = (a != 0.0 && b != 0.0) ? 1.0 : 0.0;
        break;
    case OpXor:
        a = ((a != 0.0) != (b != 0.0)) ? 1.0 : 0.0;
        break;
    case OpMinus:
        a = a - b;
        break;
    case OpOr:
        a = (a != 0.0 || b != 0.0) ? 1.0 : 0.0;
        break;
    case OpPlus:
        a = a + b;
        break;
    case OpLt:
        a = a < b ? 1.0 : 0.0;
        break;
    case OpEq:
        // Equality has a tolerance, and "ne" is its exact opposite, but the ordering operators
        // compare exactly. So 1.00005 eq 1 and 1.00005 gt 1 both give 1.
        a = std::fabs(a - b) < 0.0001 ? 1.0 : 0.0;
        break;
    case OpNe:
        a = std::fabs(a - b) >= 0.0001 ? 1.0 : 0.0;
        break;
    case OpLe:
        a = a <= b ? 1.0 : 0.0;
        break;
    case OpGe:
        a = a >= b ? 1.0 : 0.0;
        break;
    case OpGt:
        a = a > b ? 1.0 : 0.0;
        break;
    default:
        return InterpFail(38);
    }
    return 0;
}

// Works in place, with angles in degrees both as input and as output. Values outside a function's
// domain are refused before the library call, which would otherwise yield NaN or infinity.
int32_t ExecuteUnary(double& v, int32_t fn) {
    switch (fn) {
    case FnAbs:
        v = std::fabs(v);
        break;
    case FnAcos:
        if (v < -1.0 || v > 1.0)
            return InterpFail(9);
        v = std::acos(v) * DegreesPerRadian;
        break;
    case FnAsin:
        if (v < -1.0 || v > 1.0)
            return InterpFail(10);
        v = std::asin(v) * DegreesPerRadian;
        break;
    case FnCos:
        v = std::cos(v / DegreesPerRadian);
        break;
    case FnExp:
        v = std::exp(v);
        break;
    case FnFix:
        // Rounds down, not towards zero: fix[-2.5] is -3, while fup[-2.5] is -2.
        v = std::floor(v);
        break;
    case FnFup:
        v = std::ceil(v);
        break;
    case FnLn:
        if (v <= 0.0)
            return InterpFail(196);
        v = std::log(v);
        break;
    // Half is added with the value's own sign before truncating, so halves go away from zero: 2.5
    // gives 3 and -2.5 gives -3.
    case FnRound: {
        // Truncated to a 32-bit integer; values beyond its range are held at its ends.
        const double r = v + (v < 0 ? -0.5 : 0.5);
        v = r >= 2147483647.0 ? 2147483647.0 : r <= -2147483648.0 ? -2147483648.0 : std::trunc(r);
        break;
    }
    case FnSin:
        v = std::sin(v / DegreesPerRadian);
        break;
    case FnSqrt:
        if (v < 0.0)
            return InterpFail(121);
        v = std::sqrt(v);
        break;
    case FnTan:
        v = std::tan(v / DegreesPerRadian);
        break;
    default:
        return InterpFail(38);
    }
    return 0;
}

int32_t ReadFunctionName(std::string_view text, size_t& pos, int32_t& fn) {
    const char c = text[pos++];
    struct Name {
        std::string_view rest;
        int32_t code;
    };
    // Tries the endings that can follow the letter already consumed. Within each list no ending
    // begins another, so their order does not matter.
    auto pick = [&](std::initializer_list<Name> names, int32_t error) {
        for (const Name& n : names) {
            if (At(text, pos, n.rest)) {
                pos += n.rest.size();
                fn = n.code;
                return 0;
            }
        }
        return InterpFail(error);
    };
    switch (c) {
    case 'a':
        return pick({{"bs", FnAbs}, {"cos", FnAcos}, {"sin", FnAsin}, {"tan", FnAtan}}, 180);
    case 'c':
        return pick({{"os", FnCos}}, 181);
    case 'e':
        return pick({{"xp", FnExp}}, 182);
    case 'f':
        return pick({{"ix", FnFix}, {"up", FnFup}}, 183);
    case 'l':
        return pick({{"n", FnLn}}, 184);
    case 'r':
        return pick({{"ound", FnRound}}, 185);
    case 's':
        return pick({{"in", FnSin}, {"qrt", FnSqrt}}, 186);
    case 't':
        return pick({{"an", FnTan}}, 187);
    default:
        return InterpFail(188);
    }
}

int32_t ReadFunction(InterpSetup& s, std::string_view text, size_t& pos, double& result) {
    int32_t fn = 0;
    VK_INTERP_TRY(ReadFunctionName(text, pos, fn));
    if (pos >= text.size() || text[pos] != '[')
        return InterpFail(97);
    VK_INTERP_TRY(ReadExpression(s, text, pos, result));
    // The other functions end after one bracket; atan goes on with the form "atan[y]/[x]", and
    // result carries the first operand until the second has been read.
    if (fn != FnAtan)
        return InterpPassUp(ExecuteUnary(result, fn));
    if (pos >= text.size() || text[pos] != '/')
        return InterpFail(156);
    ++pos;
    if (pos >= text.size() || text[pos] != '[')
        return InterpFail(96);
    double second = 0;
    VK_INTERP_TRY(ReadExpression(s, text, pos, second));
    // atan2 uses the signs of both operands to find the quadrant: atan[1]/[-1] gives 135, where
    // the plain quotient would lead to -45.
    result = std::atan2(result, second) * DegreesPerRadian;
    return 0;
}

// Called with pos just after the "#". The number is itself a value, so "##2" reads the parameter
// whose number is held in #2, and "#[1+2]" means #3. Numbers start at 1; index 0 is refused.
int32_t ReadParameterNumber(InterpSetup& s, std::string_view text, size_t& pos, int32_t& number) {
    double value = 0;
    VK_INTERP_TRY(ReadValue(s, text, pos, value));
    VK_INTERP_TRY(ToInteger(value, number));
    if (number < 1 || number >= InterpParameterCount)
        return InterpFail(142);
    return 0;
}

// ---- word readers ------------------------------------------------------------------------------
using WordReader = int32_t (*)(InterpSetup&, std::string_view, size_t&);

// A word given once per line: a second one is the error `twice`.
int32_t ReadOnce(InterpSetup& s, std::string_view text, size_t& pos, InterpWord& word, int32_t twice) {
    if (word.set)
        return InterpFail(twice);
    ++pos;
    VK_INTERP_TRY(ReadValue(s, text, pos, word.value));
    // Raised after the value has been read, so a word whose value fails is not marked as present.
    word.set = true;
    return 0;
}

// An integer word held as -1 when absent.
int32_t ReadIntegerWord(InterpSetup& s, std::string_view text, size_t& pos, int32_t& slot, int32_t twice,
                        int32_t negative) {
    if (slot != -1)
        return InterpFail(twice);
    ++pos;
    double value = 0;
    VK_INTERP_TRY(ReadValue(s, text, pos, value));
    int32_t n = 0;
    VK_INTERP_TRY(ToInteger(value, n));
    // Negative values have to be refused here because -1 in the slot stands for "absent": a stored
    // -1 would hide the word and let a second one through.
    if (n < 0)
        return InterpFail(negative);
    slot = n;
    return 0;
}

// A real word held as -1.0 when absent; refused when a value above -1 was read already.
int32_t ReadRealWord(InterpSetup& s, std::string_view text, size_t& pos, double& slot, int32_t twice,
                     int32_t negative) {
    if (slot > -1.0)
        return InterpFail(twice);
    ++pos;
    double value = 0;
    VK_INTERP_TRY(ReadValue(s, text, pos, value));
    if (negative != 0 && value < 0.0)
        return InterpFail(negative);
    slot = value;
    return 0;
}

// Words given at most once per line.
struct FlagWord {
    char letter;
    // A pointer to member names the block field to fill, so one reader serves every letter in the
    // table. A new plain word needs a row here and a field that Clear resets.
    InterpWord InterpBlock::*word;
    int32_t twice;
};
constexpr FlagWord FlagWords[] = {
    {'a', &InterpBlock::a, 102}, {'b', &InterpBlock::b, 103}, {'c', &InterpBlock::c, 104},
    {'i', &InterpBlock::i, 108}, {'j', &InterpBlock::j, 109}, {'k', &InterpBlock::k, 110},
    {'r', &InterpBlock::r, 114}, {'x', &InterpBlock::x, 117}, {'y', &InterpBlock::y, 118},
    {'z', &InterpBlock::z, 119},
};

const FlagWord* FindFlagWord(char c) {
    for (const FlagWord& w : FlagWords)
        if (w.letter == c)
            return &w;
    return nullptr;
}

int32_t ReadFlagWord(InterpSetup& s, std::string_view t, size_t& p) {
    // The lookup cannot come back null, because ReaderFor hands out this reader only for letters
    // found in the same table.
    const FlagWord& w = *FindFlagWord(t[p]);
    return ReadOnce(s, t, p, s.block.*w.word, w.twice);
}

int32_t ReadE(InterpSetup& s, std::string_view t, size_t& p) {
    VK_INTERP_TRY(ReadOnce(s, t, p, s.block.e, 117));
    // Called as soon as the value is read, before the rest of the line and before
    // CompleteAndCheckBlock.
    RecordEWord(s.block.e.value);
    return 0;
}

// The dispenser record is made while the line is read, so it precedes the line's other records.
int32_t ReadU(InterpSetup& s, std::string_view t, size_t& p) {
    VK_INTERP_TRY(ReadOnce(s, t, p, s.block.u, 117));
    RecordDispenserOutput(s.block.u.value);
    return 0;
}

int32_t ReadD(InterpSetup& s, std::string_view t, size_t& p) {
    VK_INTERP_TRY(ReadIntegerWord(s, t, p, s.block.d, 105, 122));
    // Negative numbers were refused while reading, so what passes lies between 0 and toolMax
    // inclusive.
    if (s.block.d > s.toolMax)
        return InterpFail(166);
    return 0;
}

int32_t ReadH(InterpSetup& s, std::string_view t, size_t& p) {
    VK_INTERP_TRY(ReadIntegerWord(s, t, p, s.block.h, 107, 125));
    if (s.block.h > s.toolMax)
        return InterpFail(164);
    return 0;
}

// Words held as -1 when absent: integers (L, T) and reals (F, S, P, Q).
struct AbsentWord {
    char letter;
    int32_t twice;
    int32_t negative; // 0: negative values are allowed
};
constexpr AbsentWord IntegerWords[] = {{'l', 111, 126}, {'t', 116, 131}};
constexpr AbsentWord RealWords[] = {{'f', 106, 123}, {'s', 115, 130}, {'p', 112, 0}, {'q', 113, 0}};

template <size_t N> const AbsentWord* FindWord(const AbsentWord (&table)[N], char c) {
    for (const AbsentWord& w : table)
        if (w.letter == c)
            return &w;
    return nullptr;
}

// Any letter but "l" ends up in the T slot, which is right as long as IntegerWords lists just
// these two. RealSlot treats "q" in the same way, so a new table row needs its own case.
int32_t& IntegerSlot(InterpBlock& b, char c) {
    return c == 'l' ? b.l : b.t;
}

double& RealSlot(InterpBlock& b, char c) {
    switch (c) {
    case 'f':
        return b.f;
    case 's':
        return b.s;
    case 'p':
        return b.p;
    default:
        return b.q;
    }
}

int32_t ReadIntegerLetter(InterpSetup& s, std::string_view t, size_t& p) {
    const AbsentWord& w = *FindWord(IntegerWords, t[p]);
    return ReadIntegerWord(s, t, p, IntegerSlot(s.block, w.letter), w.twice, w.negative);
}

int32_t ReadRealLetter(InterpSetup& s, std::string_view t, size_t& p) {
    const AbsentWord& w = *FindWord(RealWords, t[p]);
    return ReadRealWord(s, t, p, RealSlot(s.block, w.letter), w.twice, w.negative);
}

// Codes are held as ten times their number so that decimals fit an integer: G1 is 10 and G38.2 is
// 382. GCodeGroup and the slots in the block use the same scale.
int32_t ReadG(InterpSetup& s, std::string_view t, size_t& p) {
    ++p;
    double value = 0;
    VK_INTERP_TRY(ReadValue(s, t, p, value));
    const double tenths = value * 10.0;
    // Ruling out NaN, infinity and large values first keeps the later conversion to int32_t within
    // range.
    if (!std::isfinite(tenths) || tenths >= 1000.0)
        return InterpFail(84);
    // Multiplying by ten may land a hair off a whole number, so up to 0.001 either way is
    // accepted. A result just below 382 becomes 382, but G38.25 gives 382.5 and is refused.
    double whole = std::floor(tenths);
    if (tenths - whole > 0.999)
        whole += 1.0;
    else if (tenths - whole > 0.001)
        return InterpFail(84);
    // Tested again because rounding up can reach the limit: 99.99995 gives 999.9995, which passes
    // the first test and then becomes 1000.
    if (whole >= 1000.0)
        return InterpFail(84);
    if (whole < 0.0)
        return InterpFail(124);
    const auto code = static_cast<int32_t>(whole);
    const int32_t group = GCodeGroup(code);
    if (group < 0)
        return InterpFail(173);
    // One slot per group, -1 while free. G1 and G17 belong to different groups and can share a
    // line; G0 and G1 claim the same slot, so the second one fails with 168.
    int32_t& slot = s.block.g[static_cast<size_t>(group)];
    if (slot != -1) {
        // G80 gives way to any other motion code on the same line, before or after it.
        if (group == 1 && code == 800)
            return 0;
        if (!(group == 1 && slot == 800))
            return InterpFail(168);
    }
    slot = code;
    return 0;
}

int32_t ReadM(InterpSetup& s, std::string_view t, size_t& p) {
    ++p;
    double value = 0;
    VK_INTERP_TRY(ReadValue(s, t, p, value));
    int32_t code = 0;
    VK_INTERP_TRY(ToInteger(value, code));
    if (code < 0)
        return InterpFail(127);
    if (code > 199)
        return InterpFail(100);
    const int32_t group = MCodeGroup(code);
    if (group < 0)
        return InterpFail(174);
    // Codes 100 to 199 are each their own group, so M101 and M102 may stand together while a
    // repeated M101 is refused. M3 and M5 share a group and exclude each other.
    int32_t& slot = s.block.m[static_cast<size_t>(group)];
    if (slot != -1)
        return InterpFail(169);
    slot = code;
    ++s.block.mCount;
    if (code >= 100)
        s.block.userM = 1;
    return 0;
}

// "#n=value": applied only after the whole line has been read.
int32_t ReadAssignment(InterpSetup& s, std::string_view t, size_t& p) {
    ++p;
    int32_t number = 0;
    VK_INTERP_TRY(ReadParameterNumber(s, t, p, number));
    if (p >= t.size() || t[p] != '=')
        return InterpFail(78);
    ++p;
    double value = 0;
    VK_INTERP_TRY(ReadValue(s, t, p, value));
    // The pending arrays are fixed: one assignment more than they hold refuses the line.
    if (s.assignmentCount >= InterpMaxAssignments)
        return InterpFail(InterpTooManyAssignments);
    // Held back rather than stored in the parameters, so reads on the same line see the old
    // values: in "#1=5 #2=#1", #2 is paired with what #1 held before the line.
    s.assignmentNumbers[static_cast<size_t>(s.assignmentCount)] = number;
    s.assignmentValues[static_cast<size_t>(s.assignmentCount)] = value;
    ++s.assignmentCount;
    return 0;
}

int32_t ReadComment(InterpSetup& s, std::string_view t, size_t& p) {
    const size_t close = t.find(')', p);
    if (close == std::string_view::npos)
        return InterpFail(171);
    // Stores the text between the parentheses, which may be empty. A later comment on the line
    // replaces an earlier one.
    s.block.comment.assign(t.substr(p + 1, close - p - 1));
    p = close + 1;
    return 0;
}

// Gives null for a character that starts no word, which ParseBlock reports as error 13. "n" and
// "o" have no reader here, as ParseBlock accepts them just at the start of a block.
WordReader ReaderFor(char c) {
    if (FindFlagWord(c))
        return ReadFlagWord;
    if (FindWord(IntegerWords, c))
        return ReadIntegerLetter;
    if (FindWord(RealWords, c))
        return ReadRealLetter;
    switch (c) {
    case 'd':
        return ReadD;
    case 'e':
        return ReadE;
    case 'g':
        return ReadG;
    case 'h':
        return ReadH;
    case 'm':
        return ReadM;
    case 'u':
        return ReadU;
    case '#':
        return ReadAssignment;
    case '(':
        return ReadComment;
    default:
        return nullptr;
    }
}

// Takes plain digits only, with no sign, point, parameter or expression, unlike the words read
// through ReadValue. A number too large for int32_t fails with 161.
int32_t ReadLineNumber(InterpSetup& s, std::string_view t, size_t& p) {
    ++p;
    const size_t start = p;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9')
        ++p;
    if (p == start)
        return InterpFail(14);
    int32_t n = 0;
    const auto [end, ec] = std::from_chars(t.data() + start, t.data() + p, n);
    if (ec != std::errc() || end != t.data() + p)
        return InterpFail(161);
    s.block.lineNumber = n;
    return 0;
}
} // namespace

// Restores the "absent" marks that the word readers test, -1 or an unset flag. Without this, a
// word from the previous line would count as already given and the next one would be refused as a
// repeat.
void InterpBlock::Clear() {
    a = b = c = InterpWord{};
    comment.clear();
    d = -1;
    f = -1.0;
    g.fill(-1);
    h = -1;
    i = j = k = InterpWord{};
    l = -1;
    lineNumber = -1;
    motionToBe = -1;
    mCount = 0;
    m.fill(-1);
    userM = 0;
    p = -1.0;
    q = -1.0;
    r = InterpWord{};
    s = -1.0;
    t = -1;
    x = y = z = InterpWord{};
    e = u = InterpWord{false, -1.0};
    owordKeyword = 0;
    owordNumber = 0;
}

// Takes the code in tenths, as built by ReadG, so G92.1 is 921. The result is an index into the
// block's g slots, and -1 marks an unknown code. Putting two codes in one group bars them from
// sharing a line.
int32_t GCodeGroup(int32_t code) {
    switch (code) {
    case 40:
    case 100:
    case 280:
    case 300:
    case 530:
    case 920:
    case 921:
    case 922:
    case 923:
        return 0;
    case 0:
    case 10:
    case 20:
    case 30:
    case 330:
    case 382:
    case 800:
    case 810:
    case 820:
    case 830:
    case 840:
    case 850:
    case 860:
    case 870:
    case 880:
    case 890:
        return 1;
    case 170:
    case 180:
    case 190:
        return 2;
    case 900:
    case 910:
        return 3;
    case 930:
    case 940:
        return 5;
    case 200:
    case 210:
        return 6;
    case 400:
    case 410:
    case 420:
        return 7;
    case 430:
    case 490:
        return 8;
    case 980:
    case 990:
        return 10;
    case 540:
    case 550:
    case 560:
    case 570:
    case 580:
    case 590:
    case 591:
    case 592:
    case 593:
        return 12;
    case 610:
    case 611:
    case 640:
        return 13;
    default:
        return -1;
    }
}

int32_t MCodeGroup(int32_t code) {
    // Returning the code itself gives each of these a slot of its own, so the block's m array must
    // reach index 199.
    if (code >= 100 && code <= 199)
        return code;
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 30:
    case 60:
        return 4;
    case 62:
    case 63:
    case 64:
    case 65:
        return 5;
    case 6:
        return 6;
    case 3:
    case 4:
    case 5:
        return 7;
    case 7:
    case 8:
    case 9:
        return 8;
    case 48:
    case 49:
        return 9;
    default:
        return -1;
    }
}

int32_t ToInteger(double value, int32_t& result) {
    if (!std::isfinite(value) || value < -2147483648.0 || value > 2147483647.0)
        return InterpFail(161);
    double n = std::floor(value);
    if (value - n > 0.9999)
        n = std::ceil(value);
    else if (value - n > 0.0001)
        return InterpFail(135);
    result = static_cast<int32_t>(n);
    return 0;
}

// The first character picks the form: bracket, parameter, function or plain number. It calls
// itself indirectly through the first three, so they nest freely. A sign belongs to a plain
// number, so "-#1" fails with 134; "[0-#1]" is accepted.
int32_t ReadValue(InterpSetup& s, std::string_view text, size_t& pos, double& result) {
    if (pos >= text.size())
        return InterpFail(133);
    const char c = text[pos];
    if (c == '[')
        return InterpPassUp(ReadExpression(s, text, pos, result));
    if (c == '#') {
        ++pos;
        int32_t number = 0;
        VK_INTERP_TRY(ReadParameterNumber(s, text, pos, number));
        result = s.parameters[static_cast<size_t>(number)];
        return 0;
    }
    if (c >= 'a' && c <= 'z')
        return InterpPassUp(ReadFunction(s, text, pos, result));
    return InterpPassUp(ReadNumber(text, pos, result));
}

int32_t ReadExpression(InterpSetup& s, std::string_view text, size_t& pos, double& result) {
    // Operators on the stack rise strictly in precedence, so six levels bound its depth.
    constexpr int Depth = 8;
    // values[i] is the left operand of ops[i]. For [2+3*4], 2 and "+" wait in slot 0 while "*"
    // goes above them; the "]" then reduces 3*4 to 12 and 2+12 to 14, ending in slot 0.
    double values[Depth] = {};
    int32_t ops[Depth] = {};
    if (pos >= text.size() || text[pos] != '[')
        return InterpFail(33);
    ++pos;
    VK_INTERP_TRY(ReadValue(s, text, pos, values[0]));
    VK_INTERP_TRY(ReadOperation(text, pos, ops[0]));
    int top = 1;
    while (ops[0] != OpEnd) {
        if (top >= Depth)
            return InterpFail(38);
        VK_INTERP_TRY(ReadValue(s, text, pos, values[top]));
        VK_INTERP_TRY(ReadOperation(text, pos, ops[top]));
        // The new operator binds tighter than the one below it, so that one has to wait; its right
        // operand is not complete yet.
        if (Precedence[ops[top]] > Precedence[ops[top - 1]]) {
            ++top;
            continue;
        }
        // Apply the operators below as long as they bind at least as tightly (left to right).
        while (Precedence[ops[top]] <= Precedence[ops[top - 1]]) {
            // Equal precedence is reduced at once, which makes every operator group from the left:
            // [8-3-2] is 3 and [2**3**2] is 64.
            VK_INTERP_TRY(ExecuteBinary(values[top - 1], ops[top - 1], values[top]));
            ops[top - 1] = ops[top];
            // The operator just moved down may now meet another that binds at least as tightly,
            // and is then reduced again. If not, top already points at the free slot for the next
            // operand.
            if (top > 1 && Precedence[ops[top - 1]] <= Precedence[ops[top - 2]])
                --top;
            else
                break;
        }
    }
    result = values[0];
    return 0;
}

// Returns 0 for a line, 67 for one that is too long and EOF once nothing is left. A last line
// without a newline is still delivered, and a blank line gives 0 with empty text.
int32_t InterpGetFileLine(std::FILE* f, std::string& line) {
    line.clear();
    int c = 0;
    // The length is tested before getc, so no character is taken from the file and lost when the
    // buffer is full.
    while (line.size() < static_cast<size_t>(InterpMaxLine - 1) && (c = std::getc(f)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    if (line.empty() && c == EOF)
        return EOF;
    if (line.size() == static_cast<size_t>(InterpMaxLine - 1) && line.back() != '\n') {
        // The rest of an overlong line is consumed so that the next read starts on a new line, not
        // in the middle of this one.
        while ((c = std::getc(f)) != EOF && c != '\n') {
        }
        return 67;
    }
    // The line is text: anything after a zero byte is not part of it.
    if (const size_t zero = line.find('\0'); zero != std::string::npos)
        line.resize(zero);
    // isspace is undefined for negative values other than EOF, so the cast is needed for bytes
    // above 127 where char is signed.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return 0;
}

// Takes the given text, or the next line of the open file when text is null. lineText keeps the
// line as read, and blockText gets the normalised form that ParseBlock works on.
int32_t InterpReadLine(const char* text) {
    InterpSetup& s = Interp;
    if (text) {
        if (std::strlen(text) >= static_cast<size_t>(InterpMaxLine))
            return InterpFail(67);
        s.lineText = text;
    } else {
        VK_INTERP_TRY(ReadFileLine(s, s.lineText));
    }
    s.blockText = s.lineText;
    VK_INTERP_TRY(NormaliseBlock(s.blockText));
    // A lone "%" ends the program when percentFlag is set and the line came from the file; in text
    // passed in directly it is an ordinary character.
    if (!text && s.percentFlag && s.blockText == "%")
        return InterpEndFile;
    // Pending assignments belong to one line, so the count must return to zero before
    // ReadAssignment adds to it.
    s.assignmentCount = 0;
    s.lineLength = (s.blockText.empty() || s.blockText == "/") ? 0 : static_cast<int32_t>(s.blockText.size());
    // A leading slash is reported to the caller by a separate result code. The text stays in
    // blockText, and ParseBlock steps over the slash if the block is parsed after all.
    return (!s.blockText.empty() && s.blockText[0] == '/') ? InterpExecuteFinish : 0;
}

int32_t ParseBlock(InterpSetup& s) {
    s.block.Clear();
    const std::string_view text = s.blockText;
    size_t pos = 0;
    if (pos < text.size() && text[pos] == '/')
        ++pos;
    // O-word lines are read even while skipping, since one of them has to end the skip. They
    // return here and so bypass CompleteAndCheckBlock.
    if (pos < text.size() && text[pos] == 'o')
        return InterpPassUp(ReadOwordLine(s, text, pos));
    // Ordinary lines in a skipped stretch are left unread, so they raise no word errors, queue no
    // assignments and make no E or U records.
    if (s.skipping != 0)
        return 0;
    if (pos < text.size() && text[pos] == 'n')
        VK_INTERP_TRY(ReadLineNumber(s, text, pos));
    while (pos < text.size()) {
        const char c = text[pos];
        // The unsigned comparison also turns away bytes above 127, which would be negative where
        // char is signed and so slip under the limit.
        const WordReader reader = static_cast<unsigned char>(c) > 'z' ? nullptr : ReaderFor(c);
        if (!reader)
            return InterpFail(13);
        // Each reader starts on its own letter and moves pos past what it used, which is what
        // brings the loop to its end.
        VK_INTERP_TRY(reader(s, text, pos));
    }
    // Run once all words are in, because words may come in any order and are not complete before
    // then.
    return InterpPassUp(CompleteAndCheckBlock(s));
}
