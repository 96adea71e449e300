/*
 * Runs a door inside a test host that takes its caller from another system's drop file, named by
 * TAMRIX_DROPFILE, then checks what the door saw, the exit level, the two output texts and the
 * bytes left in the file. A test first writes the file into a temporary folder, builds the host
 * from command line and environment, swaps in faulty files where a disk failure is wanted, and
 * then calls RunDoor with a lambda as the door's body. Those lambdas capture nothing, so whatever
 * they need reaches them through the_clock or a function static that must be set before RunDoor.
 * The global DoorSession is read both from within the body and after the run.
 */
#include "kit/foreign/foreign_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "kit/session/door_session.h"
#include "platform/dos/files.h"
#include "platform/pc/host_clock.h"
#include "tests/kit/session/faulty_files.h"
#include "tests/support/scripted_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

// A local caller (comm type 0), 45 minutes, level 110.
const char kDoor32[] =
    "0\r\n0\r\n0\r\nThe Board\r\n12\r\nJohn Doe\r\nJohnny\r\n110\r\n45\r\n1\r\n3\r\n";

// Changes the first match only, and throws std::out_of_range when there is none, so a misspelt
// pattern can't pass unnoticed. Callers put the line ends into the pattern to hit a whole line:
// "\r\n45\r\n" can't match a 45 inside a longer number.
std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// Points into the host of the running test and dangles once that host is gone, so a test whose
// door body moves the clock sets it anew first.
host::FakeClock* the_clock = nullptr;

// dir has to stay the first member: path and own_drop are initialized from it in order of
// declaration.
struct ForeignRun {
  test::TempDir dir;
  std::string path = dir / "door32.sys";
  std::string own_drop = dir / "PCEDOOR.DA0";

  explicit ForeignRun(const std::string& bytes = kDoor32) {
    test::WriteFile(path, bytes);
    // The host's own drop file beside it is neither read nor written.
    test::WriteFile(own_drop, std::string(1704, 'x'));
  }
  std::vector<std::string> Env(const std::string& kind = "door32") const {
    return {"TAMRIX_DROPFILE=" + kind + ":" + path, "PCEXPRESS=" + dir.path()};
  }
};

TEST(ForeignHost, RunsFromTheFileAndWritesBackTheMinutesLeft) {
  ForeignRun r;
  test::TestHost host({"QRBPAGER.EXE"}, r.Env());
  the_clock = &host.clock;
  ASSERT_EQ(host.RunDoor([] {
    EXPECT_EQ(DoorSession.DropFile.UserName(), "Johnny");
    EXPECT_EQ(DoorSession.HostConfig.BoardName(), "The Board");
    EXPECT_TRUE(DoorSession.LocalMode);
    EXPECT_EQ(DoorSession.TimeLimit, 45);
    // 15 minutes 30 seconds, in microseconds. Of the 45 minutes 30 are written back, not 29: the
    // half minute begun is not charged.
    the_clock->Advance(15 * 60 * 1000000LL + 30 * 1000000LL);
  }),
            0);
  EXPECT_EQ(test::ReadFile(r.path), Replaced(kDoor32, "\r\n45\r\n", "\r\n30\r\n"));
  EXPECT_EQ(test::ReadFile(r.own_drop), std::string(1704, 'x'));
  EXPECT_EQ(host.out(), "");
}

TEST(ForeignHost, WithoutTimeLimitOnlyTheSysopsChangeIsWritten) {
  ForeignRun r;
  test::TestHost host({"QRBPAGER.EXE", "-T"}, r.Env());
  the_clock = &host.clock;
  ASSERT_EQ(host.RunDoor([] {
    DoorSession.DropFile.SetSecurityLevel(0);  // locked out
    the_clock->Advance(20 * 60 * 1000000LL);
  }),
            0);
  EXPECT_EQ(test::ReadFile(r.path), Replaced(kDoor32, "\r\n110\r\n", "\r\n0\r\n"));
}

