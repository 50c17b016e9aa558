// Differential check of the expression evaluator: seeded random expressions in the evaluator's
// grammar, evaluated here and compared with the values an independent evaluator (python3) computed
// for the same expressions. The table tests/data/formats/expressions.txt holds those values so
// that no python is needed here; tools/gen-expression-table.py regenerates it from this
// generator (run the test binary with VK_EXPRESSION_DUMP set to get the expressions).
//
// Each generated expression comes as a tree printed twice: as evaluator text with the fewest
// parentheses its precedences need (plus random redundant ones and blanks), and as a fully
// parenthesised python expression built from helpers that give the evaluator's meaning:
//  - equal precedences apply left to right, "^" included: a^b^c is (a^b)^c;
//  - a minus at the start of a group subtracts from 0, so -a^b is 0-(a^b) and -a<b is (0-a)<b;
//  - division by zero gives 0 in macros, the library's infinity or NaN in the calculator;
//  - comparisons and logic give 1 or 0, bitwise operators work on 32-bit truncations;
//  - library faults (domain, overflow) give NaN and infinities, never an error.
#include "formats/Expression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Mode { Radians, Degrees, Macro };

constexpr std::string_view kModeName[] = {"rad", "deg", "macro"};

// Values of $1..$8 in the macro cases.
constexpr double kMacroVariables[] = {1.5, -2.25, 0.1, 10, 0, 3.75, -0.5, 1000};
constexpr int32_t kMacroInputs = static_cast<int32_t>(std::size(kMacroVariables));

struct Generated {
    Mode mode;
    std::string text;
    std::string python;
};

enum class TokenKind { Operand, Operator, Minus, Zero, FunctionName, Open, Close };

struct Token {
    TokenKind kind;
    std::string text;
};

// A printed subexpression: its tokens, its python form and the precedence of its top operator
// (20 for operands, functions and parenthesised groups).
struct Piece {
    std::vector<Token> tokens;
    std::string python;
    int32_t precedence = 20;
};

struct BinaryOp {
    std::string_view text;
    int32_t precedence;
    std::string_view python; // "+", "-", "*" infix; otherwise a helper of the same name
};

constexpr BinaryOp kArithmetic[] = {
    {"+", 17, "+"}, {"-", 17, "-"}, {"*", 18, "*"}, {"/", 18, "DIV"}, {"^", 19, "POW"},
};
constexpr BinaryOp kLogic[] = {
    {"<=", 15, "LE"},  {"=<", 15, "LE"}, {"<", 15, "LT"},   {">=", 15, "GE"},  {"=>", 15, "GE"},
    {">", 15, "GT"},   {"==", 14, "EQ"}, {"!=", 14, "NE"},  {"&&", 10, "AND"}, {"||", 9, "OR"},
    {"&", 13, "BAND"}, {"|", 11, "BOR"}, {"~", 12, "BXOR"},
};

// Functions python's math has (by the helper of the same upper-case name), and "!(".
enum class Domain { Any, Positive, Unit, AtLeastOne };
struct Function {
    std::string_view name;
    std::string_view python;
    Domain domain;
};
// "exp" cannot be written in a macro ("x" reads as multiplication); it stays last.
constexpr Function kFunctions[] = {
    {"sin", "SIN", Domain::Any},          {"cos", "COS", Domain::Any},
    {"tan", "TAN", Domain::Any},          {"log", "LOG", Domain::Positive},
    {"log10", "LOG10", Domain::Positive}, {"sqrt", "SQRT", Domain::Positive},
    {"int", "INT", Domain::Any},          {"acos", "ACOS", Domain::Unit},
    {"asin", "ASIN", Domain::Unit},       {"atan", "ATAN", Domain::Any},
    {"cosh", "COSH", Domain::Any},        {"sinh", "SINH", Domain::Any},
    {"tanh", "TANH", Domain::Any},        {"abs", "ABS", Domain::Any},
    {"asinh", "ASINH", Domain::Any},      {"acosh", "ACOSH", Domain::AtLeastOne},
    {"atanh", "ATANH", Domain::Unit},     {"!", "NOT", Domain::Any},
    {"exp", "EXP", Domain::Any},
};

// A macro statement "$n=..." (one or two digits; blanks do not count).
bool IsAssignment(std::string_view written) {
    std::string text;
    for (const char c : written)
        if (c != ' ')
            text += c;
    return text.size() >= 3 && text[0] == '$' && text[1] >= '0' && text[1] <= '9' &&
           (text[2] == '=' || (text.size() >= 4 && text[2] >= '0' && text[2] <= '9' && text[3] == '='));
}

