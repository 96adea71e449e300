// A door's console socket seen from an attached console: the screen as changed
// cells, keys typed back, tones, the status query, and who may attach.
#include "platform/host/attach/console_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host/attach/attach_folder.h"
#include "platform/host/attach/attach_protocol.h"
#include "platform/host/identity.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

using host::attach::Message;

// What a terminal shows after the painter's bytes: cursor moves, clears and
// ASCII text (the cells of these tests), attributes ignored.
class SeenScreen {
 public:
  // Treats each byte outside an escape sequence as one cell at the cursor. Text beyond the 50 by
  // 80 grid is dropped but still moves the column, and nothing wraps, so the painter has to
  // position the cursor for each row. Sequences must arrive whole, ending in one of the letters
  // searched for below.
  void Feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\x1b') {
        if (row_ < 50 && col_ < 80) cells_[row_][col_] = bytes[i];
        ++col_;
        continue;
      }
      // The search starts at i + 2 to step over ESC and "[", leaving only the arguments between
      // there and the final letter.
      size_t end = bytes.find_first_of("HJmhlq", i + 2);
      std::string args = bytes.substr(i + 2, end - i - 2);
      if (bytes[end] == 'H') {
        // For "1;8H" the first atoi stops at the semicolon and gives 1, the second starts just
        // after it and gives 8: row_ 0 and col_ 7, counted from zero.
        row_ = std::atoi(args.c_str()) - 1;
        col_ = std::atoi(args.c_str() + args.find(';') + 1) - 1;
      } else if (bytes[end] == 'J') {
        // Blanks the whole grid whatever the argument, and leaves the cursor where it was.
        for (auto& r : cells_) r.fill(' ');
      }
      i = end;
    }
  }
  std::string Row(int r) const { return std::string(cells_[r].data(), 80); }

 private:
  // Starts as zero bytes, not spaces. ModelRow never returns a zero byte, so a row that was
  // neither cleared nor fully painted cannot match it.
  std::array<std::array<char, 80>, 50> cells_{};
  int row_ = 0, col_ = 0;
};

// The machine's own row in the form SeenScreen::Row gives. Cells holding 0 become spaces, because
// that is how they look on a cleared terminal.
std::string ModelRow(int r) {
  std::string s;
  for (int c = 0; c < 80; ++c) {
    char ch = static_cast<char>(pc::TheMachine().video.Char(r, c));
    s += ch == 0 ? ' ' : ch;
  }
  return s;
}

// Makes a ConsoleServer the machine's screen and speaker, and plays the consoles through real
// sockets in the same thread. Nothing moves by itself: the door reads and writes only when a
// helper or a test calls into the server.
class ConsoleServerTest : public ::testing::Test {
 protected:
  ConsoleServerTest() {
    settings.enabled = true;
    settings.folder = dir / "consoles";
    // The server takes ownership of the display and the tone log. The raw pointers are kept before
    // the move so that tests can look inside, and they are valid only while the server lives.
    auto inner = std::make_unique<test::CaptureDisplay>();
    display = inner.get();
    auto tone = std::make_unique<test::ToneLog>();
    tones = tone.get();
    server = std::make_unique<host::ConsoleServer>(
        settings, std::move(inner), std::move(tone),
        [this](const host::KeyStroke& k) { keys.push_back(k); });
    pc::TheMachine().PowerOn(&clock, server.get(), server.get());
  }
  ~ConsoleServerTest() override {
    for (int fd : clients) close(fd);
    test::IdleMachine();  // the server is the machine's screen and speaker
    server.reset();
    pc::TheMachine().status.Reset();
  }

  // Order matters: the socket is made in the prepared folder and named after the announced node,
  // so both must be there before Join. An ASSERT that fails here leaves only Start, not the
  // calling test.
  void Start(int node = 4, const char* caller = "JOHN DOE") {
    std::string error;
    ASSERT_EQ(host::PrepareFolder(settings, error), host::FolderCheck::kReady) << error;
    pc::TheMachine().status.Announce(node, caller);
    server->Join(nullptr);
    ASSERT_TRUE(server->listening());
  }

