/*
 * Scripts a modem's replies and checks what the command sender and the response classifier make of
 * them. In the fixture, bytes written to an in-memory port go to the modem, whose echo and reply
 * come back through port->Receive for SendModemCommand to read. Results are then read from
 * CommStatus, the ModemRecord fields and the codes collected by the port's error handler. Waiting
 * is measured on the test host's clock, which the simulated modem shares. The last test repeats
 * answering and both ways of hanging up over a simulated UART, where the start-up order is written
 * out by hand.
 */
#include "comm/modem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/port_ops.h"
#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "tests/support/hayes_modem.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"
#include "tests/support/uart_rig.h"

namespace {

constexpr int64_t kSecond = 1'000'000;

// A modem response reported as an error.
constexpr uint16_t AsError(uint16_t response) {
  return static_cast<uint16_t>(response + CommErrorOffset);
}

// Sits at namespace scope because RecordError is a plain function that cannot reach the fixture.
// It outlives a single test, so it must be cleared before a call whose errors are compared.
std::vector<uint16_t> raised;

void RecordError(void*, uint16_t& code) {
  raised.push_back(code);
}

// A modem on the caller's port, answering as the test scripts it.
class ModemTest : public ::testing::Test {
 protected:
  // The two lambdas join port and modem into a loop through the fixture's members, so both objects
  // must exist before the first byte is written. The modem record is borrowed from DoorSession,
  // not owned, and is read only after InitializeModules has run.
  void SetUp() override {
    InitializeModules();
    port = std::make_unique<test::TestPort>();
    modem = std::make_unique<test::HayesModem>(
        host.clock, [this](const std::string& bytes) { port->Receive(bytes); });
    port->on_write = [this](uint8_t b) { modem->Take(b); };
    port->record.ErrorProc = RecordError;
    port->record.PortOptions = OptUartDefaults;  // as a UART open leaves them
    port->record.CanPeek = true;
    raised.clear();
    m = DoorSession.Modem;
    // A fatal failure here keeps the test body from running with a null record.
    ASSERT_NE(m, nullptr);
  }