class Generator {
public:
    Generator(Mode mode, uint32_t seed) : mode_(mode), rng_(seed) {}

    Generated Next() {
        for (;;) {
            std::string prefix;
            if (Macro() && Chance(20)) {
                const uint32_t target = kMacroInputs + 1 + Below(64 - kMacroInputs);
                prefix = "$" + std::to_string(target) + (Chance(50) ? " = " : "=");
            }
            const Piece piece = Expression(static_cast<int32_t>(1 + Below(4)));
            const std::string body = Join(piece.tokens);
            // A macro text that starts like "$1==2" reads as the assignment of "=2" to $1.
            if (Macro() && (IsAssignment(body) || !RunsAreSafe(body)))
                continue;
            std::string text = prefix + body;
            if (text.size() > (Macro() ? 240u : 500u))
                continue;
            return {mode_, std::move(text), piece.python};
        }
    }

private:
    bool Macro() const { return mode_ == Mode::Macro; }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    bool Chance(uint32_t percent) { return Below(100) < percent; }

    // Letters of names and numbers in random case: the calculator folds them, macros do not.
    std::string Cased(std::string_view s) {
        std::string out(s);
        if (Macro() || !Chance(30))
            return out;
        for (char& c : out)
            if (c >= 'a' && c <= 'z' && Chance(50))
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    }

    static Piece Operand(std::string text, std::string python) {
        return {{{TokenKind::Operand, std::move(text)}}, std::move(python), 20};
    }

    Piece Number() {
        const auto digits = [this](uint32_t count) {
            std::string s;
            for (uint32_t i = 0; i < count; ++i)
                s += static_cast<char>('0' + Below(10));
            return s;
        };
        std::string text;
        switch (Below(9)) {
        case 0:
        case 1:
        case 2:
            text = std::to_string(Below(1000));
            break;
        case 3:
        case 4:
            text = std::to_string(Below(100)) + "." + digits(1 + Below(4));
            break;
        case 5:
            text = "." + digits(1 + Below(3));
            break;
        case 6:
            text = std::to_string(Below(50)) + ".";
            break;
        case 7: {
            static constexpr std::string_view kSigns[] = {"", "-", "+"};
            text = std::to_string(1 + Below(9)) + "." + digits(1 + Below(2)) + Cased("e") +
                   std::string(kSigns[Below(3)]) + std::to_string(Below(13));
            break;
        }
        default:
            text = "00" + std::to_string(Below(100)) + "." + digits(1);
            break;
        }
        return Operand(text, "float('" + text + "')");
    }

    Piece Leaf() {
        const uint32_t r = Below(100);
        if (r < 5) {
            // Character literal: the code of the character.
            static constexpr std::string_view kChars = "ABCabc09#@+*/<=!&";
            const char c = kChars[Below(static_cast<uint32_t>(kChars.size()))];
            return Operand(std::string("'") + c + "'", std::to_string(static_cast<unsigned char>(c)) + ".0");
        }
        if (Macro()) {
            if (r < 40) {
                const uint32_t n = 1 + Below(kMacroInputs);
                return Operand("$" + std::to_string(n), "V[" + std::to_string(n) + "]");
            }
            return Number();
        }
        if (r < 15) {
            static constexpr std::string_view kConstants[][2] = {
                {"pi", "PI"}, {"e", "E"}, {"mm", "MM"}, {"in", "IN"}};
            const auto& constant = kConstants[Below(4)];
            return Operand(Cased(constant[0]), std::string(constant[1]));
        }
        if (r < 23) {
            static constexpr std::string_view kBases[][2] = {
                {"b", "01"}, {"o", "01234567"}, {"h", "0123456789abcdef"}};
            const uint32_t b = Below(3);
            const uint32_t base = b == 0 ? 2 : b == 1 ? 8 : 16;
            std::string digits;
            for (uint32_t i = 0, n = 1 + Below(b == 0 ? 12 : 6); i < n; ++i)
                digits += kBases[b][1][Below(base)];
            return Operand(Cased("%" + std::string(kBases[b][0]) + digits),
                           "float(int('" + digits + "', " + std::to_string(base) + "))");
        }
        if (r < 25) {
            // The built-in array holds zeros.
            return Operand(Cased("my(" + std::to_string(Below(13)) + ")"), "0.0");
        }
        return Number();
    }

