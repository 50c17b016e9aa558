// O-word control: subroutines, branches and loops. Jumps move the read position of the open
// program file back to a line remembered in the o-word table, so they need a file.
#include "gcode/Interp.h"

#include <cstdio>
#include <string_view>

namespace {
// Codes start at 1 so that 0 can mean "no keyword": MatchKeyword returns 0 on a miss, and a
// cleared block holds 0, which falls through to the default case of ExecuteOwordStep.
enum OwordKeyword : int32_t {
    OwordSub = 1,
    OwordEndsub,
    OwordCall,
    OwordDo,
    OwordWhile,
    OwordIf,
    OwordElseif,
    OwordElse,
    OwordEndif,
    OwordBreak,
    OwordContinue,
    OwordEndwhile,
    OwordReturn,
};

struct KeywordName {
    std::string_view text;
    int32_t code;
};
// Compared as prefixes in this order, so "elseif" must come before "else".
constexpr KeywordName DefinitionKeywords[] = {{"sub", OwordSub}, {"endsub", OwordEndsub}};
constexpr KeywordName ControlKeywords[] = {
    {"call", OwordCall},         {"do", OwordDo},
    {"while", OwordWhile},       {"if", OwordIf},
    {"elseif", OwordElseif},     {"else", OwordElse},
    {"endif", OwordEndif},       {"break", OwordBreak},
    {"continue", OwordContinue}, {"endwhile", OwordEndwhile},
    {"return", OwordReturn},
};
constexpr int CallArgumentCount = 30;

// Moves pos past the keyword on a match and leaves it alone on a miss, so ReadOwordLine can try a
// second table at the same place. What follows the keyword is not looked at here.
template <size_t N> int32_t MatchKeyword(const KeywordName (&names)[N], std::string_view text, size_t& pos) {
    for (const KeywordName& k : names) {
        if (text.substr(pos, k.text.size()) == k.text) {
            pos += k.text.size();
            return k.code;
        }
    }
    return 0;
}

const OwordEntry* FindEntry(const InterpSetup& s, int32_t number) {
    for (int32_t i = 0; i < s.owordCount; ++i)
        if (s.owordTable[static_cast<size_t>(i)].number == number)
            return &s.owordTable[static_cast<size_t>(i)];
    return nullptr;
}

// Remembers the held line as a jump target unless its o-number has one already.
int32_t Record(InterpSetup& s) {
    const InterpBlock& b = s.block;
    if (FindEntry(s, b.owordNumber))
        return 0;
    if (s.owordCount >= static_cast<int32_t>(s.owordTable.size()))
        return InterpFail(209);
    // The counter has already been raised for this line, so one less is stored. If it stands at
    // 12, 11 is kept, and reading the line again after a jump brings it back to 12.
    s.owordTable[static_cast<size_t>(s.owordCount++)] = {b.owordNumber, b.owordKeyword, b.lineFilePosition,
                                                         s.sequenceNumber - 1};
    return 0;
}

// Moves the file and the line counter together; the counter changes once the seek has succeeded,
// so a failed seek does not put it out of step.
int32_t Seek(InterpSetup& s, int32_t filePosition, int32_t lineNumber) {
    if (!s.file)
        return InterpFail(214);
    if (std::fseek(s.file.get(), filePosition, SEEK_SET) != 0)
        return InterpFail(214);
    s.sequenceNumber = lineNumber;
    return 0;
}

// The next read is the remembered line of `number`.
int32_t JumpTo(InterpSetup& s, int32_t number) {
    if (!s.file)
        return InterpFail(214);
    const OwordEntry* entry = FindEntry(s, number);
    if (!entry)
        return InterpFail(210);
    return InterpPassUp(Seek(s, entry->filePosition, entry->lineNumber));
}

double& Parameter(InterpSetup& s, int number) {
    return s.parameters[static_cast<size_t>(number)];
}

// Swaps parameters 1 to 30 for the call's arguments, notes where to return, then jumps to the sub
// line. That line is read again with callDepth above 0, which makes StepSub let the body run.
int32_t EnterCall(InterpSetup& s) {
    if (s.callDepth >= static_cast<int32_t>(s.callContexts.size()))
        return InterpFail(207);
    SubCallContext& context = s.callContexts[static_cast<size_t>(s.callDepth)];
    // Unused arguments are zero, so "call [5]" gives #1 = 5 and clears #2 to #30 until LeaveCall
    // puts the caller's values back.
    for (int i = 0; i < CallArgumentCount; ++i) {
        context.savedParameters[static_cast<size_t>(i)] = Parameter(s, i + 1);
        Parameter(s, i + 1) = s.block.callArguments[static_cast<size_t>(i)];
    }
    // The call line has been read by now, so this position is the start of the line after it.
    context.filePosition = s.file ? static_cast<int32_t>(std::ftell(s.file.get())) : 0;
    context.lineNumber = s.sequenceNumber;
    ++s.callDepth;
    return InterpPassUp(JumpTo(s, s.block.owordNumber));
}

// Needs callDepth above 0, which both callers check first. Changes the subroutine made to #1 to
// #30 are undone; parameters above 30 keep what it wrote.
int32_t LeaveCall(InterpSetup& s) {
    --s.callDepth;
    const SubCallContext& context = s.callContexts[static_cast<size_t>(s.callDepth)];
    for (int i = 0; i < CallArgumentCount; ++i)
        Parameter(s, i + 1) = context.savedParameters[static_cast<size_t>(i)];
    return InterpPassUp(Seek(s, context.filePosition, context.lineNumber));
}

int32_t StepSub(InterpSetup& s) {
    s.skipping = 0;
    if (s.callDepth > 0)
        return 0;
    if (s.definingSub)
        return InterpFail(211);
    VK_INTERP_TRY(Record(s));
    // Skipping under the sub's own number passes over the body until the endsub with that number.
    // Recording comes first, so a full table fails before any definition is open.
    s.skipping = s.block.owordNumber;
    s.definingSub = 1;
    return 0;
}

int32_t StepEndsub(InterpSetup& s) {
    s.skipping = 0;
    if (s.callDepth > 0)
        return InterpPassUp(LeaveCall(s));
    if (!s.definingSub)
        return InterpFail(212);
    s.definingSub = 0;
    return 0;
}

// One keyword plays two parts, told apart by what the table holds for its number: after a "do" it
// closes the loop and jumps back while the condition is true; otherwise it heads a loop that ends
// at "endwhile".
int32_t StepWhile(InterpSetup& s) {
    const int32_t n = s.block.owordNumber;
    s.skipping = 0;
    const OwordEntry* entry = FindEntry(s, n);
    if (entry && entry->keyword == OwordDo) {
        if (s.conditionValue != 0.0)
            return InterpPassUp(Seek(s, entry->filePosition, entry->lineNumber));
        return 0;
    }
    if (!entry)
        VK_INTERP_TRY(Record(s));
    if (s.conditionValue == 0.0)
        s.skipping = n;
    return 0;
}

// skipping equal to n means the branch above was passed over, so this one may open if none was
// taken yet. With "if [0]", "elseif [1]", "elseif [1]", the second line opens, and the third sets
// skipping again.
void StepElseif(InterpSetup& s) {
    const int32_t n = s.block.owordNumber;
    if (s.skipping == n) {
        if (!s.branchTaken && s.conditionValue != 0.0) {
            s.skipping = 0;
            s.branchTaken = 1;
        }
    } else {
        s.skipping = n; // a branch has just run
    }
}

void StepElse(InterpSetup& s) {
    const int32_t n = s.block.owordNumber;
    if (!s.branchTaken && s.skipping == n) {
        s.skipping = 0;
        s.branchTaken = 1;
    } else if (s.branchTaken) {
        s.skipping = n;
    }
}

// Reached with skipping equal to n after a false condition, a break or a continue; only
// continuePending sends it round again. Otherwise the body has just run, and the jump to the while
// line evaluates the condition afresh.
int32_t StepEndwhile(InterpSetup& s) {
    const int32_t n = s.block.owordNumber;
    if (s.skipping != n)
        return InterpPassUp(JumpTo(s, n));
    s.skipping = 0;
    if (!s.continuePending)
        return 0;
    s.continuePending = 0;
    return InterpPassUp(JumpTo(s, n));
}
} // namespace