  test::TestHost host;
  std::unique_ptr<test::TestPort> port;
  std::unique_ptr<test::HayesModem> modem;
  ModemRecord* m = nullptr;
};

TEST_F(ModemTest, ResponsesGiveStatusSpeedAndErrorCorrection) {
  constexpr uint16_t kConnect = CommModemConnect, kRing = CommModemRing;
  constexpr uint16_t kUnknown = CommModemUnknown, kNotResponse = CommModemNotResponseError;
  // The responses that are also reported as errors.
  constexpr uint16_t kNoCarrier = AsError(CommModemNoCarrier),
                     kNoTone = AsError(CommModemNoDialTone), kBusy = AsError(CommModemBusy),
                     kNoAnswer = AsError(CommModemNoAnswer), kError = AsError(CommModemErrorReply);
  // Status and raised code can differ: VOICE leaves CommModemUnknown in CommStatus but raises
  // CommModemNotResponseError. In the row of 28 dots, two blanks bring the text to 30 characters,
  // so OK starts at the 31st and is not seen; the blanks are then trimmed from last_response.
  struct {
    std::string reply;
    // Text that marks a corrected connection. With "ARQ", "CONNECT 2400/ARQ" counts as corrected
    // and "CONNECT 9600/LAPM" does not; an empty marker matches nothing.
    const char* ec_text;
    uint16_t status;
    int32_t speed;
    bool corrected;
    std::string last_response;
    // Stays -1 for text replies and for unreadable ones such as "5X"; a numeric reply fills it and
    // leaves last_response empty. The full number is kept even where only the low byte selects the
    // meaning: 261 is 256 + 5, so it connects at 1200 like 5 but is stored as 261.
    int16_t last_code;
    std::vector<uint16_t> raised;
  } cases[] = {
      {"\r\nOK\r\n", "", CommOk, 0, false, "OK", -1, {}},
      {"\r\nCONNECT 2400/ARQ\r\n", "ARQ", kConnect, 2400, true, "CONNECT 2400/ARQ", -1, {}},
      {"\r\nCONNECT 14400/V42BIS\r\n", "", kConnect, 14400, false, "CONNECT 14400/V42BIS", -1, {}},
      {"\r\nCONNECT 9600/LAPM\r\n", "ARQ", kConnect, 9600, false, "CONNECT 9600/LAPM", -1, {}},
      {"\r\nconnect 1200\r\n", "", kConnect, 1200, false, "connect 1200", -1, {}},
      {"\r\nCONNECT\r\n", "", kConnect, 0, false, "CONNECT", -1, {}},
      {"\r\nCONNECT FAST\r\n", "", kConnect, 0, false, "CONNECT FAST", -1, {}},
      {"\r\nRING\r\n", "", kRing, 0, false, "RING", -1, {}},
      {"\r\nNO CARRIER\r\n", "", kNoCarrier, 0, false, "NO CARRIER", -1, {kNoCarrier}},
      {"\r\nNO DIALTONE\r\n", "", kNoTone, 0, false, "NO DIALTONE", -1, {kNoTone}},
      {"\r\nNO TONE\r\n", "", kNoTone, 0, false, "NO TONE", -1, {kNoTone}},
      {"\r\nBUSY\r\n", "", kBusy, 0, false, "BUSY", -1, {kBusy}},
      {"\r\nNO ANSWER\r\n", "", kNoAnswer, 0, false, "NO ANSWER", -1, {kNoAnswer}},
      {"\r\nERROR\r\n", "", kError, 0, false, "ERROR", -1, {kError}},
      {"\r\nVOICE\r\n", "", kUnknown, 0, false, "VOICE", -1, {kNotResponse}},
      {"\r\nHELLO\r\n", "", kUnknown, 0, false, "HELLO", -1, {kNotResponse}},
      // Only the first 30 characters are matched.
      {"\r\n" + std::string(28, '.') + "  OK\r\n",
       "",
       kUnknown,
       0,
       false,
       std::string(28, '.'),
       -1,
       {kNotResponse}},
      {"\r\n\r\nOK\r\n", "", CommOk, 0, false, "OK", -1, {}},  // a blank line before the text
      {"0\r", "", CommOk, 0, false, "", 0, {}},
      {"5\r", "", kConnect, 1200, false, "", 5, {}},
      {"1\r", "", kConnect, 0, false, "", 1, {}},
      {"10\r", "", kConnect, 2400, false, "", 10, {}},
      {"3\r", "", kNoCarrier, 0, false, "", 3, {kNoCarrier}},
      {"9\r", "", kUnknown, 0, false, "", 9, {kNotResponse}},
      {"12\r", "", kUnknown, 0, false, "", 12, {kNotResponse}},
      {"255\r", "", CommOk, 0, false, "", 255, {}},
      {"261\r", "", kConnect, 1200, false, "", 261, {}},  // its low byte is 5
      {"5X\r", "", kNotResponse, 0, false, "", -1, {kNotResponse}},
      {"?\r\n", "", kNotResponse, 0, false, "", -1, {kNotResponse}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    port->in.clear();
    raised.clear();
    // Cleared by hand so that a row expecting 0 or false is not judged on what an earlier CONNECT
    // left behind.
    m->ConnectSpeed = 0;
    m->ErrorCorrected = false;
    m->ErrorCorrectionText = c.ec_text;
    // Answers are looked up by the command without its AT prefix and carriage return, so ATA is
    // found under "A".
    modem->answers["A"] = c.reply;
    SendModemCommand(m, ModemAnswer, -1);
    EXPECT_EQ(CommStatus, c.status);
    EXPECT_EQ(m->ConnectSpeed, c.speed);
    EXPECT_EQ(m->ErrorCorrected, c.corrected);
    EXPECT_EQ(m->LastResponse, c.last_response);
    EXPECT_EQ(m->LastResultCode, c.last_code);
    EXPECT_EQ(raised, c.raised);
    EXPECT_TRUE(port->in.empty());  // echo and reply both taken, garbage flushed
  }
}

// The speed bits run from 0x0004 (600) to 0x0200 (14400). Other bits do not disturb the result:
// 0x0201 still gives 14400. Two speed bits together, as in 0x000C (600 and 1200), give 0, and so
// does a word with none.
TEST_F(ModemTest, ResultCodeSpeedWordNeedsExactlyOneSpeedBit) {
  struct {
    uint16_t word;
    int32_t speed;
  } cases[] = {{0x0004, 600},  {0x0008, 1200}, {0x0010, 2400},  {0x0020, 4800},
               {0x0040, 7200}, {0x0080, 9600}, {0x0100, 12000}, {0x0201, 14400},
               {0x0002, 0},    {0x000C, 0},    {0x0400, 0},     {0x0000, 0}};
  for (const auto& c : cases) EXPECT_EQ(ResultCodeSpeed(c.word), c.speed) << c.word;
}

TEST_F(ModemTest, CommandsAreBuiltFromTheTable) {
  // A parameter of -1 adds nothing to the command, while 0 is a real value that is sent as a
  // digit: ATD against ATH0. For id 12 the parameter 7 becomes the register number in ATS7.
  struct {
    int16_t id, parameter;
    std::string sent;
  } cases[] = {
      {ModemHook, 0, "ATH0\r"}, {ModemDial, -1, "ATD\r"}, {19, 1, "AT&C1\r"},
      {14, 0, "ATV0\r"},        {11, 0, "ATS0\r"},        {12, 7, "ATS7\r"},
      {ModemRepeat, -1, "A/"},  // no prefix, no terminator
  };
  for (const auto& c : cases) {
    port->sent.clear();
    // Without waiting, CommStatus speaks for the sending alone, and the modem's replies play no
    // part in the comparison.
    m->WaitResponse = false;
    SendModemCommand(m, c.id, c.parameter);
    EXPECT_EQ(port->sent, c.sent) << c.id;
    EXPECT_EQ(CommStatus, CommOk) << c.id;
    EXPECT_EQ(m->CommandFlags, 0) << c.id;
  }
}

// Id 18 has no entry in the command table, although its neighbour 19 does. The lookup has to fail
// before any byte goes out, so not even the AT prefix may appear in port->sent.
TEST_F(ModemTest, MissingCommandIdSendsNothing) {
  SendModemCommand(m, 18, -1);
  EXPECT_EQ(CommStatus, CommNoModemCommandError);
  EXPECT_EQ(raised, std::vector<uint16_t>{CommNoModemCommandError});
  EXPECT_EQ(port->sent, "");
}

TEST_F(ModemTest, WithoutWaitingTheAnswerStaysOnTheLine) {
  m->WaitResponse = false;
  SendModemCommand(m, ModemDial, -1);
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(port->sent, "ATD\r");
  // The echo of the command comes first, then the modem's default OK. Both are left for the caller
  // to read when WaitResponse is off.
  EXPECT_EQ(std::string(port->in.begin(), port->in.end()), "ATD\r\r\nOK\r\n");
}

TEST_F(ModemTest, DialWaitsLongAndOtherCommandsShort) {
  // A modem that takes 30 seconds: long enough for a dial, too long for ATH.
  modem->answer_delay = 30 * kSecond;
  modem->answers["D5551234"] = "\r\nCONNECT 2400\r\n";
  modem->answers["D"] = "\r\nCONNECT 2400\r\n";
  // With -1 the modem sees a bare D, so the reply scripted under "D" is the one used. It comes
  // after 30 simulated seconds and must still be accepted.
  SendModemCommand(m, ModemDial, -1);
  EXPECT_EQ(CommStatus, CommModemConnect);
  EXPECT_EQ(m->ConnectSpeed, 2400);

  raised.clear();
  // The same 30 seconds outlast the wait for ATH0, so the timeout shows up both in CommStatus and
  // at the error handler.
  SendModemCommand(m, ModemHook, 0);
  EXPECT_EQ(CommStatus, CommTimeoutError);
  EXPECT_EQ(raised, std::vector<uint16_t>{CommTimeoutError});
}

// The check is already true when the command starts, so the call must give up in the pause ahead
// of the first character and leave the line untouched.
TEST_F(ModemTest, AbortCheckEndsThePauseBeforeACommand) {
  port->record.AbortCheck = [](PortRecord*) { return true; };
  SendModemCommand(m, ModemHook, 0);
  EXPECT_EQ(CommStatus, CommAbortedError);
  EXPECT_EQ(port->sent, "");
}

// The last argument chooses the method: true drops DTR and sends nothing, false uses the escape
// sequence. The log "01" reads as dropped, then raised, so the port is ready for the next call.
// ConnectSpeed starts at 2400 so that the final 0 proves it was cleared.
TEST_F(ModemTest, HangUpByDtrRaisesDtrAgain) {
  m->ConnectSpeed = 2400;
  ModemHangUp(m, 0, true);
  EXPECT_EQ(port->dtr_log, "01");
  EXPECT_TRUE(port->dtr);
  EXPECT_EQ(m->ConnectSpeed, 0);
  EXPECT_EQ(port->sent, "");
}

TEST_F(ModemTest, HangUpByEscapeKeepsTheGuardTimes) {
  struct {
    bool echo_escape;
    uint16_t status;
  } cases[] = {{true, 0}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.echo_escape);
    // The modem has to start in data mode, or the escape would not be needed to reach command
    // mode.
    modem->online = true;
    modem->hung_up = false;
    modem->commands.clear();
    modem->echo_escape = c.echo_escape;
    port->sent.clear();
    port->in.clear();
    m->ConnectSpeed = 2400;
    ModemHangUp(m, 0, false);
    // The modem only leaves data mode when the silence around "+++" is kept; then
    // ATH0 follows whatever the escape's own answer was.
    EXPECT_EQ(modem->commands, (std::vector<std::string>{"+++", "H0"}));
    EXPECT_TRUE(modem->hung_up);
    // The escape carries no carriage return; the only one belongs to ATH0.
    EXPECT_EQ(port->sent, "+++ATH0\r");
    EXPECT_EQ(CommStatus, c.status);
    EXPECT_EQ(m->ConnectSpeed, 0);
    // Waiting must be on again afterwards, or the next command would return without reading its
    // reply.
    EXPECT_TRUE(m->WaitResponse);
  }
}

TEST_F(ModemTest, CommandCharactersArePaced) {
  // A modem that drops characters coming faster than 10 ms apart would see no command.
  std::vector<int64_t> at;
  // Replaces the fixture's hook, so the modem receives nothing and never answers. That is why
  // WaitResponse is turned off below.
  port->on_write = [&](uint8_t) { at.push_back(host.clock.LocalMicros()); };
  m->WaitResponse = false;
  SendModemCommand(m, ModemHook, 0);
  // A, T, H, 0 and the carriage return. The count is asserted because the loop below would pass on
  // an empty list.
  ASSERT_EQ(at.size(), 5u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 10'000);
}

// A default-constructed record is enough here, with no port attached. Text after a match does no
// harm, so RINGING still gives 2, and BUSY OK gives 7 rather than the 0 of OK. An empty line gives
// 99.
TEST(ModemClassify, MatchKeepsTheLongestFirstEntry) {
  ModemRecord m;
  struct {
    const char* line;
    uint8_t id;
  } cases[] = {{"CONNECT 2400/ARQ", 1}, {"NO DIALTONE", 6}, {"NO CARRIER", 3}, {"ok", 0},
               {"RINGING", 2},          {"", 99},           {"NO ANSWER", 8},  {"BUSY OK", 7}};
  for (const auto& c : cases) EXPECT_EQ(ResponseId(&m, c.line), c.id) << c.line;
  // Control characters are trimmed like blanks, at both ends.
  EXPECT_EQ(TrimBlanks(Text("\r\n\t OK \x01")), "OK");
}

// The same modem behind a real UART: the driver's interrupt handler carries the
// commands out and the answers in; DTR is the UART's modem control line.
class ModemLine : public test::ScriptedLine {
 public:
  // The base class handles the byte first, so it is dealt with before the modem can push an answer
  // back into the line.
  void Transmit(uint8_t byte) override {
    ScriptedLine::Transmit(byte);
    if (modem) modem->Take(byte);
  }
  // Compares with the old dtr, so the base call that updates it must come last. Only changes are
  // logged; a call that alters RTS alone adds nothing.
  void SetControl(bool d, bool r) override {
    if (d != dtr) dtr_log += d ? '1' : '0';
    ScriptedLine::SetControl(d, r);
  }
  // Not owned, and null at first: the host needs the line, and the modem needs the host's clock,
  // so it can only be attached after both exist.
  test::HayesModem* modem = nullptr;
  std::string dtr_log;
};

TEST(ModemOnUart, AnswerConnectAndBothHangUps) {
  ModemLine line;
  test::TestHost host({"TEST.EXE"}, {}, test::ConfigFor(&line, {}));
  // A fresh registry has slots that report CommNoDriver, so the UART driver is set up after it and
  // before the port is opened through PortDriverTable.
  InitPortRegistry();
  InitUartDriver();
  InitTimers();
  InitPortOps();
  test::HayesModem modem(host.clock, [&](const std::string& bytes) { line.Push(bytes); });
  line.modem = &modem;
  PortRecord* port = nullptr;
  PortDriverTable.OpenPortKeepLine(port, 0, 5000, 5000);
  ASSERT_NE(port, nullptr);
  SetDTR(port, true);
  ModemRecord* m = nullptr;
  InitModem(m, port);
  ASSERT_NE(m, nullptr);
  m->ErrorCorrectionText = "ARQ";

  struct {
    const char* reply;
    uint16_t status;
    int32_t speed;
    bool corrected;
  } const answers[] = {{"\r\nCONNECT 14400/ARQ\r\n", CommModemConnect, 14400, true},
                       {"\r\nNO CARRIER\r\n", AsError(CommModemNoCarrier), 0, false},
                       {"10\r", CommModemConnect, 2400, false}};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.reply);
    modem.answers["A"] = a.reply;
    m->ConnectSpeed = 0;
    m->ErrorCorrected = false;
    SendModemCommand(m, ModemAnswer, -1);
    EXPECT_EQ(CommStatus, a.status);
    EXPECT_EQ(m->ConnectSpeed, a.speed);
    EXPECT_EQ(m->ErrorCorrected, a.corrected);
  }
  // Checked before the hang-ups, which would add their own commands to this list.
  EXPECT_EQ(modem.commands, (std::vector<std::string>{"A", "A", "A"}));

  modem.online = true;
  ModemHangUp(m, 0, false);
  EXPECT_TRUE(modem.hung_up);
  EXPECT_EQ(CommStatus, CommOk);
  EXPECT_EQ(m->ConnectSpeed, 0);

  // The log covers the whole test, so "101" also shows that the escape hang-up above left DTR
  // alone.
  ModemHangUp(m, 0, true);
  EXPECT_EQ(line.dtr_log, "101");  // raised at open, dropped, raised again
  EXPECT_TRUE(line.dtr);

  // The modem record was made for this port, so it goes first, while the port is still open.
  DoneModem(m);
  EXPECT_EQ(m, nullptr);
  PortDriverTable.ReleasePort(port);
}

}  // namespace