    static void Append(Piece& to, const Piece& from) {
        to.tokens.insert(to.tokens.end(), from.tokens.begin(), from.tokens.end());
    }

    static Piece Parenthesised(const Piece& p) {
        Piece out;
        out.tokens.push_back({TokenKind::Open, "("});
        Append(out, p);
        out.tokens.push_back({TokenKind::Close, ")"});
        out.python = p.python;
        out.precedence = 20;
        return out;
    }

    Piece Binary(const BinaryOp& op, const Piece& a, const Piece& b) {
        Piece out;
        Append(out, a.precedence < op.precedence ? Parenthesised(a) : a);
        std::string text(op.text);
        if (Macro() && text == "*")
            text = Chance(30) ? "x" : Chance(30) ? "X" : "*";
        out.tokens.push_back({TokenKind::Operator, text});
        Append(out, b.precedence <= op.precedence ? Parenthesised(b) : b);
        if (op.python.size() == 1)
            out.python = "(" + a.python + std::string(op.python) + b.python + ")";
        else
            out.python = std::string(op.python) + "(" + a.python + "," + b.python + ")";
        out.precedence = op.precedence;
        return out;
    }

    // A minus at the start of a group: 0 - operand, at the precedence of the binary minus.
    Piece Negated(const Piece& a) {
        Piece out;
        out.tokens.push_back({TokenKind::Zero, "0"});
        out.tokens.push_back({TokenKind::Minus, "-"});
        Append(out, a.precedence <= 17 ? Parenthesised(a) : a);
        out.python = "(0.0-" + a.python + ")";
        out.precedence = 17;
        return out;
    }

    Piece Call(const Function& f, const Piece& argument) {
        Piece out;
        out.tokens.push_back({TokenKind::FunctionName, Cased(f.name)});
        out.tokens.push_back({TokenKind::Open, "("});
        Append(out, argument);
        out.tokens.push_back({TokenKind::Close, ")"});
        out.python = std::string(f.python) + "(" + argument.python + ")";
        return out;
    }

    // An argument mostly inside the function's domain, so that values stay finite.
    Piece Argument(Domain domain, int32_t depth) {
        const auto call = [this](std::string_view name, const Piece& p) {
            for (const Function& f : kFunctions)
                if (f.name == name)
                    return Call(f, p);
            return p;
        };
        switch (domain) {
        case Domain::Positive:
            return Chance(60) ? call("abs", Expression(depth)) : Expression(depth);
        case Domain::Unit:
            return Chance(60) ? call(Chance(50) ? "sin" : "tanh", Expression(depth)) : Expression(depth);
        case Domain::AtLeastOne:
            if (Chance(60))
                return Binary(kArithmetic[0], call("abs", Expression(depth)), Operand("1", "1.0"));
            return Expression(depth);
        case Domain::Any:
            break;
        }
        return Expression(depth);
    }

    // Operands joined by operators of every level without parentheses: the tree follows the
    // precedences (equal ones left to right). Mostly small integers, so that the bitwise and
    // comparison operators see values that tell them apart.
    Piece Chain(int32_t depth) {
        const auto op = [this]() -> const BinaryOp& {
            const uint32_t k = Below(static_cast<uint32_t>(std::size(kArithmetic) + std::size(kLogic)));
            return k < std::size(kArithmetic) ? kArithmetic[k] : kLogic[k - std::size(kArithmetic)];
        };
        const auto operand = [&] {
            if (!Chance(70))
                return Expression(depth);
            const std::string n = std::to_string(Below(64));
            return Operand(n, n + ".0");
        };
        std::vector<Piece> out{operand()};
        std::vector<const BinaryOp*> pending;
        const auto reduce = [&] {
            const Piece b = std::move(out.back());
            out.pop_back();
            out.back() = Binary(*pending.back(), out.back(), b);
            pending.pop_back();
        };
        for (uint32_t i = 0, n = 2 + Below(4); i < n; ++i) {
            const BinaryOp& next = op();
            while (!pending.empty() && pending.back()->precedence >= next.precedence)
                reduce();
            pending.push_back(&next);
            out.push_back(operand());
        }
        while (!pending.empty())
            reduce();
        return out.back();
    }

