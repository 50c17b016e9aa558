/*
 * Turns an infix text into a number in stages: each instance cleans its own text, Normalise
 * patches it, Tokenise makes a flat list of operand and code pairs, and EvaluateGroup folds that
 * list in place until the result stands in entry 0. An array index goes through the same stages
 * again, one depth further down. Failures return false, and errorCode_ keeps the first code set;
 * the guarded entry points clear it before they start and move it to lastError_ when they finish.
 * That state is kept in the instance without a lock, so an instance can run one evaluation at a
 * time.
 */
#include "formats/Expression.h"

#include "base/FloatingPoint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <system_error>
#include <thread>

namespace {

// Flag added to the operator that follows a ")". It lies above all codes (0..55), so OR adds it
// and AND tests or removes it without touching the code.
constexpr int32_t kMarked = 0x8000;
constexpr int32_t kCodeEnd = 0;
constexpr int32_t kFirstOperator = 2;
constexpr int32_t kLastOperator = 19;
constexpr int32_t kFirstFunction = 20;
constexpr int32_t kLastFunction = 55;
// Array references nest by recursion; each level holds its own working lists.
constexpr int32_t kMaxDepth = 32;
// Normalisation may add "+0" after each ")" and a "0" after each "(".
constexpr size_t kMaxNormalised = 3 * ExpressionEngine::kMaxText + 16;

// Texts of codes 0..55 (0 and 1 are never matched).
constexpr std::string_view kCodeText[] = {
    "",      ")",     "+",      "-",      "*",      "/",      "^",        "<=",    "=<",   "<",
    ">=",    "=>",    ">",      "==",     "!=",     "&&",     "||",       "&",     "|",    "~",
    "(",     "sin(",  "cos(",   "tan(",   "log(",   "exp(",   "log10(",   "sqrt(", "int(", "acos(",
    "asin(", "atan(", "!(",     "cosh(",  "sinh(",  "tanh(",  "freemem(", "abs(",  "rnd(", "sinc(",
    "cot(",  "coth(", "asinh(", "acosh(", "atanh(", "acoth(", "acot(",    "sec(",  "csc(", "acsc(",
    "asec(", "sech(", "csch(",  "acsch(", "asech(", "fact(",
};
// Codes are indices into the table, so a new entry must keep its text, the range constants and the
// cases in Precedence, ApplyOperator and ApplyFunction in step.
static_assert(std::size(kCodeText) == kLastFunction + 1);

// A higher result binds tighter. Functions and "(" (20 and up) get 20, above every operator, so
// EvaluateGroup finds and resolves them before any arithmetic around them. In 1+2*3 the "*" (18)
// is folded before the "+" (17).
int32_t Precedence(int32_t code) {
    switch (code) {
    case 0:
        return 7;
    case 1:
        return 8;
    case 2:
    case 3:
        return 17;
    case 4:
    case 5:
        return 18;
    case 6:
        return 19;
    case 13:
    case 14:
        return 14;
    case 15:
        return 10;
    case 16:
        return 9;
    case 17:
        return 13;
    case 18:
        return 11;
    case 19:
        return 12;
    default:
        return code >= 7 && code <= 12 ? 15 : 20;
    }
}

// The integer the bitwise operators work on: the processor's truncation, which yields the
// "integer indefinite" value for NaN and for values outside the 32-bit range.
int32_t TruncateToInt32(double v) {
    // The test is negated so that NaN, which fails both comparisons, also takes this branch. The
    // lower bound is one below the smallest int32 because truncation goes toward zero:
    // -2147483648.5 still fits.
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// pos may equal the length, which gives an empty piece that matches no code text, but it must not
// exceed it, or substr throws.
bool StartsWith(std::string_view text, size_t pos, std::string_view what) {
    return text.substr(pos, what.size()) == what;
}

// One step is enough: the calculator's cleaning leaves no two blanks in a row outside quotes, and
// macro statements have none.
void SkipOneBlank(std::string_view text, size_t& pos) {
    if (pos < text.size() && text[pos] == ' ')
        ++pos;
}

// Index just past the closing quote of a quoted run that starts at pos, or the end of the text.
size_t SkipQuoted(std::string_view text, size_t pos) {
    const size_t close = text.find(text[pos], pos + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
}

// A bounded text built on the stack: evaluation allocates nothing.
class FixedText {
public:
    bool Add(char c) {
        // A full buffer refuses the character. A text added as a whole may then be left half
        // copied, so callers give up on the first false.
        if (size_ >= data_.size())
            return false;
        data_[size_++] = c;
        return true;
    }
    bool Add(std::string_view s) {
        for (char c : s)
            if (!Add(c))
                return false;
        return true;
    }
    void PopBack() {
        if (size_ > 0)
            --size_;
    }
    // The view points into this object and keeps the size it had when taken, so it must not
    // outlive the object and does not see later additions.
    std::string_view View() const { return {data_.data(), size_}; }

private:
    std::array<char, kMaxNormalised> data_;
    size_t size_ = 0;
};

// Normalised form of a cleaned text (see the tokeniser for why every ")" needs an operator after it).
bool Normalise(std::string_view in, FixedText& out) {
    size_t i = 0;
    if (i < in.size() && in[i] == '+')
        ++i;
    // Tested after the "+" has been dropped, so "+-3" becomes "0-3". The 0 gives the minus a left
    // operand, as the tokeniser expects a value before each operator.
    if (i < in.size() && in[i] == '-') {
        if (!out.Add("0-"))
            return false;
        ++i;
    }
    bool endsInRun = false;
    while (i < in.size()) {
        const char c = in[i];
        endsInRun = false;
        if (c == '\'' || c == '"') {
            const size_t end = SkipQuoted(in, i);
            if (!out.Add(in.substr(i, end - i)))
                return false;
            i = end;
        } else if (c == '$') {
            // Verbatim run up to the ")" closing a "(" opened inside it, an unmatched ")" or the end.
            int depth = 0;
            size_t j = i;
            while (j < in.size()) {
                // Parentheses inside double quotes must not change the depth that decides where
                // the run ends.
                if (in[j] == '"') {
                    j = SkipQuoted(in, j);
                    continue;
                }
                if (in[j] == '(')
                    ++depth;
                if (in[j] == ')') {
                    if (depth == 0)
                        break;
                    if (--depth == 0) {
                        ++j;
                        break;
                    }
                }
                ++j;
            }
            if (!out.Add(in.substr(i, j - i)))
                return false;
            i = j;
            endsInRun = true;
        } else if (c == '(' && i + 1 < in.size() && (in[i + 1] == '+' || in[i + 1] == '-')) {
            // The sign after "(" gets the same treatment as a leading one: "(-3)" becomes "(0-3)"
            // and "(+3)" becomes "(3)". Both characters are consumed here.
            if (!out.Add(in[i + 1] == '-' ? "(0-" : "("))
                return false;
            i += 2;
        } else if (c == ')' && i + 1 < in.size() && in[i + 1] == ')') {
            // Only the first ")" of the pair is consumed, so the next one gets its own check:
            // "((1))" becomes "((1)+0)" here and "((1)+0)+0" after the check at the end.
            if (!out.Add(")+0"))
                return false;
            ++i;
        } else {
            if (!out.Add(c))
                return false;
            ++i;
        }
    }
    // A closing ")" at the very end needs an operator too. The cleaned text may end in one blank,
    // so the test looks past it: "(1) " becomes "(1) +0". A verbatim run is left as it stands.
    if (!endsInRun) {
        std::string_view v = out.View();
        if (!v.empty() && v.back() == ' ')
            v.remove_suffix(1);
        if (!v.empty() && v.back() == ')')
            return out.Add("+0");
    }
    return true;
}

// Calculator cleaning: lower case, blanks collapsed, quoted text kept as it is.
bool CleanCalculatorText(std::string_view in, FixedText& out) {
    // Yields a zero character while nothing has been written, so the tests below need no separate
    // check for an empty output.
    const auto last = [&] { return out.View().empty() ? '\0' : out.View().back(); };
    for (size_t i = 0; i < in.size();) {
        const char c = in[i];
        if (c == '\'' || c == '"') {
            const size_t end = SkipQuoted(in, i);
            if (!out.Add(in.substr(i, end - i)))
                return false;
            i = end;
            continue;
        }
        ++i;
        if (IsBlank(c)) {
            // Leading blanks, blanks after ";" and repeated blanks are dropped, and a tab is
            // written as a space, so later stages need to handle only a single ' '.
            if (!out.View().empty() && last() != ';' && last() != ' ' && !out.Add(' '))
                return false;
            continue;
        }
        // Normalise looks for "))" as direct neighbours and the function texts include their "(",
        // so ") )" must become "))" and "sin (30)" must become "sin(30)".
        if ((c == '(' || c == ')') && last() == ' ')
            out.PopBack(); // the parenthesis takes the blank's place
        if (!out.Add(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c))
            return false;
    }
    return true;
}

// What the library conversion gives for a number it cannot represent: HUGE_VAL when the number is
// too large, 0 when it is too small.
double OutOfRangeValue(std::string_view number) {
    // Needed because from_chars reports both directions with the same error and leaves its output
    // unchanged. The number has no sign here, since ReadNumber starts at a digit or a ".".
    const size_t ePos = number.find('e');
    const std::string_view mantissa = number.substr(0, ePos);
    int64_t exponent = 0;
    if (ePos != std::string_view::npos) {
        std::string_view digits = number.substr(ePos + 1);
        const bool negative = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
            digits.remove_prefix(1);
        // Anything past a million is as good as a million, and keeps the sum below from overflowing.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc() ||
            exponent > 1000000)
            exponent = 1000000;
        exponent = negative ? -exponent : exponent;
    }
    // Writes the number as 0.d... times a power of ten and takes that power: 123 gives 3 and 0.001
    // gives -2. Adding the exponent shows the direction: 1e400 gives 401, so HUGE_VAL, and 1e-400
    // gives -399, so 0.
    const size_t dot = std::min(mantissa.find('.'), mantissa.size());
    const size_t firstNonZero = mantissa.find_first_of("123456789");
    if (firstNonZero == std::string_view::npos)
        return 0.0;
    const int64_t magnitude = firstNonZero < dot ? static_cast<int64_t>(dot - firstNonZero)
                                                 : -static_cast<int64_t>(firstNonZero - dot - 1);
    return magnitude + exponent > 0 ? HUGE_VAL : 0.0;
}

struct NamedConstant {
    std::string_view name;
    double value;
};
constexpr NamedConstant kConstants[] = {
    {"pi", 3.141592653589793},
    {"e", 2.718281828459045},
    {"mm", 0.03937007874015748},
    {"in", 25.4},
};

// Any uniform source of 0..32767 does for rnd(.
int32_t Random15() {
    // Each thread has its own engine with the same fixed seed, so no locking is needed and a new
    // thread starts the sequence again. EvaluateOnThread uses a new thread for each call, so its
    // rnd( results repeat from call to call.
    thread_local std::minstd_rand engine(12345);
    return static_cast<int32_t>(engine() % 32768);
}

} // namespace

// Entry i pairs an operand with the code that follows it: 1+2*3 is (1,+) (2,*) (3,end). A function
// or "(" has an entry of its own with operand 0, which later receives the value of its group. The
// last entry of a complete list has code 0.
struct ExpressionEngine::Tokens {
    std::array<double, kMaxTokens> operand;
    std::array<int32_t, kMaxTokens + 2> code;
    int32_t count = 0;

