/*
 * Turns the TAMRIX_COMn and TAMRIX_MACHINE settings into open serial lines for the emulated
 * machine. ComLines::Read parses the settings into specs_ and present_, records in callers_ which
 * host files carry a caller, and ends the program on a bad value. Open must come after it: it
 * turns those specs into DescriptorLine objects through OpenLine and hooks them into the machine's
 * configuration and the clock. Close then drains and restores the lines, while RestoreFromSignal
 * reaches them through the global the_lines, which Open sets and the destructor clears.
 */
#include "platform/host/lines/com_lines.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_main.h"
#include "platform/host/lines/inherited_descriptors.h"

namespace host {
namespace {

// Applies to one address, not to the whole call: a host name that resolves to three silent
// addresses can take 30 seconds. The name lookup before it is not covered.
constexpr int kConnectTimeoutMs = 10'000;

// RestoreFromSignal is static and has no object of its own, so the lines must be reachable from
// here. Null until Open has opened at least one line.
ComLines* the_lines = nullptr;

// Succeeds only when the whole text is one number that fits T, so "12x", " 12" and an overflowing
// value are refused. Base 16 takes no 0x prefix; the caller strips it.
template <typename T>
bool Number(std::string_view text, T& out, int base = 10) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// The port is a number: the resolver would take 65559 as 23 and a name from
// /etc/services. A listening line may ask for port 0, any free one.
bool HostPort(std::string_view text, LineSpec& spec, bool listen, std::string& error) {
  // The last colon splits, so IPv6 hosts work: "[::1]:23" gives host "[::1]", whose brackets are
  // then removed for the resolver, and port "23". A false return with error left empty makes
  // ParseLineSetting give its general message.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() || port.empty()) return false;
  unsigned long number = 0;
  bool digits = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || port.size() > 5 || !Number(port, number) || number > 65535 ||
      (number == 0 && !listen)) {
    error = std::string("the TCP port must be ") + (listen ? "0" : "1") + " to 65535, not \"" +
            std::string(port) + "\"";
    // 042001 is not 42001: a port has five digits at most.
    if (digits && port.size() > 5 && port[0] == '0')
      error += " (written with a leading zero, in more than five digits)";
    return false;
  }
  spec.host = host;
  // Written anew from the number, so "00023" reaches the resolver as "23".
  spec.port = std::to_string(number);
  return true;
}

// Applies one comma-separated option to spec. Flags stand alone and the others need a value, so
// both "telnet=1" and a bare "baud" fall through to the unknown-option message. On false, error is
// set.
bool Option(std::string_view opt, LineSpec& spec, std::string& error) {
  size_t eq = opt.find('=');
  std::string_view name = opt.substr(0, eq);
  std::string_view value = eq == std::string_view::npos ? "" : opt.substr(eq + 1);
  auto bad = [&](const char* allowed) {
    error = std::string(name) + " must be " + allowed + ", not \"" + std::string(value) + "\"";
    return false;
  };
  if (eq == std::string_view::npos) {
    if (opt == "telnet") return spec.options.telnet = true;
    if (opt == "utf8") return spec.options.utf8 = true;
  } else if (name == "charset") {
    // auto: asked of the caller's terminal when the call starts.
    if (value != "auto" && value != "utf8" && value != "cp437") return bad("auto, utf8 or cp437");
    spec.options.charset_auto = value == "auto";
    spec.options.utf8 = value == "utf8";
    return true;
  } else if (name == "uart") {
    if (value == "8250b")
      spec.uart = pc::UartClass::k8250B;
    else if (value == "16450")
      spec.uart = pc::UartClass::k16450;
    else if (value == "16550")
      spec.uart = pc::UartClass::k16550;
    else if (value == "16550a")
      spec.uart = pc::UartClass::k16550A;
    else
      return bad("8250b, 16450, 16550 or 16550a");
    return true;
  } else if (name == "base") {
    // I/O addresses are hexadecimal, as DOS writes them (2E8, 2E8h or 0x2E8).
    std::string_view hex = value;
    if (hex.starts_with("0x") || hex.starts_with("0X"))
      hex.remove_prefix(2);
    else if (hex.ends_with('h') || hex.ends_with('H'))
      hex.remove_suffix(1);
    unsigned v = 0;
    // A UART takes eight consecutive ports, so FFF8 is the last base whose ports (FFF8 to FFFF)
    // still fit in 16 bits.
    if (!Number(hex, v, 16) || v < 0x100 || v > 0xFFF8)
      return bad("a hexadecimal I/O address from 100 to FFF8");
    spec.base = static_cast<uint16_t>(v);
    return true;
  } else if (name == "irq") {
    unsigned v = 0;
    if (!Number(value, v) || v < 2 || v > 15) return bad("2 to 15");
    spec.irq = static_cast<uint8_t>(v);
    return true;
  } else if (name == "baud") {
    uint32_t v = 0;
    if (!Number(value, v) || v < 50 || v > 115200) return bad("50 to 115200");
    spec.options.baud = v;
    // Records that the rate was asked for, which the value alone cannot show when it equals the
    // default.
    spec.options.baud_given = true;
    return true;
  } else if (name == "cps") {
    uint32_t v = 0;
    if (!Number(value, v) || v < 1 || v > 1'000'000) return bad("1 to 1000000");
    spec.options.cps = v;
    return true;
  }
  error = "unknown option \"" + std::string(opt) +
          "\" (telnet, utf8, charset=, uart=, base=, irq=, baud=, cps=)";
  return false;
}

// Ends the program, so code after a failed check can rely on valid values. The message goes
// straight to descriptor 2, without stdio buffering.
[[noreturn]] void Fail(const char* program, const std::string& name, const std::string& msg) {
  std::string text = std::string(program) + ": " + name + ": " + msg + "\n";
  (void)!write(2, text.data(), text.size());
  std::exit(kBadSettingLevel);
}

// Numeric on purpose: no reverse lookup delays the announcement. An IPv6 address gets brackets, as
// in "[::1]:2323", so that its port stays distinct and the text has the form HostPort accepts.
std::string AddressText(const sockaddr* sa, socklen_t len) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(sa, len, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV))
    return "?";
  std::string h = host;
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + port;
}

