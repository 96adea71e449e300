// A stand-in BBS host (tests/e2e/hosts/stand_in_host.py) running the built door
// for one caller by one of the README's recipes, and the caller, on loopback TCP.
#pragma once

#include <sys/types.h>

#include <string>

namespace e2e {

class StandInHost {
 public:
  // Starts the host for `recipe` on `node`, its files in `node_dir`; `board_dir`
  // (when not empty) is the door's current directory and PCEXPRESS, with the
  // display files and CONFER.CFG. Then dials in as the caller.
  StandInHost(const std::string& recipe, const std::string& node_dir, int node,
              const std::string& board_dir = "");
  ~StandInHost();
  StandInHost(const StandInHost&) = delete;
  StandInHost& operator=(const StandInHost&) = delete;

  bool connected() const { return caller_ >= 0; }
  // What the caller received so far.
  const std::string& seen() const { return seen_; }
  // Reads until `text` has arrived since `from` (an offset in seen()); false when
  // the line ends or 30 seconds pass first.
  bool WaitFor(const std::string& text, size_t from = 0);
  void Type(const std::string& bytes);
  // The caller hangs up.
  void HangUp();
  // Reads until the door's side ends the call; then the host's last word:
  // "level N" or "signal N" (empty if the host said nothing in 30 seconds).
  std::string End();

 private:
  bool ReadSome(int timeout_ms);

  pid_t pid_ = -1;
  int host_out_ = -1;
  int caller_ = -1;
  std::string host_said_;
  std::string seen_;
};

}  // namespace e2e
