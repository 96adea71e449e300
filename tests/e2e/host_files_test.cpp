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
#include "tests/e2e/holder.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"
#include "tests/support/descriptors.h"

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
  EXPECT_EQ(r.err, "");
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

// The same with a caller's line bound: the door still runs locally, and tells the
// sysop on standard error which file and why (standard output stays clean).
TEST(HostFilesE2e, UnusableFilesWithACallersLineAreNamedOnStandardError) {
  int port = 0;
  int server = test::ListenOnLoopback(port);
  ASSERT_GE(server, 0);
  const std::string line = "TAMRIX_COM1=tcp:127.0.0.1:" + std::to_string(port);
  const std::string pre = "qrbpager: local mode, though COM1 has a caller's line: ";
  struct {
    const char* name;
    void (*spoil)(Board& b);
    std::string said;  // "@" the host folder as the door names it
  } const cases[] = {
      {"config missing", [](Board& b) { fs::remove(b.config); }, pre + "@EXPRESS.CF2 is not there\n"},
      {"drop is a directory",
       [](Board& b) {
         fs::remove(b.drop);
         fs::create_directory(b.drop);
       },
       pre + "@PCEDOOR.DA2 is a folder, not a file\n"},
      {"drop short", [](Board& b) { fs::resize_file(b.drop, 1000); },
       pre + "@PCEDOOR.DA2 is 1000 bytes long, not 1704\n"},
  };
  for (const auto& c : cases) {
    Board b;
    c.spoil(b);
    e2e::Result r = Door({"-N2"}, {"PCEXPRESS=" + b.dir, line});
    EXPECT_EQ(r.level, 0) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    std::string said = c.said;
    said.replace(said.find('@'), 1, b.dir + "\\");
    EXPECT_EQ(r.err, said) << c.name;
  }
  // No PCEXPRESS: both files looked for in the current folder.
  std::string empty = e2e::TempDir();
  e2e::Result r = Door({}, {line}, empty);
  EXPECT_EQ(r.err, pre + "PCEDOOR.DA0 is not there (PCEXPRESS is not set: the host files are "
                         "looked for in the current folder)\n" +
                       pre + "EXPRESS.CF0 is not there (PCEXPRESS is not set: the host files are "
                             "looked for in the current folder)\n");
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
    EXPECT_EQ(r.level, 202);            // read beside the reader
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
    e2e::Process door({"qrbpager", "-N2", "-L"},
                      {"PCEXPRESS=" + b.dir, "TAMRIX_CONSOLE=none",
                       "TAMRIX_ATTACH_DIR=" + b.root + "/consoles"},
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
