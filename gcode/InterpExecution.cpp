// Execution of one checked block: settings in a fixed order, modal changes and canonical calls.
#include "gcode/Canon.h"
#include "gcode/Interp.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {
// Carries out one checked block and keeps the setup in step with the canonical calls it sends.
// ExecuteBlock takes feed mode, feed, speed and tool first, then M codes, then G codes with the
// motion at their end, then stops, so each setting is in force before what depends on it.
// Positions are held in program coordinates; a step that shifts an origin or the tool length
// therefore also rewrites the current position so that it still means the same machine point.
// Coordinate system and G92 offsets live twice: in the numbered parameters in stored units, and in
// the setup in program units.
constexpr double MmPerInch = 25.4;

// Millimetres per program unit.
double ProgramUnitFactor(const InterpSetup& s) {
    return MillimetresPerUnit(s.lengthUnits);
}

// Stored offsets are kept as millimetres times the canonical length-unit factor.
double ToStored(const InterpSetup& s, double value) {
    return value * ProgramUnitFactor(s) * GET_LENGTH_UNIT_FACTOR();
}
// Undoes ToStored with the units active now, so an offset written under inches as 1 reads back
// under millimetres as 25.4.
double FromStored(const InterpSetup& s, double stored) {
    return stored / GET_LENGTH_UNIT_FACTOR() / ProgramUnitFactor(s);
}

// Nearest integer, halves away from zero; held within the 32-bit range (NaN gives 0).
int32_t RoundToInt32(double v) {
    if (!(v == v))
        return 0;
    const double r = std::round(v);
    // The limits are tested before the cast, because casting a double outside the 32-bit range is
    // undefined.
    if (r >= 2147483647.0)
        return 2147483647;
    if (r <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(r);
}

double& Param(InterpSetup& s, int number) {
    return s.parameters[static_cast<size_t>(number)];
}

// The canonical side gets one sum per axis, so this must follow a change to either kind of offset.
void SendOriginOffsets(const InterpSetup& s) {
    SET_ORIGIN_OFFSETS(s.originOffsetX + s.axisOffsetX, s.originOffsetY + s.axisOffsetY,
                       s.originOffsetZ + s.axisOffsetZ);
}

void ExecuteComment(const InterpBlock& b) {
    if (b.comment.empty())
        return;
    // A comment of blanks only finds nothing; the clamp to its size then gives an empty text where
    // substr would otherwise throw.
    const size_t first = std::min(b.comment.find_first_not_of(' '), b.comment.size());
    const std::string text = b.comment.substr(first);
    std::string head = text.substr(0, 4);
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the four-letter head was lowered for the comparison, so the message keeps its case:
    // "MSG,Hello" shows "Hello".
    if (head == "msg,")
        MESSAGE(text.c_str() + 4);
    else
        COMMENT(text.c_str());
}

// The order counts within one block: the tool change comes before the spindle codes, so M6 with M3
// changes the tool and then starts the spindle.
int32_t ExecuteMCodes(InterpSetup& s) {
    const InterpBlock& b = s.block;
    if (b.m[5] != -1) {
        const int32_t bit = RoundToInt32(b.p); // halves away from zero
        switch (b.m[5]) {
        case 62:
            SET_MOTION_OUTPUT_BIT(bit);
            break;
        case 63:
            CLEAR_MOTION_OUTPUT_BIT(bit);
            break;
        case 64:
            SET_AUX_OUTPUT_BIT(bit);
            break;
        default:
            CLEAR_AUX_OUTPUT_BIT(bit);
            break;
        }
    }
    if (b.m[6] == 6) {
        // A negative slot means that no tool has been selected. A T word of the same block was
        // already handled, so T2 M6 changes to tool 2.
        if (s.selectedSlot < 0)
            return InterpFail(215);
        CHANGE_TOOL(s.selectedSlot);
        s.currentSlot = s.selectedSlot;
        // The spindle counts as stopped after a change, and cycles that need it turning will
        // refuse until M3 or M4 is given.
        s.spindleState = 1;
    }
    if (b.m[7] == 3) {
        START_SPINDLE_CLOCKWISE();
        s.spindleState = 2;
    } else if (b.m[7] == 4) {
        START_SPINDLE_COUNTERCLOCKWISE();
        s.spindleState = 3;
    } else if (b.m[7] == 5) {
        STOP_SPINDLE_TURNING();
        s.spindleState = 1;
    }
    if (b.m[8] == 7) {
        MIST_ON();
        s.mist = 1;
    } else if (b.m[8] == 8) {
        FLOOD_ON();
        s.flood = 1;
    } else if (b.m[8] == 9) {
        MIST_OFF();
        s.mist = 0;
        FLOOD_OFF();
        s.flood = 0;
    }
    if (b.m[9] == 48) {
        ENABLE_FEED_OVERRIDE();
        ENABLE_SPEED_OVERRIDE();
        s.feedOverride = s.speedOverride = 1;
    } else if (b.m[9] == 49) {
        DISABLE_FEED_OVERRIDE();
        DISABLE_SPEED_OVERRIDE();
        s.feedOverride = s.speedOverride = 0;
    }
    // No handler is registered for the user codes M100-M199.
    if (b.userM)
        return InterpFail(174);
    return 0;
}

int32_t ExecutePlane(InterpSetup& s, int32_t code) {
    if (code == 170) {
        SELECT_PLANE(1);
        s.plane = 1;
    } else if (code == 180) {
        // Compensation can be switched on only in XY, so leaving that plane while it is active is
        // refused. Selecting XY is accepted at any time.
        if (s.cutterCompSide != 0)
            return InterpFail(65);
        SELECT_PLANE(3);
        s.plane = 3;
    } else if (code == 190) {
        if (s.cutterCompSide != 0)
            return InterpFail(66);
        SELECT_PLANE(2);
        s.plane = 2;
    } else {
        return InterpFail(20);
    }
    return 0;
}

} // namespace