    Piece Expression(int32_t depth) {
        Piece p;
        const uint32_t r = depth <= 0 ? 100 : Below(100);
        if (r < 14) {
            p = Chain(depth - 1);
        } else if (r < 45) {
            const BinaryOp& op = kArithmetic[Below(std::size(kArithmetic))];
            if (op.text == "^" && Chance(80)) {
                // Small exponents keep powers finite; now and then any expression.
                const std::string n = std::to_string(Below(4));
                p = Binary(op, Expression(depth - 1), Operand(n, n + ".0"));
            } else {
                p = Binary(op, Expression(depth - 1), Expression(depth - 1));
            }
        } else if (r < 57) {
            p = Binary(kLogic[Below(std::size(kLogic))], Expression(depth - 1), Expression(depth - 1));
        } else if (r < 65) {
            p = Negated(Expression(depth - 1));
        } else if (r < 85) {
            const auto count = static_cast<uint32_t>(std::size(kFunctions)) - (Macro() ? 1 : 0);
            const Function& f = kFunctions[Below(count)];
            p = Call(f, Argument(f.domain, depth - 1));
        } else {
            p = Leaf();
        }
        // Redundant parentheses, now and then doubled ("))" takes a "+0" between).
        if (Chance(8))
            p = Parenthesised(p);
        if (Chance(3))
            p = Parenthesised(Parenthesised(p));
        return p;
    }

    // The printed text. A minus at the start of a group is written bare ("-a", "(-a)"); macros
    // write it bare only at the start of the text (see RunsAreSafe). Blanks go between tokens:
    // macros drop them all, the calculator collapses runs of them, but a blank between "(" and a
    // bare minus would keep the minus from being read as a start of group.
    std::string Join(const std::vector<Token>& tokens) {
        std::string out;
        bool glue = false;
        for (size_t i = 0; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            if (t.kind == TokenKind::Zero) {
                const bool groupStart = i == 0 || (!Macro() && tokens[i - 1].kind == TokenKind::Open);
                if (groupStart) {
                    glue = true;
                    continue;
                }
            }
            if (!glue && !out.empty() && Chance(Macro() ? 20 : 25))
                out.append(1 + Below(2), ' ');
            glue = false;
            out += t.text;
        }
        if (Chance(5))
            out += ' ';
        return out;
    }

    // Macros copy a "$" run (from the "$" to the ")" closing a "(" opened in it, an unmatched ")"
    // or the end) without normalising it: a "(-" in it is not read as 0 minus, and "))" in it or
    // right at its end gets no "+0", so the ")" lacks its operator and the statement fails. Such
    // texts are not generated; the unit tests hold examples.
    static bool RunsAreSafe(std::string_view written) {
        std::string text;
        for (const char c : written)
            if (c != ' ')
                text += c == 'x' || c == 'X' ? '*' : c;
        text += "+0";
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\'') {
                i += 2;
                continue;
            }
            if (text[i] != '$')
                continue;
            int32_t depth = 0;
            size_t j = i;
            for (; j < text.size(); ++j) {
                if (text[j] == '(')
                    ++depth;
                if (text[j] == ')') {
                    if (depth == 0)
                        break;
                    if (--depth == 0) {
                        ++j;
                        break;
                    }
                }
            }
            const std::string_view run = std::string_view(text).substr(i, j - i);
            if (run.find("))") != std::string_view::npos || run.find("(-") != std::string_view::npos ||
                (!run.empty() && run.back() == ')' && j < text.size() && text[j] == ')'))
                return false;
            i = j - 1;
        }
        return true;
    }

    const Mode mode_;
    std::mt19937 rng_;
};

std::vector<Generated> GenerateAll() {
    struct Batch {
        Mode mode;
        uint32_t seed;
        int32_t count;
    };
    constexpr Batch kBatches[] = {
        {Mode::Radians, 20240611, 1400}, {Mode::Degrees, 7, 600}, {Mode::Macro, 1234, 1400}};
    std::vector<Generated> all;
    for (const Batch& b : kBatches) {
        Generator g(b.mode, b.seed);
        for (int32_t i = 0; i < b.count; ++i)
            all.push_back(g.Next());
    }
    return all;
}

struct TableRow {
    int32_t line = 0;
    Mode mode = Mode::Radians;
    std::string text;
    double expected = 0;
};

bool ParseMode(std::string_view s, Mode& mode) {
    for (size_t i = 0; i < std::size(kModeName); ++i) {
        if (kModeName[i] == s) {
            mode = static_cast<Mode>(i);
            return true;
        }
    }
    return false;
}

