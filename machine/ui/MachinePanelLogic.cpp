/*
 * Supplies the calculations, decisions and texts of a machine panel as free functions that keep no
 * state of their own. The jog override is the one state they change, and the caller owns it and
 * passes it in. Jog distances are held in inches and turned into motor steps with a resolution in
 * steps per inch, whichever unit is displayed. BuildMessagePanel condenses the status flags into
 * one text, a bit mask and a picture number. The run-start check returns a reason that a second
 * function puts into words.
 */
#include "machine/ui/MachinePanelLogic.h"

#include "base/Language.h"
#include "base/Text.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

std::string Tr(const char* id, const char* text) {
    return TranslateText(id, text);
}

} // namespace

int32_t InchToSteps(double inch, double stepsPerInch) {
    // Rounds halves upward, for negative values too: 1.5 becomes 2 and -1.5 becomes -1.
    const double v = std::floor(inch * stepsPerInch + 0.5);
    // Written as a negated range test so that NaN fails it as well; the smallest int32 then marks
    // the result as unusable.
    if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The six bits together form the mask 0x5F used below. An unknown code gives 0, which callers take
// as no switch.
uint8_t JogSwitchBit(int code) {
    switch (code) {
    case JogXMinus:
        return 0x01;
    case JogXPlus:
        return 0x04;
    case JogYMinus:
        return 0x02;
    case JogYPlus:
        return 0x08;
    case JogZMinus:
        return 0x10;
    case JogZPlus:
        return 0x40;
    default:
        return 0;
    }
}

OverrideStep DecideJogOverride(uint8_t switches, int code, JogOverride& state) {
    const uint8_t bit = JogSwitchBit(code);
    // A set bit means an open switch. An override needs some switch closed but the one in the jog
    // direction open: with 0x5E (X- closed) a jog to X+ qualifies, while a jog to X- does not.
    if ((switches & 0x5F) != 0x5F && bit != 0 && (switches & bit) != 0) {
        state.requested = true;
        // Override is reported once; repeated calls during the same jog return None until a
        // release.
        if (state.modeChanged)
            return OverrideStep::None;
        state.modeChanged = true;
        return OverrideStep::Override;
    }
    return ReleaseJogOverride(state) ? OverrideStep::Release : OverrideStep::None;
}

// Returns true only when an Override was reported before, and clears both flags, so a second call
// returns false.
bool ReleaseJogOverride(JogOverride& state) {
    if (!state.requested)
        return false;
    state.requested = false;
    const bool send = state.modeChanged;
    state.modeChanged = false;
    return send;
}

std::string LimitSwitchText(uint8_t switches) {
    // Each limit switch, its name and the jog away from it; the Z- input is the tool's contact
    // sensor, not a limit.
    static constexpr struct {
        int code;
        const char* name;
        const char* away;
    } limits[] = {{JogXMinus, "X-", "X+"},
                  {JogXPlus, "X+", "X-"},
                  {JogYMinus, "Y-", "Y+"},
                  {JogYPlus, "Y+", "Y-"},
                  {JogZPlus, "Z+", "Z-"}};
    std::string text;
    // A clear bit means closed: 0x5E yields the single line telling to jog X+ off X-. With no
    // limit closed the text stays empty.
    for (const auto& l : limits)
        if ((switches & JogSwitchBit(l.code)) == 0)
            text += FormatText("Limit switch %s closed: jog %s to move off it.\n", l.name, l.away);
    return text;
}

int32_t AngleStepsFromText(const std::string& text) {
    const double degrees = std::strtod(text.c_str(), nullptr);
    // A full turn is 25600 steps, so "90" gives 6400. Text that is not a number parses as 0.
    return static_cast<int32_t>(std::floor(degrees / 360.0 * 25600.0 + 0.5));
}

double MeanXYResolution(double rx, double ry) {
    const double mean = (rx + ry) / 2;
    // The fallback also catches zero and NaN, which keeps the result usable as the divisor in the
    // jog functions below.
    return mean >= 1 ? mean : 10000.0;
}

// The result is not rounded: at 10000 steps per inch, tag 100 gives 100 steps in inch mode and
// about 39.37 in millimetres. Tag 1 is a single step in both units, and an unknown tag gives -1.
double JogPresetSteps(int tag, bool mm, double meanResolution) {
    // The distance of each preset button in millimetres and in inch.
    struct Preset {
        int tag;
        double mm, inch;
    };
    static constexpr Preset kPresets[] = {
        {10, 0.01, 0.001}, {100, 0.1, 0.01}, {1000, 1.0, 0.1}, {5000, 5.0, 0.5}, {10000, 10.0, 1.0}};
    if (tag == 1)
        return 1;
    for (const Preset& p : kPresets)
        if (p.tag == tag)
            return (mm ? p.mm / 25.4 : p.inch) * meanResolution;
    return -1;
}

std::string FormatJogDistance(double inch, bool mm, double meanResolution) {
    const bool fine = meanResolution > 10000;
    std::string text =
        mm ? FormatText(fine ? "%5.5f" : "%5.3f", inch * 25.4) : FormatText(fine ? "%5.6f" : "%5.4f", inch);
    // Drops a zero in the eighth place and whatever follows it. At a fine resolution 0.0125 inch
    // prints as "0.012500", is cut to "0.01250" and then loses its leading zero: ".01250".
    if (text.size() > 7 && text[7] == '0')
        text.resize(7);
    if (!mm && !text.empty() && text[0] == '0')
        text.erase(0, 1);
    return text;
}

double ParseJogDistance(const std::string& text, bool mm, double meanResolution) {
    double value = std::strtod(text.c_str(), nullptr);
    if (mm)
        value /= 25.4;
    const double step = 1.0 / meanResolution;
    // Also true for NaN, so unreadable, zero and negative input all become one step. The upper end
    // is one inch: "50" in millimetres is 1.97 inch and comes back as 1.0.
    if (!(value >= step))
        value = step;
    return value > 1.0 ? 1.0 : value;
}

bool JogPresetDown(int tag, double inch, bool mm, double meanResolution) {
    if (tag == 1)
        return inch * meanResolution < 1.016;
    // An unknown tag turns into minus one step here, which no distance of zero or more can match.
    const double preset = JogPresetSteps(tag, mm, meanResolution) / meanResolution;
    // Less than one step of difference counts as equal, so a distance rounded for display still
    // marks its button.
    return std::fabs(inch - preset) < 1.0 / meanResolution;
}

std::string JogStepCaption(double meanResolution) {
    // One inch is 25400 micrometres, so at exactly this resolution a step is one micrometre.
    return meanResolution == 25400.0 ? "1 \u03bcm" : "1step";
}

// The captions repeat the distances of kPresets and must change together with them.
const char* JogPresetCaption(int tag, bool mm) {
    switch (tag) {
    case 10000:
        return mm ? "10.0" : "1.0";
    case 5000:
        return mm ? "5.0" : "0.5";
    case 1000:
        return mm ? "1.0" : "0.1";
    case 100:
        return mm ? "0.1" : "0.01";
    case 10:
        return mm ? "0.010" : "0.001";
    default:
        return "";
    }
}

MessagePanelContent BuildMessagePanel(const MessagePanelInputs& in) {
    MessagePanelContent out;
    if (!in.machineMode)
        return out;
    bool added = false;
    // Puts a blank line between items and collects their bits, so several conditions can share one
    // panel.
    auto add = [&](const std::string& item, uint32_t kinds) {
        if (!out.text.empty())
            out.text += "\n\n";
        out.text += item;
        out.kinds |= kinds;
        added = true;
    };
    const std::string wait = FormatText("\n  %s  ", Tr("[S051]", "Please, wait!").c_str());
    if (in.spindleFault)
        add(FormatText("  %s%s!  ", Tr("[S044]", "Spindle Fail").c_str(),
                       in.switchesNotReady ? " (SF)" : "") +
                FormatText("\n  %s  ", Tr("[S045]", "Please, check the spindle!").c_str()),
            0x80000100u);
    // Only one branch of this chain is reported: an emergency stop hides any running operation.
    // The spindle fault above and the checks below it are added independently.
    if (in.emergencyStop) {
        add(FormatText("  %s  ", Tr("[S046]", "Machine in \"Emergency Stop\" mode!").c_str()), 0x10000200u);
    } else if (in.nozzleHolderCheck || in.nozzleChange) {
        const std::string t = in.nozzleHolderCheck ? Tr("[S048]", "Nozzle holders check in progress ...")
                                                   : Tr("[S047]", "Nozzle change in progress ...");
        std::string item = FormatText("  %s  ", t.c_str());
        uint32_t kinds = 0x800;
        // While paused, the wait line and its picture bits are left out. A nozzle change then has
        // 0x800 plus the pause bits and shows image 3, not image 1.
        if (!in.paused) {
            item += FormatText("\n  %s  ", Tr("[S049]", "Please, wait!").c_str());
            kinds |= 0x40002000u;
        }
        add(item, kinds);
    } else if (in.xayzHoming) {
        add(FormatText("  %s  ", Tr("[S050]", "XAYZ Home in progress ...").c_str()) + wait, 0x40005000u);
    } else if (in.machineOperation) {
        const std::string t =
            in.zHoming ? Tr("[S059]", "Home Z in progress ...") : Tr("[S050]", "Home in progress ...");
        std::string item = FormatText("  %s  ", t.c_str());
        uint32_t kinds = 0x1000;
        if (!in.paused) {
            item += wait;
            kinds |= 0x40004000u;
        }
        add(item, kinds);
    } else if (in.autofocus) {
        std::string item = FormatText("  %s  ", Tr("[S052]", "Auto focus in progress ...").c_str());
        uint32_t kinds = 0x10000;
        if (!in.paused) {
            item += wait;
            kinds |= 0x40008000u;
        }
        add(item, kinds);
    }
    if (in.paused && !in.emergencyStop && !in.assistedRegistration)
        add(FormatText("  %s  ", Tr("[S053]", "Machine in \"Pause\" mode!").c_str()), 0x10000400u);
    // These two carry their own blank line.
    if (in.cabinetOpen) {
        out.text += "\n\n" + Tr("[S311]", "Cabinet is open!");
        out.kinds |= 0x20000;
        added = true;
    }
    if (in.overTemperature) {
        out.text +=
            "\n\n" + Tr("[S629]", "The machine is overheated!\r\nPlease turn off the machine to cool down!");
        out.kinds |= 0x10100000u;
        added = true;
    }
    // The size test rejects a text made of nothing but the two line breaks, as an empty cabinet
    // translation would leave.
    out.show = added && out.text.size() > 2;
    if (!out.show) {
        out.kinds = 0;
        return out;
    }
    // The highest of the four top bits wins: a spindle fault during a pause gives 0x90000500 and
    // image 0. With none of them set, as for an open cabinet alone, the default image stays.
    if (out.kinds & 0x80000000u)
        out.image = 0;
    else if (out.kinds & 0x40000000u)
        out.image = 1;
    else if (out.kinds & 0x20000000u)
        out.image = 2;
    else if (out.kinds & 0x10000000u)
        out.image = 3;
    return out;
}

std::string FirmwareVersionText(uint16_t word) {
    // Packs four fields: two bits stored less one, two of three bits, and a low byte. 0x1267 reads
    // 1.2.2.103.
    return FormatText("%i.%i.%i.%03i", (word >> 14) + 1, (word >> 11) & 7, (word >> 8) & 7, word & 0xFF);
}

std::string LinkEventText(int code, intptr_t value) {
    switch (code) {
    case 1003:
        return "Error #1003: USB communication error\n";
    case 1004:
        return "Error #1004: Invalid firmware version\nCurrent version is " +
               FirmwareVersionText(static_cast<uint16_t>(value)) +
               " (expected 1.2.2.103)!\nPlease, update your VkCNC software!";
    case 1005:
        // One code covers two failures, told apart by the value; the text shows their own numbers,
        // not 1005.
        return value == 1 ? "Error #1007: Firmware update fail!\n"
                          : "Error #1008: Controller restart fail!\n";
    default:
        return {};
    }
}

std::string CoordinatePopupText(const std::string& axis, int32_t steps, double rx, double ry) {
    // Divides by the mean of both resolutions, so 5000 steps at 10000 per inch read 0.5000. The
    // sum of rx and ry must not be zero.
    return FormatText("  %s = %.4f  ", axis.c_str(), steps / ((rx + ry) * 0.5));
}

// Each axis uses its own resolution here, not the mean; both must be nonzero.
std::string HomeZOfferPosition(int32_t x, int32_t y, double rx, double ry, bool mm) {
    if (mm)
        return FormatText("(X%.3fmm, Y%.3fmm)", x / rx * 25.4, y / ry * 25.4);
    return FormatText("(X%.5f, Y%.5f)", x / rx, y / ry);
}

RunStartBlock CheckRunStart(bool emergencyStop, bool homed) {
    // Tested first, so a machine that is both stopped and not homed reports the stop.
    if (emergencyStop)
        return RunStartBlock::EmergencyStop;
    return homed ? RunStartBlock::None : RunStartBlock::NotHomed;
}

std::string RunStartRefusalText(const std::string& run, RunStartBlock block) {
    switch (block) {
    case RunStartBlock::EmergencyStop:
        return "\"" + run + "\" did not start: release the 'Emergency Stop' button first.";
    case RunStartBlock::NotHomed:
        return "\"" + run + "\" did not start: the machine is not homed (Home XY homes it).";
    case RunStartBlock::None:
        break;
    }
    return {};
}

std::string OutsideMachineModeText(const std::string& command) {
    return "\"" + command + "\" moves the machine: switch on \"CNC Mode\" first.";
}
