#pragma once
// Tool usage accounting: the program run reports each move's length and holes, the link confirms
// moves as the controller executes them. Accounting is switched off in this system: the queue is
// never made, every report and confirmation returns at once and no counter changes. Only the
// suspended flag follows the run (set while lines are only simulated).
#include <cstdint>

namespace ToolUsage {
// Sets enabled to false and answers it.
bool Refresh();
// False: accounting is off, no queue is made.
bool CreateQueue();
// True without effect (there is no queue).
bool Reset();
// Never reached while disabled; false, nothing recorded.
bool Queue(uint32_t commandId, double lengthInch, int hits, int tool);
bool Complete(uint32_t commandId);
bool Enabled();
bool Suspended();
} // namespace ToolUsage

void SuspendToolUsageCounting();
void ResumeToolUsageCounting();
