// The door and its host files as a sysop runs them: a host folder made with the
// hostfile tool, the door started on a node, the files read back afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/e2e/board.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/holder.h"
#include "tests/e2e/poll.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"

namespace {

namespace fs = std::filesystem;

const char kPortFailure[] = "\nFailed to open port...\a\nError code: 202\n";
constexpr size_t kTimeLeftAt = 1317;

// A host folder with a drop file saying "remote" and a configuration, both full of
// non-zero bytes, for node 2 (or the node given), in `sub` of the folder.
struct Board : e2e::Board {
  explicit Board(const std::string& sub = "", char node = '2')
      : e2e::Board(Files{.node = node,
                         .sub = sub,
                         .drop = {"--fill=0xA5", "LocalFlag=0", "AnsiFlag=1", "TimeLeft=30",
                                  "UserName=SYSOP TEST"},
                         .config = {"--fill=0x5A", "BoardName=Test Board"}}) {}
  ~Board() { fs::remove_all(root); }

  static void Tool(const std::vector<std::string>& args) { e2e::Hostfile(args); }
};

// A local run ends at the sysop's Alt-H (piped in as ESC "h"): hang-up, level 0.
e2e::Result Door(std::vector<std::string> args, std::vector<std::string> env,
                 const std::string& cwd = "") {
  args.insert(args.begin(), "qrbpager");
  return e2e::Run(args, env, cwd, "\x1bh");
}

TEST(HostFilesE2e, RemoteDecisionEndsAsAFailedOpenAndWritesBothFilesBack) {
  Board b;
  const std::string drop = e2e::FileBytes(b.drop), config = e2e::FileBytes(b.config);
  e2e::Result r = Door({"-N2", "-T"}, {"PCEXPRESS=" + b.dir});
  EXPECT_EQ(r.level, 202);
  EXPECT_EQ(r.out, kPortFailure);
  EXPECT_EQ(r.err, "qrbpager: CommPort is 165 in " + b.dir +
                       "/PCEDOOR.DA2, which names no port: "
                       "set it to the caller's COM port, 1..8 (hostfile set " +
                       b.dir + "/PCEDOOR.DA2 CommPort=1)\n");
  EXPECT_EQ(e2e::FileBytes(b.drop), drop);
  EXPECT_EQ(e2e::FileBytes(b.config), config);

  // Without -T the minutes left go back; every other byte stays.
  r = Door({"-N2"}, {"PCEXPRESS=" + b.dir + "/"});
  EXPECT_EQ(r.level, 202);
  std::string after = e2e::FileBytes(b.drop);
  ASSERT_EQ(after.size(), drop.size());
  EXPECT_EQ(after.substr(0, kTimeLeftAt), drop.substr(0, kTimeLeftAt));
  EXPECT_EQ(after.substr(kTimeLeftAt + 2), drop.substr(kTimeLeftAt + 2));
  EXPECT_EQ(e2e::FileBytes(b.config), config);
}

TEST(HostFilesE2e, HostDirectoryAsDosPathThroughADriveMapping) {
  Board b("bbs");
  for (const char* dir : {"C:\\BBS", "C:\\BBS\\", "c:/Bbs"}) {
    e2e::Result r = Door({"-N2"}, {"PCEXPRESS=" + std::string(dir), "TAMRIX_DRIVE_C=" + b.root});
    EXPECT_EQ(r.level, 202) << dir;
    EXPECT_EQ(r.out, kPortFailure) << dir;
  }
}

TEST(HostFilesE2e, NodeZeroInTheCurrentDirectory) {
  Board b("", '0');
  EXPECT_EQ(Door({}, {}, b.dir).level, 202);
  EXPECT_EQ(Door({"-N3"}, {}, b.dir).level, 0);  // no files of node 3: local
}

TEST(HostFilesE2e, LocalSwitchWithARemoteDropFile) {
  Board b;
  e2e::Result r = Door({"-N2", "-L", "-T"}, {"PCEXPRESS=" + b.dir});
  EXPECT_EQ(r.level, 0);
  EXPECT_EQ(r.out, "");
}

TEST(HostFilesE2e, UnusableFilesMeanLocalModeSilently) {
  struct {
    const char* name;
    void (*spoil)(Board& b);
  } const cases[] = {
      {"config missing", [](Board& b) { fs::remove(b.config); }},
      {"drop is a directory",
       [](Board& b) {
         fs::remove(b.drop);
         fs::create_directory(b.drop);
       }},
      {"drop short", [](Board& b) { fs::resize_file(b.drop, 1000); }},
  };
  for (const auto& c : cases) {
    Board b;
    c.spoil(b);
    std::string drop = e2e::FileBytes(b.drop);
    e2e::Result r = Door({"-N2"}, {"PCEXPRESS=" + b.dir});
    EXPECT_EQ(r.level, 0) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    if (std::string(c.name) != "config missing") {
      EXPECT_EQ(e2e::FileBytes(b.drop), drop) << c.name;
    }
  }
}

const char kNotAvailable[] =
    "\r\nSorry, this door is not available right now. Please try again later.\r\n";

// The door on a listening line of its own, with a TCP caller who reads until the
// door hangs up: the caller's bytes, the door's level and standard error.
struct Turned {
  std::string heard, err;
  int level = -1;
};
Turned CallDoor(const std::string& line_options, std::vector<std::string> env,
                const std::string& cwd, std::vector<std::string> args = {"-N2"}) {
  env.push_back("TAMRIX_COM1=listen:127.0.0.1:0" + line_options);
  env.push_back("TAMRIX_CONSOLE=none");
  env.push_back("TAMRIX_SPEAKER=none");
  args.insert(args.begin(), "qrbpager");
  e2e::Process door(args, env, cwd);
  Turned t;
  int port = e2e::ListeningPort(door);
  if (port == 0) return t;
  e2e::TcpCaller caller;
  if (caller.Connect(port) && caller.WaitClosed(20)) t.heard = caller.Received();
  t.level = door.Wait(20);
  t.err = door.Err();
  return t;
}

// A caller on a bound line, and host files the door cannot use: rather than a local
// run the caller cannot see, the door names the file and why on standard error,
// tells the caller it is not available and ends at once with level 3. On an
// unpaced line and on one paced as a slow modem.
class CallerWithoutHostFiles : public testing::TestWithParam<const char*> {};

TEST_P(CallerWithoutHostFiles, IsToldAndTheDoorEnds) {
  const std::string end =
      "qrbpager: the door cannot serve the caller on COM1 without both host files; the caller "
      "is told it is not available, level 3\n";
  struct {
    const char* name;
    void (*spoil)(Board& b);
    std::string said;  // "@" the host folder as the door names it
  } const cases[] = {
      {"config missing", [](Board& b) { fs::remove(b.config); }, "@EXPRESS.CF2 is not there"},
      {"drop is a directory",
       [](Board& b) {
         fs::remove(b.drop);
         fs::create_directory(b.drop);
       },
       "@PCEDOOR.DA2 is a folder, not a file"},
      {"drop short", [](Board& b) { fs::resize_file(b.drop, 1000); },
       "@PCEDOOR.DA2 is 1000 bytes long, not 1704"},
      // The door reads and writes back: a file it may not write is refused it.
      {"drop read-only",
       [](Board& b) { fs::permissions(b.drop, fs::perms::owner_read | fs::perms::group_read); },
       "@PCEDOOR.DA2 cannot be opened: permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    c.spoil(b);
    const std::string drop = fs::is_regular_file(b.drop) ? e2e::FileBytes(b.drop) : "";
    // The host's folder with a slash of its own: named as the host writes it.
    Turned t = CallDoor(GetParam(), {"PCEXPRESS=" + b.dir + "/"}, b.root);
    EXPECT_EQ(t.level, 3);
    EXPECT_EQ(t.heard, kNotAvailable);
    std::string said = c.said;
    said.replace(said.find('@'), 1, b.dir + "/");
    EXPECT_NE(t.err.find("qrbpager: " + said + "\n" + end), std::string::npos) << t.err;
    if (!drop.empty()) {
      EXPECT_EQ(e2e::FileBytes(b.drop), drop);
    }
  }
  // No PCEXPRESS: both files looked for in the current folder; a name a slip away
  // from it is pointed out.
  std::string empty = e2e::TempDir();
  Turned t = CallDoor(GetParam(), {}, empty);
  EXPECT_EQ(t.level, 3);
  EXPECT_EQ(t.heard, kNotAvailable);
  const std::string unset =
      " is not there (PCEXPRESS is not set: the host files are looked for in the current "
      "folder)\n";
  EXPECT_NE(t.err.find("qrbpager: PCEDOOR.DA2" + unset + "qrbpager: EXPRESS.CF2" + unset + end),
            std::string::npos)
      << t.err;
  t = CallDoor(GetParam(), {"PCEXRPESS=/srv/bbs"}, empty);
  EXPECT_EQ(t.level, 3);
  EXPECT_NE(t.err.find("qrbpager: PCEDOOR.DA2 is not there (PCEXPRESS is not set, but PCEXRPESS "
                       "is: a typing slip?)\n"),
            std::string::npos)
      << t.err;
  fs::remove_all(empty);
}

// A real telnet client hears why, and sees the door hang up.
TEST_P(CallerWithoutHostFiles, TelnetCallerReadsWhy) {
  Board b;
  fs::remove(b.config);
  e2e::Tmux sysop("TAMRIX_COM1=listen:127.0.0.1:0,telnet" + std::string(GetParam()) +
                      " PCEXPRESS=" + b.dir + " TAMRIX_SPEAKER=none " +
                      e2e::BinaryPath("qrbpager") + " -N2 2>err.txt",
                  b.root);
  int port = e2e::ListeningPortIn(b.root + "/err.txt");
  ASSERT_NE(port, 0) << e2e::FileBytes(b.root + "/err.txt");
  e2e::Tmux caller("telnet 127.0.0.1 " + std::to_string(port), b.root);
  EXPECT_TRUE(
      caller.WaitFor("Sorry, this door is not available right now. Please try again "
                     "later."))
      << caller.Screen();
  EXPECT_TRUE(caller.WaitFor("Connection closed by foreign host.")) << caller.Screen();
  EXPECT_EQ(sysop.WaitExit(), 3) << sysop.Screen();
  EXPECT_NE(e2e::FileBytes(b.root + "/err.txt").find("EXPRESS.CF2 is not there"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerWithoutHostFiles, testing::Values("", ",cps=120"),
                         [](const testing::TestParamInfo<const char*>& case_info) {
                           return std::string(*case_info.param ? "paced" : "unpaced");
                         });

// The drop file itself says there is no caller (or -L does): the door runs locally
// all the same, and with a line bound says which file is missing.
TEST(HostFilesE2e, LocalDropFileOrSwitchWithAMissingFileRunsLocally) {
  // The line: a socket the door connects to, that nobody answers on.
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 8), 0);
  socklen_t len = sizeof addr;
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string line = "TAMRIX_COM1=tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  for (bool switched : {false, true}) {
    SCOPED_TRACE(switched ? "-L" : "LocalFlag=1");
    Board b;
    fs::remove(b.config);
    if (!switched) Board::Tool({"set", b.drop, "LocalFlag=1"});
    std::vector<std::string> args = {"qrbpager", "-N2"};
    if (switched) args.push_back("-L");
    e2e::Result r =
        e2e::Run(args, {"PCEXPRESS=" + b.dir, line, "TAMRIX_CONSOLE=none"}, b.root, "\x1bh");
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.err, switched ? ""
                              : "qrbpager: local mode, though COM1 has a caller's line: " + b.dir +
                                    "/EXPRESS.CF2 is not there\n");
  }
  close(server);
}

