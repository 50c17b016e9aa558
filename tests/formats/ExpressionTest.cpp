/*
 * Runs two expression evaluators, one for calculator text and one for macro statements with $
 * variables, over tables of input, expected value and expected error code. One evaluator object
 * serves a whole table, so a row also shows that a failure before it left nothing harmful behind.
 * Calculator rows go through ExpectCalculator, while macro rows have a loop of their own. Separate
 * checks cover length and nesting limits, the unguarded and threaded calls, and a text function
 * steered by the global CalculatorRadians.
 */
#include "formats/Expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace {

struct Case {
    const char* text;
    double value;  // NaN: any NaN
    int32_t error; // 0: success
};

void ExpectCalculator(ExprEvaluator& calc, const Case& c) {
    SCOPED_TRACE(c.text);
    // No row expects this start value, so a call that leaves v untouched fails the 0.0 check of an
    // error row as well as the value check of a good one.
    double v = -12345;
    const int32_t ok = calc.TryEvaluate(c.text, &v);
    EXPECT_EQ(calc.ErrorCode(), 0) << "cleared when the evaluation returns";
    if (c.error != 0) {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(v, 0.0);
        // ErrorCode is already 0 at this point, so the reason for a failed TryEvaluate can be read
        // from LastError only.
        EXPECT_EQ(calc.LastError(), c.error);
        return;
    }
    // A failed ASSERT leaves just this helper; the calling loop goes on with its next row.
    ASSERT_EQ(ok, 1) << "error " << calc.LastError();
    // NaN is unequal to itself, so the equality check below could not accept it.
    if (std::isnan(c.value))
        EXPECT_TRUE(std::isnan(v)) << v;
    else
        EXPECT_DOUBLE_EQ(v, c.value);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values checked against python3 where they are not obvious.
TEST(ExprEvaluator, OperatorsAndPrecedence) {
    ExprEvaluator calc;
    // Some rows tell two readings apart: 2^3^2 is (2^3)^2 = 64 and not 2^9 = 512, and -2^2 negates
    // after the power. The ~ is exclusive or: 101 with 011 gives 110, so 5~3 is 6. A sign directly
    // after an operator is refused with 1, but accepted inside parentheses. NaN counts as true for
    // &&, and empty or blank text succeeds with 0.
    const Case cases[] = {
        {"2+3*4", 14, 0},
        {"(2+3)*4", 20, 0},
        {"2^3^2", 64, 0}, // equal precedences apply left to right
        {"8/2/2", 2, 0},
        {"-2^2", -4, 0},
        {"+-3", -3, 0},
        {"2*-3", 0, 1},
        {"2*(-3)", -6, 0},
        {"2*(+3)", 6, 0},
        {"(1.5+2)*3-4/8", 10, 0},
        {"1<2&&3>2", 1, 0},
        {"1<=1", 1, 0},
        {"2=<1", 0, 0},
        {"2=>2", 1, 0},
        {"1==1", 1, 0},
        {"1!=1", 0, 0},
        {"0||0", 0, 0},
        {"0||2", 1, 0},
        {"5&3", 1, 0},
        {"5|3", 7, 0},
        {"5~3", 6, 0},
        {"1+2<4", 1, 0},   // arithmetic binds tighter than comparison
        {"6&3==3", 0, 0},  // comparison tighter than &: 6 & 1
        {"1|2~3", 1, 0},   // ~ tighter than |
        {"1||0&&0", 1, 0}, // && tighter than ||
        {"((2))", 2, 0},
        {"((1+2)*(3+4))", 21, 0},
        {"1/0", kInf, 0},
        {"0/0", kNaN, 0},
        {"sqrt(-1)", kNaN, 0},
        {"sqrt(-1)==sqrt(-1)", 0, 0},
        {"sqrt(-1)&&1", 1, 0},
        {"", 0, 0},
        {"   ", 0, 0},
        {" 1 + 2 ", 3, 0},
        {"2 * ( 3 + 4 )", 14, 0},
        {"4e", 0, 3},
        {"1.5e3", 1500, 0},
        {"1.5E+3", 1500, 0}, // the calculator folds letters
        {"2e-1", 0.2, 0},
        {".5", 0.5, 0},
        {".5.7", 0.5, 0}, // the second "." ends the conversion
        {"1e999", kInf, 0},
        {"1e-999", 0, 0},
        {"10e9223372036854775807", kInf, 0}, // an exponent at the integer limit
        {"0.01e-9223372036854775807", 0, 0},
        {"1+", 0, 1},
        {"a=1", 0, 23},
        {"1 2", 0, 3},
        {"((1)", 0, 4},
        {"(1)(2)", 0, 2},
        {"1)+(2", 0, 0 /* checked below */},
    };
    for (const Case& c : cases) {
        // Error 0 in a row means success, but this text fails and still reports 0, which
        // ExpectCalculator cannot express.
        if (std::string(c.text) == "1)+(2")
            continue;
        ExpectCalculator(calc, c);
    }
    // A group closed without its opening parenthesis fails without a code.
    double v = 7;
    EXPECT_EQ(calc.TryEvaluate("1)+(2", &v), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(calc.LastError(), 0);
}

TEST(ExprEvaluator, Functions) {
    ExprEvaluator calc;
    // With false the angles are radians: sin(1) is 0.841, where degrees would give 0.0175.
    calc.Init(false);
    // int rounds down, so -1.5 gives -2 rather than -1. fact drops the fraction, so 1.9 counts as
    // 1, and a negative argument gives 1. NaN is not zero, hence !(sqrt(-1)) is 0.
    const Case radians[] = {
        {"sin(1)", 0.8414709848078965, 0},
        {"sqrt(2)", 1.4142135623730951, 0},
        {"log(10)", 2.302585092994046, 0},
        {"log10(1000)", 3, 0},
        {"exp(1)", 2.718281828459045, 0},
        {"int(-1.5)", -2, 0},
        {"abs(-3)", 3, 0},
        {"!(0)", 1, 0},
        {"!(2)", 0, 0},
        {"!(sqrt(-1))", 0, 0},
        {"cosh(1)", 1.5430806348152437, 0},
        {"asinh(2)", 1.4436354751788103, 0},
        {"acosh(2)", 1.3169578969248166, 0},
        {"atanh(0.5)", 0.5493061443340548, 0},
        {"fact(5)", 120, 0},
        {"fact(1.9)", 1, 0},
        {"fact(-3)", 1, 0},
        {"fact(1e300)", kInf, 0}, // stops once the product overflows
        {"freemem(0)", 1048576, 0},
        {"sin(cos(0))", 0.8414709848078965, 0},
        {"2*sqrt(4)+1", 5, 0},
        {"sqrt(sqrt(16))^2", 4, 0},
        {"rnd(0)", 0, 0},
        {"sin( 1)", 0.8414709848078965, 0},
        {"sin (1)", 0.8414709848078965, 0}, // the "(" takes the blank's place
        {"sinx(1)", 0, 22},
    };
    for (const Case& c : radians)
        ExpectCalculator(calc, c);

    // Switches the same object to degrees without a new Init. The factor is pi/180: it multiplies
    // the argument of sin, and the result of atan is divided by it, so atan(1) = 0.7854 / 0.01745
    // = 45.
    calc.SetAngleUnit(true);
    EXPECT_EQ(calc.AngleMode(), 2);
    EXPECT_DOUBLE_EQ(calc.AngleFactor(), 0.017453292519943295);
    // sinc divides by the converted angle: for 90 it is sin(pi/2) / (pi/2) = 0.6366, not 1/90.
    const Case degrees[] = {
        {"sin(90)", 1, 0},
        {"cot(45)", 1.0000000000000002, 0},
        {"atan(1)", 45, 0},
        {"acos(0.5)", 60.00000000000001, 0},
        {"cosh(0)", 1, 0}, // hyperbolic functions take no angle factor
        {"sinc(90)", 1 / (std::numbers::pi / 2), 0},
        {"asin(2)", kNaN, 0},
    };
    for (const Case& c : degrees)
        ExpectCalculator(calc, c);

    for (int i = 0; i < 100; ++i) {
        // The value is random, so only its range is checked, both ends included. The start value
        // -1 lies outside it and exposes a call that writes nothing.
        double r = -1;
        ASSERT_EQ(calc.TryEvaluate("rnd(10)", &r), 1);
        EXPECT_GE(r, 0);
        EXPECT_LE(r, 10.0);
    }
}

TEST(ExprEvaluator, NumbersNamesAndArray) {
    ExprEvaluator calc;
    // The unit names are factors between inch and mm: mm is 1/25.4, so 10*mm is 0.3937, and in is
    // 25.4, so in/2 is 12.7. Names must match whole, which is why pie is unknown although pi
    // exists. The array my takes indices 0 to 12, and its entries read here are 0. In %hffffffff+1
    // only the literal is held in 32 bits; the sum is a double and does not wrap.
    const Case cases[] = {
        {"PI", 3.141592653589793, 0},
        {"e", 2.718281828459045, 0},
        {"10*mm", 0.3937007874015748, 0},
        {"in/2", 12.7, 0},
        {"pie", 0, 23},
        {"%hff", 255, 0},
        {"%HFF", 255, 0},
        {"%b101", 5, 0},
        {"%o17", 15, 0},
        {"%hffffffff+1", 4294967296.0, 0},
        {"%h1ffffffff", 4294967295.0, 0}, // accumulates in 32 bits
        {"%x1", 0, 1},
        {"%h", 0, 1},
        {"%b12", 0, 3},
        {"'a'", 97, 0},
        {"'A'", 65, 0}, // quoted text keeps its case
        {"'('+1", 41, 0},
        {"'a", 0, 57},
        {"my(12)", 0, 0},
        {"my(0)+1", 1, 0},
        {"my(13)", 0, 15},
        {"my(-1)", 0, 15},
        {"my(1,2)", 0, 16},
        {"my(my(3))", 0, 0},
        {"my(int(3.5))+2", 2, 0},
        {"pi(1)", 0, 22},
        {"sqrt(1", 0, 4},
    };
    for (const Case& c : cases)
        ExpectCalculator(calc, c);
}

TEST(ExprEvaluator, LimitsAndEntryPoints) {
    ExprEvaluator calc;
    double v = 5;
    // Null text counts as an empty expression, so both the guarded and the unguarded call succeed.
    EXPECT_EQ(calc.TryEvaluate(nullptr, &v), 1);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(calc.Evaluate(nullptr, &v), 1);

    std::string text = "1";
    for (int i = 0; i < 255; ++i)
        text += "+1";
    ASSERT_EQ(text.size(), 511u);
    EXPECT_EQ(calc.TryEvaluate(text.c_str(), &v), 1);
    EXPECT_EQ(v, 256);
    const std::string long513(513, '1');
    EXPECT_EQ(calc.TryEvaluate(long513.c_str(), &v), 0);
    EXPECT_EQ(calc.LastError(), kExprTooLong);
    // 512 characters is the longest text accepted. So many digits exceed the range of a double, so
    // only success is checked and not v.
    const std::string long512(512, '1');
    EXPECT_EQ(calc.TryEvaluate(long512.c_str(), &v), 1);

    // Nesting within the token lists works; beyond 258 entries it fails cleanly.
    const auto nest = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
    EXPECT_EQ(calc.TryEvaluate(nest(120).c_str(), &v), 1);
    EXPECT_EQ(v, 1);
    // nest(150) has 301 characters, well under the 512 allowed, so the refusal comes from the
    // token lists and not from the text length. nest(120) needs 241 entries and fits.
    EXPECT_EQ(calc.TryEvaluate(nest(150).c_str(), &v), 0);
    EXPECT_EQ(calc.LastError(), kExprTooLong);

    // Nested array references are bounded.
    std::string nested;
    for (int i = 0; i < 100; ++i)
        nested += "my(";
    nested += "0";
    nested += std::string(100, ')');
    // The text has 401 characters, so here too the length limit is not what refuses it.
    EXPECT_EQ(calc.TryEvaluate(nested.c_str(), &v), 0);
    EXPECT_EQ(calc.LastError(), kExprTooLong);

    // Unguarded evaluation keeps its error code.
    EXPECT_EQ(calc.Evaluate("1+", &v), 0);
    EXPECT_EQ(calc.ErrorCode(), kExprNoOperand);
    // A guarded call clears the code that the unguarded one left, so the object stays usable after
    // a failed Evaluate.
    EXPECT_EQ(calc.TryEvaluate("2", &v), 1);
    EXPECT_EQ(calc.ErrorCode(), 0);

    // v is read right after the call, so EvaluateOnThread must have finished its work before it
    // returns.
    EXPECT_EQ(calc.EvaluateOnThread("6*7", &v), 1);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(calc.EvaluateOnThread("6*", &v), 0);
    EXPECT_EQ(v, 0.0);
}

TEST(MacroExprEvaluator, Statements) {
    MacroExprEvaluator m;
    const double values[] = {1.5};
    m.Init(nullptr, 0);
    // Variables are numbered from 1: values[0] becomes $1.
    m.SetVariables(values, 1);
    double v = -1;
    // x multiplies, so this is 1.5 * 2 = 3. An assignment both stores the value in its variable
    // and hands it back through v.
    EXPECT_TRUE(m.EvaluateStatement("$3=$1x2", &v));
    EXPECT_EQ(v, 3);
    EXPECT_EQ(m.Variable(3), 3);
    EXPECT_EQ(m.LastAssigned(), 3);
    EXPECT_TRUE(m.EvaluateStatement("$12=1", &v));
    EXPECT_EQ(m.Variable(12), 1);
    EXPECT_EQ(m.LastAssigned(), 12);
    // Variables $1 to $64 can be assigned. A number outside that range fails as an unknown name,
    // with the reason in LastError and ErrorCode cleared.
    EXPECT_FALSE(m.EvaluateStatement("$65=1", &v));
    EXPECT_EQ(v, 0);
    EXPECT_EQ(m.LastError(), kExprUnknownName);
    EXPECT_EQ(m.ErrorCode(), 0);
    EXPECT_FALSE(m.EvaluateStatement("$0=1", &v));
    EXPECT_FALSE(m.EvaluateStatement("$100=1", &v));

    // Unlike in Case, value is compared in failing rows too, so it must be 0 there.
    struct MacroCase {
        const char* text;
        double value;
        int32_t error;
    };
    // A minus directly after an operator is taken as a sign here, which the calculator refuses:
    // $1x-2 is 1.5 * -2 = -3. A plus in that place still fails with 1. A variable number may not
    // start with 0, so $01 is an unknown name.
    const MacroCase cases[] = {
        {"1/0", 0, 0}, // division by zero gives 0 in macros
        {"1E3", 0, 3}, // no case folding
        {"1e3", 1000, 0},
        {"2X3", 6, 0},
        {"2 x 3", 6, 0},
        {"$1", 1.5, 0},
        {"$64", 0, 0},
        {"$01", 0, 23},
        {"$", 0, 23},
        {"(0-2)x$1", -3, 0},
        // A negative operand after an operator, also inside "$" runs.
        {"$1x(-2)", -3, 0},
        {"$1x-2", -3, 0},
        {"$1X-0.5", -0.75, 0},
        {"2x-$1", -3, 0},
        {"$1/-0.5", -3, 0},
        {"1--1", 2, 0},
        {"$1x+2", 0, 1},
        {"$1x(0-2)", -3, 0},
        {"-$1", -1.5, 0},
        {"($1)", 1.5, 0},
        {"(($1))", 1.5, 0},
        {"(($1+1)x2)", 5, 0},
        {"sin(0)", 0, 0},
        {"pi", 0, 1}, // no named constants
        {"2^3^2", 64, 0},
        {"-2^2", -4, 0},
        {"111.1111*222.2222", 24691.353086419997, 0},
        {" ( 1 + 2 + 3)", 6, 0},
        {"(1", 0, 4},
    };
    for (const MacroCase& c : cases) {
        SCOPED_TRACE(c.text);
        double out = -1;
        const bool ok = m.EvaluateStatement(c.text, &out);
        EXPECT_EQ(ok, c.error == 0) << "error " << m.LastError();
        EXPECT_EQ(m.LastError(), c.error);
        EXPECT_DOUBLE_EQ(out, c.value);
    }
}

TEST(MacroExprEvaluator, VariablesAndAssignments) {
    MacroExprEvaluator m;
    const double values[] = {1.5};
    m.Init(values, 1);
    double v = 0;
    ASSERT_TRUE(m.EvaluateStatement("$2 = 222 + $1", &v));
    EXPECT_EQ(v, 223.5);
    // Uses the $2 stored by the statement before: (333 + 223.5 + 1.5) / 333 = 558 / 333. The order
    // of these three statements therefore matters.
    ASSERT_TRUE(m.EvaluateStatement("$3 = ( 333 + $2 + $1)/333", &v));
    EXPECT_DOUBLE_EQ(v, 1.6756756756756757);
    ASSERT_TRUE(m.EvaluateStatement("$4 = (( $1 + $2 + $3 )X2.2-1)*5.1234567890", &v));
    EXPECT_DOUBLE_EQ(v, 2549.875207982746);

    // A failed assignment stores 0.
    EXPECT_FALSE(m.EvaluateStatement("$2=1+", &v));
    // $2 held 223.5 until now, so this 0 was written by the failed statement.
    EXPECT_EQ(m.Variable(2), 0);
    EXPECT_EQ(m.LastAssigned(), 2);

    // Only 64 values are taken; the rest of the variables are cleared.
    std::vector<double> many(100);
    // Each value equals its variable's number, so a shift by one would show in the checks below.
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<double>(i + 1);
    m.SetVariables(many);
    EXPECT_EQ(m.Variable(64), 64);
    EXPECT_EQ(m.Variable(65), 0);
    // A null pointer clears the variables whatever the count says; $1 held 1 before.
    m.SetVariables(nullptr, 5);
    EXPECT_EQ(m.Variable(1), 0);
    const double two[] = {7, 8};
    m.SetVariables(two, 2);
    EXPECT_EQ(m.Variable(2), 8);
    EXPECT_EQ(m.Variable(3), 0);

    // Statements are cut to 247 characters before "+0" is appended.
    std::string longStatement = "1" + std::string(246, '0');
    // The 1 and its 246 zeros fill the 247 characters exactly, giving 1e246. If the trailing 99
    // were kept, the result would be about 1e248.
    ASSERT_TRUE(m.EvaluateStatement(longStatement + "99", &v));
    EXPECT_DOUBLE_EQ(v, 1e246);
}

// The text evaluation follows the calculator's angle unit and refuses what its buffer cannot hold.
TEST(ExprEvaluator, EvaluateExpressionTextUsesTheCalculatorAngleUnit) {
    double v = 0;
    // The flag is a global that takes effect at the next call, so it must be set before each
    // evaluation that depends on it.
    CalculatorRadians = false;
    ASSERT_TRUE(EvaluateExpressionText("sin(90)", &v));
    EXPECT_DOUBLE_EQ(v, 1);
    CalculatorRadians = true;
    ASSERT_TRUE(EvaluateExpressionText("sin(pi/2)*10*mm", &v));
    EXPECT_NEAR(v, 10 / 25.4, 1e-12);
    CalculatorRadians = false;
    v = 5;
    EXPECT_FALSE(EvaluateExpressionText("1+", &v));
    // TryEvaluate writes 0.0 on failure; this function leaves the caller's value alone.
    EXPECT_EQ(v, 5) << "no value on failure";
    EXPECT_FALSE(EvaluateExpressionText(nullptr, &v));
    std::string text = "1";
    while (text.size() < 253)
        text += "+0";
    // The loop grows the text by two from one character, so it stops at exactly 253 and nothing is
    // cut off here. 253 is the longest text accepted.
    text.resize(253);
    EXPECT_TRUE(EvaluateExpressionText(text.c_str(), &v));
    EXPECT_FALSE(EvaluateExpressionText((text + "1").c_str(), &v));
}

} // namespace
