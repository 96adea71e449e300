// The door's own log: the call's start and end written by the kit and the door's
// events between, each line with the time, the node and the caller.
#include "kit/session/call_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "kit/session/host_records.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

// Takes the length from its caller, so zero bytes inside a record are kept; a string made from the
// pointer alone would stop at the first one.
std::string Bytes(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Node 3's door with a local caller's drop file, C: its folder.
struct LoggedDoor {
  // Declared before the host so that it is destroyed after it: the host's C: leads into this
  // folder.
  test::TempDir dir;
  std::unique_ptr<test::TestHost> host;
  // Both host files are on the disk before the host is built, and their extensions end in 3 to
  // match the -N3 switch. The name and the 45 minutes set here are what the log's lines must show.
  explicit LoggedDoor(const std::string& log, const std::string& name = "JOHN DOE") {
    DropFileRecord d;
    d.SetUserName(name);
    d.SetLocalFlag(1);
    d.SetTimeLeft(45);
    HostConfigRecord c;
    test::WriteFile(dir / "PCEDOOR.DA3", Bytes(d.data(), d.size()));
    test::WriteFile(dir / "EXPRESS.CF3", Bytes(c.data(), c.size()));
    std::vector<std::string> env = {"PCEXPRESS=C:\\"};
    // An empty setting leaves the variable out of the environment altogether.
    if (!log.empty()) env.push_back("TAMRIX_DOOR_LOG=" + log);
    host = std::make_unique<test::TestHost>(std::vector<std::string>{"QRBPAGER.EXE", "-N3"}, env);
    dos::AttachFileSystem(&host->files, {{'C', dir.path()}});
  }
  std::string Log(const std::string& name = "DOOR.LOG") { return test::ReadFile(dir / name); }
};

TEST(DoorLog, TheCallsStartAndEndWithTheDoorsEventsBetween) {
  LoggedDoor door("C:\\DOOR.LOG");
  // A line already in the file shows that the log is appended to, not started afresh.
  test::WriteFile(door.dir / "DOOR.LOG", "an older line\r\n");
  int level = door.host->RunDoor([] {
    DoorLog("wrote a one-liner");
    dos::Halt(2);
  });
  EXPECT_EQ(level, 2);
  EXPECT_EQ(door.Log(),
            "an older line\r\n"
            "1997-01-05 17:45:00 node 3 caller \"JOHN DOE\" call started, 45 minutes left\r\n"
            "1997-01-05 17:45:00 node 3 caller \"JOHN DOE\" wrote a one-liner\r\n"
            "1997-01-05 17:45:00 node 3 caller \"JOHN DOE\" call ended, level 2\r\n");
}

// What a caller chose as a name, or typed into an event, makes no line of its own.
TEST(DoorLog, CallersTextCannotForgeALine) {
  LoggedDoor door("C:\\DOOR.LOG", "EVE\r\n1997 \"X\\");
  door.host->RunDoor([] { DoorLog("said \"hi\"\x1b[2J\n"); });
  std::string log = door.Log();
  // Control characters come out as \x and two hex digits, and a quote or backslash gets a
  // backslash before it, so a quote in the name cannot close the quoted field.
  EXPECT_NE(log.find("caller \"EVE\\x0D\\x0A1997 \\\"X\\\\\" said \\\"hi\\\"\\x1B[2J\\x0A\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST(DoorLog, ALogThatCannotBeWrittenIsToldOnceAndTheDoorRuns) {
  struct {
    const char* name;
    const char* setting;
    const char* told;
  } const cases[] = {
      {"folder", "C:\\LOGS", "TAMRIX_DOOR_LOG: C:\\LOGS: is a folder, not a file"},
      {"no_such_folder", "C:\\NONE\\DOOR.LOG", "TAMRIX_DOOR_LOG: C:\\NONE\\DOOR.LOG: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedDoor door(c.setting);
    // Made before the run, so the first case's path is a folder; NONE is never made, so the second
    // path has no parent.
    std::filesystem::create_directories(door.dir / "LOGS");
    int level = door.host->RunDoor([] {
      DoorLog("one");
      DoorLog("two");
      dos::Halt(4);
    });
    EXPECT_EQ(level, 4);
    const std::string& err = door.host->display.err;
    size_t at = err.find(c.told);
    EXPECT_NE(at, std::string::npos) << err;
    // Searching from just past the first report finds a second one if both DoorLog calls had made
    // theirs.
    EXPECT_EQ(err.find("TAMRIX_DOOR_LOG", at + 1), std::string::npos) << err;
  }
}

TEST(DoorLog, NoSettingNoFile) {
  LoggedDoor door("");
  door.host->RunDoor([] { DoorLog("nothing"); });
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(door.dir.path()),
                          std::filesystem::directory_iterator{}),
            2);  // the two host files only
}

}  // namespace
