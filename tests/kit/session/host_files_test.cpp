/*
 * Runs the door against host files laid in a temporary folder and checks what it reads from them,
 * what it puts back when it ends, and when it falls back to local mode. A test fills the folder,
 * points PCEXPRESS at it or maps a drive to it, runs the door through TestHost, then compares the
 * exit level, the texts and the bytes on disk. The files have to lie there before RunDoor, since
 * the door reads them as it starts and writes back as it ends. Bodies passed to RunDoor capture
 * nothing, so they reach the test's objects through statics, the_clock and the global DoorSession,
 * which still holds its values after the run.
 */
#include "kit/session/host_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kit/session/door_session.h"
#include "platform/dos/files.h"
#include "tests/kit/session/faulty_files.h"
#include "tests/support/other_process.h"
#include "tests/support/scripted_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

// Index in the drop file of the byte checked for the minutes left. A small value such as 20 shows
// whole in this one byte.
constexpr size_t kTimeLeftAt = 1317;
// What the tests with a remote drop file and no line expect: the host files are read first, then
// opening the port fails and its code becomes the exit level.
const char kPortFailure[] = "\r\nFailed to open port...\x07\r\nError code: 202\r\n";

// Every byte non-zero and different from its neighbours, so a byte lost or moved
// shows.
template <class R>
R Patterned() {
  R r;
  // Byte 0 is 1, byte 1 is 8, byte 35 is 246 and byte 36 wraps to 2 (252 % 251 + 1). The values
  // stay within 1..251, and the pattern repeats every 251 bytes.
  for (size_t i = 0; i < R::kSize; ++i) r.data()[i] = static_cast<uint8_t>(i * 7 % 251 + 1);
  return r;
}

// Fields without a setter call here keep the pattern, so a comparison of the whole file also
// covers bytes the door has no business changing. Equal arguments give equal bytes, which lets
// tests build the expected file with a second call.
DropFileRecord Drop(bool local, int16_t time_left = 30) {
  auto d = Patterned<DropFileRecord>();
  d.SetLocalFlag(local ? 1 : 0);
  d.SetAnsiFlag(1);
  d.SetTimeLeft(time_left);
  return d;
}

template <size_t N>
std::string Bytes(const Record<N>& r) {
  // The length is passed along, so a zero byte set by a setter does not end the string early.
  return std::string(reinterpret_cast<const char*>(r.data()), N);
}

// The two paths are empty until Put has run, and they keep naming the same places even if a test
// later removes or renames the files.
struct HostDir {
  test::TempDir dir;
  std::string drop_path, config_path;

  // PCEDOOR.DA<node> and EXPRESS.CF<node> in `sub` of the folder.
  void Put(const DropFileRecord& drop, char node = '2', const std::string& sub = "") {
    std::string at = sub.empty() ? dir.path() : dir / sub;
    // The node is a character and not a number: '2' gives PCEDOOR.DA2, the name the door looks for
    // under -N2.
    drop_path = at + "/PCEDOOR.DA" + node;
    config_path = at + "/EXPRESS.CF" + node;
    test::WriteFile(drop_path, Bytes(drop));
    test::WriteFile(config_path, Bytes(Patterned<HostConfigRecord>()));
  }
};

// Points into the TestHost of the running test and dangles once that test is over, so a test whose
// body moves the clock sets it again before RunDoor.
host::FakeClock* the_clock = nullptr;

TEST(HostFiles, RemoteDropFileAndConfigAreReadAndWrittenBackWhole) {
  HostDir h;
  h.Put(Drop(false));
  // Both files are read before the door runs; afterwards there would be nothing left to compare
  // with. No time passes during the run, so the 30 minutes must come back as 30.
  const std::string drop = test::ReadFile(h.drop_path), config = test::ReadFile(h.config_path);
  test::TestHost host({"QRBPAGER.EXE", "-N2"}, {"PCEXPRESS=" + h.dir.path()});
  EXPECT_EQ(host.RunDoor(), 202);
  EXPECT_EQ(host.out(), kPortFailure);
  EXPECT_TRUE(DoorSession.DropFileLoaded && DoorSession.ConfigLoaded);
  EXPECT_TRUE(DoorSession.AnsiOn);
  EXPECT_FALSE(DoorSession.LocalMode);
  EXPECT_EQ(DoorSession.TimeLimit, 30);
  EXPECT_EQ(DoorSession.StartTime.hour, 17);
  EXPECT_EQ(DoorSession.StartTime.minute, 45);
  EXPECT_EQ(test::ReadFile(h.drop_path), drop);
  EXPECT_EQ(test::ReadFile(h.config_path), config);
}