TEST(ForeignHost, NothingChangedLeavesTheFileUnopened) {
  ForeignRun r;
  test::TestHost host({"QRBPAGER.EXE", "-T"}, r.Env());
  test::FaultyFiles faulty;
  dos::AttachFileSystem(&faulty);
  // The run still ends with 0, so naming the file here serves to count the attempts on it, not to
  // block them.
  faulty.held_name = "/door32.sys";
  ASSERT_EQ(host.RunDoor(), 0);
  EXPECT_EQ(faulty.attempts, 1);  // the read at start only
  EXPECT_EQ(test::ReadFile(r.path), kDoor32);
}

struct RefusedCase {
  const char* name;
  std::string setting;  // "@" stands for the file's path
  std::string file;
  std::string message;  // "@" likewise
};
// Found by GoogleTest through argument-dependent lookup, so it must stay in the namespace of
// RefusedCase. A failure then shows the case's name instead of a dump of its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

// Puts the path in place of each "@". The search goes on behind the inserted text, so a path that
// itself holds an "@" is not expanded again without end. With the path /t/door32.sys, "@.d"
// becomes "/t/door32.sys.d".
std::string WithPath(std::string s, const std::string& path) {
  for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + path.size()))
    s.replace(at, 1, path);
  return s;
}

class ForeignHostRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ForeignHostRefuses, WithLevelThreeAndNothingWritten) {
  const RefusedCase& c = GetParam();
  ForeignRun r(c.file);
  // Needed by the "folder" case alone; the other settings never name it.
  std::filesystem::create_directory(r.path + ".d");
  std::string setting = WithPath(c.setting, r.path);
  std::string message = WithPath(c.message, r.path);
  test::TestHost host({"QRBPAGER.EXE"}, {"TAMRIX_DROPFILE=" + setting});
  // The refusal comes before the door body starts, so reaching the lambda is itself a failure.
  EXPECT_EQ(host.RunDoor([] { ADD_FAILURE() << "the door ran"; }), 3);
  EXPECT_EQ(host.out(), "TAMRIX_DROPFILE: " + message + "\r\n");
  EXPECT_EQ(test::ReadFile(r.path), c.file);
  EXPECT_FALSE(DoorSession.DropFileLoaded);
}

INSTANTIATE_TEST_SUITE_P(
    ForeignHost, ForeignHostRefuses,
    ::testing::Values(
        RefusedCase{"malformed", "door32:@", Replaced(kDoor32, "\r\n45\r\n", "\r\nlots\r\n"),
                    "@, line 9: expected the minutes left (a whole number -32768..32767), "
                    "found \"lots\""},
        RefusedCase{"wrong_kind_of_file", "doorsys:@", kDoor32,
                    "@, line 1: expected the COM port, COM0: (local) to COM8, found \"0\""},
        RefusedCase{"unknown_kind", "door33:@", kDoor32,
                    "must be KIND:PATH with KIND door32, doorsys, dorinfo or chain, not "
                    "\"door33:@\""},
        RefusedCase{"no_path", "door32:", kDoor32,
                    "must be KIND:PATH with KIND door32, doorsys, dorinfo or chain, not "
                    "\"door32:\""},
        RefusedCase{"missing_file", "door32:@.missing", kDoor32,
                    "@.missing cannot be read: file not found"},
        RefusedCase{"folder", "door32:@.d", kDoor32, "@.d is a folder, not a drop file"}),
    [](const ::testing::TestParamInfo<RefusedCase>& case_info) { return case_info.param.name; });

TEST(ForeignHost, FileHeldAtTheEndEndsWithTheIoErrorAndStaysAsItWas) {
  ForeignRun r;
  test::TestHost host({"QRBPAGER.EXE"}, r.Env());
  test::FaultyFiles faulty;
  dos::AttachFileSystem(&faulty);
  faulty.held_name = "/door32.sys";
  // The first attempt, the read at start, goes through and the next 21 are held. The total of 22
  // below shows that the write-back gives up after its 21st try; one more try would make 23.
  faulty.held_from = 1;
  faulty.held_attempts = 21;
  the_clock = &host.clock;
  // Five minutes used turn 45 into 40, which gives the exit something to write; with nothing
  // changed the file would not be touched.
  EXPECT_EQ(host.RunDoor([] { the_clock->Advance(5 * 60 * 1000000LL); }),
            dos::error::kSharingViolation);
  EXPECT_EQ(faulty.attempts, 22);
  EXPECT_EQ(test::ReadFile(r.path), kDoor32);
  EXPECT_EQ(host.out(), "");
  EXPECT_EQ(host.display.err,
            "qrbpager: TAMRIX_DROPFILE: " + r.path +
                " cannot be written back (in use by another program), level 32\r\n");
}

