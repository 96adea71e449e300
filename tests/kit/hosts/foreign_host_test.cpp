#include "kit/hosts/foreign_host.h"

#include <gtest/gtest.h>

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

std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

host::FakeClock* the_clock = nullptr;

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
  faulty.held_from = 1;
  faulty.held_attempts = 21;
  the_clock = &host.clock;
  EXPECT_EQ(host.RunDoor([] { the_clock->Advance(5 * 60 * 1000000LL); }),
            dos::error::kSharingViolation);
  EXPECT_EQ(faulty.attempts, 22);
  EXPECT_EQ(test::ReadFile(r.path), kDoor32);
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
  other = Replaced(kDoor32, "Johnny", "Jimmy");
  the_clock = &host.clock;
  EXPECT_EQ(host.RunDoor([] {
    test::WriteFile(path, other);
    the_clock->Advance(5 * 60 * 1000000LL);
  }),
            0);
  EXPECT_EQ(test::ReadFile(r.path), other);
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

}  // namespace