// The start is on the 5th, and end_day tells whether the call runs past midnight. `written` is the
// count of minutes expected in the drop file afterwards.
struct TimeCase {
  const char* name;
  std::vector<std::string> args;
  int start_hour, start_minute, end_day, end_hour, end_minute;
  int16_t written;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in a
// failure message instead of the raw bytes of the struct.
void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.name;
}

class TimeLeftWrittenBack : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeLeftWrittenBack, MinutesLeftAndTheSysopsChanges) {
  const TimeCase& c = GetParam();
  HostDir h;
  h.Put(Drop(true, 30));
  std::vector<std::string> args = {"QRBPAGER.EXE", "-N2"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  test::TestHost host(args, {"PCEXPRESS=" + h.dir.path() + "/"});
  host.clock.Set(pc::FromDateTime(1997, 1, 5, c.start_hour, c.start_minute, 0));
  // Static because the body below captures nothing. It is assigned in a statement of its own since
  // a static's initializer runs once, which would leave the first case's end time in force for the
  // later cases.
  static int64_t end;
  // The 30 seconds must not count as a minute begun: from 23:50:00 to 00:05:30 is 15 whole
  // minutes, so 30 - 15 = 15 is written.
  end = pc::FromDateTime(1997, 1, c.end_day, c.end_hour, c.end_minute, 30);
  the_clock = &host.clock;
  ASSERT_EQ(host.RunDoor([] {
    DoorSession.DropFile.SetSecurityLevel(120);
    DoorSession.DropFile.SetVip(1);
    the_clock->Set(end);
  }),
            0);

  // Built from the same pattern with just the sysop's two changes and the new time, so a stray
  // write anywhere else in the record fails the comparison.
  DropFileRecord expected = Drop(true, c.written);
  expected.SetSecurityLevel(120);
  expected.SetVip(1);
  EXPECT_EQ(test::ReadFile(h.drop_path), Bytes(expected));
}

// Ten minutes from 17:45 leave 20. Seventy minutes from 17:00 give 30 - 70 = -40, so the count is
// written negative and not stopped at 0. With -T the limit is off and the 30 goes back unchanged.
INSTANTIATE_TEST_SUITE_P(HostFiles, TimeLeftWrittenBack,
                         ::testing::Values(TimeCase{"across_midnight", {}, 23, 50, 6, 0, 5, 15},
                                           TimeCase{"same_hour", {}, 17, 45, 5, 17, 55, 20},
                                           TimeCase{"overdue", {}, 17, 0, 5, 18, 10, -40},
                                           TimeCase{"no_time_limit", {"-T"}, 23, 50, 6, 0, 5, 30}),
                         [](const ::testing::TestParamInfo<TimeCase>& case_info) {
                           return case_info.param.name;
                         });

// The drop file says remote, yet -l wins: no port is opened, so the level is 0 and not 202. Both
// files are still loaded.
TEST(HostFiles, LocalSwitchOverridesARemoteDropFile) {
  HostDir h;
  h.Put(Drop(false));
  test::TestHost host({"QRBPAGER.EXE", "-N2", "-l"}, {"PCEXPRESS=" + h.dir.path()});
  EXPECT_EQ(host.RunDoor(), 0);
  EXPECT_EQ(host.out(), "");
  EXPECT_TRUE(DoorSession.LocalMode);
  EXPECT_TRUE(DoorSession.DropFileLoaded && DoorSession.ConfigLoaded);
}

struct DirCase {
  const char* name;
  std::string pcexpress;  // "@" stands for the host folder
  bool map_c;             // C: is the host folder
  std::vector<std::string> args;
  char node;
  std::string sub;  // where the files lie below the folder
  // The value DoorSession.HostDir must have, with "@" replaced as in pcexpress.
  std::string host_dir;
};

void PrintTo(const DirCase& c, std::ostream* os) {
  *os << c.name;
}

class HostDirectory : public ::testing::TestWithParam<DirCase> {};

TEST_P(HostDirectory, FindsBothFiles) {
  const DirCase& c = GetParam();
  HostDir h;
  h.Put(Drop(false), c.node, c.sub);
  auto at = [&](std::string s) {
    // Replaces the first "@" and does not search again, so the inserted path is not scanned.
    if (size_t p = s.find('@'); p != std::string::npos) s.replace(p, 1, h.dir.path());
    return s;
  };
  std::vector<std::string> args = {"QRBPAGER.EXE"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env;
  // An empty pcexpress leaves the variable out of the environment altogether.
  if (!c.pcexpress.empty()) env.push_back("PCEXPRESS=" + at(c.pcexpress));
  test::TestHost host(args, env);
  if (c.map_c) dos::AttachFileSystem(&host.files, {{'C', h.dir.path()}});
  // Level 202 already shows that the remote drop file was found. With a missing one the door would
  // run locally and end with 0.
  EXPECT_EQ(host.RunDoor(), 202);
  EXPECT_EQ(DoorSession.HostDir, Text(at(c.host_dir)));
  EXPECT_TRUE(DoorSession.DropFileLoaded && DoorSession.ConfigLoaded);
}

// A backslash is added unless the value ends in one; a slash does not count, so "@/" becomes
// "@/\". The spelling of the variable is kept even where the folder's case differs: "c:\bbs" finds
// "Bbs". Without the variable HostDir stays empty, and without -N the node is 0, so the files
// sought end in 0.
INSTANTIATE_TEST_SUITE_P(
    HostFiles, HostDirectory,
    ::testing::Values(
        DirCase{"linux_path", "@", false, {"-N2"}, '2', "", "@\\"},
        DirCase{"linux_path_with_slash", "@/", false, {"-N2"}, '2', "", "@/\\"},
        DirCase{"dos_path", "C:\\BBS", true, {"-N2"}, '2', "BBS", "C:\\BBS\\"},
        DirCase{"dos_path_with_backslash", "C:\\BBS\\", true, {"-N2"}, '2', "BBS", "C:\\BBS\\"},
        DirCase{"dos_path_other_case", "c:\\bbs", true, {"-N7"}, '7', "Bbs", "c:\\bbs\\"},
        DirCase{"relative_dos_path", "NODES\\TWO", true, {"-N2"}, '2', "nodes/two", "NODES\\TWO\\"},
        DirCase{"node0_current_directory", "", true, {}, '0', "", ""}),
    [](const ::testing::TestParamInfo<DirCase>& case_info) { return case_info.param.name; });

// Unusable host files: the door runs locally and leaves them as they are.
struct UnusableCase {
  const char* name;
  // Runs after Put and before the files are read for comparison, so "untouched" means as the
  // spoiling left them.
  void (*spoil)(HostDir& h);
  bool drop_loaded, config_loaded;
};

void PrintTo(const UnusableCase& c, std::ostream* os) {
  *os << c.name;
}

class UnusableHostFile : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableHostFile, LocalModeAndUntouched) {
  const UnusableCase& c = GetParam();
  HostDir h;
  h.Put(Drop(false, 30));
  c.spoil(h);
  // Also done for a path that is now missing or a folder; the same read after the run must then
  // give the same result.
  std::string drop = test::ReadFile(h.drop_path), config = test::ReadFile(h.config_path);
  test::TestHost host({"QRBPAGER.EXE", "-N2"}, {"PCEXPRESS=" + h.dir.path()});
  host.clock.Set(pc::FromDateTime(1997, 1, 5, 12, 0, 0));
  the_clock = &host.clock;
  // The clock counts microseconds, so this is ten minutes, and the 30 minutes left become 20.
  EXPECT_EQ(host.RunDoor([] { the_clock->Advance(600'000'000); }), 0);
  EXPECT_EQ(host.out(), "");
  EXPECT_TRUE(DoorSession.LocalMode);
  EXPECT_FALSE(DoorSession.CarrierCheck);
  EXPECT_EQ(DoorSession.DropFileLoaded, c.drop_loaded);
  EXPECT_EQ(DoorSession.ConfigLoaded, c.config_loaded);
  if (c.drop_loaded) {
    // Still the caller's record: the minutes left go back.
    EXPECT_EQ(DropFileRecord().size(), test::ReadFile(h.drop_path).size());
    EXPECT_EQ(static_cast<uint8_t>(test::ReadFile(h.drop_path)[kTimeLeftAt]), 20);
  } else {
    EXPECT_EQ(test::ReadFile(h.drop_path), drop);
  }
  EXPECT_EQ(test::ReadFile(h.config_path), config);
}

// The sizes must match exactly: 1705 and 15210 are one byte off the 1704 and 15211 the door wants,
// so a check in one direction would not pass both. The files are judged separately, and one bad
// file is enough for local mode while the other still loads.
INSTANTIATE_TEST_SUITE_P(
    HostFiles, UnusableHostFile,
    ::testing::Values(
        UnusableCase{"config_missing", [](HostDir& h) { std::filesystem::remove(h.config_path); },
                     true, false},
        UnusableCase{"drop_missing", [](HostDir& h) { std::filesystem::remove(h.drop_path); },
                     false, true},
        UnusableCase{"drop_is_a_directory",
                     [](HostDir& h) {
                       // The file has to go first, because create_directory does not replace a
                       // file of that name.
                       std::filesystem::remove(h.drop_path);
                       std::filesystem::create_directory(h.drop_path);
                     },
                     false, true},
        UnusableCase{"drop_short",
                     [](HostDir& h) { std::filesystem::resize_file(h.drop_path, 1000); }, false,
                     true},
        UnusableCase{"drop_long",
                     [](HostDir& h) { std::filesystem::resize_file(h.drop_path, 1705); }, false,
                     true},
        UnusableCase{"config_short",
                     [](HostDir& h) { std::filesystem::resize_file(h.config_path, 15210); }, true,
                     false},
        UnusableCase{
            "config_for_another_node",
            [](HostDir& h) { std::filesystem::rename(h.config_path, h.dir / "EXPRESS.CF3"); }, true,
            false}),
    [](const ::testing::TestParamInfo<UnusableCase>& case_info) { return case_info.param.name; });

// With 20 refusals the 21st attempt reads the file, and one more open writes it back, 22 in all.
// With 21 refusals the door stops at 21, and having loaded nothing it has nothing to write back.
TEST(HostFileOpen, MakesTwentyOneAttemptsThenGivesUp) {
  for (int held : {20, 21}) {
    HostDir h;
    h.Put(Drop(true));
    // Declared before the host and therefore destroyed after it, so the attached file system
    // outlives the host that ran on it.
    test::FaultyFiles faulty;
    faulty.held_name = "/PCEDOOR.DA2";
    faulty.held_attempts = held;
    test::TestHost host({"QRBPAGER.EXE", "-N2"}, {"PCEXPRESS=" + h.dir.path()});
    dos::AttachFileSystem(&faulty);
    int level = host.RunDoor([] { DoorSession.DropFile.SetSecurityLevel(5); });
    EXPECT_EQ(level, 0);
    if (held == 20) {  // read on the last attempt, then written back at once
      EXPECT_TRUE(DoorSession.DropFileLoaded);
      EXPECT_EQ(faulty.attempts, 22);
    } else {
      EXPECT_FALSE(DoorSession.DropFileLoaded);
      EXPECT_EQ(faulty.attempts, 21);
    }
  }
}

TEST(HostFiles, WriteBackThatCannotOpenLeavesTheFileSilently) {
  HostDir h;
  h.Put(Drop(true));
  const std::string drop = test::ReadFile(h.drop_path);
  test::FaultyFiles faulty;
  faulty.held_name = "/PCEDOOR.DA2";
  // Lets the first open through, which is the read at the start, and refuses the next 21. The
  // write-back uses them all up and gives up: 1 + 21 = 22 attempts.
  faulty.held_from = 1;
  faulty.held_attempts = 21;
  test::TestHost host({"QRBPAGER.EXE", "-N2"}, {"PCEXPRESS=" + h.dir.path()});
  dos::AttachFileSystem(&faulty);
  EXPECT_EQ(host.RunDoor([] { DoorSession.DropFile.SetSecurityLevel(5); }), 0);
  EXPECT_EQ(faulty.attempts, 22);
  EXPECT_EQ(test::ReadFile(h.drop_path), drop);
  EXPECT_EQ(host.out(), "");
}

// Another program (the sysop's `hostfile set`, the host) rewrote a file during the
// call: its bytes stay, the door's changes to what it had read are not put over
// them. A file the door read and the other program did not touch gets the changes.
TEST(HostFiles, FileAnotherProgramRewroteMeanwhileIsLeftToIt) {
  HostDir h;
  h.Put(Drop(true));
  static std::string drop_path;
  drop_path = h.drop_path;
  test::TestHost host({"QRBPAGER.EXE", "-N2"}, {"PCEXPRESS=" + h.dir.path()});
  ASSERT_EQ(host.RunDoor([] {
    // This change exists in the door's memory and is meant to be lost: the record expected below
    // has the new name but not level 120.
    DoorSession.DropFile.SetSecurityLevel(120);
    DropFileRecord renamed = Drop(true);
    renamed.SetUserName("ANNA NEW");
    test::WriteFile(drop_path, Bytes(renamed));
  }),
            0);
  DropFileRecord expected = Drop(true);
  expected.SetUserName("ANNA NEW");
  EXPECT_EQ(test::ReadFile(h.drop_path), Bytes(expected));

  // The counterpart: nobody else writes, so the level does reach the drop file, and the
  // configuration keeps its bytes.
  HostDir untouched;
  untouched.Put(Drop(true));
  const std::string config = test::ReadFile(untouched.config_path);
  test::TestHost again({"QRBPAGER.EXE", "-N2"}, {"PCEXPRESS=" + untouched.dir.path()});
  ASSERT_EQ(again.RunDoor([] { DoorSession.DropFile.SetSecurityLevel(120); }), 0);
  expected = Drop(true);
  expected.SetSecurityLevel(120);
  EXPECT_EQ(test::ReadFile(untouched.drop_path), Bytes(expected));
  EXPECT_EQ(test::ReadFile(untouched.config_path), config);
}

TEST(HostFiles, DiskFullDuringWriteBackEndsWithTheIoError) {
  HostDir h;
  h.Put(Drop(true));
  test::FaultyFiles faulty;
  test::TestHost host({"QRBPAGER.EXE", "-N2"}, {"PCEXPRESS=" + h.dir.path()});
  dos::AttachFileSystem(&faulty);
  static test::FaultyFiles* disk;
  disk = &faulty;
  EXPECT_EQ(host.RunDoor([] {
    // Set while the door runs, after the files have been read, so that the shortage hits the
    // write-back alone. 100 is far too little for the 1704 bytes of the drop file.
    disk->disk_room = 100;
    DoorSession.DropFile.SetSecurityLevel(5);
  }),
            101);
  EXPECT_EQ(faulty.writes, 1);  // the configuration is not written after it
  EXPECT_EQ(host.display.err, "qrbpager: " + h.dir.path() +
                                  "/PCEDOOR.DA2 cannot be written back (the disk is full), "
                                  "level 101\r\n");
}

// The first two holders deny reading, so the drop file does not load. The third lets the door read
// but is still there at the end. -L keeps the remote drop file from leading to a port.
TEST(HostFiles, DropFileHeldByAnotherProgram) {
  struct {
    uint8_t mode;
    bool loaded;
  } const cases[] = {
      {dos::open_mode::kReadWrite | dos::open_mode::kDenyAll, false},
      {dos::open_mode::kRead | dos::open_mode::kDenyRead, false},
      {dos::open_mode::kRead | dos::open_mode::kDenyNone, true},
  };
  for (const auto& c : cases) {
    HostDir h;
    h.Put(Drop(false));
    const std::string drop = test::ReadFile(h.drop_path);
    test::TestHost host({"QRBPAGER.EXE", "-N2", "-L"}, {"PCEXPRESS=" + h.dir.path()});
    std::string path = h.drop_path;
    test::OtherProcess other([&] {
      // The handle is not closed here, as the hold has to last through RunDoor.
      uint16_t handle = 0;
      return dos::Open(path, c.mode, handle);
    });
    // If the other process could not open the file, nothing would be held and the case would prove
    // nothing.
    ASSERT_EQ(other.result(), 0);
    // The mode is cast because a uint8_t would be printed as a character.
    EXPECT_EQ(host.RunDoor([] { DoorSession.DropFile.SetSecurityLevel(5); }), 0) << int(c.mode);
    EXPECT_EQ(DoorSession.DropFileLoaded, c.loaded) << int(c.mode);
    // A reader that stays keeps the exclusive write-back out as well.
    EXPECT_EQ(test::ReadFile(h.drop_path), drop) << int(c.mode);
  }
}

}  // namespace

