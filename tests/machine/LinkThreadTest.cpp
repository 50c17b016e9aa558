// The link thread driving the simulated controller: moves, arcs, sync markers, outputs, result
// codes, FIFO limits and injected faults.
#include "LinkFixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <string>
#include <thread>

namespace {

bool ContainsCommand(const sim::SimSnapshot& s, uint8_t command) {
    return std::find(s.commandsSeen.begin(), s.commandsSeen.end(), command) != s.commandsSeen.end();
}

} // namespace

TEST_F(LinkFixture, IdleControllerReportsIdleWithNothingQueued) {
    EXPECT_TRUE(IsControllerConnected());
    EXPECT_FALSE(IsControllerOffline());
    EXPECT_EQ(ReadMotionStatus(), ResultIdle);
    EXPECT_EQ(GetControllerReadyBits(), 16);
    EXPECT_GE(Sim().framesAccepted, 2) << "two sync frames at start";
}

// What the window shows: a standing machine stays idle through the status requests of every cycle
// and the older frames' answers read past (both leave the link's own idle flag false for a
// moment), but not through motion. The moments are counted by the link: a look between them
// would see them only by chance.
TEST_F(LinkFixture, SettledIdleHoldsThroughStatusRoundsButNotThroughMotion) {
    ASSERT_TRUE(IsLinkSettledIdle());
    const int cycles = Link().completedCycles;
    const uint32_t stale = Link().staleAnswers, ends = Link().settledIdleEnds;
    machine.controller->StaleEchoes(20);
    ASSERT_TRUE(WaitUntil([&] {
        return Link().staleAnswers >= stale + 20 && Link().completedCycles > cycles + 5;
    })) << "the controller's 20 answers to an older frame, read, and 5 status rounds";
    EXPECT_EQ(Link().settledIdleEnds, ends);
    EXPECT_TRUE(IsLinkSettledIdle());

    ASSERT_EQ(QueueLine(10000, 0, 0, 0, 10000, 0), ResultDone);
    EXPECT_FALSE(IsLinkSettledIdle()) << "a queued move";
    ASSERT_TRUE(WaitUntil([&] { return Sim().queuedItems > 0 || Sim().moving; }));
    EXPECT_FALSE(IsLinkSettledIdle()) << "a move sent";
    EXPECT_GT(Link().settledIdleEnds, ends) << "a move sent";
    // The controller's clock stands: the move goes on through the status rounds, and the state
    // that ended once is not ended again by each of them.
    const uint32_t moving = Link().settledIdleEnds;
    const int sent = Link().completedCycles;
    ASSERT_TRUE(WaitUntil([&] { return Link().completedCycles > sent + 5; }));
    ASSERT_TRUE(Sim().moving || Sim().queuedItems > 0);
    EXPECT_EQ(Link().settledIdleEnds, moving) << "status rounds of a move";
    ASSERT_TRUE(WaitUntil([] { return IsLinkSettledIdle(); }, 20)) << "the move's end";
    EXPECT_EQ(Sim().x, 10000);
}

// A flush returns once the controller has been told, not when the link's cycle clears the request.
// The fixture sets the order: the link is inside a cycle (its motion frame held) when the flush is
// asked for; the flush's command is held back from the queue until that cycle has ended and the
// link has gone down. The flush never reached the controller, and says so.
TEST_F(LinkFixture, AFlushThatNeverWentOutIsNotReportedDone) {
    machine.controller->HoldWrites(wire::SubLine);
    ASSERT_EQ(QueueLine(10000, 0, 0, 0, 10000, 0), ResultDone);
    ASSERT_TRUE(WaitUntil([&] { return machine.controller->HeldWrites() == 1; }));
    Link().queue.Lock();
    std::atomic<int> result{1000};
    std::thread flush([&] { result = FlushMotion(); });
    const bool asked = WaitUntil([] { return Link().flushRequest.load(); });
    machine.controller->Disconnect();
    machine.controller->ReleaseWrites();
    const bool down = WaitUntil([] { return !Link().flushRequest && IsControllerOffline(); });
    Link().queue.Unlock();
    flush.join();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(down);
    EXPECT_EQ(result, ResultOffline);
    EXPECT_FALSE(ContainsCommand(Sim(), wire::CmdFlush));
    machine.controller->Reconnect();
    EXPECT_TRUE(ReconnectController());
    EXPECT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 20));
}

