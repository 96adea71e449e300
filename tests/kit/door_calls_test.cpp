/*
 * Runs small doors inside a test host and checks what the kit's calls give them: their own
 * command-line words, exit hooks, and text files of shared lines. Each door body calls
 * InitializeModules and KitStartup before it uses the kit, and host.Run returns the exit level.
 * The bodies capture nothing, so results come out through static variables, which are reset
 * because they outlive a run. The shared-line tests work in a temporary directory made current for
 * the run.
 */
#include "kit/door_calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "kit/session/switches.h"
#include "platform/dos/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

// The door's own words beside the kit's switches, and what the kit made of those.
TEST(DoorArguments, WordsOutsideTheSwitchesAreTheDoors) {
  // The kit takes its own switches out and passes the other words on in order. The first "--" ends
  // the switches and is itself dropped: "-Q -- -L /tmp/x" sets quiet mode and leaves "-L" and
  // "/tmp/x", while "-- --" leaves one "--".
  struct {
    std::vector<std::string> args;
    std::vector<std::string> door;
    bool quiet;
  } cases[] = {
      {{"-Q", "topic"}, {"topic"}, true},
      {{"one", "-Q", "two"}, {"one", "two"}, true},
      {{"-Q", "--", "-L", "/tmp/x"}, {"-L", "/tmp/x"}, true},
      {{"--", "--"}, {"--"}, false},
      {{}, {}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"DOOR.EXE"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::TestHost host(argv);
    // Has to be set before KitStartup reads the words.
    AcceptDoorArguments(true);
    static std::vector<std::string> got;
    got.clear();
    int level = host.Run([] {
      InitializeModules();
      KitStartup();
      got = DoorArguments();
    });
    // The setting outlives the host, and the next test needs it off for its word to be refused.
    AcceptDoorArguments(false);
    EXPECT_EQ(level, 0) << testing::PrintToString(c.args);
    EXPECT_EQ(got, c.door) << testing::PrintToString(c.args);
    EXPECT_EQ(DoorSession.QuietMode, c.quiet) << testing::PrintToString(c.args);
    // "-L" after "--" is the door's word, not local mode asked for.
    EXPECT_TRUE(DoorSession.LocalMode);
  }
}

TEST(DoorArguments, ADoorWithoutArgumentsRefusesAWord) {
  test::TestHost host({"DOOR.EXE", "topic"});
  int level = host.Run([] {
    InitializeModules();
    KitStartup();
  });
  EXPECT_EQ(level, 1);
  EXPECT_NE(host.out().find("Unknown or incorrect argument"), std::string::npos);
}

TEST(DoorExitHooks, RunLastAddedFirstWhateverEndsTheDoor) {
  static std::string order;
  order.clear();
  test::TestHost host({"DOOR.EXE"});
  int level = host.Run([] {
    InitializeModules();
    KitStartup();
    AddDoorExitHook([] { order += "first "; });
    AddDoorExitHook([] { order += "second "; });
    // Ends the door from inside its body; the hooks must still run and the level 7 must come
    // through unchanged.
    EndDoor(7);
  });
  EXPECT_EQ(level, 7);
  EXPECT_EQ(order, "second first ");
}

TEST(SharedLines, AppendedLinesReadBackLastOnes) {
  test::TempDir dir;
  std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  test::TestHost host({"DOOR.EXE"});
  static std::vector<std::string> lines, none;
  static uint16_t missing, appended, read;
  int level = host.Run([] {
    InitializeModules();
    KitStartup();
    // A missing file counts as having no lines: status 0 and an empty list.
    missing = ReadSharedLines("WALL.TXT", 0, none);
    appended = 0;
    // The statuses are combined with OR, so a failure of any one append leaves a nonzero value.
    for (const char* l : {"one", "two", "three"}) appended |= AppendSharedLine("WALL.TXT", l);
    read = ReadSharedLines("WALL.TXT", 2, lines);
  });
  // The old directory comes back before the temporary one is destroyed at the end of the test.
  std::filesystem::current_path(was);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(missing, 0);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(appended, 0);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"two", "three"}));
  std::ifstream file(dir.path() + "/WALL.TXT", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "one\r\ntwo\r\nthree\r\n");
}

// The last line off a wall however its end is written; a missing file is left
// missing.
TEST(SharedLines, RemoveLastLineTakesOnlyTheLastOne) {
  struct Case {
    const char* before;  // null: no file
    const char* after;
    const char* removed;
  };
  // A final line without a line end counts as a line: "one\r\ntwo" loses "two" and keeps
  // "one\r\n". In "one\r\n\r\n" the last line is empty, so the removed text is "" although the
  // file shrinks by one line end.
  for (const Case& c :
       {Case{"one\r\ntwo\r\n", "one\r\n", "two"}, Case{"one\r\ntwo", "one\r\n", "two"},
        Case{"only\r\n", "", "only"}, Case{"", "", ""}, Case{"one\r\n\r\n", "one\r\n", ""},
        Case{nullptr, nullptr, ""}}) {
    SCOPED_TRACE(c.before ? c.before : "(no file)");
    test::TempDir dir;
    if (c.before) std::ofstream(dir.path() + "/WALL.TXT", std::ios::binary) << c.before;
    std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    test::TestHost host({"DOOR.EXE"});
    static std::string removed;
    static uint16_t error;
    int level = host.Run([] {
      InitializeModules();
      KitStartup();
      // A marker that the call must overwrite, even where there is no line to remove.
      removed = "unset";
      error = RemoveLastSharedLine("WALL.TXT", removed);
    });
    std::filesystem::current_path(was);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(removed, c.removed);
    if (!c.after) {
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "/WALL.TXT"));
      continue;
    }
    std::ifstream file(dir.path() + "/WALL.TXT", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), c.after);
  }
}

}  // namespace
