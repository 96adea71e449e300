// A program running beside the test: standard input a pipe the test writes, its
// output collected in files the test reads while it runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace e2e {

class Process {
 public:
  // argv[0] as for Run(); env entries replace inherited ones of the same name.
  // `fds` hands descriptors of the test to the program: {number in the program, test's}.
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& cwd, const std::vector<std::pair<int, int>>& fds = {});
  ~Process();  // kills it if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Input(const std::string& bytes);
  void CloseInput();
  std::string Out() const;
  std::string Err() const;
  // Polls standard error (or output) until it contains `text`.
  bool WaitErr(const std::string& text, double seconds = 10) const;
  bool WaitOut(const std::string& text, double seconds = 10) const;
  // The exit level; -1 when it has not ended within `seconds` (it is then killed).
  int Wait(double seconds = 10);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string out_path_, err_path_;
  int level_ = -2;
};

// The port a "listen:HOST:0" line was given, from the door's announcement on
// standard error; 0 when it has not announced within `seconds`.
int ListeningPort(const Process& door, double seconds = 10);

}  // namespace e2e