// SO_TYPE can be read from any socket, while getsockopt fails on pipes, terminals and closed
// descriptors, so success alone is the answer.
bool IsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

// A socket that waits for callers rather than one caller's connection: what
// systemd hands over for a socket unit without Accept=yes.
bool IsListening(int fd) {
  int listening = 0;
  socklen_t len = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening;
}

std::string ListeningError(const std::string& what) {
  return what +
         " is a listening socket, not a caller's connection (a systemd socket unit "
         "needs Accept=yes)";
}

// Tries the resolved addresses in order and returns the first connected socket, or -1 with error
// telling the last failure. The socket comes back close-on-exec and still non-blocking.
int Connect(const LineSpec& spec, std::string& error) {
  addrinfo hints{}, *list = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  int rc = getaddrinfo(spec.host.c_str(), spec.port.c_str(), &hints, &list);
  std::string where = spec.host + ":" + spec.port;
  if (rc != 0) {
    error = "cannot connect to " + where + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1, err = 0;
  for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    // A host that never answers must not hold the door for minutes.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int r = connect(fd, ai->ai_addr, ai->ai_addrlen);
    // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the attempt also
    // goes on in the background, so calling connect again would be wrong; both cases wait for the
    // socket to become writable.
    if (r != 0 && (errno == EINPROGRESS || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      do n = poll(&p, 1, kConnectTimeoutMs);
      while (n < 0 && errno == EINTR);
      socklen_t len = sizeof err;
      // Writable does not mean connected: a refused connection wakes poll too, and SO_ERROR tells
      // the two apart. Each branch that fails leaves its reason in errno, where the check below
      // picks it up.
      if (n == 0) {
        errno = ETIMEDOUT;
      } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        r = 0;
      } else {
        errno = err;
      }
    }
    if (r != 0) {
      err = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd < 0) error = "cannot connect to " + where + ": " + std::strerror(err);
  return fd;
}

// Binds the first usable address, waits without a time limit for one caller and returns that
// connection, or -1 with error set. The listening socket is closed after the first accept, so
// later callers are not taken.
int Listen(const LineSpec& spec, std::string& error, void (*announce)(const std::string&)) {
  addrinfo hints{}, *list = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  std::string where = spec.host + ":" + spec.port;
  int rc = getaddrinfo(spec.host.c_str(), spec.port.c_str(), &hints, &list);
  if (rc != 0) {
    error = "cannot listen on " + where + ": " + gai_strerror(rc);
    return -1;
  }
  int server = -1, err = 0;
  for (addrinfo* ai = list; ai && server < 0; ai = ai->ai_next) {
    server = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (server < 0) {
      err = errno;
      continue;
    }
    // Lets a door started again bind the port while connections of the previous run are still in
    // TIME_WAIT.
    int one = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(server, ai->ai_addr, ai->ai_addrlen) != 0 || listen(server, 1) != 0) {
      err = errno;
      close(server);
      server = -1;
    }
  }
  freeaddrinfo(list);
  if (server < 0) {
    error = "cannot listen on " + where + ": " + std::strerror(err);
    return -1;
  }
  // Asks the socket rather than repeating the setting, because with port 0 the kernel has picked
  // the port. It is announced before accept, which blocks until somebody calls.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  if (announce) announce(AddressText(reinterpret_cast<sockaddr*>(&addr), len));
  int fd;
  do fd = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) error = "cannot take a caller on " + where + ": " + std::strerror(errno);
  close(server);
  return fd;
}