    bool Push(double v, int32_t c) {
        if (count >= kMaxTokens)
            return false;
        operand[static_cast<size_t>(count)] = v;
        code[static_cast<size_t>(count)] = c;
        ++count;
        return true;
    }
    // Closes the gap by moving later entries down, so their indices change and any index kept from
    // before the call must be found again.
    void Remove(int32_t k) {
        for (int32_t i = k; i + 1 < count; ++i) {
            operand[static_cast<size_t>(i)] = operand[static_cast<size_t>(i) + 1];
            code[static_cast<size_t>(i)] = code[static_cast<size_t>(i) + 1];
        }
        --count;
    }
    int32_t Code(int32_t k) const { return code[static_cast<size_t>(k)]; }
    double& Operand(int32_t k) { return operand[static_cast<size_t>(k)]; }
};

// ---- evaluation ------------------------------------------------------------------------------

bool ExpressionEngine::EvaluatePrepared(std::string_view text, double& value, int32_t depth) {
    // An empty text counts as 0 and succeeds. This also applies to an empty index, so "my()" reads
    // element 0.
    value = 0;
    if (text.empty())
        return true;
    // Must come before the local buffers below are used: every level of array nesting puts a
    // normalised text and a token list on the stack, and this bounds the total.
    if (depth > kMaxDepth) {
        SetError(kExprTooLong);
        return false;
    }
    // Only the totals are compared here, and quoted parentheses do not count. A wrong order such
    // as ")1(" passes and is rejected by a later stage.
    int32_t balance = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\'' || text[i] == '"') {
            i = SkipQuoted(text, i);
            continue;
        }
        balance += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
        ++i;
    }
    if (balance != 0) {
        SetError(kExprParenCount);
        return false;
    }
    FixedText normalised;
    if (!Normalise(text, normalised)) {
        SetError(kExprTooLong);
        return false;
    }
    Tokens tokens;
    // EvaluateGroup reports a misplaced parenthesis, as in "1)+(2", through its return value
    // alone, so success has to be judged by the result and not by the error code.
    if (!Tokenise(normalised.View(), tokens, depth) || !EvaluateGroup(tokens, 0, false))
        return false;
    value = tokens.Operand(0);
    return true;
}

