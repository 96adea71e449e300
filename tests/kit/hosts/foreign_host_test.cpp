/*
 * Runs a door from a drop file of another host, named by TAMRIX_DROPFILE as KIND:PATH, and checks
 * what becomes of that file. ForeignRun puts the file in a temporary directory, TestHost takes the
 * command line and environment, and RunDoor runs a body that changes the session or moves the fake
 * clock on. The write-back comes after the body returns, so file, exit level and output are
 * compared once RunDoor is back.
 */
#include "kit/hosts/foreign_host.h"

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
#include "platform/pc/clock.h"
#include "tests/kit/session/faulty_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

// A local caller (comm type 0), 45 minutes, level 110.
const char kDoor32[] = "0\r\n0\r\n0\r\nThe Board\r\n12\r\nJohn Doe\r\nJohnny\r\n110\r\n45\r\n1\r\n3\r\n";

// Changes the first match only, and from must occur in s: a failed find gives npos, and replace
// then throws. Callers include the line ends in from where digits alone could match inside another
// line.
std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// The bodies given to RunDoor capture nothing, so they reach the fake clock through this pointer.
// A test whose body uses it must set it to its own host's clock first.
host::FakeClock* the_clock = nullptr;

// dir has to stay the first member, because path and own_drop are built from it in declaration
// order.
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

// 15:30 used out of 45:00 leaves 29:30, which the file gets as 30; every other byte has to come
// back unchanged.
TEST(ForeignHost, RunsFromTheFileAndWritesBackTheMinutesLeft) {
  ForeignRun r;
  test::TestHost host({"QRBPAGER.EXE"}, r.Env());
  the_clock = &host.clock;
  ASSERT_EQ(host.RunDoor([] {
    EXPECT_EQ(DoorSession.DropFile.UserName(), "Johnny");
    EXPECT_EQ(DoorSession.HostConfig.BoardName(), "The Board");
    EXPECT_TRUE(DoorSession.LocalMode);
    EXPECT_EQ(DoorSession.TimeLimit, 45);
    the_clock->Advance(15 * 60 * 1000000LL + 30 * 1000000LL);
  }),
            0);
  EXPECT_EQ(test::ReadFile(r.path), Replaced(kDoor32, "\r\n45\r\n", "\r\n30\r\n"));
  EXPECT_EQ(test::ReadFile(r.own_drop), std::string(1704, 'x'));
  EXPECT_EQ(host.out(), "");
}

// With -T the 20 minutes that pass leave the 45 alone, while the level still goes from 110 to 0.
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
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

std::string WithPath(std::string s, const std::string& path) {
  // The search goes on behind the inserted path, so an '@' inside the path itself is not replaced
  // again, which would never end.
  for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + path.size()))
    s.replace(at, 1, path);
  return s;
}

class ForeignHostRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ForeignHostRefuses, WithLevelThreeAndNothingWritten) {
  const RefusedCase& c = GetParam();
  ForeignRun r(c.file);
  std::string setting = WithPath(c.setting, r.path);
  std::string message = WithPath(c.message, r.path);
  test::TestHost host({"QRBPAGER.EXE"}, {"TAMRIX_DROPFILE=" + setting});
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
                    "@.missing cannot be read: file not found"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(ForeignHost, FileHeldAtTheEndEndsWithTheIoErrorAndStaysAsItWas) {
  ForeignRun r;
  test::TestHost host({"QRBPAGER.EXE"}, r.Env());
  test::FaultyFiles faulty;
  dos::AttachFileSystem(&faulty);
  faulty.held_name = "/door32.sys";
  // The first attempt, the read at start, goes through and the next 21 are refused, which makes
  // the 22 expected below.
  faulty.held_from = 1;
  faulty.held_attempts = 21;
  the_clock = &host.clock;
  EXPECT_EQ(host.RunDoor([] { the_clock->Advance(5 * 60 * 1000000LL); }),
            dos::error::kSharingViolation);
  EXPECT_EQ(faulty.attempts, 22);
  EXPECT_EQ(test::ReadFile(r.path), kDoor32);
  EXPECT_EQ(host.out(), "TAMRIX_DROPFILE: " + r.path +
                            " cannot be written back (in use by another program), level 32\r\n");
}

TEST(ForeignHost, ReadOnlyFileAtTheEndIsNamedBesideTheLevel) {
  ForeignRun r;
  test::TestHost host({"QRBPAGER.EXE"}, r.Env());
  static std::string path;
  path = r.path;
  the_clock = &host.clock;
  EXPECT_EQ(host.RunDoor([] {
    chmod(path.c_str(), 0444);
    the_clock->Advance(5 * 60 * 1000000LL);
  }),
            dos::error::kAccessDenied);
  EXPECT_EQ(test::ReadFile(r.path), kDoor32);
  EXPECT_EQ(host.out(),
            "TAMRIX_DROPFILE: " + r.path + " cannot be written back (access denied), level 5\r\n");
}

// With -T only the level changes, so the file would have to grow by one byte. As there is no room
// for it, the old contents must survive in full.
TEST(ForeignHost, DiskFullWhileTheFileGrowsLeavesTheOldFileWhole) {
  const std::string nine = Replaced(kDoor32, "\r\n45\r\n", "\r\n9\r\n");
  ForeignRun r(nine);
  test::TestHost host({"QRBPAGER.EXE", "-T"}, r.Env());
  test::FaultyFiles faulty;
  dos::AttachFileSystem(&faulty);
  static test::FaultyFiles* disk;
  disk = &faulty;
  EXPECT_EQ(host.RunDoor([] {
    DoorSession.DropFile.SetSecurityLevel(1000);  // one byte longer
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
  // The five minutes used would turn 45 into 40, but the file no longer holds what the door read
  // at start, so it stays as the other program wrote it.
  other = Replaced(kDoor32, "Johnny", "Jimmy");
  the_clock = &host.clock;
  EXPECT_EQ(host.RunDoor([] {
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
    // Each round puts the kill one change later. Once kill_at lies beyond the last change of the
    // write-back, the child ends with 0 and the loop stops. If 50 rounds are not enough, the check
    // after the loop fails.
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
          // 45:00 less 36:30 is 8:30, written as 9. In the longer case the clock is not moved, so
          // the minutes stay 45.
          if (longer)
            DoorSession.DropFile.SetSecurityLevel(1000);
          else
            the_clock->Advance(36 * 60 * 1000000LL + 30 * 1000000LL);
          disk->killed_at = disk->changes + kill_at;  // during the exit's write-back
        });
        // _exit runs no destructors, so the child neither destroys its copy of r nor goes on with
        // the parent's loop.
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // A simulated kill has to show as an exit with a status other than 0: death by a signal
      // fails here, and 0 would count as finished.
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

// The replaced lines carry the comm type, the handle and the speed. -L turns LocalMode on, yet the
// values read from the file remain the remote caller's.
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

}  // namespace
