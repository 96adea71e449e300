// Boards with nodes beyond 9 under a foreign host: each door is found by its drop
// file's node (socket, list, page command, page log), a second door on a node
// waits for the socket, and every page is on record in TAMRIX_PAGE_LOG.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/caller.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"

namespace {

// Polls every 20 ms until the path is a socket; a plain file or folder of that name does not
// count. False means the time ran out, and callers then show what the door said on standard error.
bool WaitForSocket(const std::string& path, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  struct stat st {};
  while (std::chrono::steady_clock::now() < end) {
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Lines of the page log, waiting until there are `count`.
std::vector<std::string> PageLines(const std::string& path, size_t count) {
  // The whole file is read anew on each try, so the lines are cleared first or they would pile up.
  // After 200 tries of 50 ms, about 10 seconds, it returns what there is. That may be fewer lines
  // than asked for, or more, so callers check the size before they index. A log not yet made reads
  // as no lines.
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    lines.clear();
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return lines;
}

// The part of a page line after its time.
std::string Page(const std::string& line) {
  // The time and the space after it take 20 characters. A shorter line is returned whole, so a
  // failed comparison shows it and substr() is not asked for a start past the end.
  return line.size() > 20 ? line.substr(20) : line;
}

// Doors of one test share the socket folder and the page log, and are told apart by the node
// number in their drop files.
class Nodes : public ::testing::Test {
 protected:
  Nodes() : dir(e2e::TempDir()), socks(dir + "/consoles"), log(dir + "/pages.log") {}

  // A DOOR32.SYS of a local session on `node`, as a Linux host writes it.
  std::string Door32(int node, const std::string& alias) {
    // The alias is part of the file name so that two doors on one node, as FIRST and SECOND below,
    // do not overwrite each other's drop file.
    std::string path = dir + "/door32." + std::to_string(node) + "." + alias;
    // The 0 on the first line makes the session local, and the node stands on the last. The list
    // and the page log name the caller by the alias, not as John Doe. The stream closes with the
    // statement, before a door can read the file.
    std::ofstream(path, std::ios::binary) << "0\r\n-1\r\n0\r\nThe Board\r\n7\r\nJohn Doe\r\n"
                                          << alias << "\r\n100\r\n30\r\n1\r\n"
                                          << node << "\r\n";
    return path;
  }
  std::vector<std::string> Env(const std::string& drop_file) {
    return {"TAMRIX_DROPFILE=door32:" + drop_file, "TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none",
            "TAMRIX_ATTACH_DIR=" + socks, "TAMRIX_PAGE_LOG=" + log};
  }
  // A command line for the terminal under tmux. It sets the socket folder itself, so the console
  // looks where Env() lets the doors make their sockets.
  std::string Console(int node) {
    return "env -u XDG_RUNTIME_DIR TAMRIX_ATTACH_DIR=" + socks + " TAMRIX_SPEAKER=none " +
           e2e::BinaryPath("qrbpager") + " --attach " + std::to_string(node);
  }

  // dir must stay first: the constructor builds socks and log from it, and members are initialised
  // in the order declared here.
  std::string dir, socks, log;
};

TEST_F(Nodes, NodesTwelveAndThreeHundredFromDoor32AreAttachedByTheirNumbers) {
  const std::string pages = dir + "/qrb_node.txt";
  std::vector<std::string> env300 = Env(Door32(300, "ANNA"));
  // Only node 300 gets a page command. It appends, so a second run, or one for the wrong node,
  // would show in the exact comparison of the file at the end.
  env300.push_back("TAMRIX_PAGE_COMMAND=env | grep ^QRB_NODE= >> " + pages);
  e2e::Process twelve({"qrbpager"}, Env(Door32(12, "BERT")), dir);
  e2e::Process three_hundred({"qrbpager"}, env300, dir);
  ASSERT_TRUE(WaitForSocket(socks + "/node12")) << twelve.Err();
  ASSERT_TRUE(WaitForSocket(socks + "/node300")) << three_hundred.Err();

  e2e::Result list;
  // A socket can be there before its door has reached the prompt, so the list is asked for until
  // both callers are waiting. If that never happens, the comparison below fails and shows the last
  // list.
  for (int i = 0; i < 200; ++i) {
    list = e2e::Run({"qrbpager", "--attach", "--list"}, {"TAMRIX_ATTACH_DIR=" + socks});
    if (list.out.find("BERT                            waiting") != std::string::npos &&
        list.out.find("ANNA                            waiting") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(list.out,
            "Node  Caller                          Doing\n"
            "  12  BERT                            waiting for the reason\n"
            " 300  ANNA                            waiting for the reason\n");

  {
    // Node 12: the sysop chats with the caller, then the caller pages all the same.
    e2e::Tmux console(Console(12), dir);
    ASSERT_TRUE(console.WaitFor("Reason:")) << console.Screen();
    console.Keys("M-c");
    console.Literal("Yo");
    ASSERT_TRUE(console.WaitFor("Yo")) << console.Screen();
    console.Keys("Escape");
    // Alt and a key arrive as ESC followed by the key. Without the pause, the Escape that ends the
    // chat and the H of "Hi" could be read as one Alt-H, the sysop's hang-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    console.Literal("Hi");
    console.Keys("Enter");
    EXPECT_EQ(twelve.Wait(20), 0) << twelve.Err();
    EXPECT_EQ(console.WaitExit(), 0);
    EXPECT_NE(console.Screen().find("qrbpager: the door on node 12 has ended"), std::string::npos)
        << console.Screen();
  }
  {
    e2e::Tmux console(Console(300), dir);
    ASSERT_TRUE(console.WaitFor("Reason:")) << console.Screen();
    console.Literal("Help");
    console.Keys("Enter");
    EXPECT_EQ(three_hundred.Wait(20), 0) << three_hundred.Err();
    EXPECT_EQ(console.WaitExit(), 0);
  }
  EXPECT_EQ(e2e::FileBytes(pages), "QRB_NODE=300\n");
  // The order of the lines is certain: the door on node 12 has ended before the reason on node 300
  // is typed.
  std::vector<std::string> lines = PageLines(log, 2);
  ASSERT_EQ(lines.size(), 2u) << e2e::FileBytes(log);
  // The page ran on after the chat, yet the chat is what the log gives as its end.
  EXPECT_EQ(Page(lines[0]), "node 12 caller \"BERT\" reason \"Hi\" ended \"sysop chatted\"");
  EXPECT_EQ(Page(lines[1]), "node 300 caller \"ANNA\" reason \"Help\" ended \"pager ran out\"");
  EXPECT_EQ(twelve.Err(), "");
}

// A second door on a node whose socket a live door holds says so, runs on, and
// serves the node's consoles once the first has ended.
TEST_F(Nodes, SecondDoorOnANodeTakesTheSocketWhenTheFirstEnds) {
  e2e::Process first({"qrbpager"}, Env(Door32(12, "FIRST")), dir);
  // The first door must own the socket before the second starts, or either of them could win it.
  ASSERT_TRUE(WaitForSocket(socks + "/node12")) << first.Err();
  e2e::Process second({"qrbpager"}, Env(Door32(12, "SECOND")), dir);
  // Once this is said, the second door is known to have met the held socket, so the first can be
  // ended.
  ASSERT_TRUE(second.WaitErr("qrbpager: node 12: the console socket " + socks +
                             "/node12 is held by another door; this one runs on and takes it "
                             "when it is free\n"))
      << second.Err();
  {
    e2e::Tmux console(Console(12), dir);
    ASSERT_TRUE(console.WaitFor("Reason:")) << console.Screen();
    // Alt-H in the console hangs up the first door, which ends with level 0 and frees the socket.
    console.Keys("M-h");
    EXPECT_EQ(first.Wait(), 0);
  }
  ASSERT_TRUE(WaitForSocket(socks + "/node12")) << second.Err();
  e2e::Tmux console(Console(12), dir);
  ASSERT_TRUE(console.WaitFor("Reason:")) << console.Screen();
  // The path is the same for both doors, so the name in the list is what shows that the second one
  // now serves it.
  e2e::Result list = e2e::Run({"qrbpager", "--attach", "--list"}, {"TAMRIX_ATTACH_DIR=" + socks});
  EXPECT_NE(list.out.find("  12  SECOND"), std::string::npos) << list.out;
  console.Keys("M-h");
  EXPECT_EQ(second.Wait(), 0);
  std::vector<std::string> lines = PageLines(log, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Page(lines[0]),
            "node 12 caller \"FIRST\" reason \"\" ended \"door ended with level 0\"");
  EXPECT_EQ(Page(lines[1]),
            "node 12 caller \"SECOND\" reason \"\" ended \"door ended with level 0\"");
}

// A caller on loopback TCP hangs up at the prompt and while the Pageometer fills,
// on an unpaced line and one paced at 300 characters a second.
TEST_F(Nodes, PageOfACallerWhoHangsUpIsOnRecord) {
  // LocalFlag=0 with CommPort=1 makes this a remote caller on COM1, which TAMRIX_COM1 below ties
  // to a TCP port.
  ASSERT_EQ(e2e::Run({"hostfile", "create", dir + "/PCEDOOR.DA1", "drop", "LocalFlag=0",
                      "AnsiFlag=1", "TimeLeft=30", "CommPort=1", "UserName=JOHN CALLER"})
                .level,
            0);
  ASSERT_EQ(e2e::Run({"hostfile", "create", dir + "/EXPRESS.CF1", "config"}).level, 0);
  // All four rounds write to one log, so the number of lines expected grows from 1 to 4 and the
  // newest line is the round's own.
  size_t pages = 0;
  for (const char* line : {"listen:127.0.0.1:0", "listen:127.0.0.1:0,cps=300"}) {
    for (bool paging : {false, true}) {
      SCOPED_TRACE(std::string(line) + (paging ? " paging" : " at the prompt"));
      e2e::Process door(
          {"qrbpager", "-N1"},
          {"PCEXPRESS=" + dir, "TAMRIX_COM1=" + std::string(line), "TAMRIX_CONSOLE=none",
           "TAMRIX_SPEAKER=none", "TAMRIX_ATTACH=off", "TAMRIX_PAGE_LOG=" + log},
          dir);
      // Port 0 lets the system choose a free port, so the number has to be learnt from the running
      // door.
      int port = e2e::ListeningPort(door);
      ASSERT_NE(port, 0) << door.Err();
      e2e::TcpCaller caller;
      ASSERT_TRUE(caller.Connect(port));
      // The cursor sent to row 10, column 27 is the sign that the prompt takes keys.
      ASSERT_TRUE(caller.WaitFor("\x1b[10;27H", 30)) << caller.Received();
      // Only a reason ended by Enter is recorded: "Help\r" is logged as "Help", while the
      // unfinished "Hel" is logged as an empty reason.
      caller.Send(paging ? "Help\r" : "Hel");
      if (paging) {
        ASSERT_TRUE(caller.WaitFor("\x1b[12;27H", 30));
      } else {
        // The echo shows that the door has read the keys, so the hang-up comes after them and not
        // in their place.
        ASSERT_TRUE(caller.WaitFor("Hel", 30));
      }
      caller.Close();
      EXPECT_EQ(door.Wait(), 99) << door.Err();
      std::vector<std::string> lines = PageLines(log, ++pages);
      ASSERT_EQ(lines.size(), pages);
      EXPECT_EQ(Page(lines.back()), std::string("node 1 caller \"JOHN CALLER\" reason \"") +
                                        (paging ? "Help" : "") + "\" ended \"caller hung up\"");
    }
  }
}

// Strings, not literals, because some settings and messages contain the test's own folder.
struct BadSetting {
  std::string setting, message;
};

TEST_F(Nodes, BadNodeAndPageLogSettingsStopTheDoorWithLevel3) {
  // In turn: a number above 65535, digits with a letter after them, a relative path, a folder in
  // place of a file, and a file in a folder that does not exist.
  const BadSetting cases[] = {
      {"TAMRIX_NODE=70000",
       "qrbpager: TAMRIX_NODE must be a node number from 0 to 65535, not \"70000\"\n"},
      {"TAMRIX_NODE=1a",
       "qrbpager: TAMRIX_NODE must be a node number from 0 to 65535, not \"1a\"\n"},
      {"TAMRIX_PAGE_LOG=pages.log",
       "qrbpager: TAMRIX_PAGE_LOG must be the absolute path of a file, not \"pages.log\"\n"},
      {"TAMRIX_PAGE_LOG=" + dir,
       "qrbpager: TAMRIX_PAGE_LOG must be a file the door can append to (it is a folder), not \"" +
           dir + "\"\n"},
      {"TAMRIX_PAGE_LOG=" + dir + "/no/pages.log",
       "qrbpager: TAMRIX_PAGE_LOG must be a file the door can append to (No such file or "
       "directory), not \"" +
           dir + "/no/pages.log\"\n"},
  };
  for (const BadSetting& c : cases) {
    // The piped "x\r" would answer the prompt of a door that wrongly ran on. Comparing the whole
    // of standard error also shows that nothing else was said.
    e2e::Result r = e2e::Run({"qrbpager"}, {c.setting}, dir, "x\r");
    EXPECT_EQ(r.level, 3) << c.setting;
    EXPECT_EQ(r.err, c.message) << c.setting;
  }
}

TEST_F(Nodes, BadInactivityLimitStopsTheDoorWithLevel3) {
  for (const char* value : {"0", "3m", "65536", "-5"}) {
    e2e::Result r = e2e::Run({"qrbpager"}, {std::string("TAMRIX_INACTIVITY=") + value}, dir, "x\r");
    EXPECT_EQ(r.level, 3) << value;
    EXPECT_EQ(r.err, std::string("qrbpager: TAMRIX_INACTIVITY must be seconds from 1 to 65535, "
                                 "not \"") +
                         value + "\"\n")
        << value;
  }
}

// In a folder others may write to (sticky, as /tmp), another user names the page
// log first: a link to a script of root's, or a file of their own. The door, run
// by root, refuses either at start and appends nothing a caller typed to them.
TEST_F(Nodes, APageLogNamedFirstByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  std::string shared = dir + "/shared", script = dir + "/cleanup.sh";
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::ofstream(script) << "#!/bin/sh\n";
  ASSERT_EQ(chmod(script.c_str(), 0700), 0);
  struct {
    const char* name;
    std::string allowed;
  } const cases[] = {
      {"link", "a file, not a link"},
      {"theirs", "a file of the door's user or of root, not of user 4323"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string page_log = shared + "/" + c.name + ".log";
    if (std::string(c.name) == "link") {
      ASSERT_EQ(symlink(script.c_str(), page_log.c_str()), 0);
      ASSERT_EQ(lchown(page_log.c_str(), 4323, 4323), 0);
    } else {
      std::ofstream(page_log) << "";
      ASSERT_EQ(chown(page_log.c_str(), 4323, 4323), 0);
    }
    e2e::Result r =
        e2e::Run({"qrbpager", "-L"}, {"TAMRIX_PAGE_LOG=" + page_log, "TAMRIX_CONSOLE=none"}, dir,
                 "$(id>/tmp/owned)\r");
    EXPECT_EQ(r.level, 3);
    EXPECT_EQ(r.err,
              "qrbpager: TAMRIX_PAGE_LOG must be " + c.allowed + ", not \"" + page_log + "\"\n");
  }
  EXPECT_EQ(e2e::FileBytes(script), "#!/bin/sh\n");
}

// The door's own log is held to the same rules: a link under its name (another
// user's, in a shared folder) stops the door before it runs, and nothing is written
// where the link points.
TEST_F(Nodes, ADoorLogThatIsALinkIsRefused) {
  std::string target = dir + "/private.txt", link = dir + "/door.log";
  std::ofstream(target) << "mine\n";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  e2e::Result r = e2e::Run({"qrbpager", "-L"}, {"TAMRIX_DOOR_LOG=" + link, "TAMRIX_CONSOLE=none"},
                           dir, "Help\r");
  EXPECT_EQ(r.level, 3);
  EXPECT_EQ(r.err, "qrbpager: TAMRIX_DOOR_LOG must be a file, not a link, not \"" + link + "\"\n");
  EXPECT_EQ(e2e::FileBytes(target), "mine\n");
}

// Without a syslog socket (as in many containers) and without a page log, page
// records would be lost: the door says so once, at start.
TEST_F(Nodes, WithoutSyslogOrPageLogTheDoorSaysRecordsAreLost) {
  struct stat st {};
  bool syslog = stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
  auto err_of = [&](const std::string& settings) {
    std::string cmd = "env " + settings + " TAMRIX_CONSOLE=none TAMRIX_SPEAKER=none " +
                      e2e::BinaryPath("qrbpager") + " -L 2>err.txt";
    e2e::Result r = e2e::Run({"/bin/sh", "-c", cmd}, {}, dir, "Help\r");
    EXPECT_EQ(r.level, 0);
    return e2e::FileBytes(dir + "/err.txt");
  };
  std::string notice =
      "qrbpager: no syslog (/dev/log): pages are recorded nowhere; set TAMRIX_PAGE_LOG\n";
  EXPECT_EQ(err_of(""), syslog ? "" : notice);
  EXPECT_EQ(err_of("TAMRIX_PAGE_LOG=" + log), "");
}

TEST_F(Nodes, UnknownSettingsAreNamedAndTheDoorRunsOn) {
  e2e::Result r = e2e::Run({"qrbpager", "-?"},
                           {"TAMRIX_SPEKAER=none", "TAMRIX_COM9=stdio", "TAMRIX_NODES=1"}, dir);
  EXPECT_EQ(r.level, 0);
  // Each warning is searched for by itself, so their order does not matter.
  for (const char* warning :
       {"qrbpager: warning: TAMRIX_SPEKAER is no setting of the door and is ignored (did you mean "
        "TAMRIX_SPEAKER?)\n",
        "qrbpager: warning: TAMRIX_COM9 is no setting of the door and is ignored (the COM ports "
        "are TAMRIX_COM1 to TAMRIX_COM8)\n",
        "qrbpager: warning: TAMRIX_NODES is no setting of the door and is ignored (did you mean "
        "TAMRIX_NODE?)\n"})
    EXPECT_NE(r.err.find(warning), std::string::npos) << warning << r.err;
  EXPECT_NE(r.out.find("Valid command line switches"), std::string::npos);
}

}  // namespace

namespace {

// syslog(3) writes to /dev/log: the door runs where that is a socket of the test's.
TEST(PageSyslog, EveryPageGoesToSyslogUnderTheIdentQrbpager) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0 ||
      access("/usr/bin/socat", X_OK) != 0)
    GTEST_SKIP() << "needs root, unshare and socat for a private /dev/log";
  std::string dir = e2e::TempDir(), log = dir + "/syslog";
  std::string script = std::string(QRB_SOURCE_DIR) + "/tests/e2e/hosts/private_syslog.sh";
  // unshare -m gives the script its own mounts, so a socket can stand at /dev/log without
  // disturbing the machine's syslog. With no drop file the node comes from -N4 and the caller's
  // name is empty.
  e2e::Result r = e2e::Run(
      {"/usr/bin/unshare", "-m", "/bin/sh", script, log, e2e::BinaryPath("qrbpager"), "-N4"},
      {"TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none", "TAMRIX_ATTACH=off"}, dir, "Help\r");
  // The script ends with level 77 where such mounts cannot be had; that skips the test and does
  // not fail it.
  if (r.level == 77) GTEST_SKIP() << "no private mount namespace here: " << r.err;
  EXPECT_EQ(r.level, 0) << r.err;
  std::string said = e2e::FileBytes(log);
  // "<13>Dec 24 22:10:05 qrbpager[PID]: page: ..." (user.notice)
  EXPECT_EQ(said.rfind("<13>", 0), 0u) << said;
  size_t ident = said.find(" qrbpager[");
  ASSERT_NE(ident, std::string::npos) << said;
  // The search for "]: " starts at the ident, so the number of digits in the process id does not
  // matter; the 3 steps over those characters to the message.
  std::string text = said.substr(said.find("]: ", ident) + 3);
  EXPECT_EQ(text.substr(0, 6), "page: ") << said;
  EXPECT_NE(text.find(" node 4 caller \"\" reason \"Help\" ended \"pager ran out\""),
            std::string::npos)
      << said;
}

}  // namespace