// Reads any number of functions or "(", then one operand, then an operator, the end, or a ")" with
// its operator, and starts over. (1+2)*3 gives (0,"(") (1,+) (2,* marked) (3,end). The mark shows
// that the group closes after the 2 and that "*" belongs to the group's result.
bool ExpressionEngine::Tokenise(std::string_view text, Tokens& tokens, int32_t depth) {
    // Tries the codes in ascending order and takes the first that fits, so in the table a longer
    // text must stand before its own beginning: "<=" before "<", "&&" before "&". Returns 0
    // without moving pos when none fits, which is unambiguous because 0 lies outside both ranges.
    const auto matchCode = [&](size_t& pos, int32_t first, int32_t last) {
        for (int32_t code = first; code <= last; ++code) {
            if (StartsWith(text, pos, kCodeText[code])) {
                pos += kCodeText[code].size();
                SkipOneBlank(text, pos);
                return code;
            }
        }
        return 0;
    };
    const auto push = [&](double v, int32_t code) {
        if (tokens.Push(v, code))
            return true;
        SetError(kExprTooLong);
        return false;
    };
    size_t pos = 0;
    for (;;) {
        if (const int32_t function = matchCode(pos, kFirstFunction, kLastFunction)) {
            if (!push(0, function))
                return false;
            continue;
        }
        double operand = 0;
        if (!ReadOperand(text, pos, operand, depth)) {
            // SetError keeps the first code, so a more exact one from ReadNumber, ReadName or an
            // index stays, and this one applies only when none was set.
            SetError(kExprNoOperand);
            return false;
        }
        if (const int32_t op = matchCode(pos, kFirstOperator, kLastOperator)) {
            if (!push(operand, op))
                return false;
            continue;
        }
        if (pos >= text.size())
            return push(operand, kCodeEnd);
        if (text[pos] != ')') {
            SetError(kExprUnexpectedChar);
            return false;
        }
        ++pos;
        SkipOneBlank(text, pos);
        // After ")" only an operator is accepted, neither the end nor another ")". The "+0" that
        // Normalise inserts satisfies this.
        const int32_t op = matchCode(pos, kFirstOperator, kLastOperator);
        if (op == 0) {
            SetError(kExprNoOperatorAfterParen);
            return false;
        }
        if (!push(operand, op | kMarked))
            return false;
    }
}

