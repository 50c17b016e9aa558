#include "formats/GerberOperationCount.h"

#include <algorithm>
#include <cstdlib>
#include <string>

bool ReadGerberBlock(std::string_view content, size_t& pos, std::string& block, size_t maxBlock,
                     int32_t& lineCount) {
    block.clear();
    bool percent = false;
    while (pos < content.size()) {
        const char ch = content[pos++];
        if (ch == '\r' || ch == ' ')
            continue;
        if (ch == '\n') {
            ++lineCount;
            continue;
        }
        if ((!percent && ch == '*') || (percent && ch == '%'))
            return true;
        // Only a block that opens with '%' is a parameter block: a '%' inside a comment or a
        // body block would otherwise swallow the blocks up to the next '%' and shift every
        // parameter block after it.
        if (ch == '%' && block.empty())
            percent = true;
        block.push_back(ch);
        if (block.size() >= maxBlock)
            return true;
    }
    return !block.empty();
}

namespace {

class Scanner {
public:
    Scanner(std::string_view content, size_t maxBlock, int32_t maxUnrecognised)
        : content_(content), maxBlock_(maxBlock), maxUnrecognised_(maxUnrecognised) {}

    GerberOperationCount Run() {
        while (!stop_ && ReadBlock()) {
            if (!block_.empty() && block_[0] == '%')
                Parameter();
            else
                Body();
        }
        return std::move(count_);
    }

private:
    bool ReadBlock() {
        cursor_ = 0;
        return ReadGerberBlock(content_, pos_, block_, maxBlock_, lines_);
    }

    char Peek(size_t offset = 0) const {
        return cursor_ + offset < block_.size() ? block_[cursor_ + offset] : '\0';
    }
    static bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

    // As the parser reads an integer: up to 34 characters of digits, signs and points.
    int32_t ReadInt() {
        const size_t start = cursor_;
        bool plain = true; // digits only: read without strtod (millions of D03 are read here)
        int64_t value = 0;
        while (cursor_ - start < 34) {
            const char ch = Peek();
            if (IsDigit(ch)) {
                value = std::min<int64_t>(value * 10 + (ch - '0'), int64_t(1) << 40);
            } else if (ch == '+' || ch == '-' || ch == '.') {
                plain = false;
            } else {
                break;
            }
            ++cursor_;
        }
        if (plain)
            return value < 2147483640 ? int32_t(value) : 2147483640;
        const std::string text = block_.substr(start, cursor_ - start);
        const double v = std::strtod(text.c_str(), nullptr);
        return v > -2147483640.0 && v < 2147483640.0 ? int32_t(v) : 2147483640;
    }

    // As the parser skips a coordinate: a sign, up to 17 digits, then a point and its digits.
    // True when the value read is surely not 0: a digit other than 0 among no more digits than
    // the axis's format places (the parser drops digits beyond them), at an unscaled size.
    bool SkipCoordinate(int32_t axis = 0) {
        if (Peek() == '+' || Peek() == '-')
            ++cursor_;
        size_t digits = 0;
        bool nonZero = false;
        while (digits < 17 && IsDigit(Peek())) {
            nonZero |= Peek() != '0';
            ++cursor_;
            ++digits;
        }
        if (digits > 0 && Peek() == '.') {
            ++cursor_;
            while (IsDigit(Peek()))
                ++cursor_;
        }
        return nonZero && !scaled_ && digits <= size_t(integers_[axis] + decimals_[axis]);
    }

    void Parameter() {
        if (block_.compare(0, 3, "%FS") == 0) {
            Format();
            return;
        }
        // A scale factor may make any coordinate 0.
        if (block_.compare(0, 3, "%SF") == 0)
            scaled_ = true;
        if (block_.compare(0, 3, "%AD") != 0 || block_.size() < 4 || block_[3] != 'D')
            return;
        cursor_ = 4;
        const int32_t n = ReadInt();
        ++count_.definitions[n];
    }

