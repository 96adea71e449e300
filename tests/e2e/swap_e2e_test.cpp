// A door swapped out around a real child program, through the host's bindings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"

namespace {

std::string Script(const std::string& dir, const std::string& name, const std::string& body) {
  std::string path = dir + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

TEST(SwapE2e, TheChildRunsWithTheMemorySettingsAndItsCodeComesBack) {
  std::string dir = e2e::TempDir();
  std::string child = Script(dir, "CHILD.SH", "echo \"child: $*\"; exit 3");
  struct Case {
    std::vector<std::string> env;
    const char* options;
    const char* status;
    int level;
  };
  const Case cases[] = {
      {{"TAMRIX_EMS=1024"}, "0001", "status 0003", 3},
      {{"TAMRIX_XMS=1024"}, "0002", "status 0003", 3},
      {{"TMP=" + dir}, "0004", "status 0003", 3},
      {{}, "0003", "status 0101", 1},  // no driver configured: no swap space
      {{"TAMRIX_DOS_VERSION=2.11", "TMP=" + dir}, "0004", "status 0003", 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("TAMRIX_CONSOLE=none");
    e2e::Result r = e2e::Run({"swaprun", c.options, child, "one", "two"}, env, dir);
    EXPECT_EQ(r.level, c.level) << c.options;
    EXPECT_EQ(r.out, std::string(c.level == 3 ? "child: one two\n" : "") + c.status + "\n")
        << c.options;
  }
  // No swap file is left in the directory.
  e2e::Result ls = e2e::Run({"/bin/ls", dir});
  EXPECT_EQ(ls.out, "CHILD.SH\n");
}

// While the child runs, another user puts a file of theirs, the same bytes, in the
// swap file's place: the door does not take it for its memory; it ends with 255
// and says why.
TEST(SwapE2e, ASwapFileReplacedDuringTheChildIsNotReadBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  std::string dir = e2e::TempDir();
  std::string child = Script(dir, "CHILD.SH",
                             "for f in *; do [ \"$f\" = CHILD.SH ] && continue; "
                             "cp \"$f\" .x && chown 65534 .x && mv .x \"$f\" && echo \"$f\"; done");
  e2e::Result r = e2e::Run({"swaprun", "0004", child}, {"TMP=" + dir, "TAMRIX_CONSOLE=none"}, dir);
  EXPECT_EQ(r.level, 255);
  std::string swap_file = r.out.substr(0, r.out.find('\n'));
  ASSERT_FALSE(swap_file.empty()) << r.out;  // the child found it
  EXPECT_NE(r.err.find("swaprun: " + dir + "/" + swap_file +
                       ", a file of the door's own, was replaced by another file, of user "
                       "65534 (nobody) meanwhile; it is not read"),
            std::string::npos)
      << r.err;
}

TEST(SwapE2e, BadSettingsStopTheDoorWithLevel3) {
  for (const char* setting : {"TAMRIX_EMS=lots", "TAMRIX_XMS=70000", "TAMRIX_DOS_VERSION=3.3",
                              "TAMRIX_REMOTE_DRIVES=Q"}) {
    e2e::Result r = e2e::Run({"swaprun", "0002", "/bin/true"}, {setting, "TAMRIX_CONSOLE=none"});
    EXPECT_EQ(r.level, 3) << setting;
    std::string name(setting, std::string(setting).find('='));
    EXPECT_NE(r.err.find(name + " must be "), std::string::npos) << r.err;
  }
}

TEST(SwapE2e, TheChildHasTheTerminalAsItWasFoundAndTheDoorTakesItBack) {
  std::string dir = e2e::TempDir();
  std::string child = Script(dir, "CHILD.SH",
                             "stty -a | tr ' ;' '\\n\\n' | grep -x -e -icanon -e icanon | "
                             "sed 's/^/child sees /'");
  e2e::Tmux tmux(
      "TAMRIX_SPEAKER=none TAMRIX_XMS=1024 " + e2e::BinaryPath("swaprun") + " --wait 0002 " + child,
      dir);
  // Back on its own screen, drawn whole, after the child.
  ASSERT_TRUE(tmux.WaitFor("status 0000")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("swaprun: the door's screen"), std::string::npos) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("child sees"), std::string::npos) << tmux.Screen();
  tmux.Keys("Enter");
  EXPECT_EQ(tmux.WaitExit(), 0);
  // The child wrote on the terminal's own screen, in its normal (cooked) mode.
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("child sees icanon\n"), std::string::npos) << screen;
}

// The host wants the node back: one SIGTERM ends swaprun with level 99, whether it
// waits for a key after its child or its child is still running (the child is
// told as well, and the door ends once it is swapped back in).
TEST(SwapE2e, OneTerminateSignalEndsSwaprun) {
  struct {
    const char* name;
    const char* body;
  } const cases[] = {
      {"waiting for a key after the child", "touch started"},
      {"while the child runs", "touch started; exec sleep 60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = e2e::TempDir();
    std::string child = Script(dir, "CHILD.SH", c.body);
    e2e::Process door({"swaprun", "--wait", "0002", child},
                      {"TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none", "TAMRIX_XMS=1024"}, dir);
    for (int i = 0; i < 500 && !std::filesystem::exists(dir + "/started"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(dir + "/started")) << door.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // at its wait
    ASSERT_EQ(kill(door.pid(), SIGTERM), 0);
    EXPECT_EQ(door.Wait(10), 99) << door.Out() << door.Err();
  }
}

}  // namespace