// The terminal this process has as its controlling one (what /dev/tty opens);
// 0 when none.
dev_t ControllingTerminal() {
  int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  // The command's name may hold spaces and parentheses: fields count from the last ')'.
  const char* p = std::strrchr(text, ')');
  long long tty_nr = 0;
  // Skips state, parent, process group and session to reach tty_nr, which is 0 for a process
  // without a terminal. The kernel packs the device number: 34817 is 8801h, so major 88h = 136 and
  // minor 1, which is /dev/pts/1. Higher minor bits sit from bit 20 up.
  if (!p || std::sscanf(p + 1, " %*c %*d %*d %*d %lld", &tty_nr) != 1 || tty_nr <= 0) return 0;
  auto major = static_cast<unsigned>((tty_nr >> 8) & 0xFFF);
  auto minor = static_cast<unsigned>((tty_nr & 0xFF) | ((tty_nr >> 12) & 0xFFF00));
  return makedev(major, minor);
}

// /dev/tty is whichever terminal the process has: the caller's pty when a host
// started the door on it.
dev_t RealDevice(dev_t rdev) {
  // Device 5,0 is /dev/tty itself; fstat reports that number even for a descriptor already opened
  // through it, so it would never match the real terminal.
  return rdev == makedev(5, 0) ? ControllingTerminal() : rdev;
}

}  // namespace

// Empty when fd can carry a caller; otherwise a phrase that fits after "descriptor N is" in
// OpenLine's message.
std::string NotALine(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "not open";
  if (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode)) return "";
  // A terminal whose other side is gone (a pty with its master closed) answers EIO:
  // still a caller's line, one that has hung up.
  if (isatty(fd) || (S_ISCHR(st.st_mode) && errno == EIO)) return "";
  if (S_ISREG(st.st_mode)) return "a regular file";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISCHR(st.st_mode)) return "a device that is no terminal";
  return "no line";
}