  // The kernel completes connect() as soon as the listening socket has queued the connection, so
  // one thread can play both ends. The Service call afterwards gives the door its turn to accept
  // it.
  int Connect() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path has to fit sun_path, 108 bytes on Linux, including its final zero.
    std::strcpy(addr.sun_path, server->socket_path().c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    clients.push_back(fd);
    server->Service();
    return fd;
  }
  // Sends one message and runs the door once, so its effect can be checked as soon as this
  // returns.
  void Send(int fd, host::attach::Type type, const std::string& payload) {
    std::string out;
    host::attach::Append(out, type, payload);
    ASSERT_EQ(send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
    server->Service();
  }
  // Every message the door has sent so far; `closed` tells whether it hung up.
  std::vector<Message> Take(int fd, bool* closed = nullptr) {
    std::vector<Message> got;
    // Kept per connection across calls, so a message cut off at the end of one Take is completed
    // by the next.
    host::attach::Reader& reader = readers[fd];
    // Stops after three reads in a row that bring nothing, running the door before each read. A
    // read that brings bytes restarts the count, so output the door hands over in pieces is
    // collected whole. A hang-up reads as 0 and counts as nothing too, which ends the loop on a
    // closed connection.
    for (int idle = 0; idle < 3;) {
      server->Service();
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 && closed) *closed = true;
      if (n <= 0) {
        ++idle;
        continue;
      }
      idle = 0;
      reader.Feed(buf, static_cast<size_t>(n));
    }
    Message m;
    while (reader.Next(m)) got.push_back(m);
    return got;
  }
  // Joins the screen payloads and skips other types, so a search or a SeenScreen is not disturbed
  // by where one message ends and the next begins.
  static std::string ScreenBytes(const std::vector<Message>& ms) {
    std::string s;
    for (const Message& m : ms)
      if (m.type == host::attach::kScreen) s += m.payload;
    return s;
  }
  int Attached(int rows = 25, int cols = 80) {
    int fd = Connect();
    Send(fd, host::attach::kAttach, host::attach::Size(rows, cols));
    return fd;
  }
  // Writes at the console's current cursor, so texts from successive calls follow one another on
  // the screen, then hands the frame to the server.
  void Show(const std::string& text) {
    pc::TheMachine().console.Write(text);
    server->Present(pc::TheMachine().video);
  }

  test::TempDir dir;
  host::FakeClock clock;
  host::AttachSettings settings;
  test::CaptureDisplay* display = nullptr;
  test::ToneLog* tones = nullptr;
  std::vector<host::KeyStroke> keys;
  std::unique_ptr<host::ConsoleServer> server;
  std::vector<int> clients;
  // Keyed by descriptor. The descriptors in `clients` stay open until the destructor, so a number
  // is not reused within a test and no reader inherits another connection's bytes.
  std::map<int, host::attach::Reader> readers;
};

