#pragma once
// Infix expression evaluator: C-like operators, a power operator, 35 one-argument functions and
// numbers in decimal, character ('a') and, in the calculator, %b/%o/%h form. Two instances share
// the engine: MacroExprEvaluator (aperture-macro statements with the variables $1..$64, "x" for
// multiplication, division by zero giving 0) and ExprEvaluator (the calculator: degree or radian
// angles, the constants pi, e, mm and in, and the array my(13)).
//
// Operators bind as usual except that equal precedences apply left to right, "^" included
// (2^3^2 = 64), and a leading minus is a subtraction from 0 (-2^2 = -4).
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

// Error codes of a failed evaluation.
enum ExprError : int32_t {
    kExprNoOperand = 1,            // an operand was expected and none could be read
    kExprNoOperatorAfterParen = 2, // a ")" is not followed by an operator
    kExprUnexpectedChar = 3,       // an unexpected character follows an operand
    kExprParenCount = 4,           // the numbers of "(" and ")" differ
    kExprIndexRange = 15,          // an array index is negative or not below its dimension
    kExprIndexCount = 16,          // an array reference has too few or too many indices
    kExprNotAnArray = 22,          // a name followed by "(" is not an array
    kExprUnknownName = 23,         // unknown variable, constant or name
    kExprIndexNotClosed = 30,      // the index list of an array reference is not closed
    kExprTooLong = 39,             // the text is longer than 512 characters, or needs more than 258 tokens
    kExprQuoteNotClosed = 57,      // a character literal or single-quoted text is not closed
};

class ExpressionEngine {
public:
    static constexpr int32_t kMaxText = 512;
    static constexpr int32_t kMaxTokens = 258;
    static constexpr int32_t kVariableCount = 64;
    static constexpr int32_t kArraySize = 13;
    static constexpr double kDegree = 0.017453292519943295;

    // The code of the first failure while an evaluation runs; evaluations clear it when they end.
    int32_t ErrorCode() const { return errorCode_; }
    // The first failure of the last evaluation (0 after a success), kept for messages and tests.
    int32_t LastError() const { return lastError_; }

protected:
    explicit ExpressionEngine(bool macro) : macro_(macro) {}

    // Evaluates a text that has been prepared by the instance (steps shared by both).
    bool EvaluatePrepared(std::string_view text, double& value, int32_t depth);
    void SetError(int32_t code) {
        if (errorCode_ == 0)
            errorCode_ = code;
    }
    // Ends one statement or guarded evaluation: remembers the code and clears it.
    void FinishEvaluation() {
        lastError_ = errorCode_;
        errorCode_ = 0;
    }

    const bool macro_;
    double angleFactor_ = 1.0;
    int32_t angleMode_ = 1;
    int32_t nameCount_ = 0;
    int32_t arrayCount_ = 1;
    int32_t errorCode_ = 0;
    int32_t lastError_ = 0;
    std::array<double, kVariableCount> variables_{};
    std::array<double, kArraySize> myArray_{};

private:
    struct Tokens;
    bool Tokenise(std::string_view text, Tokens& tokens, int32_t depth);
    bool ReadOperand(std::string_view text, size_t& pos, double& value, int32_t depth);
    bool ReadNumber(std::string_view text, size_t& pos, double& value);
    bool ReadName(std::string_view text, size_t& pos, double& value, int32_t depth);
    bool ReadArrayElement(std::string_view text, size_t& pos, double& value, int32_t depth);
    bool EvaluateGroup(Tokens& tokens, int32_t s, bool nested);
    double ApplyOperator(int32_t code, double a, double b) const;
    double ApplyFunction(int32_t code, double x) const;
};

// The aperture-macro instance. One context per aperture; variables persist between statements.
class MacroExprEvaluator : public ExpressionEngine {
public:
    // Statements are cut to this many characters before "+0" is appended.
    static constexpr int32_t kMaxStatement = 247;

    MacroExprEvaluator() : ExpressionEngine(true) { Init(nullptr, 0); }
    void Init(const double* values, int32_t count);
    // The first min(count, 64) variables from the values, the rest 0.
    void SetVariables(const double* values, int32_t count);
    void SetVariables(std::span<const double> values) {
        SetVariables(values.data(), static_cast<int32_t>(values.size()));
    }
    // An expression, or an assignment "$n=expression" (n 1..64). False and 0 on failure.
    bool EvaluateStatement(std::string_view statement, double* value);
    void Release() {}

    // Variable n (1..64); 0 outside.
    double Variable(int32_t n) const { return n >= 1 && n <= kVariableCount ? variables_[n - 1] : 0.0; }
    int32_t LastAssigned() const { return lastAssigned_; }

private:
    int32_t lastAssigned_ = 0;
};

// The calculator instance.
class ExprEvaluator : public ExpressionEngine {
public:
    ExprEvaluator() : ExpressionEngine(false) { Init(false); }
    void Init(bool degrees);
    void SetAngleUnit(bool degrees);
    // Unguarded: a null text gives 0 and success; the error code stays set after a failure.
    int32_t Evaluate(const char* text, double* value);
    // Guarded: resets the floating-point state first; 1 with the value, or 0 with 0.
    int32_t TryEvaluate(const char* text, double* value);
    // TryEvaluate on a worker thread; -1 and 0 when the thread cannot be started.
    int32_t EvaluateOnThread(const char* text, double* value);
    void Release() {}

    double AngleFactor() const { return angleFactor_; }
    int32_t AngleMode() const { return angleMode_; }
};

// Set by the calculator window's Radians and Degree buttons; EvaluateExpressionText works in
// degrees unless it is set.
extern std::atomic<bool> CalculatorRadians;

// Evaluates a text of at most 253 characters with a fresh calculator instance in the calculator's
// angle unit; true with the value when the evaluation succeeded (a longer text fails).
bool EvaluateExpressionText(const char* text, double* value);
