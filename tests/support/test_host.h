// A whole program run in-process: fake clock, the screen model, standard output
// captured, and the final exit turned into a return to the test.
#pragma once

#include <string>
#include <vector>

#include "platform/host/fake_clock.h"
#include "platform/host/posix_files.h"
#include "platform/host/sound/speakers.h"
#include "platform/pc/machine.h"

namespace test {

struct ProgramEnded {
  int level;
};

class CaptureDisplay : public pc::Display {
 public:
  void Present(const pc::TextVideo&) override { ++presents; }
  void StandardOutput(std::string_view bytes) override { out.append(bytes); }
  void StandardError(std::string_view bytes) override { err.append(bytes); }
  void Shutdown() override { shut_down = true; }
  std::string out, err;
  int presents = 0;
  bool shut_down = false;
};

// Records every tone change with the time it happened.
class ToneLog : public pc::ToneOutput {
 public:
  struct Change {
    uint32_t hz;
    int64_t at;
  };
  void Tone(uint32_t hz, int64_t at) override { changes.push_back({hz, at}); }
  std::vector<Change> changes;
};

// The machine outlives every test: a test that powered it on with a clock, screen
// or speaker of its own leaves it on idle ones of the process's before they go, so
// a later test's first message does not reach a screen that is gone.
void IdleMachine();
struct IdleMachineAtEnd {
  ~IdleMachineAtEnd() { IdleMachine(); }
};

class TestHost {
 public:
  explicit TestHost(std::vector<std::string> args = {"QRBPAGER.EXE"},
                    std::vector<std::string> env = {}, pc::MachineConfig config = {});
  ~TestHost();

  // Runs `program` as the door's main body; returns its exit level.
  int Run(void (*program)());
  // Module initialisation and KitStartup, then the body (may be null).
  int RunDoor(void (*body)() = nullptr);

  // What the program wrote to standard output, exactly as DOS bytes.
  const std::string& out() const { return display.out; }
  // One screen row as text (trailing blanks kept), zero-based.
  std::string Row(int row) const;
  void Type(uint8_t ch, uint8_t scan = 0, uint8_t shift = 0);

  host::FakeClock clock;
  CaptureDisplay display;
  ToneLog tones;
  // The DOS file services see the host's files; the process's directory is C:'s.
  host::PosixFiles files;
};

}  // namespace test