TEST_F(ConsoleServerTest, SocketIsPrivateAndNamedAfterTheNode) {
  Start(7);
  EXPECT_EQ(server->socket_path(), dir / "consoles/node7");
  struct stat st {};
  ASSERT_EQ(stat((dir / "consoles").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(server->socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server->Shutdown();
  // Shutdown removes the socket's name from the folder, not just the listening descriptor, and
  // passes the shutdown on to the wrapped display.
  EXPECT_NE(stat(server->socket_path().c_str(), &st), 0);  // gone with the door
  EXPECT_TRUE(display->shut_down);
}

TEST_F(ConsoleServerTest, AttachedConsoleGetsTheScreenThenOnlyWhatChanged) {
  Start();
  Show("Reason:");
  int fd = Attached();
  std::string first = ScreenBytes(Take(fd));
  // rfind with position 0 is a prefix test: the reset and the clear must be the very first bytes,
  // before any cell is painted.
  EXPECT_EQ(first.rfind("\x1b[0m\x1b[2J", 0), 0u) << first;  // from a cleared terminal
  EXPECT_NE(first.find("Reason:"), std::string::npos);
  Show("Hi");
  std::string next = ScreenBytes(Take(fd));
  // "Reason:" fills columns 1 to 7, so the cursor goes straight to column 8 and only the two new
  // cells follow. The check for "Reason:" below proves that unchanged cells are not sent again.
  EXPECT_NE(next.find("\x1b[1;8H"), std::string::npos) << next;  // row 1, column 8
  EXPECT_NE(next.find("Hi"), std::string::npos);
  EXPECT_EQ(next.find("Reason:"), std::string::npos) << next;
  EXPECT_EQ(display->presents, 2);  // the door's own display still sees every frame
}

TEST_F(ConsoleServerTest, KeysTonesAndTwoConsoles) {
  Start();
  int a = Attached(), b = Attached(40, 132);
  // Drains the first screens, so that the later Take finds the tone alone.
  Take(a);
  Take(b);
  host::KeyStroke alt_c;
  alt_c.scan = 0x2E;
  alt_c.shift = pc::shift::kAlt;
  host::KeyStroke x;
  x.ch = 'x';
  x.scan = 0x2D;
  Send(a, host::attach::kKeys, host::attach::Keys({alt_c}));
  Send(b, host::attach::kKeys, host::attach::Keys({x}));
  ASSERT_EQ(keys.size(), 2u);
  // Each key knows its console, so a shell goes where its Alt-J was typed.
  alt_c.origin = keys[0].origin;
  // With the origins copied over, the two comparisons below cover the rest of the key; the origins
  // themselves are checked separately.
  x.origin = keys[1].origin;
  EXPECT_EQ(keys[0], alt_c);
  EXPECT_EQ(keys[1], x);
  EXPECT_GT(keys[0].origin, 0);
  EXPECT_NE(keys[0].origin, keys[1].origin);
  int rows = 0, cols = 0;
  // The origin leads back to the size that console gave when it attached, here b's 40 by 132.
  ASSERT_TRUE(server->ConsoleOf(keys[1].origin, rows, cols));
  EXPECT_EQ(rows, 40);
  EXPECT_EQ(cols, 132);

  server->Tone(1500, 0);
  for (int fd : {a, b}) {
    std::vector<Message> got = Take(fd);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, host::attach::kTone);
    EXPECT_EQ(got[0].payload, host::attach::Hertz(1500));
  }
  ASSERT_EQ(tones->changes.size(), 1u);  // the door's own speaker too
  // A console that comes while the tone sounds hears it at once.
  int c = Attached();
  std::vector<Message> got = Take(c);
  // The tone is the second of two messages, after the one any newly attached console is sent.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].type, host::attach::kTone);
}

TEST_F(ConsoleServerTest, QueryTellsNodeCallerAndDoing) {
  Start(3, "J\x94RG");  // code page 437 "JöRG"
  pc::TheMachine().status.SetActivity("waiting for the reason");
  int fd = Connect();
  // A query needs no attach first. The door answers once with tab-separated node, caller and
  // activity, the caller's name turned into UTF-8, and then hangs up.
  Send(fd, host::attach::kQuery, "");
  bool closed = false;
  std::vector<Message> got = Take(fd, &closed);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, host::attach::kStatus);
  EXPECT_EQ(got[0].payload, "3\tJ\u00f6RG\twaiting for the reason");
  EXPECT_TRUE(closed);
}

TEST_F(ConsoleServerTest, ConsoleThatSpeaksNoProtocolIsDropped) {
  Start();
  int fd = Connect();
  Send(fd, host::attach::kKeys, "abcd");  // keys before attaching
  bool closed = false;
  // The breach is met with a hang-up and no message, and the payload never reaches the door's key
  // callback.
  EXPECT_TRUE(Take(fd, &closed).empty());
  EXPECT_TRUE(closed);
  EXPECT_TRUE(keys.empty());
}

// A console that reads nothing: the door goes on, and once it reads again it is
// sent the screen as it is by then.
TEST_F(ConsoleServerTest, StuckConsoleFallsBehindAndCatchesUp) {
  Start();
  int stuck = Attached();
  int small = 4096;
  setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // The letter changes with every frame, so nearly all text cells differ each time and sending
  // every frame would take megabytes. A frame is at most 1510 characters, which fits the 2000
  // cells of a 25 by 80 screen without scrolling.
  for (int i = 0; i < 3000; ++i) {
    pc::Machine& m = pc::TheMachine();
    m.console.ClrScr();
    Show("FRAME " + std::to_string(i) + std::string(1500, static_cast<char>('A' + i % 26)));
  }
  // The console has read nothing so far, yet every Present reached the door's display: a full
  // socket did not hold up the loop.
  EXPECT_EQ(display->presents, 3000);
  std::string bytes = ScreenBytes(Take(stuck));
  // The bound is 1,125,000 bytes, a quarter of the 4,500,000 that the letters of all frames would
  // come to.
  EXPECT_LT(bytes.size(), 3000u * 1500u / 4);  // most frames were never sent
  SeenScreen seen;
  seen.Feed(bytes);
  EXPECT_EQ(seen.Row(0).substr(0, 10), "FRAME 2999");
  // Older partial updates may come first in the stream. What counts is that replaying all of it
  // ends in the machine's present screen, row by row.
  for (int r = 0; r < 25; ++r) EXPECT_EQ(seen.Row(r), ModelRow(r)) << "row " << r;
  EXPECT_EQ(server->consoles(), 1u);
}

TEST_F(ConsoleServerTest, SecondDoorOnANodeLeavesTheFirstItsSocket) {
  Start(2);
  // Shares the settings, and so the folder, which makes both servers want the same socket path.
  host::ConsoleServer second(settings, std::make_unique<test::CaptureDisplay>(), nullptr, nullptr);
  second.Join(nullptr);  // the machine says node 2 as well
  EXPECT_FALSE(second.listening());
  int fd = Attached();
  EXPECT_FALSE(Take(fd).empty());  // the first still answers
  // Names the fixture's server as the status listener before `second` is destroyed at the end of
  // the test, so the status is not left pointing at it.
  pc::TheMachine().status.SetListener(server.get());
}

TEST_F(ConsoleServerTest, SocketLeftByADeadDoorIsTakenOver) {
  std::string error;
  // The folder has to exist before bind can make a name in it. Start prepares it a second time,
  // which must succeed on a folder that is already there.
  ASSERT_EQ(host::PrepareFolder(settings, error), host::FolderCheck::kReady);
  int dead = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / "consoles/node4").c_str());
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing the descriptor leaves the name in the folder, and a connect to it is refused. That is
  // how the leftover differs from the live socket in the test before.
  close(dead);  // never listened: as good as a dead door's
  Start(4);
  int fd = Attached();
  EXPECT_FALSE(Take(fd).empty());
}