// Table lines: mode TAB text TAB value (python's repr: "nan", "inf", "-inf" or a round-trip decimal).
std::vector<TableRow> ReadTable(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return {};
    }
    std::vector<TableRow> rows;
    std::string line;
    for (int32_t n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t a = line.find('\t');
        const size_t b = line.rfind('\t');
        TableRow row;
        row.line = n;
        if (a == std::string::npos || a == b || !ParseMode(std::string_view(line).substr(0, a), row.mode)) {
            error = path + ":" + std::to_string(n) + ": malformed line";
            return {};
        }
        row.text = line.substr(a + 1, b - a - 1);
        const std::string value = line.substr(b + 1);
        char* end = nullptr;
        row.expected = std::strtod(value.c_str(), &end);
        if (end != value.c_str() + value.size()) {
            error = path + ":" + std::to_string(n) + ": bad value " + value;
            return {};
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool Close(double actual, double expected) {
    if (std::isnan(expected))
        return std::isnan(actual);
    if (std::isinf(expected))
        return actual == expected;
    // Same library, same order of operations: most values agree to the bit. The tolerance covers
    // the inverse hyperbolic functions, which python computes by its own formulas.
    const double scale = std::max(std::fabs(actual), std::fabs(expected));
    return std::fabs(actual - expected) <= 1e-9 * scale + 1e-12;
}

const std::string kTable = std::string(VK_TEST_DATA_DIR) + "/formats/expressions.txt";

TEST(ExpressionDifferential, AgreesWithReferenceValues) {
    const std::vector<Generated> generated = GenerateAll();
    if (const char* dump = std::getenv("VK_EXPRESSION_DUMP")) {
        std::ofstream out(dump);
        for (const double v : kMacroVariables) {
            char buffer[32];
            const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
            ASSERT_EQ(ec, std::errc());
            out << "var\t" << std::string_view(buffer, static_cast<size_t>(end - buffer)) << '\n';
        }
        for (const Generated& g : generated)
            out << kModeName[static_cast<size_t>(g.mode)] << '\t' << g.text << '\t' << g.python << '\n';
        ASSERT_TRUE(out.good()) << dump;
        GTEST_SKIP() << "expressions written to " << dump;
    }

    std::string error;
    const std::vector<TableRow> rows = ReadTable(kTable, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_GE(rows.size(), generated.size());
    // The table starts with the generated expressions in order; hand-written cases follow.
    for (size_t i = 0; i < generated.size(); ++i) {
        ASSERT_EQ(rows[i].mode, generated[i].mode) << "line " << rows[i].line;
        ASSERT_EQ(rows[i].text, generated[i].text)
            << "line " << rows[i].line
            << ": the table is stale; regenerate it with tools/gen-expression-table.py";
    }

    ExprEvaluator radians;
    radians.Init(false);
    ExprEvaluator degrees;
    degrees.Init(true);
    MacroExprEvaluator macro;
    int32_t finite = 0;
    int32_t failures = 0;
    for (const TableRow& row : rows) {
        double value = 0;
        bool ok = false;
        if (row.mode == Mode::Macro) {
            macro.SetVariables(kMacroVariables);
            ok = macro.EvaluateStatement(row.text, &value);
            // "$n=..." stores the value as well.
            if (ok && IsAssignment(row.text)) {
                const double stored = macro.Variable(macro.LastAssigned());
                EXPECT_TRUE(stored == value || (std::isnan(stored) && std::isnan(value)))
                    << "line " << row.line;
            }
        } else {
            ExprEvaluator& calc = row.mode == Mode::Degrees ? degrees : radians;
            ok = calc.TryEvaluate(row.text.c_str(), &value) == 1;
        }
        const bool agrees = ok && Close(value, row.expected);
        if (!agrees && ++failures <= 30) {
            ADD_FAILURE() << "line " << row.line << " (" << kModeName[static_cast<size_t>(row.mode)]
                          << "): " << row.text << "\n  evaluator: " << (ok ? std::to_string(value) : "failed")
                          << "\n  reference: " << row.expected;
        }
        finite += std::isfinite(row.expected) ? 1 : 0;
    }
    EXPECT_EQ(failures, 0);
    // The comparison means something only when most values are ordinary numbers.
    EXPECT_GT(finite, static_cast<int32_t>(rows.size()) * 3 / 4);
}

} // namespace