TEST(ForeignHost, ReadOnlyFileAtTheEndIsNamedBesideTheLevel) {
  ForeignRun r;
  test::TestHost host({"QRBPAGER.EXE"}, r.Env());
  static std::string path;
  // Assigned apart from the declaration because a static's initializer runs only once, while each
  // repeat of the test in one process has a new folder.
  path = r.path;
  the_clock = &host.clock;
  EXPECT_EQ(host.RunDoor([] {
    chmod(path.c_str(), 0444);
    the_clock->Advance(5 * 60 * 1000000LL);
  }),
            dos::error::kAccessDenied);
  EXPECT_EQ(test::ReadFile(r.path), kDoor32);
  EXPECT_EQ(host.out(), "");
  EXPECT_EQ(host.display.err, "qrbpager: TAMRIX_DROPFILE: " + r.path +
                                  " cannot be written back (access denied), level 5\r\n");
}

TEST(ForeignHost, DiskFullWhileTheFileGrowsLeavesTheOldFileWhole) {
  const std::string nine = Replaced(kDoor32, "\r\n45\r\n", "\r\n9\r\n");
  ForeignRun r(nine);
  test::TestHost host({"QRBPAGER.EXE", "-T"}, r.Env());
  test::FaultyFiles faulty;
  dos::AttachFileSystem(&faulty);
  static test::FaultyFiles* disk;
  disk = &faulty;
  EXPECT_EQ(host.RunDoor([] {
    // -T keeps the minutes as they are, so the level going from three digits to four is the only
    // change and the file must grow.
    DoorSession.DropFile.SetSecurityLevel(1000);  // one byte longer
    // Set inside the body, so the start of the door still has its disk room.
    disk->disk_room = 0;
  }),
            101);
  EXPECT_EQ(test::ReadFile(r.path), nine);
}

TEST(ForeignHost, FileRewrittenByAnotherProgramMeanwhileIsLeftToIt) {
  ForeignRun r;
  test::TestHost host({"QRBPAGER.EXE"}, r.Env());
  static std::string path, other;
  path = r.path;
  other = Replaced(kDoor32, "Johnny", "Jimmy");
  the_clock = &host.clock;
  EXPECT_EQ(host.RunDoor([] {
    // The new contents appear after the door has read the file. At exit its own change, 45 to 40
    // minutes, is dropped without an error rather than written over the other program's caller.
    test::WriteFile(path, other);
    the_clock->Advance(5 * 60 * 1000000LL);
  }),
            0);
  EXPECT_EQ(test::ReadFile(r.path), other);
}