int32_t ReadOwordLine(InterpSetup& s, std::string_view text, size_t& pos) {
    InterpBlock& b = s.block;
    ++pos;
    double value = 0;
    VK_INTERP_TRY(ReadValue(s, text, pos, value));
    int32_t number = 0;
    VK_INTERP_TRY(ToInteger(value, number));
    b.owordNumber = number;
    b.lineNumber = number;
    // Definition words are tried first because, inside a definition, the other keywords are left
    // unread and the block keeps keyword 0, which does nothing when executed.
    int32_t keyword = MatchKeyword(DefinitionKeywords, text, pos);
    if (keyword == 0) {
        if (s.definingSub)
            return 0; // inside a definition being passed over only sub and endsub count
        keyword = MatchKeyword(ControlKeywords, text, pos);
        if (keyword == 0)
            return InterpFail(208);
    }
    b.owordKeyword = keyword;
    if (keyword == OwordWhile || keyword == OwordIf || keyword == OwordElseif)
        return InterpPassUp(ReadExpression(s, text, pos, s.conditionValue));
    if (keyword == OwordCall) {
        // InterpBlock::Clear does not touch the arguments, so without this fill a call with fewer
        // brackets would inherit values from an earlier call.
        b.callArguments.fill(0.0);
        for (int count = 0; pos < text.size() && text[pos] == '['; ++count) {
            if (count == CallArgumentCount)
                return InterpFail(206);
            VK_INTERP_TRY(ReadExpression(s, text, pos, b.callArguments[static_cast<size_t>(count)]));
        }
    }
    return 0;
}

