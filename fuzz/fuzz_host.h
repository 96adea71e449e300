// What every fuzz target shares: a reader over the fuzzer's bytes, a fresh
// in-process door on the fake clock per input, the screen invariants, a watchdog
// for runs that never end, and a folder for host files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A finding: the message, then abort, which both libFuzzer and the replay report.
#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                            \
      std::fprintf(stderr, "\n");                                                   \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace fuzz {

// Takes the input front to back; past its end everything reads as zero.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  uint8_t Byte() { return empty() ? 0 : *p_++; }
  uint16_t Word() {
    uint16_t lo = Byte();
    return static_cast<uint16_t>(lo | Byte() << 8);
  }
  bool Bit() { return Byte() & 1; }
  std::string Take(size_t n);
  // Up to the next `sep` (dropped) or the end.
  std::string Until(uint8_t sep);
  std::string Rest() { return Take(left()); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// 25, 43 or 50 lines from a selector; the adapter that has the mode.
struct ScreenSetup {
  int lines = 25;
  pc::MachineConfig config;
};
ScreenSetup PickScreen(uint8_t selector);
// Switches the running door to the picked number of lines, as the sysop's key does.
void EnterLines(int lines);

// Cursor on the screen and inside the console's window, window on the screen,
// the screen as tall as its mode says.
void CheckScreen(const char* where);

// A run that has not ended after this much fake time is a door that never gives
// up; FakeClock waits jump ahead, so this costs nothing while the door is sane.
// `may_wait` (the door waits for the sysop, as at the Alt-T prompt with no time limit)
// ends the run quietly instead.
void ArmWatchdog(test::TestHost& host, int64_t micros, bool may_wait = false);

// A private folder for the input's host files, emptied for every input.
const std::string& Folder();
void ClearFolder();
void PutFile(const std::string& name, const std::string& bytes);
std::string GetFile(const std::string& name);

}  // namespace fuzz

namespace fuzz {

// A record-sized file made of a base byte and patches from the input: a count,
// then (offset word, length byte, bytes) each. A few bytes of input reach any
// field of a 15211-byte record.
std::string Patched(Bytes& in, size_t size);
// Joins the DOS file services to the folder as drive C:, so nothing the input
// names can reach another file of this machine.
void JailFiles(test::TestHost& host);

}  // namespace fuzz

namespace test {
class TestPort;
}

namespace fuzz {

// Keys from both sides and the clock, read from the input three bytes an event:
// a kind byte (its high five bits the pause before, in 50 ms steps), then two bytes.
//   0 a key on the sysop's keyboard: character a, scan code b
//   1 an extended key: scan code a, shift flags b
//   2, 3 one or two bytes from the caller (a, b)
//   4 a pause of a seconds
//   5 the caller's carrier drops (b odd) or comes back
//   6 the sysop's Ctrl-Break, when a and b are both 0xFF
//   7 a sysop hot key from the kit's list, a picking it
struct ScriptSummary {
  bool extended[256] = {};  // the key codes of the extended keys pressed (MapScanCode)
  bool typed[256] = {};     // characters typed on the sysop's keyboard
  bool ctrl_break = false;
  bool carrier_lost = false;
  int64_t length = 0;  // microseconds from the first event to the last
  int64_t added = 0;   // microseconds the sysop's Shift+Up and Shift+Right gave the caller
};
// `port` may be null (no caller): the caller's events are then skipped.
ScriptSummary ScheduleKeys(Bytes& in, test::TestHost& host, test::TestPort* port,
                           bool hot_keys_only = false);
// The script pressed the key that opens the Alt-T prompt.
bool OpensFilePrompt(const ScriptSummary& keys);
// A run under a key script ends in one of the kit's levels, each for its cause:
// 0, 1 only after a key of Alt-Q's code, 99 only with the carrier gone, 255 only
// after Ctrl-Break; -1 is the watchdog ending a wait for the sysop.
void CheckLevel(int level, const ScriptSummary& keys);

}  // namespace fuzz
