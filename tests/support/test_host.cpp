/*
 * Runs a door program inside the test process and gives the test its exit level. The constructor
 * powers on the one global machine with this host's clock, display and tones, then sets up the DOS
 * side. The program's end is thrown as ProgramEnded and caught in Run. Because the machine and the
 * DOS hooks are global, two hosts must not be alive at once.
 */
#include "tests/support/test_host.h"

#include "kit/kit_startup.h"
#include "platform/dos/environment.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"

namespace test {
namespace {

void ThrowEnded(int level) {
  throw ProgramEnded{level};
}

// Run takes a plain function pointer, which can carry no argument, so RunDoor leaves the body here
// for Door.
void (*door_body)() = nullptr;

void Door() {
  InitializeModules();
  KitStartup();
  if (door_body) door_body();
}

}  // namespace

TestHost::TestHost(std::vector<std::string> args, std::vector<std::string> env,
                   pc::MachineConfig config) {
  pc::TheMachine().PowerOn(&clock, &display, &tones, config);
  clock.OnMove([] { pc::TheMachine().ClockMoved(); });
  dos::StartProgram(std::move(args));
  dos::SetEnvironment(std::move(env));
  dos::SetFinalExit(ThrowEnded);
  pc::TheMachine().console.SetBreakHandler(dos::CtrlBreakExit);
  dos::AttachFileSystem(&files);
}

void IdleMachine() {
  // Static, because the machine keeps pointers to them after the call returns.
  static host::FakeClock idle_clock;
  static CaptureDisplay idle_display;
  static ToneLog idle_tones;
  pc::TheMachine().PowerOn(&idle_clock, &idle_display, &idle_tones);
}

TestHost::~TestHost() {
  dos::AttachFileSystem(nullptr);
  dos::SetFinalExit(nullptr);
  // Later tests that use the machine without a host of their own find a clock and
  // a screen, not this one's remains.
  IdleMachine();
}

int TestHost::Run(void (*program)()) {
  try {
    program();
    // A program that simply returns ends with level 0, by the same exception as one that halts
    // itself.
    dos::Halt(0);
  } catch (const ProgramEnded& e) {
    return e.level;
  }
}

int TestHost::RunDoor(void (*body)()) {
  door_body = body;
  return Run(Door);
}

std::string TestHost::Row(int row) const {
  std::string s;
  const pc::TextVideo& v = pc::TheMachine().video;
  for (int c = 0; c < v.columns(); ++c) s += static_cast<char>(v.Char(row, c));
  return s;
}

void TestHost::Type(uint8_t ch, uint8_t scan, uint8_t shift) {
  pc::TheMachine().keyboard.Press(ch, scan, shift);
}

}  // namespace test
