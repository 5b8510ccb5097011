// The script interpreter: line syntax and echo, repetition, the end of a
// run, and the wait for a reply with what may arrive meanwhile.
#include "PktTblRig.h"

using namespace pkttblrig;

namespace {

// These banners frame the result file of a run, including one that ends early or finds no script,
// so the tests below compare them letter for letter.
const char* kStart = ">>> PktTbl starting command execution <<<";
const char* kEnd = ">>> PktTbl finished command execution <<<";

class Interp : public ScriptTest {};

// Arguments are hexadecimal and reading stops at the first character that does not fit: "add 5"
// gives add and 5, "read" gives nothing, 1Axyz gives 1a, and 0x1A gives 0 and loses the -3 behind
// it. 123456789 needs more than 32 bits, so neither it nor the 7 after it is taken. Operation
// words are case-sensitive, which makes jread unknown although JREAD is a command.
TEST_F(Interp, LineSyntaxEchoAndUnknownWords) {
    auto out = run("\n"
                   "  \t\n"
                   "# read frame\n"
                   "# add 5\n"
                   "jread 1A\n"
                   "LOOP 1 xyz 5\n"
                   "# 1Axyz 5\n"
                   "# 0x1A -3\n"
                   "# 123456789 7");   // no newline at the end
    const std::string d = dashes();
    // Only one of the two blank lines is echoed, with an empty operation word. The echo prints the
    // arguments as parsed, in lower case, so it shows where reading stopped. Neither an unknown
    // word nor LOOP is followed by the dashed line.
    std::vector<std::string> want = {
        kStart,
        "Operation:  ",
        "SYS_TASK: PktTbl:  Is not a valid command to execute!",
        "Operation: # ",
        d,
        "Operation: # add 5 ",
        d,
        "Operation: jread 1a ",
        "SYS_TASK: PktTbl: jread Is not a valid command to execute!",
        "Operation: LOOP 1 ",
        "Loops iterations in now set at 1",
        "Operation: # 1a ",
        d,
        "Operation: # 0 ",
        d,
        "Operation: # ",
        d,
        kEnd};
    EXPECT_EQ(out, want);
}

TEST_F(Interp, LoopRepeatsLinesAndItsOwnLineRunsOnce) {
    // After its leading 0, ENDIAN takes eight bytes. Its last three lines show them with the bytes
    // of each pair swapped, with the two pairs of each group of four swapped, and with the halves
    // of the pair-swapped form exchanged.
    auto out = run("LOOP 3\nENDIAN 0 1 2 3 4 5 6 7 8\nLOOP 1\n");
    const std::string d = dashes();
    // ENDIAN restarts from its arguments at every repetition.
    std::vector<std::string> endian = {"[1][2][3][4][5][6][7][8]", "[1][2][3][4][5][6][7][8]",
                                       "[2][1][4][3][6][5][8][7]", "[3][4][1][2][7][8][5][6]",
                                       "[6][5][8][7][2][1][4][3]"};
    std::vector<std::string> want = {kStart, "Operation: LOOP 3 ", "Loops iterations in now set at 3",
                                     "Operation: ENDIAN 0 1 2 3 4 5 6 7 8 "};
    // Three repetitions of five lines give fifteen, between a single echo and a single dashed
    // line. The closing LOOP 1 is reported once, although the count in force when it is read is
    // still 3.
    for (int i = 0; i < 3; ++i) want.insert(want.end(), endian.begin(), endian.end());
    want.insert(want.end(), {d, "Operation: LOOP 1 ", "Loops iterations in now set at 1", kEnd});
    EXPECT_EQ(out, want);
}

// A LOOP line runs at a count of 0, so the interpreter can be set going
// again without a restart.
TEST_F(Interp, LoopZeroSkipsLinesButNotTheNextLoop) {
    auto out = run("LOOP 0\nSET 5 1\nLOOP 1\nSET 5 1\n");
    const std::string d = dashes();
    // At a count of 0 the first SET is still echoed and closed with its dashed line, but prints
    // nothing of its own; the same line after LOOP 1 does its work.
    std::vector<std::string> want = {kStart,
                                     "Operation: LOOP 0 ",
                                     "Loops iterations in now set at 0",
                                     "Operation: SET 5 1 ",
                                     d,
                                     "Operation: LOOP 1 ",
                                     "Loops iterations in now set at 1",
                                     "Operation: SET 5 1 ",
                                     "args.size = 2",
                                     "Chip is zero",
                                     "Frame - 5 Cage - 1",
                                     d,
                                     kEnd};
    EXPECT_EQ(out, want);
    EXPECT_EQ(PktTbl::loops, 1u);
}

TEST_F(Interp, StopEndsTheRunAndStateOutlivesIt) {
    // The frame argument 12 is hexadecimal, so the result file shows it as decimal 18. The SET
    // after STOP must leave no trace, neither an echo nor a changed location.
    auto out = run("SET 12 3 2\nSTOP\nSET 1 1\n");
    std::vector<std::string> want = {kStart,
                                     "Operation: SET 12 3 2 ",
                                     "args.size = 3",
                                     "Chip set to 2",
                                     "Frame - 18 Cage - 3",
                                     dashes(),
                                     "Operation: STOP ",
                                     "STOP commands, but keep TKR Daemon running.",
                                     "SYS_TASK: PktTbl will stop running command and close tkrtest.in",
                                     dashes(),
                                     kEnd};
    EXPECT_EQ(out, want);
    EXPECT_EQ(PktTbl::testloc, at(0x12, 3, 2));
    EXPECT_EQ(exits(), 0);

    // The second run reads the script again and finds the first one's state;
    // the result file holds only the second run.
    auto second = run("LOOP 2\n");
    EXPECT_EQ(second, (std::vector<std::string>{kStart, "Operation: LOOP 2 ",
                                                "Loops iterations in now set at 2", kEnd}));
    // The second script has no SET, so 0x12 can only come from the first run. A value of 1 would
    // mean that the line after STOP had run.
    EXPECT_EQ(PktTbl::frame, 0x12u);
    EXPECT_EQ(PktTbl::loops, 2u);
}

TEST_F(Interp, MissingScriptWritesTheBannersOnly) {
    // RunTest is called directly because run() would supply a script; here there is none to open.
    PktTbl t;
    t.RunTest();
    EXPECT_EQ(lumotest::readLines(file("tkrtest.out")), (std::vector<std::string>{kStart, kEnd}));
}

TEST_F(Interp, ExitStartsTheDaemonsExit) {
    auto out = run("EXIT\nSET 1 1\n");
    EXPECT_EQ(body(out), (std::vector<std::string>{
                             "EXITING the TKR Daemon",
                             "SYS_TASK: PktTbl will stop running command and close tkrtest.in"}));
    EXPECT_FALSE(has(out, "Operation: SET 1 1 "));
    // The exit is polled for, since it need not have been counted yet when the run returns.
    EXPECT_TRUE(lumotest::waitFor([&] { return exits() == 1; }));
}

// A request repeated by LOOP: one request and one wait per repetition.
TEST_F(Interp, RequestRepeatedWaitsForEachReply) {
    // A reply with the one address and a value for each of the eight chips.
    answer = [](MSG& m) {
        // 15 + 2 + 32 - 1 gives a length of 48, of which 32 bytes are the eight 4-byte values.
        m.hw.length = 15 + 2 + 4 * 8 - 1;
        return true;
    };
    auto out = run("SET 1 3\nLOOP 3\nJREAD 1A\n");
    auto s = sentRequests();
    ASSERT_EQ(s.size(), 3u);
    // The id names the queue that the reply comes back to. The interpreter waits on the Sys queue,
    // unlike the adapter table work, whose requests carry INIT_MSGQ.
    for (const auto& r : s) {
        EXPECT_EQ(r.type, DCA_SWJTAGREAD);
        EXPECT_EQ(r.id, SYS_MSGQ);
        EXPECT_EQ(r.hw.loc, at(1, 3));
    }
    // SET is operation 0 and LOOP operation 1, so index 2 picks JREAD's output; its last two lines
    // belong to the third repetition.
    auto b = body(out, 2);
    ASSERT_GE(b.size(), 2u);
    EXPECT_EQ(b[b.size() - 2], "Sys_Task is decoding a JTag read reply: ");
    EXPECT_EQ(b.back(), "Jtag Read OK ");
}

TEST_F(Interp, ErrorReturnCodeIsShownAndTheCommandGoesOn) {
    answer = [](MSG& m) {
        m.returncode = MSG_REMOTE_ERR_DCA;
        return true;
    };
    auto b = body(run("JREAD 1A\n"));
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.front(), "SYS_TASK: Received an error returncode = 8");
    // A failed reply is not decoded, while the command's closing line is written all the same.
    // That line alone therefore does not tell that data came back.
    EXPECT_FALSE(has(b, "Sys_Task is decoding a JTag read reply: "));
    EXPECT_EQ(b.back(), "Jtag Read OK ");
}