// The binding comes first, then options: "tcp:HOST:23,telnet,baud=9600" gives kTcp, then two calls
// of Option. As the first comma ends the binding, a tty path cannot contain one. spec is reset on
// entry and may be half filled when false is returned.
bool ParseLineSetting(std::string_view value, LineSpec& spec, std::string& error) {
  spec = LineSpec{};
  error.clear();
  size_t comma = value.find(',');
  std::string_view binding = value.substr(0, comma);
  using B = LineSpec::Binding;
  bool ok = false;
  if (binding == "stdio") {
    spec.binding = B::kStdio;
    ok = true;
  } else if (binding.starts_with("tty:") && binding.size() > 4) {
    spec.binding = B::kTty;
    spec.path = binding.substr(4);
    ok = true;
  } else if (binding.starts_with("fd:")) {
    spec.binding = B::kFd;
    ok = Number(binding.substr(3), spec.fd) && spec.fd >= 0;
  } else if (binding.starts_with("tcp:")) {
    spec.binding = B::kTcp;
    ok = HostPort(binding.substr(4), spec, false, error);
  } else if (binding.starts_with("listen:")) {
    spec.binding = B::kListen;
    ok = HostPort(binding.substr(7), spec, true, error);
  }
  // HostPort has already explained a bad port; the general message below would hide that.
  if (!ok && !error.empty()) return false;
  if (!ok) {
    error = "must be tty:PATH, stdio, fd:N, tcp:HOST:PORT or listen:HOST:PORT, not \"" +
            std::string(binding) + "\"";
    return false;
  }
  // An empty option is not skipped: "stdio," passes "" to Option and fails as unknown.
  while (comma != std::string_view::npos) {
    size_t next = value.find(',', comma + 1);
    std::string_view opt = value.substr(
        comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
    if (!Option(opt, spec, error)) return false;
    comma = next;
  }
  return true;
}

// Leaves kind untouched when the value is not recognised.
bool ParseMachineSetting(std::string_view value, pc::BiosKind& kind) {
  if (value == "at")
    kind = pc::BiosKind::kAt;
  else if (value == "ps2")
    kind = pc::BiosKind::kPs2;
  else if (value == "xt")
    kind = pc::BiosKind::kXt;
  else
    return false;
  return true;
}

// Returns null with error set on failure. Descriptors opened here are passed to DescriptorLine
// with true as the fourth argument, and inherited ones (stdio, fd) with false. For a listening
// binding this blocks until a caller connects.
std::unique_ptr<DescriptorLine> OpenLine(const LineSpec& spec, std::string& error,
                                         void (*announce)(const std::string&)) {
  using B = LineSpec::Binding;
  using K = DescriptorLine::Kind;
  switch (spec.binding) {
    case B::kTty: {
      // O_NOCTTY keeps the line from becoming the controlling terminal, where its hang-up or
      // Ctrl-C would signal the door. O_NONBLOCK lets the open return without waiting for a
      // modem's carrier.
      int fd = open(spec.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        error = "cannot open " + spec.path + ": " + std::strerror(errno);
        return nullptr;
      }
      if (!isatty(fd)) {
        close(fd);
        error = spec.path + " is not a serial device or terminal";
        return nullptr;
      }
      return std::make_unique<DescriptorLine>(K::kDevice, fd, fd, true, spec.options);
    }
    case B::kStdio:
      if (fcntl(0, F_GETFL) < 0 || fcntl(1, F_GETFL) < 0) {
        error = "standard input or output is not open";
        return nullptr;
      }
      if (IsListening(0)) {
        error = ListeningError("standard input");
        return nullptr;
      }
      // The caller's line is the door's alone: no child program inherits it.
      fcntl(0, F_SETFD, FD_CLOEXEC);
      fcntl(1, F_SETFD, FD_CLOEXEC);
      return std::make_unique<DescriptorLine>(IsSocket(0) ? K::kSocket : K::kStream, 0, 1, false,
                                              spec.options);
    case B::kFd:
      NoteInheritedDescriptor(spec.fd);
      if (fcntl(spec.fd, F_GETFD) < 0) {
        error = "descriptor " + std::to_string(spec.fd) + " is not open";
        return nullptr;
      }
      if (IsListening(spec.fd)) {
        error = ListeningError("descriptor " + std::to_string(spec.fd));
        return nullptr;
      }
      if (std::string kind = NotALine(spec.fd); !kind.empty()) {
        error = "descriptor " + std::to_string(spec.fd) + " is " + kind +
                ", not a socket, a pipe or a terminal";
        return nullptr;
      }
      fcntl(spec.fd, F_SETFD, FD_CLOEXEC);
      return std::make_unique<DescriptorLine>(IsSocket(spec.fd) ? K::kSocket : K::kStream, spec.fd,
                                              spec.fd, false, spec.options);
    case B::kTcp:
    case B::kListen: {
      int fd = spec.binding == B::kTcp ? Connect(spec, error) : Listen(spec, error, announce);
      if (fd < 0) return nullptr;
      return std::make_unique<DescriptorLine>(K::kSocket, fd, fd, true, spec.options);
    }
  }
  return nullptr;
}

// An environment setting wins over the handed line for the same port; an empty variable counts as
// unset. Everything is checked here, before Open touches a line, so a mistake in COM8 is reported
// before COM1 starts waiting for a caller.
void ComLines::Read(const char* program, pc::MachineConfig& config,
                    const std::array<std::string, 8>& handed) {
  program_ = program;
  if (const char* m = std::getenv("TAMRIX_MACHINE"); m && *m) {
    if (!ParseMachineSetting(m, config.bios))
      Fail(program, "TAMRIX_MACHINE", std::string("must be at, ps2 or xt, not \"") + m + "\"");
  }
  int stdio_port = -1;
  for (int n = 0; n < 8; ++n) {
    std::string name = "TAMRIX_COM" + std::to_string(n + 1);
    const char* v = std::getenv(name.c_str());
    if (!v || !*v) v = handed[n].c_str();
    if (!*v) continue;
    std::string error;
    if (!ParseLineSetting(v, specs_[n], error)) Fail(program, name, error);
    present_[n] = true;
    if (specs_[n].binding == LineSpec::Binding::kStdio) {
      if (stdio_port >= 0)
        Fail(program, name,
             "standard input and output are already the line of COM" +
                 std::to_string(stdio_port + 1));
      stdio_port = n;
    }
  }
  on_stdio_ = stdio_port >= 0;
  // Keeps device and inode to recognise the same file, and the terminal's device number to
  // recognise the same terminal reached by another path, such as /dev/tty. Zero stands for no
  // terminal.
  auto note_fd = [this](int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0)
      callers_.push_back({st.st_dev, st.st_ino, S_ISCHR(st.st_mode) ? RealDevice(st.st_rdev) : 0});
  };
  for (int n = 0; n < 8; ++n) {
    if (!present_[n]) continue;
    const LineSpec& spec = specs_[n];
    struct stat st {};
    if (spec.binding == LineSpec::Binding::kStdio) {
      note_fd(0);
      note_fd(1);
    } else if (spec.binding == LineSpec::Binding::kFd) {
      note_fd(spec.fd);
    } else if (spec.binding == LineSpec::Binding::kTty && stat(spec.path.c_str(), &st) == 0) {
      callers_.push_back({st.st_dev, st.st_ino, S_ISCHR(st.st_mode) ? RealDevice(st.st_rdev) : 0});
    }
  }
  // Two chips answering at one address would hide one of them.
  for (int n = 0; n < 8; ++n) {
    if (!present_[n]) continue;
    uint16_t base = specs_[n].base ? specs_[n].base : pc::UsualComPlace(n).base;
    for (int k = 0; k < n; ++k) {
      if (!present_[k]) continue;
      uint16_t other = specs_[k].base ? specs_[k].base : pc::UsualComPlace(k).base;
      // Each chip covers eight ports, so 2E8 and 2EC collide while 2E8 and 2F0 do not. The sums
      // are computed as int, so FFF8 + 8 does not wrap to 0.
      if (base < other + 8 && other < base + 8) {
        char text[96];
        std::snprintf(text, sizeof text, "base %Xh overlaps COM%d at %Xh", base, k + 1, other);
        Fail(program, "TAMRIX_COM" + std::to_string(n + 1), text);
      }
    }
  }
}

