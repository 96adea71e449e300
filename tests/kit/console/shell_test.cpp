#include "kit/console/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "comm/port_ops.h"
#include "exec/child_environment.h"
#include "exec/exec_library.h"
#include "exec/swap.h"
#include "kit/console/hot_keys.h"
#include "kit/console/key_input.h"
#include "kit/kit_startup.h"
#include "kit/output/writer.h"
#include "kit/session/door_hooks.h"
#include "kit/session/door_session.h"
#include "platform/dos/environment.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uart_rig.h"

namespace {

// The interpreter's run: what it was given, and what happens meanwhile.
class FakeInterpreter : public dos::HostProcesses {
 public:
  // The request is stored before the callback runs, so the callback can already see it.
  dos::ChildResult Run(const dos::ChildRequest& request) override {
    requests.push_back(request);
    if (during) during();
    return result;
  }
  dos::ChildResult result;
  std::vector<dos::ChildRequest> requests;
  std::function<void()> during;
};

// Matches the name with its "=" at the start of the entry, so PROMPT does not match a longer name.
// A missing variable gives "(none)", which differs from one that is set but empty.
std::string EnvValue(const dos::ChildRequest& r, const std::string& name) {
  for (const std::string& e : r.env)
    if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
  return "(none)";
}

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(dir / "DOS/COMMAND.COM", "#!/bin/sh\n");
    ::chmod((dir / "DOS/COMMAND.COM").c_str(), 0755);
  }
  // The door as the pager runs it, with the interpreter in C:\DOS.
  void StartDoor() {
    dos::SetEnvironment({"COMSPEC=C:\\DOS\\COMMAND.COM", "PROMPT=$n$g"});
    // The rig's line is bound and there are no host files: -L starts the door
    // locally, and a test hands it the rig's port itself.
    dos::Program().args.push_back("-L");
    InitializeModules();
    KitStartup();
    dos::AttachFileSystem(&rig.host.files, {{'C', dir.path()}});
    dos::AttachProcesses(&interpreter);
  }
  void TearDown() override { dos::AttachProcesses(nullptr); }

  test::TempDir dir;
  test::UartRig rig;
  FakeInterpreter interpreter;
};

TEST_F(Shell, AltJLocallyShowsBothMessagesAndGivesTheShellItsPrompt) {
  StartDoor();
  ASSERT_TRUE(DoorSession.LocalMode);
  interpreter.during = [&] { rig.host.Type('x'); };  // the sysop's keys meanwhile
  EXPECT_TRUE(HandleSysopKey(keys::kAltJ, true));
  ASSERT_EQ(interpreter.requests.size(), 1u);
  const dos::ChildRequest& r = interpreter.requests[0];
  EXPECT_EQ(r.host_path, dir / "DOS/COMMAND.COM");
  EXPECT_EQ(r.args.size(), 1u);  // no command: the interpreter for the sysop
  EXPECT_EQ(EnvValue(r, "PROMPT"), "Type \"EXIT\" to return to TAMRIX Version 2.67$_$p$g");
  EXPECT_EQ(EnvValue(r, "COMSPEC"), "C:\\DOS\\COMMAND.COM");
  // The two messages stand side by side on one row, 30 + 17 characters.
  EXPECT_EQ(rig.host.Row(0).substr(0, 47), "SysOp has left the building...Thnx for waiting.");
  EXPECT_FALSE(pc::TheMachine().keyboard.HasKey());

  // The prompt stays for later children of the run.
  EXPECT_EQ(RunShell("VER"), 0);
  EXPECT_EQ(EnvValue(interpreter.requests[1], "PROMPT"),
            "Type \"EXIT\" to return to TAMRIX Version 2.67$_$p$g");
}

// The door hears of the shell on each side of it; the caller still reads the two
// texts together, and the door's redraw comes after them.
TEST_F(Shell, DoorHooksAroundTheShell) {
  StartDoor();
  static std::vector<std::string> order;
  order.clear();
  DoorHooks.BeforeShell = [] { order.push_back("before"); };
  DoorHooks.AfterShell = [] {
    order.push_back("after");
    DoorWrite("|REDRAWN");
  };
  interpreter.during = [] { order.push_back("shell"); };
  EXPECT_TRUE(HandleSysopKey(keys::kAltJ, true));
  EXPECT_EQ(order, (std::vector<std::string>{"before", "shell", "after"}));
  EXPECT_EQ(rig.host.Row(0).substr(0, 55),
            "SysOp has left the building...Thnx for waiting.|REDRAWN");
}