// Moves pos past the operand and one following blank on success. On failure pos may already have
// moved, which does no harm because Tokenise then stops.
bool ExpressionEngine::ReadOperand(std::string_view text, size_t& pos, double& value, int32_t depth) {
    if (pos >= text.size())
        return false;
    const char c = text[pos];
    if (macro_ && c == '-') {
        // A negative operand after an operator ("$1x-0.5"): macro texts write negative numbers so.
        // (A "+" here stays an error: the statement's closing "+0" must not complete "1+".)
        size_t after = pos + 1;
        double operand = 0;
        // The sign takes a single operand and so binds tighter than any operator: 2x-3^2 is
        // 2*(-3)^2 = 18, whereas a leading -3^2 is 0-9. A "(" or a function is not an operand
        // here, so "2x-(3)" fails.
        if (!ReadOperand(text, after, operand, depth))
            return false;
        value = -operand;
        pos = after;
        return true;
    }
    // A "." starts a number only if a digit follows. The "%" forms exist only in the calculator.
    const bool number = IsDigit(c) || (c == '.' && pos + 1 < text.size() && IsDigit(text[pos + 1])) ||
                        c == '\'' || (!macro_ && c == '%');
    bool ok = false;
    if (number)
        ok = ReadNumber(text, pos, value);
    else if (macro_ && c == '$')
        ok = ReadName(text, pos, value, depth);
    else if (!macro_ && IsLower(c))
        ok = ReadName(text, pos, value, depth);
    if (ok)
        SkipOneBlank(text, pos);
    return ok;
}