// A command other than a status request (an output, a servo, a light, the feed) changes what the
// controller reports: a status answered before it no longer says the machine stands idle, so the
// next wait asks the controller again instead of trusting it.
TEST_F(LinkFixture, EveryCommandSentEndsTheSettledIdleUntilTheControllerAnswers) {
    const struct {
        const char* name;
        std::function<void()> send;
    } commands[] = {
        {"auxiliary outputs",
         [] {
             SetAuxOutputBytes(1, 0, 0);
             SendAuxOutputs();
         }},
        {"servo X", [] { EnableServoX(); }},
        {"light", [] { SetLightLevel(40); }},
        {"feed override", [] { SetFeedOverride(320); }},
        {"dispenser output", [] { QueueDispenserOutput(true); }},
    };
    for (const auto& c : commands) {
        ASSERT_TRUE(WaitUntil([] { return IsLinkSettledIdle(); })) << c.name;
        // The controller takes the command but none of its answers comes back.
        machine.controller->DropReplies(1 << 30);
        const uint32_t taken = Link().commandsTaken;
        c.send();
        ASSERT_TRUE(WaitUntil([&] { return Link().commandsTaken != taken; })) << c.name;
        const int rounds = Sim().framesAccepted;
        ASSERT_TRUE(WaitUntil([&] { return Sim().framesAccepted > rounds + 2; })) << c.name;
        EXPECT_FALSE(IsLinkSettledIdle()) << c.name << ": no answer came after it";
        machine.controller->DropReplies(0);
        EXPECT_TRUE(WaitUntil([] { return IsLinkSettledIdle(); })) << c.name << ": answered";
    }
}

TEST_F(LinkFixture, StraightMoveRunsAtTheCommandedRateInSimulatedTime) {
    ASSERT_EQ(QueueLine(10000, 0, 0, 0, 10000, 0), ResultDone);
    // Not idle while the segment waits or runs.
    EXPECT_NE(ReadMotionStatus(), ResultIdle);
    ASSERT_TRUE(WaitUntil([&] { return Sim().queuedItems > 0 || Sim().moving; }));
    machine.controller->Advance(500);
    const int x = Sim().x;
    EXPECT_GT(x, 4000);
    EXPECT_LT(x, 6000);
    ASSERT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 20));
    AxisPosition p;
    ReadPositionXYZA(&p);
    EXPECT_EQ(p.x, 10000);
    EXPECT_EQ(p.y, 0);
}

TEST_F(LinkFixture, ArcFollowsTheCircleToItsEnd) {
    machine.controller->SetPosition(10000, 0, 0, 0);
    ASSERT_TRUE(WaitUntil([] {
        AxisPosition p;
        ReadPositionXYZA(&p);
        return p.x == 10000;
    }));
    SetArcEndPoint(0, 10000);
    ASSERT_EQ(QueueArcCounterClockwise(10000, 10000, 0, 0, 10000, 10000, 0, 1), ResultDone);
    ASSERT_TRUE(WaitUntil([&] { return Sim().queuedItems > 0 || Sim().moving; }));
    machine.controller->Advance(700);
    const auto mid = Sim();
    EXPECT_NEAR(std::hypot(mid.x, mid.y), 10000, 2) << "on the circle half-way";
    EXPECT_GT(mid.x, 0);
    EXPECT_GT(mid.y, 0);
    ASSERT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 20));
    const auto end = Sim();
    EXPECT_EQ(end.x, 0);
    EXPECT_EQ(end.y, 10000);
}

TEST_F(LinkFixture, StreamOutputsAndTagsReachTheController) {
    Link().currentTag = 41;
    ASSERT_EQ(QueueLine(500, 0, 0, 0, 10000, 0), ResultDone);
    Link().currentTag = 42;
    ASSERT_TRUE(SetDispenserOutput(1));
    ASSERT_TRUE(QueueSyncMarker(0));
    ASSERT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 20));
    const auto s = Sim();
    EXPECT_TRUE(s.dispenserOn);
    EXPECT_EQ(s.executedTag, 42);
    EXPECT_TRUE(WaitUntil([] { return GetExecutedTag() == 42; }));

    SetAuxOutputBytes(1, 4, 2);
    SendAuxOutputs();
    EnableServoX();
    ASSERT_TRUE(WaitUntil([&] {
        const auto t = Sim();
        return t.auxOutputs[1] == 4 && t.servoX;
    }));
    EXPECT_EQ(Sim().auxOutputs[2], 2);
}