TEST(HostFilesE2e, DropFileHeldByAnotherProgram) {
  {
    Board b;
    const std::string drop = e2e::FileBytes(b.drop);
    e2e::Holder exclusive(b.drop, "0x12");
    ASSERT_TRUE(exclusive.held());
    e2e::Result r = Door({"-N2"}, {"PCEXPRESS=" + b.dir});
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e::FileBytes(b.drop), drop);
  }
  {
    Board b;
    const std::string drop = e2e::FileBytes(b.drop);
    e2e::Holder reader(b.drop, "0x40");
    ASSERT_TRUE(reader.held());
    e2e::Result r = Door({"-N2"}, {"PCEXPRESS=" + b.dir});
    EXPECT_EQ(r.level, 202);                  // read beside the reader
    EXPECT_EQ(e2e::FileBytes(b.drop), drop);  // but not rewritten while it reads
  }
}

// `hostfile set` while a door runs: the tool's change stays, and the door, whose
// sysop raised the security level (Shift+PgUp) meanwhile, leaves the file to it.
// Without the tool the sysop's change reaches the file.
TEST(HostFilesE2e, ChangeByAnotherProgramDuringTheCallIsKept) {
  for (bool renamed : {true, false}) {
    SCOPED_TRACE(renamed ? "renamed meanwhile" : "untouched");
    Board b;
    Board::Tool({"set", b.drop, "SecurityLevel=50"});
    std::string socket = b.root + "/consoles/node2";  // made once the files are read
    e2e::Process door(
        {"qrbpager", "-N2", "-L"},
        {"PCEXPRESS=" + b.dir, "TAMRIX_CONSOLE=none", "TAMRIX_ATTACH_DIR=" + b.root + "/consoles"},
        b.dir);
    for (int i = 0; i < 500 && !fs::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(socket)) << door.Err();
    door.Input("\x1b[5;2~");
    if (renamed) Board::Tool({"set", b.drop, "UserName=ANNA NEW"});
    door.Input("\x1bh");
    EXPECT_EQ(door.Wait(), 0) << door.Err();
    auto get = [&](const char* field) {
      std::string out = e2e::Run({"hostfile", "get", b.drop, field}).out;
      return out.substr(0, out.find('\n'));
    };
    EXPECT_EQ(get("UserName"), renamed ? "ANNA NEW" : "SYSOP TEST");
    EXPECT_EQ(get("SecurityLevel"), renamed ? "50" : "55");
  }
}

TEST(HostFilesE2e, BadDriveSettingStopsBeforeTheDoorRuns) {
  e2e::Result r = Door({"-N2"}, {"TAMRIX_DRIVE_C=relative"});
  EXPECT_EQ(r.level, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("TAMRIX_DRIVE_C"), std::string::npos);
}

}  // namespace