// Needs Read to have run. The configuration and the clock receive plain pointers while lines_
// keeps ownership, so this object must outlive their use of the lines.
void ComLines::Open(pc::MachineConfig& config, RealClock& clock) {
  // OpenLine takes a plain function pointer, so the lambda can capture nothing; a static carries
  // the prefix to it.
  static std::string announce_prefix;
  bool any = false;
  for (int n = 0; n < 8; ++n) {
    if (!present_[n]) continue;
    any = true;
    std::string name = "TAMRIX_COM" + std::to_string(n + 1);
    announce_prefix = program_ + ": COM" + std::to_string(n + 1) + " listening on ";
    std::string error;
    lines_[n] = OpenLine(specs_[n], error, [](const std::string& where) {
      std::string text = announce_prefix + where + "\n";
      (void)!write(2, text.data(), text.size());
    });
    if (!lines_[n]) Fail(program_.c_str(), name, error);
    // The charset probe takes precedence: a telnet line with charset=auto gets ProbeCharset and no
    // AwaitWindowSize call from here.
    if (specs_[n].options.charset_auto)
      lines_[n]->ProbeCharset();
    else if (specs_[n].options.telnet)
      lines_[n]->AwaitWindowSize();
    config.com[n] = {lines_[n].get(), specs_[n].uart, specs_[n].base, specs_[n].irq};
    clock.AddSource(lines_[n].get());
  }
  if (any) the_lines = this;
}

// True when fd is the same file as a recorded line, or a different file on the same terminal. The
// rdev test excludes 0, or every non-terminal would match every other.
bool ComLines::IsCallersLine(int fd) const {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  dev_t rdev = S_ISCHR(st.st_mode) ? RealDevice(st.st_rdev) : 0;
  return std::any_of(callers_.begin(), callers_.end(), [&](const Identity& c) {
    return (c.dev == st.st_dev && c.ino == st.st_ino) || (rdev != 0 && c.rdev == rdev);
  });
}

ComLines::~ComLines() {
  // Another ComLines may have registered since; its pointer must stay.
  if (the_lines == this) the_lines = nullptr;
}

// Each line is drained before its host side is restored. The objects stay in lines_, so the
// pointers given out in Open remain valid.
void ComLines::Close() {
  for (auto& line : lines_) {
    if (!line) continue;
    line->Drain(2'000'000);
    line->RestoreHost();
  }
}

// Drains with a smaller limit than Close and leaves the host side as it is, so the lines stay in
// use.
void ComLines::WriteHeld() {
  for (auto& line : lines_)
    if (line) line->Drain(500'000);
}

// Restores without draining, unlike Close, and does nothing before Open has registered the lines.
void ComLines::RestoreFromSignal() {
  if (!the_lines) return;
  for (auto& line : the_lines->lines_)
    if (line) line->RestoreHost();
}

}  // namespace host