bool ExpressionEngine::ReadNumber(std::string_view text, size_t& pos, double& value) {
    const auto digitsFrom = [&](size_t i, auto isDigit) {
        while (i < text.size() && isDigit(text[i]))
            ++i;
        return i;
    };
    const char c = text[pos];
    if (c == '\'') {
        // Exactly one character must stand between the quotes.
        if (pos + 2 >= text.size() || text[pos + 2] != '\'') {
            SetError(kExprQuoteNotClosed);
            return false;
        }
        // The cast keeps bytes from 128 up positive where char is signed; 'a' gives 97.
        value = static_cast<unsigned char>(text[pos + 1]);
        pos += 3;
        return true;
    }
    if (c == '%') {
        const char kind = pos + 1 < text.size() ? text[pos + 1] : '\0';
        const uint32_t base = kind == 'b' ? 2 : kind == 'o' ? 8 : kind == 'h' ? 16 : 0;
        if (base == 0)
            return false;
        // Gives -1 for a character that is not a digit of the base, which ends the number: %b102
        // reads as 2 and leaves the last "2" for Tokenise to reject. Capital hex digits need no
        // case here because the cleaning has lowered them.
        const auto digitValue = [base](char d) -> int32_t {
            const int32_t v = IsDigit(d) ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : 99;
            return v < static_cast<int32_t>(base) ? v : -1;
        };
        size_t i = pos + 2;
        // Unsigned arithmetic wraps modulo 2^32, so only the low 32 bits of a longer number
        // remain: %hff is 255, and nine f digits give 4294967295.
        uint32_t accumulated = 0;
        for (; i < text.size() && digitValue(text[i]) >= 0; ++i)
            accumulated = accumulated * base + static_cast<uint32_t>(digitValue(text[i]));
        if (i == pos + 2)
            return false;
        value = accumulated;
        pos = i;
        return true;
    }
    // Decimal: digits [. digits] [e [sign] digits]; a number that starts with "." accepts a second
    // "." in its scan, where the conversion stops.
    size_t end = digitsFrom(pos, IsDigit);
    if (end < text.size() && text[end] == '.')
        end = digitsFrom(end + 1, IsDigit);
    if (c == '.' && end < text.size() && text[end] == '.')
        end = digitsFrom(end + 1, IsDigit);
    if (end < text.size() && text[end] == 'e') {
        // The "e" is taken only when digits follow, with or without a sign. In "2e" the number
        // ends before the "e", which Tokenise then reports as an unexpected character.
        size_t e = end + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-'))
            ++e;
        if (e < text.size() && IsDigit(text[e]))
            end = digitsFrom(e, IsDigit);
    }
    const std::string_view scanned = text.substr(pos, end - pos);
    double v = 0;
    // from_chars does not depend on the locale, so "." is the decimal point everywhere.
    const auto [ptr, ec] = std::from_chars(scanned.data(), scanned.data() + scanned.size(), v);
    (void)ptr;
    value = ec == std::errc::result_out_of_range ? OutOfRangeValue(scanned) : v;
    pos = end;
    return true;
}

bool ExpressionEngine::ReadName(std::string_view text, size_t& pos, double& value, int32_t depth) {
    if (macro_) {
        // "$" and digits; only $1..$64 are names.
        size_t end = pos + 1;
        while (end < text.size() && IsDigit(text[end]))
            ++end;
        const std::string_view digits = text.substr(pos + 1, std::min<size_t>(end - pos - 1, 8));
        pos = end;
        int32_t n = 0;
        // Rejects a bare "$", a leading zero as in "$01", and three or more digits, before
        // anything is converted.
        const bool plain = !digits.empty() && digits[0] != '0' && digits.size() <= 2;
        if (plain)
            std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (!plain || n < 1 || n > nameCount_ || n > kVariableCount) {
            SetError(kExprUnknownName);
            return false;
        }
        value = variables_[static_cast<size_t>(n) - 1];
        return true;
    }
    size_t end = pos + 1;
    while (end < text.size() && (IsLower(text[end]) || IsDigit(text[end]) || text[end] == '_'))
        ++end;
    // Cutting a long name cannot turn it into a known one, because the names compared below have
    // at most two characters.
    const std::string_view name = text.substr(pos, std::min<size_t>(end - pos, 9));
    pos = end;
    // Function names were already tried by Tokenise, so a name that still has a "(" behind it can
    // only be an array reference.
    if (pos < text.size() && text[pos] == '(') {
        if (name != "my" || arrayCount_ < 1) {
            SetError(kExprNotAnArray);
            return false;
        }
        return ReadArrayElement(text, pos, value, depth);
    }
    // nameCount_ limits how much of the table is visible; the calculator's Init sets it to the
    // full size.
    for (int32_t i = 0; i < nameCount_ && i < static_cast<int32_t>(std::size(kConstants)); ++i) {
        if (kConstants[i].name == name) {
            value = kConstants[i].value;
            return true;
        }
    }
    SetError(kExprUnknownName);
    return false;
}

// pos is at the "(" after the array name; on success it is past the closing ")".
bool ExpressionEngine::ReadArrayElement(std::string_view text, size_t& pos, double& value, int32_t depth) {
    // Splits the index list at commas outside nested parentheses and quotes, and evaluates each
    // piece as an expression of its own. The count is checked only after the closing ")", so
    // my(1,2) evaluates both indices before it fails.
    int32_t indices = 0;
    int32_t element = 0;
    size_t start = pos + 1;
    int32_t nesting = 0;
    for (size_t i = start;;) {
        if (i >= text.size()) {
            SetError(kExprIndexNotClosed);
            return false;
        }
        const char c = text[i];
        if (c == '\'' || c == '"') {
            // An open quote is an error here, so SkipQuoted, which would silently run to the end
            // of the text, does not fit.
            const size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos) {
                SetError(c == '\'' ? kExprQuoteNotClosed : kExprIndexNotClosed);
                return false;
            }
            i = close + 1;
            continue;
        }
        if (c == '(')
            ++nesting;
        if (c == ')' && nesting > 0) {
            --nesting;
            ++i;
            continue;
        }
        if ((c == ',' || c == ')') && nesting == 0) {
            double index = 0;
            if (!EvaluatePrepared(text.substr(start, i - start), index, depth + 1))
                return false;
            // The negated test also rejects NaN, for example from 0/0. It must precede the
            // conversion, which is undefined for NaN and for values that do not fit. The fraction
            // is dropped: 2.9 reads element 2, and 12.9 is still in range.
            if (!(index >= 0 && index < kArraySize)) {
                SetError(kExprIndexRange);
                return false;
            }
            element = static_cast<int32_t>(index);
            ++indices;
            start = i + 1;
            if (c == ')') {
                pos = i + 1;
                break;
            }
        }
        ++i;
    }
    if (indices != 1) {
        SetError(kExprIndexCount);
        return false;
    }
    value = myArray_[static_cast<size_t>(element)];
    return true;
}

