// The README's recipes for running the door under a Linux BBS host, each tried by a
// stand-in host that writes the drop file and hands over the caller exactly as the
// recipe says, with the test as the caller on loopback TCP.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <vector>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/stand_in_host.h"
#include "tests/e2e/tmux.h"

namespace {

namespace fs = std::filesystem;

struct Recipe {
  const char* name;
  const char* ended;      // what the host says when the door has ended well
  const char* drop_file;  // in the node's folder
  // The drop file after the call, as a pattern: only the minutes may have moved.
  const char* written_back;
};
void PrintTo(const Recipe& r, std::ostream* os) {
  *os << r.name;
}

// Lines end in CR LF; a line of the pattern lists what it may be, "|" between, "*" any.
bool Matches(const std::string& text, const std::string& pattern) {
  auto split = [](const std::string& s, const std::string& by) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; (next = s.find(by, at)) != std::string::npos; at = next + by.size())
      parts.push_back(s.substr(at, next - at));
    parts.push_back(s.substr(at));
    return parts;
  };
  std::vector<std::string> lines = split(text, "\r\n"), allowed = split(pattern, "\r\n");
  if (lines.size() != allowed.size()) return false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (allowed[i] == "*") continue;
    std::vector<std::string> any = split(allowed[i], "|");
    if (std::find(any.begin(), any.end(), lines[i]) == any.end()) return false;
  }
  return true;
}

const char kDoor32Back[] =
    "2\r\n-1|5\r\n38400\r\nStand-in BBS\r\n7\r\nJohn Doe\r\nJohnny\r\n100\r\n30|29\r\n1\r\n*\r\n";
// Comm type 0 for every caller, the socket's number, the time left in seconds.
const char kWwivDoor32Back[] =
    "0\r\n*\r\n38400\r\nStand-in BBS\r\n7\r\nJohn Doe\r\nJohnny\r\n100\r\n2940|2939\r\n1\r\n*\r\n";
const char kDoorSysBack[] =
    "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nJohn Doe\r\nSpringfield\r\n"
    "555-1234\r\n555-4321\r\nx\r\n100\r\n12\r\n12/24/2026\r\n1800|1740\r\n30|29\r\nGR\r\n"
    "24\r\nY\r\n1\r\n1\r\n01/01/2099\r\n7\r\nZ\r\n0\r\n0\r\n0\r\n99999\r\n";

class BbsRecipe : public ::testing::TestWithParam<Recipe> {
 protected:
  void ExpectWrittenBack(const std::string& node_dir) {
    const Recipe& r = GetParam();
    std::string file = node_dir + "/" + r.drop_file;
    if (std::string(r.drop_file).rfind("PCEDOOR", 0) == 0) {
      e2e::Result left = e2e::Run({"hostfile", "get", file, "TimeLeft"});
      EXPECT_TRUE(left.out == "30\n" || left.out == "29\n") << left.out << left.err;
      return;
    }
    if (*r.written_back == '\0') return;  // its write-back has tests of its own
    EXPECT_TRUE(Matches(e2e::FileBytes(file), r.written_back)) << e2e::FileBytes(file);
  }
};

TEST_P(BbsRecipe, CallerPagesTheSysopToTheEnd) {
  std::string node_dir = e2e::TempDir();
  e2e::StandInHost host(GetParam().name, node_dir, 1);
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.WaitFor("Reason:")) << host.seen();
  ASSERT_TRUE(host.WaitFor("\x1b[10;27H")) << host.seen();
  // On standard I/O the recipe asks the terminal what it speaks; this one is silent,
  // so the probe's character is erased as two, and the door speaks code page 437.
  if (std::string(GetParam().name) == "stdio") {
    EXPECT_EQ(host.seen().rfind("\x1b[6n\xc3\xa9\x1b[6n\b\b  \b\b", 0), 0u) << host.seen();
  }
  host.Type("Help\r");
  EXPECT_EQ(host.End(), GetParam().ended) << host.seen();
  EXPECT_NE(host.seen().find("QRB bRiNGS yOU tHiS eXCELLENT pAGER!"), std::string::npos)
      << host.seen();
  ExpectWrittenBack(node_dir);
  // Synchronet's files: its CHAIN.TXT of 30 lines is taken, and DOOR.SYS's name is
  // line 10's, not the chat handle of line 36 ("John Cal").
  if (std::string(GetParam().name).rfind("sbbs_", 0) == 0) {
    EXPECT_NE(e2e::FileBytes(node_dir + "/pages.log").find(" caller \"John Caller\" "),
              std::string::npos)
        << e2e::FileBytes(node_dir + "/pages.log");
  }
  // The host's DOOR32.SYS says "local" for every caller: the door takes the caller
  // on its line without a word, as the recipe means it.
  EXPECT_EQ(host.seen().find("comm type 0"), std::string::npos) << host.seen();
}

