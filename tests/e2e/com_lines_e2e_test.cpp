// Callers on real lines through the line test program and the door: the telnet
// client and picocom in a real terminal, a socket handed over as a descriptor,
// standard input and output, and settings that are wrong.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/caller.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"

extern char** environ;

namespace {

// A program in the background with its standard error in a file; `fd` (if any)
// becomes its descriptor 3.
class Background : public e2e::Process {
 public:
  Background(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fd = -1)
      : Process(argv, env, "",
                fd >= 0 ? std::vector<std::pair<int, int>>{{3, fd}}
                        : std::vector<std::pair<int, int>>{}) {}
  bool WaitFor(const std::string& text) const { return WaitErr(text); }
  // The port it listens on, from its announcement.
  std::string ListenPort() const {
    int port = e2e::ListeningPort(*this);
    return port ? std::to_string(port) : "";
  }
  void Signal(int sig) { kill(pid(), sig); }
  int Exit() { return Wait(); }
};

const std::string kBanner = "comtest: typed keys come back; Ctrl-X hangs up, Ctrl-Z ends\r\n";

TEST(ComLines, BadSettingsEndWithLevelThreeBeforeAnythingRuns) {
  struct {
    std::vector<std::string> env;
    std::string message;
  } cases[] = {
      {{"TAMRIX_COM1=serial"},
       "qrbpager: TAMRIX_COM1: must be tty:PATH, stdio, fd:N, tcp:HOST:PORT or listen:HOST:PORT, "
       "not \"serial\"\n"},
      {{"TAMRIX_COM2=stdio,irq=1"}, "qrbpager: TAMRIX_COM2: irq must be 2 to 15, not \"1\"\n"},
      {{"TAMRIX_COM1=stdio", "TAMRIX_COM4=stdio"},
       "qrbpager: TAMRIX_COM4: standard input and output are already the line of COM1\n"},
      {{"TAMRIX_COM1=tty:/nonexistent"},
       "qrbpager: TAMRIX_COM1: cannot open /nonexistent: No such file or directory\n"},
      {{"TAMRIX_COM8=fd:77"}, "qrbpager: TAMRIX_COM8: descriptor 77 is not open\n"},
      {{"TAMRIX_COM1=stdio", "TAMRIX_COM3=tcp:127.0.0.1:1,base=3FC"},
       "qrbpager: TAMRIX_COM3: base 3FCh overlaps COM1 at 3F8h\n"},
      {{"TAMRIX_MACHINE=486"}, "qrbpager: TAMRIX_MACHINE: must be at, ps2 or xt, not \"486\"\n"},
      // Taken modulo 65536 by the resolver, this would listen on port 23.
      {{"TAMRIX_COM1=listen:127.0.0.1:65559"},
       "qrbpager: TAMRIX_COM1: the TCP port must be 0 to 65535, not \"65559\"\n"},
      {{"TAMRIX_COM1=listen:127.0.0.1:042001"},
       "qrbpager: TAMRIX_COM1: the TCP port must be 0 to 65535, not \"042001\" (written with a "
       "leading zero, in more than five digits)\n"},
      {{"TAMRIX_LINE_OPTIONS=charset=auto,cps=fast"},
       "qrbpager: TAMRIX_LINE_OPTIONS: cps must be 1 to 1000000, not \"fast\"\n"},
      // A bad setting elsewhere is found before a listening line waits for its caller.
      {{"TAMRIX_COM1=listen:127.0.0.1:0", "TAMRIX_ADAPTER=hercules"},
       "qrbpager: TAMRIX_ADAPTER must be vga, ega, cga or mda, not \"hercules\"\n"},
  };
  std::string dir = e2e::TempDir();
  for (const auto& c : cases) {
    e2e::Result r = e2e::Run({"qrbpager"}, c.env, dir);
    EXPECT_EQ(r.level, 3) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

// As inetd or socat hand a caller over: standard input and output are the line.
TEST(ComLines, StandardInputAndOutputAsTheLine) {
  e2e::Result r = e2e::Run({"comtest"}, {"TAMRIX_COM1=stdio,utf8"}, e2e::TempDir(),
                           "typed \u00e9\u2591 \u20ac");
  EXPECT_EQ(r.level, 0);
  EXPECT_EQ(r.out, kBanner + "typed \u00e9\u2591 ?");
  EXPECT_NE(r.err.find("comtest: COM1 at 3F8h IRQ 4, 38400 baud, LCR 03h"), std::string::npos);
  EXPECT_NE(r.err.find("comtest: carrier lost\n"), std::string::npos) << r.err;
}

std::string ReadSome(int fd, size_t want) {
  std::string got;
  char buf[256];
  while (got.size() < want) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A Linux BBS hands the caller's socket to the door as a descriptor and keeps its own.
TEST(ComLines, InheritedSocketStaysTheHostsAfterANormalEndAndClosesOnDtrDrop) {
  for (bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "Ctrl-X" : "Ctrl-Z");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Background door({"comtest"}, {"TAMRIX_COM1=fd:3,baud=57600"}, sv[0]);
    EXPECT_EQ(ReadSome(sv[1], kBanner.size()), kBanner);
    ASSERT_EQ(write(sv[1], "abc", 3), 3);
    EXPECT_EQ(ReadSome(sv[1], 3), "abc");
    ASSERT_EQ(write(sv[1], hang_up ? "\x18" : "\x1a", 1), 1);
    EXPECT_EQ(door.Exit(), 0);
    EXPECT_NE(door.Err().find("57600 baud"), std::string::npos);
    if (hang_up) {
      EXPECT_NE(door.Err().find("DTR dropped\ncomtest: modem lines DCD 0 DSR 0 CTS 0 RI 0\n"
                                "comtest: carrier lost\n"),
                std::string::npos)
          << door.Err();
      EXPECT_EQ(ReadSome(sv[1], 1), "");  // shut down for the host as well
    } else {
      ASSERT_EQ(write(sv[0], "host", 4), 4);  // the host still has its caller
      EXPECT_EQ(ReadSome(sv[1], 4), "host");
    }
    close(sv[0]);
    close(sv[1]);
  }
}

// A BBS signals its caller's hang-up to the door: the carrier drops, the door ends
// as it chooses; the connection is the host's.
TEST(ComLines, HangupSignalIsCarrierLoss) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Background door({"comtest"}, {"TAMRIX_COM1=fd:3"}, sv[0]);
  EXPECT_EQ(ReadSome(sv[1], kBanner.size()), kBanner);
  ASSERT_TRUE(door.WaitFor("modem lines DCD 1"));
  door.Signal(SIGHUP);
  EXPECT_EQ(door.Exit(), 0);
  EXPECT_NE(door.Err().find("modem lines DCD 0 DSR 0 CTS 0 RI 0\ncomtest: carrier lost\n"),
            std::string::npos)
      << door.Err();
  close(sv[0]);
  close(sv[1]);
}

TEST(ComLines, TelnetClientNegotiatesAndSeesItsKeysOnce) {
  Background door({"comtest"}, {"TAMRIX_COM1=listen:127.0.0.1:0,telnet"});
  std::string port = door.ListenPort();
  ASSERT_NE(port, "") << door.Err();
  e2e::Tmux tmux("telnet 127.0.0.1 " + port, e2e::TempDir());
  ASSERT_TRUE(tmux.WaitFor("typed keys come back")) << tmux.Screen();
  tmux.Literal("hello");
  tmux.Keys("Enter");
  tmux.Literal("ok");
  ASSERT_TRUE(tmux.WaitFor("ok")) << tmux.Screen();
  // The door echoes, the client does not: each key shows once, Enter as one CR.
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("Ctrl-Z ends\nhello\nok"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("hhello"), std::string::npos) << screen;
  tmux.Keys("C-x");
  EXPECT_TRUE(tmux.WaitFor("Connection closed by foreign host.")) << tmux.Screen();
  EXPECT_EQ(door.Exit(), 0);
  EXPECT_NE(door.Err().find("DTR dropped"), std::string::npos);
}

// A UTF-8 terminal said so (utf8), or found so by asking it (charset=auto).
TEST(ComLines, PicocomOnASocatPtyPairWithUtf8) {
  for (const char* options : {",utf8", ",charset=auto", ",charset=auto,cps=2000"}) {
    SCOPED_TRACE(options);
    std::string dir = e2e::TempDir();
    std::string a = dir + "/door", b = dir + "/caller";
    pid_t socat = fork();
    if (socat == 0) {
      execlp("socat", "socat", ("pty,raw,echo=0,link=" + a).c_str(),
             ("pty,raw,echo=0,link=" + b).c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 1000 && !std::filesystem::exists(b); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
      e2e::Tmux tmux("picocom " + b, dir);
      ASSERT_TRUE(tmux.WaitFor("Terminal ready")) << tmux.Screen();
      Background door({"comtest"}, {"TAMRIX_COM1=tty:" + a + options});
      ASSERT_TRUE(tmux.WaitFor("typed keys come back")) << tmux.Screen() << door.Err();
      EXPECT_EQ(tmux.Screen().find("\u00e9"), std::string::npos) << tmux.Screen();
      tmux.Literal("gr\u00fc\u00df \u2592\u20ac");
      EXPECT_TRUE(tmux.WaitFor("gr\u00fc\u00df \u2592?")) << tmux.Screen();
      EXPECT_NE(door.Err().find("modem lines DCD 1 DSR 1 CTS 1 RI 0"), std::string::npos);
      kill(socat, SIGTERM);  // the far end is gone: the pty hangs up
      waitpid(socat, nullptr, 0);
      EXPECT_EQ(door.Exit(), 0);
      EXPECT_NE(door.Err().find("carrier lost"), std::string::npos) << door.Err();
    }
  }
}

}  // namespace

namespace {

// What a caller types while the terminal answers the charset probe reaches the
// program; a terminal's UTF-8 answer makes its keys code page 437.
TEST(ComLines, KeysTypedDuringTheCharsetProbeAreKept) {
  Background door({"comtest"}, {"TAMRIX_COM1=listen:127.0.0.1:0,charset=auto"});
  std::string port = door.ListenPort();
  ASSERT_NE(port, "") << door.Err();
  e2e::TcpCaller caller;
  ASSERT_TRUE(caller.Connect(std::stoi(port)));
  ASSERT_TRUE(caller.WaitFor("\x1b[6n\xc3\xa9\x1b[6n"));
  caller.Send("\x1b[7;1Rcaf\xc3\xa9\x1b[7;2R!");
  ASSERT_TRUE(caller.WaitFor("\x1b[7;1H \x1b[7;1H" + kBanner + "caf\xc3\xa9!"))
      << caller.Received();
  caller.Send("\x1a");  // Ctrl-Z ends it
  EXPECT_EQ(door.Exit(), 0);
}

}  // namespace