// One row: who connects, as user, primary group and supplementary groups, and the group the door
// was told to admit, with nullopt for none.
struct PeerCase {
  const char* name;
  host::PeerCredentials peer;
  std::optional<gid_t> group;
  bool allowed;
};

TEST(PeerAllowed, OnlyTheDoorsUserOrTheNamedGroup) {
  // A fixed id instead of the test's own user, so the results do not depend on who runs it.
  // Sharing the door's gid admits nobody until that group is named, and uid 0 gets no exception.
  const uid_t own = 1000;
  const PeerCase cases[] = {
      {"the door's user", {1000, 1000, {}}, std::nullopt, true},
      {"another user", {1001, 1000, {}}, std::nullopt, false},
      {"root is not the door's user", {0, 0, {}}, std::nullopt, false},
      {"in the group by primary gid", {1001, 50, {}}, 50, true},
      {"in the group by a supplementary gid", {1001, 100, {7, 50}}, 50, true},
      {"not in the group", {1001, 100, {7, 51}}, 50, false},
      {"same gid as the door, no group set", {1001, 1000, {1000}}, std::nullopt, false},
  };
  for (const PeerCase& c : cases)
    EXPECT_EQ(host::PeerAllowed(c.peer, own, c.group), c.allowed) << c.name;
}