TEST_F(LinkFixture, FeedOverridePercentages) {
    const std::pair<int, int> cases[] = {{0, 100}, {320, 80}, {1600, 75}, {-400, 125}, {4000, 75}};
    for (const auto& [value, percent] : cases) {
        SetFeedOverride(value);
        EXPECT_TRUE(WaitUntil([&, p = percent] { return Sim().feedOverride == p; })) << value;
    }
}

TEST_F(LinkFixture, FlushOnIdleSendsNothingAndStopsRunningMotion) {
    EXPECT_EQ(FlushMotion(), ResultDone);
    EXPECT_FALSE(ContainsCommand(Sim(), wire::CmdFlush));

    ASSERT_EQ(QueueLine(100000, 0, 0, 0, 10000, 0), ResultDone);
    ASSERT_TRUE(WaitUntil([&] { return Sim().queuedItems > 0 || Sim().moving; }));
    EXPECT_EQ(FlushMotion(), ResultDone);
    EXPECT_TRUE(WaitUntil([&] { return ContainsCommand(Sim(), wire::CmdFlush) && !Sim().moving; }));
}

TEST_F(LinkFixture, FullFifoIsReportedNotDropped) {
    machine.controller->SetStalled(true);
    int accepted = 0, full = 0;
    for (int i = 1; i <= 1400 && full == 0; ++i) {
        const int r = QueueLine(i, 0, 0, 0, 10000, 0);
        accepted += r == ResultDone;
        full += r == ResultMotionFifoFull;
        if (i % 200 == 0)
            platform::SleepMs(50); // let the thread fill the controller's buffer
    }
    EXPECT_EQ(full, 1);
    EXPECT_TRUE(IsMotionFifoBacklogged());
    // The thread stops sending once the controller's buffer is at its limit.
    ASSERT_TRUE(WaitUntil([&] { return Sim().bufferFill > wire::BufferFillLimit - 61; }));
    platform::SleepMs(50);
    EXPECT_LT(Sim().bufferFill, wire::BufferFillLimit + 61);
    // The controller's buffer fill is part of the busy level.
    EXPECT_GT(GetControllerBusyLevel(), 200);
}

TEST_F(LinkFixture, BlockedFifoDropsQuietlyWhileMotionIsCancelled) {
    Link().fifoBlock = true;
    EXPECT_EQ(QueueLine(5000, 0, 0, 0, 10000, 0), ResultDone);
    EXPECT_TRUE(IsMotionFifoEmpty());
    Link().fifoBlock = false;
    EXPECT_TRUE(CancelQueuedMotion());
}

// Every emergency stop the controller reports clears the motion and tells the main window; the
// message says whether the controller stopped without being asked (lParam 1: its input) or
// followed the program's own stop (0), also when the program had released a stop of its own.
TEST_F(LinkFixture, EmergencyStopInputClearsMotionAndTellsTheMainWindow) {
    int stopRequests = 0;
    GetLinkHooks().setMainStopRequest = [&] { ++stopRequests; };
    const auto stopMessages = [&] {
        std::lock_guard g(eventsLock);
        std::vector<intptr_t> out;
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i] == std::pair<uint32_t, intptr_t>{UM_MAIN_COMMAND, MainCommandEmergencyStop})
                out.push_back(lParams[i]);
        return out;
    };
    const auto stopped = [] { return GetControllerStatus().emergencyStop != 0; };
    machine.controller->SetStalled(true);
    for (int i = 1; i <= 5; ++i)
        QueueLine(i * 100, 0, 0, 0, 1000, 0);
    machine.controller->SetEmergencyStopInput(true);
    ASSERT_TRUE(WaitUntil([&] { return stopMessages().size() == 1; }));
    EXPECT_TRUE(IsMotionFifoEmpty());
    EXPECT_EQ(stopRequests, 1);

    machine.controller->SetEmergencyStopInput(false);
    ASSERT_TRUE(WaitUntil([&] { return !stopped(); }));
    QueueEmergencyStop(1);
    ASSERT_TRUE(WaitUntil([&] { return stopMessages().size() == 2; }));
    QueueEmergencyStop(0);
    ASSERT_TRUE(WaitUntil([&] { return !stopped(); }));
    machine.controller->SetEmergencyStopInput(true);
    ASSERT_TRUE(WaitUntil([&] { return stopMessages().size() == 3; }));
    EXPECT_EQ(stopMessages(), (std::vector<intptr_t>{1, 0, 1}));
    EXPECT_EQ(stopRequests, 3);
}