// Killed (kill -9) before any one change of the disk during the write-back, the
// door leaves the old file or the new one, never a mix or one with a byte too many
// or too few: the minutes from 45 to 9 (a byte shorter), the level from 110 to
// 1000 (a byte longer).
TEST(ForeignHost, KilledAnywhereInTheWriteBackLeavesTheOldFileOrTheNew) {
  static bool longer;
  for (bool grows : {false, true}) {
    longer = grows;
    const std::string updated = grows ? Replaced(kDoor32, "\r\n110\r\n", "\r\n1000\r\n")
                                      : Replaced(kDoor32, "\r\n45\r\n", "\r\n9\r\n");
    bool finished = false;
    static int kill_at;
    // Each round moves the kill one disk change later, on a fresh file, until the write-back gets
    // through before the kill is due. The limit of 50 only keeps the loop finite; reaching it
    // unfinished fails the test below.
    for (kill_at = 0; !finished && kill_at < 50; ++kill_at) {
      ForeignRun r;
      pid_t child = fork();
      if (child == 0) {  // the door, in a process of its own that can be killed
        test::TestHost host({"QRBPAGER.EXE"}, r.Env());
        test::FaultyFiles faulty;
        dos::AttachFileSystem(&faulty);
        static test::FaultyFiles* disk;
        disk = &faulty;
        the_clock = &host.clock;
        host.RunDoor([] {
          if (longer)
            DoorSession.DropFile.SetSecurityLevel(1000);
          else
            the_clock->Advance(36 * 60 * 1000000LL + 30 * 1000000LL);
          // Counted from the changes made so far, so kill_at 0 means the first change after the
          // door body, whatever the start did to the disk.
          disk->killed_at = disk->changes + kill_at;  // during the exit's write-back
        });
        // Leaves without running destructors, those of the child's copy of r included, and keeps
        // the child from going on with the parent's loop. The result of RunDoor is not passed on;
        // a failed run shows up as a file that differs from updated.
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // The simulated kill also ends the child through an exit, with a status other than 0; death
      // by a real signal, such as a crash, fails here.
      ASSERT_TRUE(WIFEXITED(status));
      finished = WEXITSTATUS(status) == 0;
      std::string now = test::ReadFile(r.path);
      EXPECT_TRUE(now == kDoor32 || now == updated)
          << (grows ? "longer" : "shorter") << ", killed at change " << kill_at << ": " << now;
      if (finished) {
        EXPECT_EQ(now, updated);
      }
    }
    EXPECT_TRUE(finished);
  }
}

TEST(ForeignHost, RemoteCallerWithTheLocalSwitch) {
  ForeignRun r(Replaced(kDoor32, "0\r\n0\r\n0\r\n", "2\r\n7\r\n38400\r\n"));
  test::TestHost host({"QRBPAGER.EXE", "-L"}, r.Env());
  ASSERT_EQ(host.RunDoor(), 0);
  EXPECT_EQ(DoorSession.DropFile.LocalFlag(), 0);
  EXPECT_EQ(DoorSession.DropFile.BaudRate(), 38400);
  EXPECT_TRUE(DoorSession.LocalMode);
  ASSERT_NE(ForeignDropFileInUse(), nullptr);
  EXPECT_EQ(ForeignDropFileInUse()->handle, 7);
}

// WWIV on Linux says "local" (comm type 0) for every caller, its socket on line 2
// and the time left in seconds: the sysop's binding of COM1 makes the caller remote,
// as documented, so only the seconds are worth a warning.
TEST(ForeignHost, LocalDoor32WithTheSysopsComBindingIsRemoteOnCom1) {
  // 2940 seconds are 49 minutes, but read as minutes they exceed the 1440 of a day, which sets off
  // the warning.
  ForeignRun r(Replaced(kDoor32, "\r\n45\r\n", "\r\n2940\r\n"));
  test::ScriptedLine line;
  line.inputs.dcd = line.inputs.dsr = line.inputs.cts = true;
  pc::MachineConfig config;
  // Index 0 is COM1, the port that the TAMRIX_COM1 setting below binds.
  config.com[0].line = &line;
  std::vector<std::string> env = r.Env();
  env.push_back("TAMRIX_COM1=stdio");
  test::TestHost host({"QRBPAGER.EXE"}, env, config);
  ASSERT_EQ(host.RunDoor([] {
    EXPECT_FALSE(DoorSession.LocalMode);
    EXPECT_NE(DoorSession.Port, nullptr);
    EXPECT_EQ(DoorSession.DropFile.CommPort(), 1);
  }),
            0);
  EXPECT_EQ(host.display.err,
            "qrbpager: TAMRIX_DROPFILE: " + r.path +
                ", line 9: 2940 minutes left is more than a day; the host may have written "
                "seconds\r\n");
  EXPECT_EQ(host.out(), "");
}

TEST(ForeignHost, LocalDoor32WithoutABindingStaysLocalAndSaysNothing) {
  ForeignRun r;
  test::TestHost host({"QRBPAGER.EXE"}, r.Env());
  ASSERT_EQ(host.RunDoor([] { EXPECT_TRUE(DoorSession.LocalMode); }), 0);
  EXPECT_EQ(host.display.err, "");
}

// Synchronet's DOOR.SYS: line 10 the name, line 36 the 8-character chat handle.
TEST(ForeignHost, DoorSysNameIsLineTenUnlessTheSysopAsksForTheAlias) {
  std::vector<std::string> lines(52, "0");
  lines[0] = "COM0:";
  lines[9] = "John Caller";
  lines[16] = "12/24/26";
  lines[19] = "GR";
  lines[35] = "John Cal";
  std::string door_sys;
  for (const std::string& l : lines) door_sys += l + "\r\n";
  const std::string no_alias = Replaced(door_sys, "\r\nJohn Cal\r\n", "\r\n\r\n");
  struct {
    const char* setting;
    std::string bytes;
    std::string name;
  } const cases[] = {{"", door_sys, "John Caller"},
                     {"name", door_sys, "John Caller"},
                     {"alias", door_sys, "John Cal"},
                     {"alias", no_alias, "John Caller"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ForeignRun r(c.bytes);
    std::vector<std::string> env = r.Env("doorsys");
    if (*c.setting) env.push_back(std::string("TAMRIX_DOORSYS_NAME=") + c.setting);
    test::TestHost host({"QRBPAGER.EXE", "-T"}, env);
    static std::string name;
    ASSERT_EQ(host.RunDoor([] { name = std::string(DoorSession.DropFile.UserName().view()); }), 0);
    EXPECT_EQ(name, c.name);
  }
  ForeignRun r(door_sys);
  std::vector<std::string> env = r.Env("doorsys");
  env.push_back("TAMRIX_DOORSYS_NAME=handle");
  test::TestHost host({"QRBPAGER.EXE"}, env);
  EXPECT_EQ(host.RunDoor([] { ADD_FAILURE() << "the door ran"; }), 3);
  EXPECT_EQ(host.out(),
            "TAMRIX_DOORSYS_NAME: must be name (line 10) or alias (line 36), not \"handle\"\r\n");
}

// The order of precedence: TAMRIX_NODE beats the number from the file, which beats -N5 on the
// command line. The 5 shows up only for dorinfo.def, whose name carries no number.
TEST(ForeignHost, NodeServedIsTheFilesOwn) {
  // Has 31 lines ending in a bare LF, where the DOOR.SYS test above uses 52 with CR LF; both are
  // accepted.
  const std::string door_sys =
      "COM0:\n0\n8\n300\n0\nY\nY\nY\nY\nSam\nHere\n1\n2\nx\n10\n1\n12/24/26\n600\n10\nGR\n"
      "24\nY\n1\n1\n01/01/99\n1\nZ\n0\n0\n0\n9\n";
  const std::string dorinfo =
      "BBS\nSam\nSysop\nCOM0\n0 BAUD,N,8,1\n0\nJOHN\nDOE\nHere\n1\n10\n45\n-1\n";
  struct {
    const char* name;
    std::string kind, file_name, bytes;
    std::vector<std::string> extra_env;
    int node;
  } const cases[] = {
      {"door32 line 11",
       "door32",
       "door32.sys",
       Replaced(kDoor32, "\r\n3\r\n", "\r\n12\r\n"),
       {},
       12},
      {"door.sys line 4", "doorsys", "door.sys", door_sys, {}, 300},
      {"dorinfo's n", "dorinfo", "DORINFO12.DEF", dorinfo, {}, 12},
      {"dorinfo without n", "dorinfo", "dorinfo.def", dorinfo, {}, 5},  // -N5
      {"TAMRIX_NODE over the file", "door32", "door32.sys", kDoor32, {"TAMRIX_NODE=65535"}, 65535},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    std::string path = dir / c.file_name;
    test::WriteFile(path, c.bytes);
    std::vector<std::string> env = {"TAMRIX_DROPFILE=" + c.kind + ":" + path};
    env.insert(env.end(), c.extra_env.begin(), c.extra_env.end());
    test::TestHost host({"QRBPAGER.EXE", "-N5"}, env);
    static int served;
    // Reset for each case, so a number left by the previous one can't pass for this one's result.
    served = -1;
    ASSERT_EQ(host.RunDoor([] { served = NodeServed(); }), 0) << c.name;
    EXPECT_EQ(served, c.node) << c.name;
  }
  // Without a foreign drop file the command line's number counts.
  test::TestHost own({"QRBPAGER.EXE", "-N7"});
  static int served;
  ASSERT_EQ(own.RunDoor([] { served = NodeServed(); }), 0);
  EXPECT_EQ(served, 7);
}

}  // namespace