// Connections that never say anything (17 of them, one more than the consoles a
// door takes) neither keep a console out meanwhile nor stay once their few
// seconds are up.
TEST_F(ConsoleServerTest, SilentConnectionsAreDroppedAndLockNobodyOut) {
  Start();
  std::vector<int> silent;
  for (int i = 0; i < 17; ++i) silent.push_back(Connect());
  int sysop = Attached();
  EXPECT_FALSE(ScreenBytes(Take(sysop)).empty());
  // One microsecond short of the limit all 18 are still there, the 17 silent ones and the attached
  // one; the next microsecond reaches the limit and drops the silent ones. The count therefore
  // includes connections that have not attached yet.
  clock.Advance(host::ConsoleServer::kGreetingMicros - 1);
  server->Service();
  EXPECT_EQ(server->consoles(), 18u);
  clock.Advance(1);
  for (int fd : silent) {
    bool closed = false;
    Take(fd, &closed);
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(server->consoles(), 1u);  // the attached one stays, however quiet
  int later = Attached();
  EXPECT_FALSE(ScreenBytes(Take(later)).empty());
}

struct FolderCase {
  const char* name;
  std::function<void(const std::string& folder)> make;  // in a fresh parent
  // Whether the folder counts as named in the settings. When it cannot be made, a named one gives
  // kBadSetting and the default one kUntrusted.
  bool named;
  host::FolderCheck check;
  // Empty for the ready cases, where the search succeeds on any error text.
  const char* message;  // part of the error
  mode_t mode;          // afterwards, when ready
};

TEST(PrepareFolder, OnlyAFolderOfTheDoorsUserThatNobodyElseCouldWrite) {
  const FolderCase cases[] = {
      {"missing: made", [](const std::string&) {}, true, host::FolderCheck::kReady, "", 0700},
      {"the user's, readable by others: made private",
       [](const std::string& f) { mkdir(f.c_str(), 0755); }, true, host::FolderCheck::kReady, "",
       0700},
      {"others may write to it",
       [](const std::string& f) {
         mkdir(f.c_str(), 0700);
         // The umask may take bits away from mkdir's mode, so chmod sets the open mode exactly.
         chmod(f.c_str(), 0777);
       },
       true, host::FolderCheck::kUntrusted, "others may write to the console folder", 0},
      {"a link to a folder",
       [](const std::string& f) {
         // The folder behind the link is private and would pass by itself, so the link alone is
         // what gets refused.
         mkdir((f + ".real").c_str(), 0700);
         symlink((f + ".real").c_str(), f.c_str());
       },
       true, host::FolderCheck::kUntrusted, "is a link", 0},
      {"a file", [](const std::string& f) { close(creat(f.c_str(), 0600)); }, true,
       host::FolderCheck::kUntrusted, "is not a folder", 0},
      {"another user's",
       [](const std::string& f) {
         mkdir(f.c_str(), 0755);
         // Giving a folder away takes root. Without it the folder is removed again and the loop
         // skips the case.
         if (chown(f.c_str(), 65534, 65534) != 0) rmdir(f.c_str());
       },
       true, host::FolderCheck::kUntrusted, "belongs to user 65534", 0},
      {"named, its parent missing", [](const std::string&) {}, true, host::FolderCheck::kBadSetting,
       "cannot make the console folder", 0},
      {"the default, its parent missing", [](const std::string&) {}, false,
       host::FolderCheck::kUntrusted, "cannot make the console folder", 0},
  };
  for (const FolderCase& c : cases) {
    test::TempDir dir;
    host::AttachSettings s;
    s.folder_named = c.named;
    // The two "cannot make" cases get a path whose parent does not exist; the others sit directly
    // in the fresh temporary folder.
    bool deeper = std::string(c.message).find("cannot make") != std::string::npos;
    s.folder = dir / (deeper ? "missing/consoles" : "consoles");
    c.make(s.folder);
    if (std::string(c.name) == "another user's" && geteuid() != 0) continue;
    std::string error;
    EXPECT_EQ(host::PrepareFolder(s, error), c.check) << c.name << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    if (c.check != host::FolderCheck::kReady) {
      EXPECT_NE(error.find(s.folder), std::string::npos) << c.name << ": " << error;
    }
    struct stat st {};
    if (c.check == host::FolderCheck::kReady) {
      // lstat does not follow links, so this checks the entry at the path itself, and the mask
      // 07777 also catches a stray setuid, setgid or sticky bit.
      ASSERT_EQ(lstat(s.folder.c_str(), &st), 0) << c.name;
      EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    }
  }
  host::AttachSettings none;
  std::string error;
  EXPECT_EQ(host::PrepareFolder(none, error), host::FolderCheck::kUntrusted);
}

TEST(AttachFolder, TheRuntimeFolderElseTheHomeNeverTmpNamedAfterTheDoor) {
  // The identity is shared by the whole process, so it is put back at the end. The checks are
  // EXPECTs, which do not leave the test early and skip that.
  host::ProgramIdentity saved = host::Identity();
  host::ProgramIdentity id;
  id.name = "qrbpager";
  host::SetProgramIdentity(id);
  // The arguments go in order of preference: a named folder is used as it is, then the runtime
  // folder plus the door's name, then the home plus a dot and the name. An empty or null value
  // counts as not given, a relative runtime folder is passed over, and a home that is empty or "/"
  // yields no folder at all.
  EXPECT_EQ(host::attach::Folder("/srv/c", "/run/user/5", "/home/bbs"), "/srv/c");
  EXPECT_EQ(host::attach::Folder("", "/run/user/5", "/home/bbs"), "/run/user/5/qrbpager");
  EXPECT_EQ(host::attach::Folder(nullptr, nullptr, "/home/bbs"), "/home/bbs/.qrbpager");
  EXPECT_EQ(host::attach::Folder(nullptr, "relative", "/home/bbs"), "/home/bbs/.qrbpager");
  EXPECT_EQ(host::attach::Folder(nullptr, nullptr, ""), "");
  EXPECT_EQ(host::attach::Folder(nullptr, nullptr, "/"), "");
  id.name = "oneliners";
  host::SetProgramIdentity(id);
  EXPECT_EQ(host::attach::Folder(nullptr, nullptr, "/home/bbs"), "/home/bbs/.oneliners");
  host::SetProgramIdentity(saved);
}

TEST(AttachProtocol, MessagesSurviveBeingSplitAnywhere) {
  std::string stream;
  host::attach::Append(stream, host::attach::kScreen, std::string(70000, 'x'));
  host::attach::Append(stream, host::attach::kTone, host::attach::Hertz(1500));
  host::attach::Reader reader;
  std::vector<Message> got;
  // One byte at a time puts a break at every possible place, inside headers and payloads alike;
  // Next must hold back until a message is complete.
  for (char c : stream) {
    reader.Feed(&c, 1);
    Message m;
    while (reader.Next(m)) got.push_back(m);
  }
  ASSERT_EQ(got.size(), 3u);  // a payload over 64 KB goes as two
  EXPECT_EQ(got[0].payload.size() + got[1].payload.size(), 70000u);
  uint32_t hz = 0;
  EXPECT_TRUE(host::attach::ParseHertz(got[2].payload, hz));
  EXPECT_EQ(hz, 1500u);
}

TEST(AttachProtocol, StatusCarriesNodesUpTo65535) {
  for (int node : {0, 12, 300, 65535}) {
    // Starts at -1 so that node 0 cannot pass merely because ParseStatus left the value alone.
    int n = -1;
    std::string caller, doing;
    ASSERT_TRUE(
        host::attach::ParseStatus(host::attach::Status(node, "ANNA", "chat"), n, caller, doing))
        << node;
    EXPECT_EQ(n, node);
    EXPECT_EQ(caller, "ANNA");
    EXPECT_EQ(doing, "chat");
  }
  int n = 0;
  std::string caller, doing;
  // One past the largest node, then a number with a digit too many: both are refused rather than
  // cut down to 16 bits.
  EXPECT_FALSE(host::attach::ParseStatus("65536\tANNA\tchat", n, caller, doing));
  EXPECT_FALSE(host::attach::ParseStatus("123456\tANNA\tchat", n, caller, doing));
}

// While a child runs: the console that typed Alt-J has the shell's pty both ways
// and its window size; the other is told, and its keys reach nothing; afterwards
// both are given the door's screen whole and the door takes keys again.
TEST_F(ConsoleServerTest, ShellRunsOnTheConsoleThatAskedForIt) {
  Start();
  Show("Reason:");
  int a = Attached(), b = Attached(30, 100);
  Take(a);
  Take(b);
  host::KeyStroke alt_j;
  alt_j.scan = 0x24;
  alt_j.shift = pc::shift::kAlt;
  Send(a, host::attach::kKeys, host::attach::Keys({alt_j}));
  ASSERT_EQ(keys.size(), 1u);
  // A pty pair stands in for the child: the server gets the master, and the test acts as the shell
  // on the slave. O_NOCTTY keeps the pty from becoming the test's controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  // Raw mode turns off echo, line buffering and the change of CR to NL. Otherwise "dir\r" would
  // come back as shell output and be read with a different last byte.
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(master, F_SETFL, O_NONBLOCK);

  // Unlike the fixture's Send this does not call Service, so whatever is handled has been handled
  // by ServeChild.
  auto raw_send = [](int fd, host::attach::Type type, const std::string& payload) {
    std::string out;
    host::attach::Append(out, type, payload);
    ASSERT_EQ(send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
  };
  // The door's loop does not run meanwhile: only the child's wait serves them.
  auto during = [&](int fd) {
    std::vector<Message> got;
    host::attach::Reader& reader = readers[fd];
    for (int round = 0; round < 5; ++round) {
      // Set to the wrong answer before each call, so the check proves that ServeChild itself
      // reported the child as still running.
      bool gone = true;
      server->ServeChild(-1, 5, gone);
      EXPECT_FALSE(gone);
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) reader.Feed(buf, static_cast<size_t>(n));
    }
    Message m;
    while (reader.Next(m)) got.push_back(m);
    return got;
  };
  // Asks the slave side, so it gives the size a program in the shell would see.
  auto window = [&] {
    winsize ws{};
    ioctl(slave, TIOCGWINSZ, &ws);
    return std::to_string(ws.ws_row) + "x" + std::to_string(ws.ws_col);
  };

  // The origin of a's key picks the console that gets the shell. The window is then a's 25 by 80,
  // not b's 30 by 100.
  server->BeginChild(keys[0].origin, master, "The sysop is in a DOS shell on another console");
  std::vector<Message> got = during(a);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, host::attach::kShellBegin);
  got = during(b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, host::attach::kNotice);
  EXPECT_EQ(got[0].payload, "The sysop is in a DOS shell on another console");
  EXPECT_EQ(window(), "25x80");
  // The list asks meanwhile: the door says where the sysop is.
  int query = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, server->socket_path().c_str());
  ASSERT_EQ(connect(query, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  clients.push_back(query);
  // Lets the server accept the connection before the question arrives. The fixture's Connect is
  // not used here because it would run Service, the door's own loop.
  during(query);
  raw_send(query, host::attach::kQuery, "");
  got = during(query);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, host::attach::kStatus);
  EXPECT_NE(got[0].payload.find("sysop in a shell"), std::string::npos) << got[0].payload;

  raw_send(a, host::attach::kShellInput, "dir\r");
  raw_send(b, host::attach::kKeys, host::attach::Keys({alt_j}));
  raw_send(a, host::attach::kResize, host::attach::Size(40, 120));
  // One call serves both consoles: a's input and resize reach the pty, while b's key is read and
  // goes nowhere.
  during(a);
  char typed[16] = {};
  EXPECT_EQ(read(slave, typed, sizeof typed), 4);
  EXPECT_STREQ(typed, "dir\r");
  EXPECT_EQ(window(), "40x120");
  ASSERT_EQ(write(slave, "C:\\>", 4), 4);
  got = during(a);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, host::attach::kShellOutput);
  EXPECT_EQ(got[0].payload, "C:\\>");
  EXPECT_EQ(keys.size(), 1u);  // the other console's Alt-J reached nothing

  raw_send(b, host::attach::kKeys, host::attach::Keys({alt_j}));  // typed just before the end
  close(slave);
  // The master is closed only after EndChild, as the server works with that descriptor until then.
  server->EndChild();
  close(master);
  got = Take(a);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].type, host::attach::kShellEnd);
  EXPECT_EQ(got[1].type, host::attach::kScreen);
  for (int fd : {a, b}) {
    SeenScreen seen;
    // The messages for a were already taken above and are used again; a second Take would miss
    // them. Each SeenScreen starts empty, so a match means the row was painted afresh.
    seen.Feed(ScreenBytes(fd == a ? got : Take(fd)));
    EXPECT_EQ(seen.Row(0), ModelRow(0)) << fd;  // the door's screen, whole
  }
  EXPECT_EQ(keys.size(), 1u);
  Send(b, host::attach::kKeys, host::attach::Keys({alt_j}));
  EXPECT_EQ(keys.size(), 2u);  // the door's again
}

}  // namespace