TEST_F(LinkFixture, CabinetChangesReachTheHandlers) {
    std::mutex m;
    std::vector<int> calls; // 1 open change, 0 still open, -1 closed
    GetLinkHooks().cabinetOpen = [&](int changed) {
        std::lock_guard g(m);
        calls.push_back(changed);
    };
    GetLinkHooks().cabinetClosed = [&] {
        std::lock_guard g(m);
        calls.push_back(-1);
    };
    const auto count = [&](int v) {
        std::lock_guard g(m);
        return std::count(calls.begin(), calls.end(), v);
    };
    machine.controller->SetCabinetOpen(true);
    ASSERT_TRUE(WaitUntil([&] { return count(1) == 1 && count(0) > 0; }));
    machine.controller->SetCabinetOpen(false);
    ASSERT_TRUE(WaitUntil([&] { return count(-1) == 1; }));
    EXPECT_EQ(count(1), 1);
}

TEST_F(LinkFixture, InfraredTestAnswer) {
    int state = -1;
    EXPECT_TRUE(RunIrSensorTest(10, 20, state));
    EXPECT_EQ(state, 0);
}

TEST_F(LinkFixture, LimitSwitchModeReachesTheController) {
    EXPECT_EQ(SetLimitSwitchMode(0, 4), ResultDone);
    const auto s = Sim();
    EXPECT_EQ(s.limitModeNormal, 0);
    EXPECT_EQ(s.limitOverrideMask, 4);
    SetLimitSwitchModeDefault(1);
}

TEST_F(LinkFixture, ActiveLimitInputWithoutOverride) {
    machine.controller->SetPosition(-600, 0, 0, 0); // on the X- switch
    EXPECT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultLimitActive; }));
    EXPECT_EQ(GetControllerReadyBits(), 15);
}

TEST_F(LinkFixture, SetPositionRegistersByMask) {
    EXPECT_EQ(SetPositionRegisters(111, 222, 333, 0, 4), ResultDone);
    ASSERT_TRUE(WaitUntil([] {
        AxisPosition p;
        ReadPositionXYZA(&p);
        return p.z == 333;
    }));
    AxisPosition p;
    ReadPositionXYZA(&p);
    EXPECT_EQ(p.x, 0) << "X not in the mask";
}

// ---- faults ----------------------------------------------------------------------------------

TEST_F(LinkFixture, WriteTimeoutsFailTheLinkOnceUntilCleared) {
    machine.controller->FailWrites(8);
    ASSERT_TRUE(WaitUntil([] { return Link().linkFailed != 0; }));
    platform::SleepMs(100);
    EXPECT_EQ(CountMessages(UM_LINK_EVENT, LinkEventTimeout), 1);
    EXPECT_TRUE(IsControllerOffline());
    EXPECT_EQ(ReadMotionStatus(), ResultOffline);
    ClearLinkBlockFlag();
    EXPECT_TRUE(WaitUntil([] { return !IsControllerOffline() && ReadMotionStatus() == ResultIdle; }));
}

// A handler that reopens the device and clears the flag as soon as the loss is reported (before
// the link thread has finished its pause after the report) gets a working link back.
TEST_F(LinkFixture, FlagClearedAsSoonAsTheLossIsReportedStaysClear) {
    std::atomic<uint32_t> atReport{0};
    GetLinkHooks().postMainMessage = [this, &atReport](uint32_t m, intptr_t w, intptr_t l) {
        {
            std::lock_guard g(eventsLock);
            messages.emplace_back(m, w);
            lParams.push_back(l);
        }
        if (m == UM_LINK_EVENT && w == LinkEventTimeout) {
            atReport = GetStatusSerial();
            ClearLinkBlockFlag();
        }
        return true;
    };
    machine.controller->FailWrites(8);
    ASSERT_TRUE(WaitUntil([this] { return CountMessages(UM_LINK_EVENT, LinkEventTimeout) == 1; }));
    // Statuses are read again: the link is not failed behind the handler's back.
    EXPECT_TRUE(WaitUntil([&] { return !IsControllerOffline() && GetStatusSerial() > atReport + 2; }));
    EXPECT_EQ(Link().linkFailed, 0);
}