// No reply within the wait: the reason is in the result file and the
// daemon's exit has started.
TEST_F(Interp, NoReplyEndsTheRunAndStartsTheExit) {
    // An answer function that returns false suppresses the reply, so the wait runs to its limit,
    // one second in these tests. One that returns true lets the reply go out with whatever it
    // changed.
    answer = [](MSG&) { return false; };
    auto out = run("RISER\nSET 1 1\n");
    EXPECT_EQ(body(out), (std::vector<std::string>{
                             "SYS_TASK: TIMEOUT! No reply message in1seconds. Exit the daemon",
                             "SYS_TASK: PktTbl will stop running command and close tkrtest.in"}));
    EXPECT_FALSE(has(out, "Operation: SET 1 1 "));
    EXPECT_EQ(out.back(), kEnd);
    EXPECT_TRUE(lumotest::waitFor([&] { return exits() == 1; }));
}

TEST_F(Interp, ReplyOfAnotherTypeEndsTheRunAndStartsTheExit) {
    answer = [](MSG& m) {
        // The reply does arrive, but its type is no longer that of the request, which must end the
        // run just as a missing reply does.
        m.hw.msgtype = DCA_RESET;
        return true;
    };
    auto b = body(run("RISER\n"));
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.front(), "SYS_TASK: Received an unexpected reply.  Stop command processing.");
    EXPECT_EQ(b.back(), "SYS_TASK: PktTbl will stop running command and close tkrtest.in");
    EXPECT_TRUE(lumotest::waitFor([&] { return exits() == 1; }));
}

