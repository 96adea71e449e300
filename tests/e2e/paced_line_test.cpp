// What a caller receives does not depend on the line's speed. Every way the pager
// ends, through each UART class and through the resident FOSSIL, a line paced at 300
// and at 2000 characters a second gets the very bytes an unpaced line gets: only a
// paced line still holds bytes in the UART and the drivers' buffers when the door
// moves on. The sysop sits at a real terminal, the caller is a socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "tests/e2e/board.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"

namespace {

const char kReminder[] = "Type \"EXIT\" to return to TAMRIX Version 2.67";
using e2e::kReasonPrompt;

struct Driver {
  const char* name;
  const char* line_options;
  bool fossil;
};
const Driver kDrivers[] = {
    {"Uart8250B", ",uart=8250b", false}, {"Uart16450", ",uart=16450", false},
    {"Uart16550", ",uart=16550", false}, {"Uart16550A", ",uart=16550a", false},
    {"Fossil", "", true},
};

enum class End { kNormal, kQuit, kHangUp, kTimeUp, kShellAndBack };
struct Ending {
  const char* name;
  End end;
  int level;
  const char* last_words;  // what the unpaced caller's bytes end with
};
const Ending kEndings[] = {
    {"Normal", End::kNormal, 0, "Coding: pekko^qrb                       \r\n\x1b[0;37m\r\n"},
    {"AltQ", End::kQuit, 1, "1 Poff!"},
    {"AltH", End::kHangUp, 0, nullptr},
    {"TimeUp", End::kTimeUp, 0, "Your time limit has expired, please call back tomorrow."},
    {"AltJAndBack", End::kShellAndBack, 0,
     "Coding: pekko^qrb                       \r\n\x1b[0;37m\r\n"},
};

void PrintTo(const Driver& d, std::ostream* os) {
  *os << d.name;
}
void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

struct Call {
  std::string received;
  int level = -1;
};

// One call from the start to the end given, on a line paced at `cps` (0: unpaced).
Call RunCall(const Driver& driver, const Ending& ending, int cps) {
  Call call;
  std::string dir = e2e::TempDir();
  e2e::Result r = e2e::Run({"hostfile", "create", dir + "/PCEDOOR.DA1", "drop", "LocalFlag=0",
                            "AnsiFlag=1", ending.end == End::kTimeUp ? "TimeLeft=0" : "TimeLeft=30",
                            "CommPort=1", "ScreenLength=25", "UserName=JOHN CALLER",
                            driver.fossil ? "CommType=3" : "CommType=1"});
  EXPECT_EQ(r.level, 0) << r.err;
  r = e2e::Run({"hostfile", "create", dir + "/EXPRESS.CF1", "config", "BoardName=Test Board"});
  EXPECT_EQ(r.level, 0) << r.err;
  int port = e2e::FreePort();
  std::string line = "listen:127.0.0.1:" + std::to_string(port) + driver.line_options;
  if (cps > 0) line += ",cps=" + std::to_string(cps);
  e2e::Tmux sysop(std::string("SHELL=/bin/sh TAMRIX_FOSSIL=") + (driver.fossil ? "on" : "off") +
                      " TAMRIX_COM1=" + line + " PCEXPRESS=. TAMRIX_SPEAKER=none " +
                      e2e::BinaryPath("qrbpager") + " -N1",
                  dir);
  e2e::TcpCaller caller;
  if (!caller.Connect(port)) {
    ADD_FAILURE() << "no door listening\n" << sysop.Screen();
    return call;
  }
  const double slow = 120;  // seconds: the pager's screens at 300 characters a second
  if (ending.end != End::kTimeUp) {
    EXPECT_TRUE(caller.WaitFor(kReasonPrompt, slow)) << sysop.Screen();
  }
  switch (ending.end) {
    case End::kNormal:
      caller.Send("x\r");
      break;
    case End::kQuit:
      sysop.Keys("M-q");
      break;
    case End::kHangUp:
      sysop.Keys("M-h");
      break;
    case End::kTimeUp:
      break;
    case End::kShellAndBack:
      sysop.Keys("M-j");
      EXPECT_TRUE(sysop.WaitFor(kReminder, 20)) << sysop.Screen();
      sysop.Literal("EXIT");
      sysop.Keys("Enter");
      EXPECT_TRUE(caller.WaitFor("Thnx for waiting.", slow)) << caller.Received();
      caller.Send("x\r");
      break;
  }
  EXPECT_TRUE(caller.WaitClosed(slow)) << sysop.Screen();
  call.received = caller.Received();
  call.level = sysop.WaitExit(30);
  return call;
}

// The first place two byte strings differ, with what each has there.
std::string Difference(const std::string& want, const std::string& got) {
  size_t at = static_cast<size_t>(
      std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first - want.begin());
  auto around = [at](const std::string& s) {
    return testing::PrintToString(s.substr(at < 20 ? 0 : at - 20, 60));
  };
  return "lengths " + std::to_string(want.size()) + " and " + std::to_string(got.size()) +
         ", first difference at byte " + std::to_string(at) + ":\n  unpaced " + around(want) +
         "\n  paced   " + around(got);
}

class PacedLine : public testing::TestWithParam<std::tuple<Driver, Ending>> {};

TEST_P(PacedLine, CallerGetsWhatAnUnpacedLineGets) {
  const auto& [driver, ending] = GetParam();
  Call unpaced = RunCall(driver, ending, 0);
  ASSERT_EQ(unpaced.level, ending.level);
  ASSERT_NE(unpaced.received.find(kReasonPrompt), std::string::npos) << unpaced.received;
  if (ending.last_words) {
    const std::string last = ending.last_words;
    ASSERT_GE(unpaced.received.size(), last.size());
    ASSERT_EQ(unpaced.received.substr(unpaced.received.size() - last.size()), last);
  }
  for (int cps : {2000, 300}) {
    SCOPED_TRACE(std::to_string(cps) + " characters a second");
    Call paced = RunCall(driver, ending, cps);
    EXPECT_EQ(paced.level, ending.level);
    EXPECT_TRUE(paced.received == unpaced.received)
        << Difference(unpaced.received, paced.received);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, PacedLine,
                         testing::Combine(testing::ValuesIn(kDrivers), testing::ValuesIn(kEndings)),
                         [](const testing::TestParamInfo<PacedLine::ParamType>& case_info) {
                           return std::string(std::get<0>(case_info.param).name) + "_" +
                                  std::get<1>(case_info.param).name;
                         });

}  // namespace