int32_t InterpChangeUnits(InterpSetup& s, int32_t code) {
    if (s.cutterCompSide != 0)
        return InterpFail(40);
    const int32_t units = code == 200 ? 1 : 2;
    // Sent even when the units stay the same; only the conversion below is skipped then.
    USE_LENGTH_UNITS(units);
    if (units == s.lengthUnits)
        return 0;
    const double k = units == 2 ? MmPerInch : 1.0 / MmPerInch;
    // Position and offsets are rescaled together so that they still name the same place: 2 inches
    // become 50.8 millimetres.
    for (double* v : {&s.currentX, &s.currentY, &s.currentZ, &s.axisOffsetX, &s.axisOffsetY, &s.axisOffsetZ,
                      &s.originOffsetX, &s.originOffsetY, &s.originOffsetZ})
        *v *= k;
    s.lengthUnits = units;
    // The rate is read back after the switch rather than multiplied here.
    s.feedRate = GET_FEED_RATE();
    return 0;
}

namespace {

void ExecuteToolLength(InterpSetup& s, int32_t index, double offset) {
    USE_TOOL_LENGTH_OFFSET(offset);
    // Z plus tool length stays constant, as the machine does not move: at Z 5, going from offset 0
    // to 2 gives Z 3. The old offset is needed here, so it is overwritten only afterwards.
    s.currentZ = s.currentZ + s.toolLengthOffset - offset;
    s.toolLengthOffset = offset;
    s.lengthOffsetIndex = index;
}

void ReadCoordinateSystem(InterpSetup& s, int32_t index) {
    // Each system takes 20 parameters, so system 1 starts at 5221 and system 2 at 5241.
    const int base = 5201 + 20 * index;
    s.originOffsetX = FromStored(s, Param(s, base));
    s.originOffsetY = FromStored(s, Param(s, base + 1));
    s.originOffsetZ = FromStored(s, Param(s, base + 2));
}

void ExecuteCoordinateSystem(InterpSetup& s, int32_t code) {
    // 540 to 590 give 1 to 6, and 591 to 593 give 7 to 9.
    const int32_t index = code <= 590 ? (code - 530) / 10 : code - 584;
    if (index == s.originIndex)
        return;
    s.originIndex = index;
    Param(s, 5220) = index;
    // The old origin is added before the new one is read over it, then the new one is taken off: X
    // 3 under origin 10 becomes X 9 under origin 4. G92 offsets and tool length are the same on
    // both sides and drop out.
    s.currentX += s.originOffsetX;
    s.currentY += s.originOffsetY;
    s.currentZ += s.originOffsetZ;
    ReadCoordinateSystem(s, index);
    s.currentX -= s.originOffsetX;
    s.currentY -= s.originOffsetY;
    s.currentZ -= s.originOffsetZ;
    SendOriginOffsets(s);
}

void ExecutePathControl(InterpSetup& s, int32_t code) {
    int32_t mode = 1;
    double tolerance = 0;
    if (code == 610) {
        mode = 2;
    } else if (code == 640) {
        mode = 3;
        // An absent P is -1 and so gives a tolerance of 0.
        tolerance = s.block.p < 0 ? 0 : s.block.p;
    }
    SET_PATH_CONTROL_MODE(mode, tolerance);
    s.pathControlMode = mode;
}

void ExecuteG10(InterpSetup& s) {
    const InterpBlock& b = s.block;
    // Must round as CheckGroupZero does; that check is what keeps n within 1 to 9 and the
    // parameter numbers in range.
    const auto n = static_cast<int32_t>(std::trunc(b.p + 0.0001));
    const int base = 5201 + 20 * n;
    if (b.x.set)
        Param(s, base) = ToStored(s, b.x.value);
    if (b.y.set)
        Param(s, base + 1) = ToStored(s, b.y.value);
    if (b.z.set)
        Param(s, base + 2) = ToStored(s, b.z.value);
    // Writing a system that is not active changes only its parameters. For the active one the
    // position is worked out again and the new offsets are sent.
    if (n != s.originIndex)
        return;
    const double oldX = s.originOffsetX, oldY = s.originOffsetY, oldZ = s.originOffsetZ;
    ReadCoordinateSystem(s, n);
    s.currentX = oldX + s.currentX - s.originOffsetX;
    s.currentY = oldY + s.currentY - s.originOffsetY;
    s.currentZ = oldZ + s.currentZ - s.originOffsetZ;
    SendOriginOffsets(s);
}

int32_t ExecuteHome(InterpSetup& s, int32_t code) {
    double x = 0, y = 0, z = 0;
    // The axis words name a point to pass on the way. Without them FindEnds gives the current
    // position, so the first traverse stays in place.
    FindEnds(s, x, y, z);
    if (s.cutterCompSide != 0)
        return InterpFail(61);
    STRAIGHT_TRAVERSE(x, y, z);
    const int base = code == 280 ? 5161 : 5181;
    // The parameters hold the point without offsets, so the active ones are taken off to get
    // program coordinates; Z also loses the tool length.
    x = Param(s, base) - (s.originOffsetX + s.axisOffsetX);
    y = Param(s, base + 1) - (s.originOffsetY + s.axisOffsetY);
    z = Param(s, base + 2) - (s.originOffsetZ + s.axisOffsetZ) - s.toolLengthOffset;
    STRAIGHT_TRAVERSE(x, y, z);
    s.currentX = x;
    s.currentY = y;
    s.currentZ = z;
    return 0;
}

int32_t ExecuteG92Family(InterpSetup& s, int32_t code) {
    if (s.cutterCompSide != 0)
        return InterpFail(39);
    const InterpBlock& b = s.block;
    if (code == 920) {
        if (b.x.set) {
            // The offset takes up the difference, so position plus offset is unchanged: at X 5
            // with no offset, G92 X2 gives offset 3 and X 2. It has to be computed before currentX
            // is overwritten.
            s.axisOffsetX = s.currentX + s.axisOffsetX - b.x.value;
            s.currentX = b.x.value;
        }
        if (b.y.set) {
            s.axisOffsetY = s.currentY + s.axisOffsetY - b.y.value;
            s.currentY = b.y.value;
        }
        if (b.z.set) {
            s.axisOffsetZ = s.currentZ + s.axisOffsetZ - b.z.value;
            s.currentZ = b.z.value;
        }
        SendOriginOffsets(s);
        Param(s, 5211) = ToStored(s, s.axisOffsetX);
        Param(s, 5212) = ToStored(s, s.axisOffsetY);
        Param(s, 5213) = ToStored(s, s.axisOffsetZ);
        Param(s, 5214) = Param(s, 5215) = Param(s, 5216) = 0;
        return 0;
    }
    // Both codes drop the active offsets, but only G92.1 clears the parameters. After G92.2 they
    // remain for G92.3 to bring back.
    if (code == 921 || code == 922) {
        s.currentX += s.axisOffsetX;
        s.currentY += s.axisOffsetY;
        s.currentZ += s.axisOffsetZ;
        SET_ORIGIN_OFFSETS(s.originOffsetX, s.originOffsetY, s.originOffsetZ);
        s.axisOffsetX = s.axisOffsetY = s.axisOffsetZ = 0;
        if (code == 921)
            for (int n = 5211; n <= 5216; ++n)
                Param(s, n) = 0;
        return 0;
    }
    // G92.3: the offsets come back from the parameters.
    const double x = FromStored(s, Param(s, 5211));
    const double y = FromStored(s, Param(s, 5212));
    const double z = FromStored(s, Param(s, 5213));
    s.currentX += s.axisOffsetX - x;
    s.currentY += s.axisOffsetY - y;
    s.currentZ += s.axisOffsetZ - z;
    s.axisOffsetX = x;
    s.axisOffsetY = y;
    s.axisOffsetZ = z;
    SendOriginOffsets(s);
    return 0;
}

int32_t ExecuteStraight(InterpSetup& s, int32_t motion) {
    const InterpBlock& b = s.block;
    if (motion == 10) {
        // In inverse-time mode each G1 block needs its own F, since the rate depends on the length
        // of the move. Otherwise a rate set earlier will do, as long as it is not 0.
        if (s.feedMode == 1 && b.f == -1.0)
            return InterpFail(80);
        if (s.feedMode == 0 && s.feedRate == 0.0)
            return InterpFail(42);
    }
    s.motionMode = motion;
    double x = 0, y = 0, z = 0;
    FindEnds(s, x, y, z);
    if (motion == 0) {
        STRAIGHT_TRAVERSE(x, y, z);
    } else if (motion == 10) {
        if (s.feedMode == 1) {
            const double length =
                std::sqrt((x - s.currentX) * (x - s.currentX) + (y - s.currentY) * (y - s.currentY) +
                          (z - s.currentZ) * (z - s.currentZ));
            // F times length gives the rate: F2 over a length of 3 is 6. The floor of 0.1 keeps a
            // move of no length from setting a rate of 0.
            s.feedRate = std::max(0.1, b.f * length);
            SET_FEED_RATE(s.feedRate);
        }
        STRAIGHT_FEED(x, y, z);
    } else {
        // The feed must lie between the start and stop of the synchronisation, with K as its
        // argument.
        START_SPEED_FEED_SYNCH(b.k.value);
        STRAIGHT_FEED(x, y, z);
        STOP_SPEED_FEED();
    }
    s.currentX = x;
    s.currentY = y;
    s.currentZ = z;
    return 0;
}

int32_t ExecuteProbe(InterpSetup& s) {
    if (!s.block.x.set && !s.block.y.set && !s.block.z.set)
        return InterpFail(192);
    if (s.feedMode == 1)
        return InterpFail(48);
    if (s.cutterCompSide != 0)
        return InterpFail(49);
    if (s.feedRate == 0.0)
        return InterpFail(50);
    double x = 0, y = 0, z = 0;
    FindEnds(s, x, y, z);
    const double distance =
        std::sqrt((x - s.currentX) * (x - s.currentX) + (y - s.currentY) * (y - s.currentY) +
                  (z - s.currentZ) * (z - s.currentZ));
    // Moves shorter than 0.254 mm or 0.01 inch are refused.
    if (distance < (s.lengthUnits == 2 ? 0.254 : 0.01))
        return InterpFail(162);
    TURN_PROBE_ON();
    STRAIGHT_PROBE(x, y, z);
    TURN_PROBE_OFF();
    s.motionMode = 382;
    // The current position is left alone, because a probe move can end before its target. The flag
    // makes ExecuteBlock report that the block still has to be finished.
    s.probePending = 1;
    return 0;
}

int32_t ExecuteMotion(InterpSetup& s) {
    const int32_t motion = s.block.motionToBe;
    switch (motion) {
    case -1:
        return 0;
    case 0:
    case 10:
    case 330:
        return InterpPassUp(ExecuteStraight(s, motion));
    case 20:
    case 30:
        return InterpPassUp(ConvertArc(s, motion));
    case 382:
        return InterpPassUp(ExecuteProbe(s));
    case 800:
        s.motionMode = 800;
        return 0;
    default:
        if (motion >= 810 && motion <= 890)
            return InterpPassUp(ConvertCycle(s, motion));
        return InterpFail(37);
    }
}

// The sequence lets one block set up its own motion. Plane comes before compensation, so G17 G41
// works together, and units, offsets and distance mode are in place before FindEnds reads the axis
// words.
int32_t ExecuteGCodes(InterpSetup& s) {
    const InterpBlock& b = s.block;
    if (b.g[0] == 40)
        DWELL(b.p);
    if (b.g[2] != -1)
        VK_INTERP_TRY(ExecutePlane(s, b.g[2]));
    if (b.g[6] != -1)
        VK_INTERP_TRY(InterpChangeUnits(s, b.g[6]));
    if (b.g[7] != -1)
        VK_INTERP_TRY(ConvertCutterComp(s, b.g[7]));
    if (b.g[8] == 430) {
        if (b.h == -1)
            return InterpFail(137);
        // H is clamped into the table, so with 100 slots H150 reads slot 99, while the index
        // recorded is still 150. The table must have at least one entry.
        const size_t slot =
            static_cast<size_t>(std::clamp(b.h, 0, static_cast<int32_t>(s.toolTable.size()) - 1));
        ExecuteToolLength(s, b.h, s.toolTable[slot].lengthOffset);
    } else if (b.g[8] == 490) {
        ExecuteToolLength(s, 0, 0.0);
    }
    if (b.g[12] != -1)
        ExecuteCoordinateSystem(s, b.g[12]);
    if (b.g[13] != -1)
        ExecutePathControl(s, b.g[13]);
    if (b.g[3] != -1)
        s.distanceMode = b.g[3] == 910 ? 1 : 0;
    if (b.g[10] != -1)
        s.retractMode = b.g[10] == 980 ? 1 : 0;
    // These run before the motion, so a move beside G92.1 already uses the cleared offsets. G53
    // needs no case here because FindEnds handles it.
    switch (b.g[0]) {
    case 100:
        ExecuteG10(s);
        break;
    case 280:
    case 300:
        VK_INTERP_TRY(ExecuteHome(s, b.g[0]));
        break;
    case 920:
    case 921:
    case 922:
    case 923:
        VK_INTERP_TRY(ExecuteG92Family(s, b.g[0]));
        break;
    default:
        break;
    }
    return InterpPassUp(ExecuteMotion(s));
}

// Reads the rest of a percent-framed file up to its closing percent line.
int32_t SkipToClosingPercent(InterpSetup& s) {
    if (!s.file)
        return InterpFail(170);
    std::string line;
    int c = 0;
    while (c != EOF) {
        line.clear();
        // c is an int so that EOF stays distinct from every byte value.
        while ((c = std::getc(s.file.get())) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        const size_t first = line.find_first_not_of(" \t\r\v\f");
        const size_t last = line.find_last_not_of(" \t\r\v\f");
        // The first and last non-blank characters being the same one means that a lone percent
        // sign stands on the line. Reaching the end of the file without it is no error.
        if (first != std::string::npos && first == last && line[first] == '%')
            break;
    }
    return 0;
}

int32_t ExecuteProgramEnd(InterpSetup& s, int32_t code) {
    // The position is freed of the old offsets first, then system 1 is loaded and its origin taken
    // off. The G92 offsets are zeroed only in the setup; their parameters stay for a later G92.3.
    s.currentX += s.originOffsetX + s.axisOffsetX;
    s.currentY += s.originOffsetY + s.axisOffsetY;
    s.currentZ += s.originOffsetZ + s.axisOffsetZ;
    s.originIndex = 1;
    Param(s, 5220) = 1;
    ReadCoordinateSystem(s, 1);
    s.axisOffsetX = s.axisOffsetY = s.axisOffsetZ = 0;
    s.currentX -= s.originOffsetX;
    s.currentY -= s.originOffsetY;
    s.currentZ -= s.originOffsetZ;
    SET_ORIGIN_OFFSETS(s.originOffsetX, s.originOffsetY, s.originOffsetZ);
    if (s.plane != 1) {
        SELECT_PLANE(1);
        s.plane = 1;
    }
    s.distanceMode = 0;
    s.feedMode = 0;
    if (!s.feedOverride) {
        ENABLE_FEED_OVERRIDE();
        s.feedOverride = 1;
    }
    if (!s.speedOverride) {
        ENABLE_SPEED_OVERRIDE();
        s.speedOverride = 1;
    }
    s.cutterCompSide = 0;
    s.motionMode = 10;
    if (code == 30)
        PALLET_SHUTTLE();
    PROGRAM_END();
    if (s.percentFlag)
        VK_INTERP_TRY(SkipToClosingPercent(s));
    // Being nonzero, this ends the block in ExecuteBlock and reaches the caller as the sign that
    // the program is over.
    return InterpExitProgram;
}

int32_t ExecuteStops(InterpSetup& s) {
    switch (s.block.m[4]) {
    case 0:
        PROGRAM_STOP();
        return 0;
    case 1:
        OPTIONAL_PROGRAM_STOP();
        return 0;
    case 60:
        PALLET_SHUTTLE();
        PROGRAM_STOP();
        return 0;
    case 2:
    case 30:
        return ExecuteProgramEnd(s, s.block.m[4]);
    default:
        return 0;
    }
}
} // namespace

void FindEnds(const InterpSetup& s, double& x, double& y, double& z) {
    const InterpBlock& b = s.block;
    // G53 words are machine coordinates, so the offsets are taken off: 10 with origin 4 and G92
    // offset 1 gives 5. Axes without a word stay where they are.
    if (b.g[0] == 530) {
        x = b.x.set ? b.x.value - (s.originOffsetX + s.axisOffsetX) : s.currentX;
        y = b.y.set ? b.y.value - (s.originOffsetY + s.axisOffsetY) : s.currentY;
        z = b.z.set ? b.z.value - (s.originOffsetZ + s.axisOffsetZ) - s.toolLengthOffset : s.currentZ;
        return;
    }
    if (s.distanceMode == 0) {
        x = b.x.set ? b.x.value : s.currentX;
        y = b.y.set ? b.y.value : s.currentY;
        z = b.z.set ? b.z.value : s.currentZ;
        return;
    }
    x = s.currentX + (b.x.set ? b.x.value : 0);
    y = s.currentY + (b.y.set ? b.y.value : 0);
    z = s.currentZ + (b.z.set ? b.z.value : 0);
}

int32_t ExecuteBlock(InterpSetup& s) {
    const InterpBlock& b = s.block;
    ExecuteComment(b);
    if (b.g[5] == 930)
        s.feedMode = 1;
    else if (b.g[5] == 940)
        s.feedMode = 0;
    // In inverse-time mode F is not a rate yet; the motion turns it into one when the length is
    // known. The feed mode is therefore settled first.
    if (b.f > -1.0 && s.feedMode != 1) {
        SET_FEED_RATE(b.f);
        s.feedRate = b.f;
    }
    if (b.s > -1.0) {
        SET_SPINDLE_SPEED(b.s);
        s.spindleSpeed = b.s;
    }
    if (b.t != -1) {
        if (b.t > s.toolMax)
            return InterpFail(155);
        SELECT_TOOL(b.t);
        s.selectedSlot = b.t;
    }
    VK_INTERP_TRY(ExecuteMCodes(s));
    VK_INTERP_TRY(ExecuteGCodes(s));
    // Stops come after the motion, so a block with a move and M0 finishes the move before it
    // halts.
    const int32_t stop = ExecuteStops(s);
    if (stop != 0)
        return InterpPassUp(stop);
    return s.probePending ? InterpExecuteFinish : 0;
}

void FillActiveCodes(InterpSetup& s) {
    auto& g = s.activeGCodes;
    g[0] = s.sequenceNumber;
    g[1] = s.motionMode;
    // Taken from the block, as this group is not modal; most of the other slots are rebuilt from
    // the setup.
    g[2] = s.block.g[0];
    g[3] = s.plane == 1 ? 170 : s.plane == 3 ? 180 : 190;
    g[4] = s.cutterCompSide == 1 ? 420 : s.cutterCompSide == 2 ? 410 : 400;
    g[5] = s.lengthUnits == 1 ? 200 : 210;
    g[6] = s.distanceMode == 1 ? 910 : 900;
    g[7] = s.feedMode == 1 ? 930 : 940;
    // The reverse of ExecuteCoordinateSystem: 1 gives 540, 6 gives 590 and 7 gives 591.
    g[8] = s.originIndex <= 6 ? 530 + 10 * s.originIndex : 584 + s.originIndex;
    g[9] = s.toolLengthOffset == 0.0 ? 490 : 430;
    g[10] = s.retractMode == 1 ? 980 : 990;
    g[11] = s.pathControlMode == 3 ? 640 : s.pathControlMode == 2 ? 610 : 611;
    auto& m = s.activeMCodes;
    m[0] = s.sequenceNumber;
    m[1] = s.block.m[4];
    m[2] = s.spindleState == 1 ? 5 : s.spindleState == 2 ? 3 : 4;
    m[3] = s.block.m[6];
    // Two slots show the coolant: mist and flood together give 7 and 8, flood alone -1 and 8,
    // neither 9 and -1.
    m[4] = s.mist ? 7 : (s.flood ? -1 : 9);
    m[5] = s.flood ? 8 : -1;
    m[6] = s.feedOverride ? 48 : 49;
    s.activeSettings[0] = s.sequenceNumber;
    s.activeSettings[1] = s.feedRate;
    s.activeSettings[2] = s.spindleSpeed;
}