// Evaluates the group that starts at entry s (see the header of the file for the token form).
// A group ends at a zero code (the whole list) or at a marked code (its closing parenthesis).
bool ExpressionEngine::EvaluateGroup(Tokens& t, int32_t s, bool nested) {
    // The strict ">" keeps the leftmost of equal operators, which makes them apply left to right:
    // 8-3-2 is (8-3)-2 = 3. The scan stops at the first end or marked code, so it does not look
    // past the nearest closing parenthesis.
    const auto firstHighest = [&t](int32_t from) {
        int32_t best = -1;
        int32_t bestPrecedence = -1;
        for (int32_t k = from; k < t.count; ++k) {
            const int32_t c = t.Code(k);
            if (c == kCodeEnd || (c & kMarked))
                break;
            if (Precedence(c) > bestPrecedence) {
                best = k;
                bestPrecedence = Precedence(c);
            }
        }
        return best;
    };
    for (;;) {
        if (s >= t.count)
            return false;
        const int32_t best = firstHighest(s);
        // The leftmost function or "(" comes first. The nested call folds its group into entry
        // best and removes the rest, so the search starts again on the shorter list. As each pass
        // shortens the list, the loop ends.
        if (best >= 0 && t.Code(best) >= kFirstFunction) {
            if (!EvaluateGroup(t, best + 1, true))
                return false;
            continue;
        }
        while (t.Code(s) != kCodeEnd && !(t.Code(s) & kMarked)) {
            const int32_t k = firstHighest(s);
            if (k < 0 || k + 1 >= t.count || t.Code(k) >= kFirstFunction)
                return false;
            // Entry k becomes the result and takes over the code of its right neighbour, mark
            // included: (1,+) (2,* marked) becomes (3,* marked). Losing the mark would lose the
            // end of the group.
            t.Operand(k) = ApplyOperator(t.Code(k), t.Operand(k), t.Operand(k + 1));
            t.code[static_cast<size_t>(k)] = t.Code(k + 1);
            t.Remove(k + 1);
        }
        // Reaching the end of the list completes the outermost group, but inside a nested one it
        // means the parenthesis was not closed.
        if (t.Code(s) == kCodeEnd)
            return !nested;
        // Closed by ")": the entry before must be the group's opening parenthesis or function.
        if (s == 0 || t.Code(s - 1) < kFirstFunction || (t.Code(s - 1) & kMarked))
            return false;
        // The function's entry takes the result and the operator that followed the ")", now
        // without its mark, so the outer group sees an ordinary pair. In (1+2)*3 the list is then
        // (3,*) (3,end).
        t.Operand(s - 1) = ApplyFunction(t.Code(s - 1), t.Operand(s));
        t.code[static_cast<size_t>(s) - 1] = t.Code(s) & ~kMarked;
        t.Remove(s);
        return true;
    }
}

// Comparisons and logical operators give 1 or 0. Both operands are already computed, so "&&" and
// "||" do not short-circuit: 0&&my(20) still fails on the index.
double ExpressionEngine::ApplyOperator(int32_t code, double a, double b) const {
    switch (code) {
    case 2:
        return a + b;
    case 3:
        return a - b;
    case 4:
        return a * b;
    case 5:
        // The calculator keeps the IEEE result, infinity or NaN; macros get 0 for a zero divisor
        // of either sign.
        return macro_ && b == 0 ? 0.0 : a / b;
    case 6:
        return std::pow(a, b);
    case 7:
    case 8:
        return a <= b ? 1.0 : 0.0;
    case 9:
        return a < b ? 1.0 : 0.0;
    case 10:
    case 11:
        return a >= b ? 1.0 : 0.0;
    case 12:
        return a > b ? 1.0 : 0.0;
    case 13:
        return a == b ? 1.0 : 0.0;
    case 14:
        return a == b ? 0.0 : 1.0;
    case 15:
        return a != 0 && b != 0 ? 1.0 : 0.0;
    case 16:
        return a != 0 || b != 0 ? 1.0 : 0.0;
    case 17:
        // Operands outside the signed 32-bit range become -2147483648 first, so %hffffffff&1 is 0,
        // not 1.
        return TruncateToInt32(a) & TruncateToInt32(b);
    case 18:
        return TruncateToInt32(a) | TruncateToInt32(b);
    case 19:
        // The "~" of the texts takes two operands and is an exclusive or: 6~3 is 5. The "^" is the
        // power operator.
        return TruncateToInt32(a) ^ TruncateToInt32(b);
    default:
        return 0.0;
    }
}