TEST_F(LinkFixture, RefusedMotionFrameIsResentAsRepeat) {
    struct Case {
        const char* name;
        int refusedAttempts; // write time-outs of the frame carrying the move
        bool linkFails;      // all four attempts of one send failed
        bool sentAsRepeat;
    };
    const Case cases[] = {
        {"taken at once: a new frame", 0, false, false},
        {"taken at the third attempt: the retry is a repeat", 2, false, true},
        {"four attempts fail: held, resent as a repeat after recovery", 4, true, true},
    };
    int32_t x = 0;
    for (const Case& c : cases) {
        x += 3000;
        machine.controller->RecordFrames(true);
        machine.controller->RecordMotion(true);
        machine.controller->FailMotionWrites(c.refusedAttempts);
        const int timeouts = CountMessages(UM_LINK_EVENT, LinkEventTimeout);
        ASSERT_EQ(QueueLine(x, 0, 0, 0, 10000, 0), ResultDone) << c.name;
        if (c.linkFails) {
            ASSERT_TRUE(WaitUntil([] { return Link().linkFailed != 0; })) << c.name;
            {
                LinkLockGuard g;
                EXPECT_GT(Link().pendingBytes, 0) << c.name << ": the packed frame is kept";
            }
            EXPECT_EQ(CountMessages(UM_LINK_EVENT, LinkEventTimeout), timeouts + 1) << c.name;
            ClearLinkBlockFlag(); // as the link-event handler does after reopening
        }
        ASSERT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 20)) << c.name;
        EXPECT_EQ(Sim().x, x) << c.name;
        if (!c.linkFails) {
            EXPECT_EQ(CountMessages(UM_LINK_EVENT, LinkEventTimeout), timeouts) << c.name;
        }
        // The move reached the controller once, in one frame.
        const auto motion = machine.controller->Motion();
        ASSERT_EQ(motion.size(), 1u) << c.name;
        EXPECT_EQ(motion[0].target[0], x) << c.name;
        int moveFrames = 0;
        for (const auto& f : machine.controller->Frames()) {
            if (f.firstCommand != wire::SubLine)
                continue;
            ++moveFrames;
            EXPECT_EQ((f.sequenceWord & wire::RepeatFlag) != 0, c.sentAsRepeat) << c.name;
            EXPECT_EQ(f.outcome, sim::SimFrameRecord::Outcome::Accepted) << c.name;
        }
        EXPECT_EQ(moveFrames, 1) << c.name;
    }
}

TEST_F(LinkFixture, ReadTimeoutsRecoverWithStatusRequests) {
    const int cycles = Link().completedCycles;
    machine.controller->FailReads(2);
    ASSERT_TRUE(WaitUntil([&] { return Link().completedCycles > cycles + 5; }));
    EXPECT_EQ(Link().linkFailed, 0);
    EXPECT_EQ(CountMessages(UM_LINK_EVENT, LinkEventTimeout), 0);
}

TEST_F(LinkFixture, ReplyOfWrongLengthIsACommunicationError) {
    for (auto fault : {sim::ReplyFault::Short, sim::ReplyFault::Long}) {
        machine.controller->CorruptReplies(1, fault);
        ASSERT_TRUE(WaitUntil([] { return Link().linkFailed != 0; }));
        ClearLinkBlockFlag();
        ASSERT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }));
    }
    EXPECT_EQ(CountMessages(UM_LINK_EVENT, LinkEventBadReply), 2);
}

TEST_F(LinkFixture, UnknownReplyTypeIsIgnored) {
    machine.controller->CorruptReplies(3, sim::ReplyFault::UnknownType);
    platform::SleepMs(100);
    EXPECT_EQ(Link().linkFailed, 0);
    EXPECT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }));
}