    // As the parser reads the format: the digit counts after X and Y (others keep the count).
    void Format() {
        cursor_ = 3;
        while (cursor_ < block_.size()) {
            const char ch = block_[cursor_++];
            if (ch != 'X' && ch != 'Y')
                continue;
            const int axis = ch == 'X' ? 0 : 1;
            for (int32_t* target : {&integers_[axis], &decimals_[axis]}) {
                const char d = Peek();
                if (d == '\0')
                    break;
                ++cursor_;
                if (IsDigit(d))
                    *target = d - '0';
            }
        }
    }

    void Body() {
        bool given = false, explicitDraw = false, offset = false;
        while (cursor_ < block_.size()) {
            const char ch = block_[cursor_++];
            switch (ch) {
            case 'D': {
                const int32_t n = ReadInt();
                if (n >= 10 && n <= 9999) {
                    selected_ = count_.definitions.contains(n) ? n : kNone;
                } else if (n == 1) {
                    drawMode_ = true;
                    explicitDraw = true;
                } else if (n == 2) {
                    if (!region_)
                        drawMode_ = false;
                } else if (n == 3) {
                    if (selected_ != kNone && selected_ != kRegion)
                        ++count_.flashes[selected_];
                    drawMode_ = false;
                }
                break;
            }
            case 'G': {
                if ((Peek() == '0' && Peek(1) == '4') || (Peek() == '4' && !IsDigit(Peek(1)))) {
                    cursor_ = block_.size(); // a comment
                    break;
                }
                const int32_t n = ReadInt();
                if (n == 1 || (n >= 10 && n <= 12)) {
                    linear_ = n == 1;
                    arc_ = false;
                } else if (n == 2 || n == 3) {
                    linear_ = false;
                    arc_ = true;
                } else if (n == 36) {
                    region_ = true;
                    saved_ = selected_;
                    selected_ = kRegion;
                    drawMode_ = false;
                } else if (n == 37) {
                    region_ = false;
                    drawMode_ = false;
                    selected_ = saved_;
                }
                break;
            }
            case 'X':
            case 'Y':
                SkipCoordinate();
                given = true;
                break;
            case 'I':
            case 'J':
                // An arc without an offset is not stored.
                offset |= SkipCoordinate(ch == 'I' ? 0 : 1);
                given = true;
                break;
            case 'Z':
                SkipCoordinate();
                break;
            default:
                // The parser gives up at this many unknown characters: nothing after is stored.
                if (unrecognised_ >= maxUnrecognised_) {
                    stop_ = true;
                    return;
                }
                ++unrecognised_;
                if (ch == 'M' && Peek() == '0' && Peek(1) == '2' && !IsDigit(Peek(2)))
                    stop_ = true;
                break;
            }
        }
        // Outside a region the parser's draw mode is this one: blocks of coordinates alone draw
        // too. Inside, it splits contours and starts drawing on its own, so only D01 counts.
        if (given && drawMode_ && (explicitDraw || !region_) && (linear_ || (arc_ && offset)))
            ++count_.draws;
    }

    static constexpr int32_t kNone = -1;
    static constexpr int32_t kRegion = -2;

    std::string_view content_;
    size_t maxBlock_;
    int32_t maxUnrecognised_;
    size_t pos_ = 0;
    int32_t lines_ = 0; // counted by the block reader, not used here
    std::string block_;
    size_t cursor_ = 0;
    bool stop_ = false;
    int32_t unrecognised_ = 0;
    int32_t selected_ = kNone, saved_ = kNone;
    bool drawMode_ = false, region_ = false, linear_ = true, arc_ = false;
    bool scaled_ = false;
    int32_t integers_[2] = {2, 2}, decimals_[2] = {3, 3}; // the coordinate format by axis

    GerberOperationCount count_;
};

} // namespace

GerberOperationCount CountGerberOperations(std::string_view content, size_t maxBlock,
                                           int32_t maxUnrecognised) {
    return Scanner(content, maxBlock, maxUnrecognised).Run();
}