namespace {

// A caller's line on COM1 but host files the door cannot use: the sysop is told on
// standard error which file and why, the caller that the door is not available, and
// the door ends with level 3. Without a line, or with -L, the door runs locally and
// says nothing.
TEST(HostFileWarnings, CallerOnALineWithoutHostFilesIsTurnedAway) {
  struct Case {
    const char* name;
    std::string drop;    // "" none, "dir" a folder, else the bytes
    std::string config;  // likewise
    bool pcexpress = true;
    bool line = true;
    std::string args;
    std::string err;  // "@" the host folder as the door names it
  };
  // Zero-filled files of exactly the right lengths, which is enough for the door not to complain
  // about them.
  const std::string drop(1704, '\0'), config(15211, '\0');
  const std::string pre = "qrbpager: ";
  const std::string end =
      "qrbpager: the door cannot serve the caller on COM1 without both host files; the caller "
      "is told it is not available, level 3\r\n";
  const Case cases[] = {
      {"no host files, no PCEXPRESS", "", "", false, true, "",
       pre +
           "PCEDOOR.DA0 is not there (PCEXPRESS is not set: the host files are looked for in "
           "the current folder)\r\n" +
           pre +
           "EXPRESS.CF0 is not there (PCEXPRESS is not set: the host files are looked for in the "
           "current folder)\r\n" +
           end},
      {"drop file too short", drop.substr(0, 1700), config, true, true, "",
       pre + "@PCEDOOR.DA0 is 1700 bytes long, not 1704\r\n" + end},
      {"drop file a folder", "dir", config, true, true, "",
       pre + "@PCEDOOR.DA0 is a folder, not a file\r\n" + end},
      {"no configuration", drop, "", true, true, "", pre + "@EXPRESS.CF0 is not there\r\n" + end},
      {"local switch", "", "", true, true, "-L", ""},
      {"no line", "", "", true, false, "", ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // Made current for the run, so that the case without PCEXPRESS cannot pick up host files from
    // wherever the tests were started.
    test::TempDir empty;  // the current folder without host files
    auto put = [&](const char* name, const std::string& bytes) {
      if (bytes == "dir")
        std::filesystem::create_directory(dir / name);
      else if (!bytes.empty())
        test::WriteFile(dir / name, bytes);
    };
    put("PCEDOOR.DA0", c.drop);
    put("EXPRESS.CF0", c.config);
    test::ScriptedLine line;
    pc::MachineConfig machine;
    if (c.line) machine.com[0].line = &line;
    std::vector<std::string> args = {"QRBPAGER.EXE"};
    if (!c.args.empty()) args.push_back(c.args);
    std::vector<std::string> env;
    if (c.pcexpress) env.push_back("PCEXPRESS=" + dir.path());
    std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(empty.path());
    test::TestHost host(args, env, machine);
    int level = host.RunDoor([] { EXPECT_TRUE(DoorSession.LocalMode); });
    // Put back before the checks and before `empty` goes out of scope, so the next case does not
    // start in a folder that is gone.
    std::filesystem::current_path(was);
    // An expected error text doubles as the sign that the caller is turned away, which then fixes
    // the level and the text sent down the line.
    const bool turned_away = !c.err.empty();
    EXPECT_EQ(level, turned_away ? 3 : 0) << c.name;
    std::string err = c.err;
    // Unlike the helper in FindsBothFiles this replaces each "@". The search starts over after
    // every replacement, so it relies on the folder's path having no "@" itself.
    for (size_t at; (at = err.find('@')) != std::string::npos;)
      err.replace(at, 1, dir.path() + "/");
    EXPECT_EQ(host.display.err, err) << c.name;
    const std::string told =
        turned_away ? "\r\nSorry, this door is not available right now. Please try again later.\r\n"
                    : "";
    EXPECT_EQ(line.sent, told) << c.name;
    EXPECT_EQ(host.out(), "") << c.name;
  }
}

}  // namespace