TEST_F(LinkFixture, MismatchingEchoes) {
    // Every reply that echoes an older frame is read past; the 25th in a row fails the link once.
    struct Case {
        const char* name;
        int staleReplies;
        bool linkFails;
    };
    const Case cases[] = {
        {"one old echo is read past", 1, false},
        {"24 in a row are still read past", 24, false},
        {"the 25th fails the link", 25, true},
        {"a long run fails it once per reading", 1000, true},
    };
    for (const Case& c : cases) {
        const int timeoutsBefore = CountMessages(UM_LINK_EVENT, LinkEventTimeout);
        const int cycles = Link().completedCycles;
        machine.controller->StaleEchoes(c.staleReplies);
        if (c.linkFails) {
            ASSERT_TRUE(WaitUntil([] { return Link().linkFailed != 0; })) << c.name;
            EXPECT_FALSE(IsLinkIdle()) << c.name;
            platform::SleepMs(60);
            EXPECT_EQ(CountMessages(UM_LINK_EVENT, LinkEventTimeout), timeoutsBefore + 1) << c.name;
            machine.controller->StaleEchoes(0);
            ClearLinkBlockFlag();
        } else {
            ASSERT_TRUE(WaitUntil([&] { return Link().completedCycles > cycles + 5; })) << c.name;
            EXPECT_EQ(Link().linkFailed, 0) << c.name;
            EXPECT_EQ(CountMessages(UM_LINK_EVENT, LinkEventTimeout), timeoutsBefore) << c.name;
        }
        ASSERT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; })) << c.name;
    }
}

TEST_F(LinkFixture, DisconnectAndReconnect) {
    machine.controller->Disconnect();
    ASSERT_TRUE(WaitUntil([] { return Link().linkFailed != 0; }));
    EXPECT_EQ(ReadMotionStatus(), ResultOffline);
    machine.controller->Reconnect();
    EXPECT_TRUE(ReconnectController());
    EXPECT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }));
    ASSERT_EQ(QueueLine(700, 0, 0, 0, 10000, 0), ResultDone);
    EXPECT_TRUE(WaitUntil([&] { return Sim().x == 700; }, 20));
}

class NewerFirmwareFixture : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        machine.controller->SetFirmwareWord(0x1268);
    }
};

TEST_F(NewerFirmwareFixture, NewerFirmwareFailsTheLink) {
    ASSERT_TRUE(WaitUntil([&] { return CountMessages(UM_LINK_EVENT, LinkEventNewerFirmware) == 1; }));
    EXPECT_TRUE(IsControllerOffline());
}

TEST_F(LinkFixture, OlderFirmwareWithoutAnUpdateReportsTheFailure) {
    uint16_t asked = 0;
    GetLinkHooks().runFirmwareUpdate = [&](uint16_t word) {
        asked = word;
        return 1;
    };
    machine.controller->SetFirmwareWord(0x1266);
    ASSERT_TRUE(WaitUntil([&] { return CountMessages(UM_LINK_EVENT, LinkEventUpdateFailed) == 1; }));
    EXPECT_EQ(asked, 0x1266);
}

TEST_F(LinkFixture, QueuedCommandGoesBeforeWaitingSegments) {
    {
        LinkLockGuard g; // the thread sees both at once
        ASSERT_TRUE(QueueSyncMarker(0));
        SetFeedOverride(160);
    }
    ASSERT_TRUE(WaitUntil([&] { return Sim().accepted.size() >= 2; }));
    const auto s = Sim();
    const auto feed = std::find(s.accepted.begin(), s.accepted.end(), wire::CmdFeedOverride);
    const auto sync = std::find(s.accepted.begin(), s.accepted.end(), wire::SubSync);
    ASSERT_NE(feed, s.accepted.end());
    ASSERT_NE(sync, s.accepted.end());
    EXPECT_LT(feed, sync);
}