TEST_F(Shell, RunShellPassesTheCommandWithItsRedirection) {
  StartDoor();
  EXPECT_EQ(RunShell("DIR >LIST.TXT"), 0);
  ASSERT_EQ(interpreter.requests.size(), 1u);
  const dos::ChildRequest& r = interpreter.requests[0];
  EXPECT_EQ(r.args, (std::vector<std::string>{r.host_path, "/C", "DIR"}));
  EXPECT_EQ(r.handles[1].kind, dos::StandardBinding::Kind::kFile);
  EXPECT_TRUE(std::filesystem::exists(dir / "LIST.TXT"));

  // Without an interpreter the status says so, and the door goes on.
  dos::SetEnvironment({});
  InitSwapExec();
  std::filesystem::remove(dir / "DOS/COMMAND.COM");
  EXPECT_EQ(RunShell("DIR"), ExecNoInterpreter);
}

TEST_F(Shell, AltJWithACallerSuspendsThePortAndDropsWhatTheCallerTyped) {
  // The host's own handler for IRQ 4, as the door found it.
  int host_handler_calls = 0;
  // IRQ 4 arrives at vector 8 + 4 = 0x0C. The handler is installed before the door starts, so that
  // it is the one the door finds and has to put back.
  pc::TheMachine().cpu.SetVector(0x0C, [&](pc::Registers&) { ++host_handler_calls; });
  StartDoor();
  rig.Open();
  ASSERT_NE(rig.port, nullptr);
  DoorSession.Port = rig.port;
  DoorSession.LocalMode = false;
  const uint16_t base = 0x3F8;

  // Proves that the callback ran; without it the checks inside could be skipped unnoticed.
  bool checked = false;
  interpreter.during = [&] {
    // Interrupts off (OUT2), the host's vector back.
    EXPECT_EQ(test::UartRig::In(base + 4) & 0x08, 0);
    pc::Registers r;
    // Calls whatever the vector holds now, and the count shows that it is the host's handler.
    pc::TheMachine().cpu.GetVector(0x0C)(r);
    EXPECT_EQ(host_handler_calls, 1);
    rig.line.Push("typed while the sysop was away, longer than any FIFO holds");
    test::UartRig::Pump();
    checked = true;
  };
  EXPECT_TRUE(HandleSysopKey(keys::kAltJ, true));
  EXPECT_TRUE(checked);
  rig.Settle();
  EXPECT_EQ(rig.line.sent, "SysOp has left the building...Thnx for waiting.");
  EXPECT_EQ(rig.ReadAll(), "");
  EXPECT_NE(test::UartRig::In(base + 4) & 0x08, 0);  // the door's interrupts again

  // New input still arrives after the shell, so the port was resumed and not just emptied.
  rig.line.Push("Help");
  rig.Settle();
  EXPECT_EQ(rig.ReadAll(), "Help");
}

// A shell that cannot run is the sysop's news on the bar; the caller still sees
// only the two texts.
TEST_F(Shell, AShellThatCannotRunIsToldOnTheSysopsBarOnly) {
  struct Case {
    bool interpreter;
    // The first value is the DOS error and the second the exit code: {0, 3} started well and ended
    // with 3.
    dos::ChildResult result;
    const char* bar;
  } cases[] = {
      {false, {}, " No shell: no command interpreter (COMSPEC)"},
      {true, {dos::error::kAccessDenied}, " No shell: DOS cannot start it: access denied"},
      {true, {0, 3}, " The shell ended with exit code 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar);
    if (!c.interpreter) std::filesystem::remove(dir / "DOS/COMMAND.COM");
    StartDoor();
    rig.Open();
    ASSERT_NE(rig.port, nullptr);
    DoorSession.Port = rig.port;
    DoorSession.LocalMode = false;
    // Each pass compares just the text of its own shell.
    rig.line.sent.clear();
    interpreter.result = c.result;
    EXPECT_TRUE(HandleSysopKey(keys::kAltJ, true));
    rig.Settle();
    EXPECT_EQ(rig.line.sent, "SysOp has left the building...Thnx for waiting.");
    EXPECT_EQ(rig.host.Row(0).substr(0, std::string(c.bar).size()), c.bar) << rig.host.Row(0);
    // Puts back the interpreter file that the first case removed, since GoogleTest calls SetUp
    // once for the whole test and not for each pass.
    SetUp();
  }
}

}  // namespace