int32_t ExecuteOwordStep(InterpSetup& s) {
    const int32_t n = s.block.owordNumber;
    // skipping holds the o-number being waited for, 0 when lines run normally. With skipping at
    // 100, an "o101 endif" is ignored and an "o100 endif" is acted on.
    if (s.skipping != 0 && s.skipping != n)
        return 0;
    switch (s.block.owordKeyword) {
    case OwordSub:
        return InterpPassUp(StepSub(s));
    case OwordEndsub:
        return InterpPassUp(StepEndsub(s));
    case OwordCall:
        s.skipping = 0;
        return InterpPassUp(EnterCall(s));
    case OwordDo:
        s.skipping = 0;
        return InterpPassUp(Record(s));
    case OwordWhile:
        return InterpPassUp(StepWhile(s));
    case OwordIf:
        s.skipping = s.conditionValue != 0.0 ? 0 : n;
        s.branchTaken = s.conditionValue != 0.0 ? 1 : 0;
        return 0;
    case OwordElseif:
        StepElseif(s);
        return 0;
    case OwordElse:
        StepElse(s);
        return 0;
    case OwordEndif:
        s.skipping = 0;
        // branchTaken is shared by all nesting levels. An inner if runs inside an outer branch
        // that was taken, so leaving 1 here keeps the outer else closed even if the inner
        // condition was false.
        s.branchTaken = 1;
        return 0;
    case OwordBreak:
        s.skipping = n;
        return 0;
    case OwordContinue:
        // A continue met while this loop is already being skipped must not count, or after a break
        // it would turn the exit into another pass.
        if (s.skipping != n) {
            s.skipping = n;
            s.continuePending = 1;
        }
        return 0;
    case OwordEndwhile:
        return InterpPassUp(StepEndwhile(s));
    case OwordReturn:
        if (s.callDepth == 0)
            return 0;
        s.skipping = 0;
        return InterpPassUp(LeaveCall(s));
    default:
        return 0;
    }
}