TEST_P(BbsRecipe, CallerWhoHangsUpEndsTheDoorWithItsFilesWrittenBack) {
  // At the reason prompt, and while the Pageometer fills (no key is read then).
  for (bool paging : {false, true}) {
    SCOPED_TRACE(paging ? "paging" : "at the prompt");
    std::string node_dir = e2e::TempDir();
    e2e::StandInHost host(GetParam().name, node_dir, 1);
    ASSERT_TRUE(host.connected());
    ASSERT_TRUE(host.WaitFor("\x1b[10;27H")) << host.seen();
    host.Type(paging ? "Help\r" : "Hel");
    if (paging) {
      ASSERT_TRUE(host.WaitFor("\x1b[12;27H")) << host.seen();
    }
    host.HangUp();
    std::string ended = host.End();
    EXPECT_EQ(ended.substr(0, ended.find(',')), "level 99");
    ExpectWrittenBack(node_dir);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BbsHostsE2e, BbsRecipe,
    // A pty the door found cooked is cooked again after it.
    ::testing::Values(Recipe{"stdio", "level 0, pty cooked", "door32.sys", kDoor32Back},
                      Recipe{"socket", "level 0", "door32.sys", kDoor32Back},
                      Recipe{"connect", "level 0", "door32.sys", kDoor32Back},
                      Recipe{"doorsys", "level 0", "DOOR.SYS", kDoorSysBack},
                      Recipe{"own", "level 0", "PCEDOOR.DA1", ""},
                      Recipe{"wwiv_chain", "level 0, pty cooked", "chain.txt", ""},
                      Recipe{"wwiv_door32", "level 0, pty cooked", "door32.sys", kWwivDoor32Back},
                      Recipe{"wwiv_door32_paced", "level 0, pty cooked", "door32.sys",
                             kWwivDoor32Back},
                      Recipe{"sbbs_chain", "level 0", "CHAIN.TXT", ""},
                      Recipe{"sbbs_doorsys", "level 0", "DOOR.SYS", ""},
                      Recipe{"wwiv_bare", "level 0, pty cooked", "door32.sys", kWwivDoor32Back},
                      Recipe{"own_pty", "level 0, pty cooked", "DOOR.SYS", kDoorSysBack}),
    [](const ::testing::TestParamInfo<Recipe>& case_info) { return case_info.param.name; });

}  // namespace

namespace {

// Synchronet speaks telnet to the caller itself: on the socket it hands the door, a
// caller's 0xFF is one byte (code page 437's no-break space), never a telnet command
// that swallows the next.
TEST(BbsHostsE2e, SynchronetSocketCarriesTheCallersFFAsData) {
  std::string node_dir = e2e::TempDir();
  e2e::StandInHost host("sbbs_doorsys", node_dir, 1);
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.WaitFor("\x1b[10;27H")) << host.seen();
  host.Type(std::string("A\xff") + "B end\r");
  EXPECT_EQ(host.End(), "level 0") << host.seen();
  EXPECT_NE(e2e::FileBytes(node_dir + "/pages.log").find(" reason \"A\u00a0B end\" "),
            std::string::npos)
      << e2e::FileBytes(node_dir + "/pages.log");
}

const char kSharedDemo[] = "Welcome to the board all nodes share.";

// The host wants its node back while the caller is still on: the door ends through
// its exit chain, level 99, the record written back (seen by its time of change).
TEST(BbsHostsE2e, TerminateSignalEndsARemoteDoorWithItsFilesWrittenBack) {
  std::string node_dir = e2e::TempDir();
  e2e::StandInHost host("own", node_dir, 1);
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.WaitFor("\x1b[10;27H")) << host.seen();
  const std::string drop = node_dir + "/PCEDOOR.DA1";
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  fs::last_write_time(drop, long_ago);
  ASSERT_EQ(kill(std::stoi(e2e::FileBytes(node_dir + "/door.pid")), SIGTERM), 0);
  EXPECT_EQ(host.End(), "level 99");
  EXPECT_GT(fs::last_write_time(drop), long_ago);
  EXPECT_EQ(fs::file_size(drop), 1704u);
}

// A board folder the nodes share: the intro screen, CONFER.CFG and BBS.DAT.
std::string SharedBoard() {
  std::string dir = e2e::TempDir();
  std::ofstream(dir + "/DEMO.ANS", std::ios::binary) << kSharedDemo << "\r\n";
  std::string conference(718, '\0');
  conference.replace(0, 11, "\x0aMain Board");
  std::ofstream(dir + "/CONFER.CFG", std::ios::binary) << conference;
  std::string stats(139, '\0');
  stats.replace(0, 4, std::string("\xd2\x04\x00\x00", 4));  // 1234 calls
  std::ofstream(dir + "/BBS.DAT", std::ios::binary) << stats;
  return dir;
}