// The angle factor turns the unit in use into radians: trigonometric functions multiply their
// argument by it, and inverse ones divide their result by it. Hyperbolic functions take no angle
// and leave it out. Arguments outside a domain give NaN or infinity, not an error code.
double ExpressionEngine::ApplyFunction(int32_t code, double x) const {
    const double f = angleFactor_;
    switch (code) {
    case 20:
        return x;
    case 21:
        return std::sin(x * f);
    case 22:
        return std::cos(x * f);
    case 23:
        return std::tan(x * f);
    case 24:
        return std::log(x);
    case 25:
        return std::exp(x);
    case 26:
        return std::log10(x);
    case 27:
        return std::sqrt(x);
    case 28:
        // Rounds down, not toward zero: int(-1.5) is -2.
        return std::floor(x);
    case 29:
        return std::acos(x) / f;
    case 30:
        return std::asin(x) / f;
    case 31:
        return std::atan(x) / f;
    case 32:
        return x == 0 ? 1.0 : 0.0;
    case 33:
        return std::cosh(x);
    case 34:
        return std::sinh(x);
    case 35:
        return std::tanh(x);
    case 36:
        return 1048576.0;
    case 37:
        return std::fabs(x);
    case 38:
        // The quotient covers 0 to 1 with both ends included, so rnd(10) can return exactly 0 or
        // 10.
        return x * Random15() / 32767.0;
    case 39:
        return std::sin(x * f) / (x * f);
    case 40:
        return 1.0 / std::tan(x * f);
    case 41:
        return 1.0 / std::tanh(x);
    // The inverse hyperbolic functions come from the library: their logarithm forms lose all
    // digits to cancellation for large negative or tiny arguments (asinh(-1e8) would be -inf) and
    // overflow in x * x above 1e154. Domains, poles and NaN results are the same.
    case 42:
        return std::asinh(x);
    case 43:
        return std::acosh(x);
    case 44:
        return std::atanh(x);
    case 45:
        return std::atanh(1 / x);
    case 46:
        return std::atan(1 / x) / f;
    case 47:
        return 1.0 / std::cos(x * f);
    case 48:
        return 1.0 / std::sin(x * f);
    case 49:
        return std::asin(1 / x) / f;
    case 50:
        return std::acos(1 / x) / f;
    case 51:
        return 1.0 / std::cosh(x);
    case 52:
        return 1.0 / std::sinh(x);
    case 53:
        return std::asinh(1 / x);
    case 54:
        return std::acosh(1 / x);
    case 55: {
        // The product overflows to infinity after 170!, so a huge argument ends there.
        const double n = std::trunc(x);
        double product = 1.0;
        for (double i = 2; i <= n && !std::isinf(product); ++i)
            product *= i;
        return product;
    }
    default:
        return 0.0;
    }
}

// ---- aperture-macro instance -------------------------------------------------------------------

void MacroExprEvaluator::Init(const double* values, int32_t count) {
    angleFactor_ = 1.0;
    angleMode_ = 1;
    arrayCount_ = 1;
    errorCode_ = 0;
    lastError_ = 0;
    lastAssigned_ = 0;
    SetVariables(values, count);
}

void MacroExprEvaluator::SetVariables(const double* values, int32_t count) {
    // All 64 names are known whatever the count, so a variable without a value reads as 0 and is
    // not an unknown name.
    nameCount_ = kVariableCount;
    // A null pointer or a negative count sets all variables to 0, and values past the 64th are
    // ignored.
    const int32_t n = values ? std::clamp(count, 0, kVariableCount) : 0;
    for (int32_t i = 0; i < kVariableCount; ++i)
        variables_[static_cast<size_t>(i)] = i < n ? values[i] : 0.0;
}