TEST_F(LinkFixture, ExecutedLinesEchoUpToTheExecutedTag) {
    // The program run's executed-line queue, as the link sees it through its hooks.
    struct Entry {
        int32_t seq, line;
        std::string text;
    };
    std::deque<Entry> lines;
    int32_t next = 1;
    std::string console;
    LinkHooks& h = GetLinkHooks();
    h.executedLinesPush = [&](int32_t line, const std::string& text) {
        lines.push_back({next, line, text});
        return next++;
    };
    h.executedLinesPeekSequence = [&] { return lines.empty() ? 0 : lines.front().seq; };
    h.executedLinesPop = [&](std::string& text, int32_t& line) {
        if (lines.empty())
            return false;
        text = lines.front().text;
        line = lines.front().line;
        lines.pop_front();
        return true;
    };
    h.ttyPost = [&](const std::string& text) { console += text; };

    LogExecutedLinef(10, "G1 X%i", 1);
    QueueLine(100, 0, 0, 0, 10000, 0);
    LogExecutedLinef(11, "G1 X%i", 2);
    QueueLine(200, 0, 0, 0, 10000, 0);
    LogExecutedLinef(12, "G1 X%i", 3); // not yet executed: no segment carries its tag
    EXPECT_FALSE(EchoExecutedLines(0)) << "nothing executed yet";
    ASSERT_TRUE(WaitUntil([] { return GetExecutedTag() == 2 && IsLinkIdle(); }, 20));
    EXPECT_TRUE(EchoExecutedLines(0));
    EXPECT_EQ(console, "G1 X1\nG1 X2\n");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_FALSE(EchoExecutedLines(-1));
    GetLinkHooks() = LinkHooks{};
    GetLinkHooks().isMachineMode = [] { return true; };
    Link().currentTag = 0;
}

TEST(RingFifoCapacity, HoldsOneLessThanItsCapacity) {
    RingFifo fifo;
    ASSERT_TRUE(fifo.Init(sizeof(MotionSegment), MotionFifoCapacity, true));
    MotionSegment m;
    int pushed = 0;
    for (int i = 0; i < MotionFifoCapacity; ++i) {
        m.tag = i;
        pushed += fifo.Push(&m);
    }
    EXPECT_EQ(pushed, MotionFifoCapacity - 1);
    EXPECT_EQ(fifo.Count(), 926);
    MotionSegment out;
    ASSERT_TRUE(fifo.Pop(&out));
    EXPECT_EQ(out.tag, 0);
    EXPECT_TRUE(fifo.Push(&m)) << "room again after a pop, across the wrap";
    fifo.Clear();
    EXPECT_EQ(fifo.Count(), 0);
    EXPECT_FALSE(fifo.Pop());
}

TEST_F(LinkFixture, OverTemperatureIsReportedOnEveryStatus) {
    machine.controller->SetOverTemperature(true);
    EXPECT_TRUE(WaitUntil([&] { return CountMessages(UM_MAIN_COMMAND, MainCommandOverTemperature) >= 3; }));
    EXPECT_TRUE(GetControllerStatus().outputFlags & wire::OutOverTemperature);
    EXPECT_EQ(GetControllerStatus().voltageRaw, sim::SimConfig{}.voltageRaw);
    machine.controller->SetOverTemperature(false);
}

TEST_F(LinkFixture, SquarenessCorrectionIsSentAndTakenBack) {
    const double theta = 0.001;
    SetSquareFixAngle(theta);
    ASSERT_EQ(QueueLine(50000, 40000, 0, 0, 40000, 0), ResultDone);
    const bool idle = WaitUntil([] { return ReadMotionStatus() == ResultIdle; }, 50);
    SetSquareFixAngle(0);
    ASSERT_TRUE(idle);
    // The controller moves in its own frame; the link reports the position in the program's.
    const auto s = Sim();
    EXPECT_EQ(s.x, int32_t(std::floor(50000 + 40000 * std::sin(theta) + 0.5)));
    EXPECT_EQ(s.y, int32_t(std::floor(40000 * std::cos(theta) + 0.5)));
    SetSquareFixAngle(theta);
    RequestStatusNow();
    ASSERT_TRUE(WaitUntil([] {
        AxisPosition p;
        ReadPositionXYZA(&p);
        return std::abs(p.x - 50000) <= 1 && std::abs(p.y - 40000) <= 1;
    }));
    SetSquareFixAngle(0);
}

TEST_F(LinkFixture, MotionFifoTakesThe926thSegmentAndRefusesThe927th) {
    struct Case {
        const char* name;
        int pushes;
        int lastResult;
    };
    const Case cases[] = {
        {"the 926th segment is taken", 926, ResultDone},
        {"the 927th is refused and reported", 927, ResultMotionFifoFull},
    };
    for (const Case& c : cases) {
        LinkLockGuard g; // the link thread packs nothing meanwhile
        int last = 0;
        for (int i = 1; i <= c.pushes; ++i) {
            last = QueueLine(i, 0, 0, 0, 10000, 0);
            if (i < c.pushes) {
                ASSERT_EQ(last, ResultDone) << c.name << " at " << i;
            }
        }
        EXPECT_EQ(last, c.lastResult) << c.name;
        EXPECT_EQ(Link().fifo.Count(), MotionFifoCapacity - 1) << c.name;
        EXPECT_TRUE(IsMotionFifoBacklogged()) << c.name;
        EXPECT_EQ(ResetLinkQueues(), ResultDone);
    }
    EXPECT_TRUE(WaitUntil([] { return ReadMotionStatus() == ResultIdle; }));
}