// Processes whose current directory is `dir` (the doors of the board run there).
int ProcessesIn(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(e.path() / "cwd", ec) == fs::path(dir)) ++n;
  }
  return n;
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(BbsHostsE2e, TenNodesPageAtOnce) {
  constexpr int kNodes = 10;
  const std::string board = SharedBoard();
  const std::string conference = e2e::FileBytes(board + "/CONFER.CFG"),
                    stats = e2e::FileBytes(board + "/BBS.DAT");
  const int descriptors = OpenDescriptors();
  // Even nodes under the door's own host (their files side by side in the board's
  // folder), odd ones under a host that passes the socket in DOOR32.SYS.
  auto recipe = [](int n) { return n % 2 ? "socket" : "own"; };
  {
    std::vector<std::string> dirs;
    std::vector<std::unique_ptr<e2e::StandInHost>> hosts;
    for (int n = 0; n < kNodes; ++n) {
      dirs.push_back(e2e::TempDir());
      hosts.push_back(std::make_unique<e2e::StandInHost>(recipe(n), dirs.back(), n, board));
      ASSERT_TRUE(hosts.back()->connected()) << n;
    }
    // Every caller gets the shared intro screen (no door gave up on it) and
    // reaches the reason prompt before anybody types.
    for (int n = 0; n < kNodes; ++n) {
      EXPECT_TRUE(hosts[n]->WaitFor(kSharedDemo)) << n << hosts[n]->seen();
      ASSERT_TRUE(hosts[n]->WaitFor("\x1b[10;27H")) << n;
    }
    EXPECT_EQ(ProcessesIn(board), kNodes);  // one door each, all at the prompt
    for (auto& h : hosts) h->Type("Help\r");
    for (int n = 0; n < kNodes; ++n) {
      EXPECT_EQ(hosts[n]->End(), "level 0") << n;
      EXPECT_NE(hosts[n]->seen().find("QRB bRiNGS"), std::string::npos) << n;
      if (n % 2) {
        EXPECT_TRUE(Matches(e2e::FileBytes(dirs[n] + "/door32.sys"), kDoor32Back))
            << n << e2e::FileBytes(dirs[n] + "/door32.sys");
      } else {
        std::string drop = board + "/PCEDOOR.DA" + std::to_string(n);
        EXPECT_EQ(fs::file_size(drop), 1704u) << n;
        std::string left = e2e::Run({"hostfile", "get", drop, "TimeLeft"}).out;
        EXPECT_TRUE(left == "30\n" || left == "29\n") << n << left;
      }
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(ProcessesIn(board), 0);
  // The board's files are read by the doors, never written.
  EXPECT_EQ(e2e::FileBytes(board + "/CONFER.CFG"), conference);
  EXPECT_EQ(e2e::FileBytes(board + "/BBS.DAT"), stats);
}

}  // namespace

namespace {

// The host's signals end a local door through its exit chain: the host files are
// written back (seen by their time of change), the terminal is put back. Hosts that
// send SIGHUP and SIGTERM together (socat's EXEC) get the same end.
TEST(BbsHostsE2e, HangUpAndTerminateSignalsEndTheDoorWithItsFilesWrittenBack) {
  const std::vector<int> ends[] = {{SIGHUP}, {SIGTERM}, {SIGHUP, SIGTERM}};
  for (const std::vector<int>& signals : ends) {
    int sig = signals.back();
    std::string dir = e2e::TempDir();
    std::string drop = dir + "/PCEDOOR.DA0", config = dir + "/EXPRESS.CF0";
    ASSERT_EQ(e2e::Run({"hostfile", "create", drop, "drop", "LocalFlag=1", "TimeLeft=30"}).level,
              0);
    ASSERT_EQ(e2e::Run({"hostfile", "create", config, "config"}).level, 0);
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(drop, long_ago);
    e2e::Tmux tmux("sh -c 'echo $$ > pid; exec env TAMRIX_SPEAKER=none PCEXPRESS=" + dir + " " +
                       e2e::BinaryPath("qrbpager") + "'",
                   dir);
    ASSERT_TRUE(tmux.WaitFor("Reason:")) << sig;
    int pid = std::stoi(e2e::FileBytes(dir + "/pid"));
    for (int each : signals) ASSERT_EQ(kill(pid, each), 0);
    EXPECT_EQ(tmux.WaitExit(), 99) << sig;
    EXPECT_GT(fs::last_write_time(drop), long_ago) << signals.size() << sig;
    EXPECT_EQ(tmux.Screen().rfind("EXIT=99\n", 0), 0u) << signals.size() << sig << tmux.Screen();
  }
}

}  // namespace