// With $1 = 1.5, "$2 = $1 x 3" is prepared as "$2=$1*3+0"; the part after "=" gives 4.5, which is
// stored in variable 2 and returned.
bool MacroExprEvaluator::EvaluateStatement(std::string_view statement, double* value) {
    errorCode_ = 0;
    double result = 0;
    bool ok = false;
    try {
        // Cut, append "+0", drop blanks and read "x" as multiplication; letters keep their case.
        std::array<char, kMaxStatement + 2> prepared;
        size_t n = 0;
        const std::string_view cut = statement.substr(0, kMaxStatement);
        for (const char c : cut) {
            if (!IsBlank(c))
                prepared[n++] = c == 'x' || c == 'X' ? '*' : c;
        }
        // Gives a final ")" the operator it needs, and makes an empty statement or an empty right
        // side evaluate to 0.
        prepared[n++] = '+';
        prepared[n++] = '0';
        std::string_view text(prepared.data(), n);
        // "$n=" with n of one or two digits assigns to variable n (1..64).
        int32_t target = 0;
        size_t skip = 0;
        if (text.size() >= 3 && text[0] == '$' && IsDigit(text[1])) {
            if (text[2] == '=') {
                target = text[1] - '0';
                skip = 3;
            } else if (text.size() >= 4 && IsDigit(text[2]) && text[3] == '=') {
                target = (text[1] - '0') * 10 + (text[2] - '0');
                skip = 4;
            }
        }
        // A number outside 1..64 is not treated as an assignment: "$65=1" is evaluated whole and
        // fails on the unknown name.
        if (target >= 1 && target <= kVariableCount) {
            ok = EvaluatePrepared(text.substr(skip), result, 0);
            // A failed assignment still sets its variable to 0 and is recorded as the last one, so
            // later statements do not read the old value.
            variables_[static_cast<size_t>(target) - 1] = ok ? result : 0.0;
            lastAssigned_ = target;
        } else {
            ok = EvaluatePrepared(text, result, 0);
        }
        ok = ok && errorCode_ == 0;
    } catch (...) {
        ok = false;
    }
    if (value)
        *value = ok ? result : 0.0;
    FinishEvaluation();
    return ok;
}

// ---- calculator instance -----------------------------------------------------------------------

void ExprEvaluator::Init(bool degrees) {
    SetAngleUnit(degrees);
    nameCount_ = static_cast<int32_t>(std::size(kConstants));
    arrayCount_ = 1;
    errorCode_ = 0;
    lastError_ = 0;
}

// The factor and the mode describe the same unit and must change together. Only later evaluations
// are affected.
void ExprEvaluator::SetAngleUnit(bool degrees) {
    angleFactor_ = degrees ? kDegree : 1.0;
    angleMode_ = degrees ? 2 : 1;
}

// Does not clear an earlier error code, and SetError keeps the first, so a code left from a
// previous call would hide a new one. TryEvaluate clears it before calling.
int32_t ExprEvaluator::Evaluate(const char* text, double* value) {
    double result = 0;
    bool ok = true;
    if (text) {
        const std::string_view raw(text);
        if (raw.size() > static_cast<size_t>(kMaxText)) {
            SetError(kExprTooLong);
            ok = false;
        } else {
            FixedText cleaned;
            ok = CleanCalculatorText(raw, cleaned) && EvaluatePrepared(cleaned.View(), result, 0);
        }
    }
    if (value)
        *value = ok ? result : 0.0;
    return ok ? 1 : 0;
}

// The code is cleared before the call, checked after it, and moved to lastError_ last; finishing
// earlier would make the check on errorCode_ useless.
int32_t ExprEvaluator::TryEvaluate(const char* text, double* value) {
    errorCode_ = 0;
    ResetFloatingPointMode();
    double result = 0;
    bool ok = false;
    try {
        ok = Evaluate(text, &result) == 1 && errorCode_ == 0;
    } catch (...) {
        ok = false;
    }
    if (value)
        *value = ok ? result : 0.0;
    FinishEvaluation();
    return ok ? 1 : 0;
}

int32_t ExprEvaluator::EvaluateOnThread(const char* text, double* value) {
    double result = 0;
    int32_t status = 0;
    try {
        // The worker writes to locals of this function by reference, so the join must come before
        // they are read or go out of scope. TryEvaluate catches what the evaluation throws; an
        // exception leaving the thread would end the program.
        std::thread worker([&] { status = TryEvaluate(text, &result); });
        worker.join();
    } catch (const std::system_error&) {
        if (value)
            *value = 0;
        return -1;
    }
    if (value)
        *value = result;
    return status;
}

// Atomic, so it can be set on one thread while another evaluates. EvaluateExpressionText reads it
// once per call.
std::atomic<bool> CalculatorRadians{false};

bool EvaluateExpressionText(const char* text, double* value) {
    // The text was kept in a 254-byte buffer; cutting a longer one would change what it says.
    if (!text || std::strlen(text) > 253)
        return false;
    ExprEvaluator calc;
    calc.Init(!CalculatorRadians);
    double result = 0;
    // On failure the caller's value is left untouched, whereas the evaluator's own methods set it
    // to 0.
    if (calc.TryEvaluate(text, &result) != 1)
        return false;
    if (value)
        *value = result;
    return true;
}
