// A caller on a socket where real callers trip: the editing keys their terminals
// send, and the minutes the host gives them. The test reads the bytes the door sends.
#include <gtest/gtest.h>

#include <memory>

#include "tests/e2e/board.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"

namespace {

using e2e::kReasonPrompt;

struct Board : e2e::Board {
  explicit Board(const std::string& time_left = "30") : e2e::Board({"TimeLeft=" + time_left}) {}
};

std::unique_ptr<e2e::Process> StartDoor(const Board& b, const std::string& line) {
  return std::make_unique<e2e::Process>(
      std::vector<std::string>{"qrbpager", "-N1"},
      std::vector<std::string>{"PCEXPRESS=" + b.dir, "TAMRIX_COM1=" + line, "TAMRIX_CONSOLE=none",
                               "TAMRIX_SPEAKER=none"},
      b.dir);
}

// A UTF-8 terminal's Backspace key sends DEL: it erases, as a DOS terminal's BS does,
// instead of typing a house sign into the field.
TEST(CallerKeys, Utf8TerminalsBackspaceErases) {
  Board b;
  auto door = StartDoor(b, "listen:127.0.0.1:0,utf8");
  int port = e2e::ListeningPort(*door);
  ASSERT_NE(port, 0) << door->Err();
  e2e::TcpCaller caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor(kReasonPrompt)) << caller.Received() << door->Out();
  caller.Send(
      "abc\x7f"
      "d");
  ASSERT_TRUE(
      caller.WaitFor("abc\x1b[1D \x1b[1D"
                     "d"))
      << caller.Received();
  EXPECT_EQ(caller.Received().find("\u2302"), std::string::npos);
  door->Input("\x1bh");  // the sysop hangs up
  EXPECT_EQ(door->Wait(10), 0) << door->Out();
}

// A host that gives the caller no minutes, or fewer than none, ends the call at the
// first key wait; the time limit never becomes unlimited below zero.
TEST(CallerKeys, NoMinutesLeftEndsTheCall) {
  for (const char* left : {"0", "-3"}) {
    SCOPED_TRACE(left);
    Board b(left);
    auto door = StartDoor(b, "listen:127.0.0.1:0");
    int port = e2e::ListeningPort(*door);
    ASSERT_NE(port, 0) << door->Err();
    e2e::TcpCaller caller;
    ASSERT_TRUE(caller.Connect(port));
    EXPECT_TRUE(caller.WaitFor("Your time limit has expired, please call back tomorrow."))
        << caller.Received();
    EXPECT_TRUE(caller.WaitClosed());
    EXPECT_EQ(door->Wait(10), 0) << door->Out();
  }
}

}  // namespace
