/*
 * Sets up a board folder under a fresh temporary directory for a test, with the drop file and
 * configuration made by the binary's own "hostfile" command and fields read back the same way. The
 * constructor backdates the drop file, and WrittenBack depends on that to notice a later write.
 */
#include "tests/e2e/board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/e2e/run_binary.h"

namespace e2e {

namespace fs = std::filesystem;

// 36 spaces, then 36 one-column moves left: the field is blanked and the cursor ends where it
// began.
const std::string kReasonPrompt = [] {
  std::string s(36, ' ');
  for (int i = 0; i < 36; ++i) s += "\x1b[1D";
  return s;
}();

// A failed ASSERT_EQ returns from this function only, so the constructor carries on after it.
void Hostfile(std::vector<std::string> args) {
  args.insert(args.begin(), "hostfile");
  Result r = Run(args);
  ASSERT_EQ(r.level, 0) << r.err;
}

Board::Board(const std::vector<std::string>& more_drop)
    : Board([&] {
        Files f;
        f.drop.insert(f.drop.end(), more_drop.begin(), more_drop.end());
        return f;
      }()) {}

Board::Board(const Files& files) : root(TempDir()) {
  dir = files.sub.empty() ? root : root + "/" + files.sub;
  fs::create_directories(dir);
  drop = dir + "/PCEDOOR.DA" + files.node;
  config = dir + "/EXPRESS.CF" + files.node;
  std::vector<std::string> d = {"create", drop, "drop"};
  d.insert(d.end(), files.drop.begin(), files.drop.end());
  Hostfile(d);
  // Without the configuration the door would run locally.
  std::vector<std::string> c = {"create", config, "config"};
  c.insert(c.end(), files.config.begin(), files.config.end());
  Hostfile(c);
  // Must follow the create, which would otherwise leave a fresh time.
  fs::last_write_time(drop, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

void Board::File(const std::string& name, const std::string& content) const {
  std::ofstream(dir + "/" + name, std::ios::binary) << content;
}

std::string Board::Get(const std::string& field) const {
  Result r = Run({"hostfile", "get", drop, field});
  // With no newline, find gives npos and the whole output is kept.
  return r.out.substr(0, r.out.find('\n'));
}

bool Board::WrittenBack() const {
  // The limit lies between the two cases: an untouched file is 60 minutes old, a rewritten one
  // only as old as the write.
  return fs::last_write_time(drop) > fs::file_time_type::clock::now() - std::chrono::minutes(30);
}

}  // namespace e2e