TEST_F(Interp, ExitMessageDuringTheWaitIsHandedBack) {
    // The exit message takes the place of the reply: it is queued from inside the answer function,
    // while the interpreter is already waiting, and the reply itself is suppressed.
    answer = [](MSG&) {
        MSG* x = new MSG();
        x->hw.msgtype = TK_TKREXIT;
        MSGtbl::msgtbl[SYS_MSGQ].PutMsg(x);
        return false;
    };
    auto b = body(run("RISER\n"));
    EXPECT_EQ(b, (std::vector<std::string>{
                     "SYS_TASK: Received an EXIT message, PKTTBL will exit.",
                     "SYS_TASK: PktTbl will stop running command and close tkrtest.in"}));
    // The interpreter puts the message back rather than acting on it, so it is still there for the
    // Sys task and the interpreter has started no exit of its own. The messages taken out belong
    // to the test, which deletes them.
    auto left = takeAll(SYS_MSGQ);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->hw.msgtype, TK_TKREXIT);
    for (MSG* m : left) delete m;
    EXPECT_EQ(exits(), 0);
}

// Sys-task requests that arrive during a wait are kept for after the run; a
// second script request is refused; another console's copied reply is
// rejected as the Sys task rejects it. The run and the daemon go on.
TEST_F(Interp, OtherSysMessagesDuringTheWaitDoNotEndTheRun) {
    answer = [](MSG&) {
        // These are queued ahead of the real reply, so the interpreter has to get through them all
        // within one wait.
        for (uint8_t t : {TK_SYS_DUMPSTATE, TK_SYS_SCRIPT, TK_SYS_LOCKQ}) {
            MSG* x = new MSG();
            x->hw.msgtype = t;
            MSGtbl::msgtbl[SYS_MSGQ].PutMsg(x);
        }
        // DCA_RESET is not the type RISER waits for, and from this daemon it would end the run, as
        // ReplyOfAnotherTypeEndsTheRunAndStartsTheExit shows. The differing address marks it as
        // another console's, so it must be dropped before its type is judged.
        MSG* other = NewMSG(DCA_RESET);
        other->hw.major = HS_BPA_PASS_THROUGH;
        other->hw.ip = OWN_IP + 1;
        other->msgstate = MSG_REQUEST;
        MSGtbl::msgtbl[SYS_MSGQ].PutMsg(other);
        return true;
    };
    auto out = run("RISER\nSET 1 1\n");
    auto b = body(out);
    EXPECT_TRUE(has(b, "SYS_TASK: PktTbl keeps TK_SYS_DUMPSTATE for the Sys task after the run"));
    EXPECT_TRUE(has(b, "SYS_TASK: PktTbl: a script is already running, TK_SYS_SCRIPT refused"));
    EXPECT_TRUE(has(b, "SYS_TASK: PktTbl keeps TK_SYS_LOCKQ for the Sys task after the run"));
    EXPECT_EQ(b.back(), "DCA Riser Inventory OK");
    EXPECT_TRUE(has(out, "Frame - 1 Cage - 1"));
    EXPECT_EQ(exits(), 0);
    auto left = takeAll(SYS_MSGQ);
    // Only the two kept requests remain, in their order of arrival; the refused script request and
    // the foreign reply are gone from the queue.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]->hw.msgtype, TK_SYS_DUMPSTATE);
    EXPECT_EQ(left[1]->hw.msgtype, TK_SYS_LOCKQ);
    for (MSG* m : left) delete m;
}

}  // namespace