TEST_F(LinkFixture, CommandQueuedWhileTheQueueIsResetDuringASendIsKept) {
    // The thread is inside the send of a feed override when the queue is cleared and a new command
    // queued; finishing that send must not take the new command with it.
    machine.controller->HoldWrites(wire::CmdFeedOverride);
    SetFeedOverride(160);
    const bool held = WaitUntil([&] { return machine.controller->HeldWrites() == 1; });
    EXPECT_EQ(ResetLinkQueues(), ResultDone);
    EnableServoX();
    machine.controller->ReleaseWrites();
    ASSERT_TRUE(held);
    EXPECT_TRUE(WaitUntil([&] { return Sim().servoX; }));
    EXPECT_EQ(Sim().feedOverride, 90);
}

namespace {

// A machine at rest in machine mode (or outside it) and what it may take to see a change there.
class RestingLinkFixture : public LinkFixture {
protected:
    // How late a stop or a switch at rest may be seen: a bound of correctness, far above the
    // link's rest cadence.
    static constexpr auto kSeenWithin = std::chrono::milliseconds(100);

    // Waits until the link has stood idle through some status rounds.
    void SettleAtRest() {
        ASSERT_TRUE(WaitUntil([] { return IsLinkSettledIdle(); }));
        const int rounds = Link().completedCycles;
        ASSERT_TRUE(WaitUntil([&] { return Link().completedCycles > rounds + 2 && IsLinkSettledIdle(); }));
    }
    // The time from now until seen() holds, looked at every millisecond without asking the link for
    // a status (as the window's timer reads it); the bound's double at most.
    static std::chrono::milliseconds TimeUntil(const std::function<bool()>& seen) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        while (!seen() && Clock::now() - start < 2 * kSeenWithin)
            platform::SleepMs(1);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
};

} // namespace

// At rest the link asks the controller a few dozen times a second, not hundreds (a laptop's
// battery pays for every wake), in machine mode and outside it.
TEST_F(RestingLinkFixture, AtRestTheControllerIsAskedAFewDozenTimesASecond) {
    for (const bool inMachineMode : {true, false}) {
        machineMode = inMachineMode;
        ASSERT_NO_FATAL_FAILURE(SettleAtRest());
        const int frames = Sim().framesAccepted;
        platform::SleepMs(1000);
        const int asked = Sim().framesAccepted - frames;
        EXPECT_LE(asked, 40) << "machine mode " << inMachineMode;
        EXPECT_GE(asked, 2) << "machine mode " << inMachineMode;
    }
}

// An emergency stop and a limit switch at rest in machine mode reach the link's status (which the
// machine panel reads) and the main window within the bound.
TEST_F(RestingLinkFixture, StopAndLimitSwitchAtRestAreSeenAtOnce) {
    ASSERT_NO_FATAL_FAILURE(SettleAtRest());
    machine.controller->SetEmergencyStopInput(true);
    EXPECT_LT(TimeUntil([&] {
                  return GetControllerStatus().emergencyStop != 0 &&
                         CountMessages(UM_MAIN_COMMAND, MainCommandEmergencyStop) == 1;
              }),
              kSeenWithin);
    machine.controller->SetEmergencyStopInput(false);
    ASSERT_TRUE(WaitUntil([] { return GetControllerStatus().emergencyStop == 0; }));

    ASSERT_NO_FATAL_FAILURE(SettleAtRest());
    machine.controller->SetPosition(-600, 0, 0, 0); // on the X- switch
    EXPECT_LT(TimeUntil([] {
                  return (GetControllerStatus().inputs & wire::ReadyInputMask) != wire::ReadyInputMask;
              }),
              kSeenWithin);
    EXPECT_EQ(GetControllerReadyBits(), 15);
}
