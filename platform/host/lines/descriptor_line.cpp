#include "platform/host/lines/descriptor_line.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace host {

std::atomic<uint64_t> DescriptorLine::hangups_{0};

namespace {

constexpr int64_t kFlushDelay = 500;          // microseconds output may wait for more
constexpr int64_t kModemPollPeriod = 20'000;  // devices that cannot wait for a change
constexpr int64_t kQueueLook = 500'000;       // how often a full kernel queue is looked at
// Most the line holds beyond a batch for a caller who reads while the kernel still
// refuses more: far more than a caller takes from a full queue before it is let in.
constexpr size_t kMostCredit = 1 << 20;

struct Speed {
  speed_t code;
  uint32_t baud;
};
constexpr Speed kSpeeds[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},      {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},    {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},  {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}};

uint32_t BaudOf(speed_t code) {
  for (const Speed& s : kSpeeds)
    if (s.code == code) return s.baud;
  return 38400;
}

// The standard rate nearest to what the divisor gives (115200 / 7 is 16457).
speed_t NearestSpeed(uint32_t baud) {
  const Speed* best = &kSpeeds[0];
  double best_ratio = 1e30;
  for (const Speed& s : kSpeeds) {
    double r = s.baud > baud ? double(s.baud) / baud : double(baud) / s.baud;
    if (r < best_ratio) best_ratio = r, best = &s;
  }
  return best->code;
}

uint8_t LcrOf(const termios& t) {
  uint8_t lcr = 0;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      lcr = 0;
      break;
    case CS6:
      lcr = 1;
      break;
    case CS7:
      lcr = 2;
      break;
    default:
      lcr = 3;
      break;
  }
  if (t.c_cflag & CSTOPB) lcr |= 0x04;
  if (t.c_cflag & PARENB) {
    lcr |= 0x08;
    if (!(t.c_cflag & PARODD)) lcr |= 0x10;
    if (t.c_cflag & CMSPAR) lcr |= 0x20;
  }
  return lcr;
}

bool IsRetry(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

int64_t MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// A cursor-position report, ESC [ row ; column R, at `at` of `in`: 1 with the
// position and its length, 0 when it is none, -1 when `in` ends inside one.
int CursorReport(const std::string& in, size_t at, int& row, int& col, size_t& length) {
  size_t i = at + 1;
  if (i == in.size()) return -1;
  if (in[i++] != '[') return 0;
  int values[2] = {0, 0};
  for (int v = 0; v < 2; ++v) {
    size_t digits = 0;
    while (i < in.size() && in[i] >= '0' && in[i] <= '9' && digits < 5) {
      values[v] = values[v] * 10 + (in[i++] - '0');
      ++digits;
    }
    if (i == in.size()) return -1;
    if (digits == 0) return 0;
    if (in[i++] != (v == 0 ? ';' : 'R')) return 0;
  }
  row = values[0];
  col = values[1];
  length = i - at;
  return 1;
}

}  // namespace

// Waits for the device's modem lines to change in a thread of its own, since the
// kernel offers no descriptor for it, and wakes the host wait through an eventfd.
struct DescriptorLine::ModemWatch {
  int fd = -1;    // a duplicate the thread owns
  int wake = -1;  // eventfd, read by the line
  std::atomic<bool> changed{false}, unsupported{false}, stop{false};

  ~ModemWatch() {
    if (fd >= 0) close(fd);
    if (wake >= 0) close(wake);
  }
  static void Run(std::shared_ptr<ModemWatch> w) {
    while (!w->stop.load()) {
      if (ioctl(w->fd, TIOCMIWAIT, TIOCM_CAR | TIOCM_DSR | TIOCM_CTS | TIOCM_RNG) != 0) {
        if (errno == EINTR) continue;
        w->unsupported = true;  // the line falls back to reading them now and then
      }
      w->changed = true;
      uint64_t one = 1;
      (void)!write(w->wake, &one, sizeof one);
      if (w->unsupported) return;
    }
  }
};

DescriptorLine::DescriptorLine(Kind kind, int in_fd, int out_fd, bool owned,
                               const LineOptions& options)
    : kind_(kind),
      in_fd_(in_fd),
      out_fd_(out_fd),
      owned_(owned),
      options_(options),
      hangups_seen_(hangups_.load()) {
  initial_ = {options.baud, 0x03};
  if (options.cps > 0) interval_ns_ = 1'000'000'000 / options.cps;
  plain_ = !options.utf8 && options.cps == 0;
  tx_.resize(2 * kBatch);
  if (kind != Kind::kSocket) signal(SIGPIPE, SIG_IGN);  // a caller gone is an error, not death

  if (kind == Kind::kSocket) {
    int one = 1;
    setsockopt(in_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly off TCP
  } else {
    // Both before either changes: standard input and output are often one open
    // file, whose flags they share.
    in_flags_ = fcntl(in_fd, F_GETFL);
    if (out_fd != in_fd) out_flags_ = fcntl(out_fd, F_GETFL);
    if (in_flags_ >= 0) fcntl(in_fd, F_SETFL, in_flags_ | O_NONBLOCK);
    if (out_flags_ >= 0) fcntl(out_fd, F_SETFL, out_flags_ | O_NONBLOCK);
  }

  termios t{};
  if ((kind == Kind::kDevice || kind == Kind::kStream) && tcgetattr(in_fd, &t) == 0) {
    saved_termios_ = t;
    termios_fd_ = in_fd;
    restore_termios_ = true;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (kind == Kind::kDevice) {
      // The modem lines are ours to follow, not the tty layer's, and closing the
      // device must not hang the caller up behind the host's back.
      t.c_cflag |= CLOCAL | CREAD;
      t.c_cflag &= ~(HUPCL | CRTSCTS);
      // Parity and framing errors and breaks are marked in the input, for the LSR.
      t.c_iflag |= PARMRK;
      t.c_iflag &= ~(IGNPAR | IGNBRK | BRKINT | ISTRIP);
      if (t.c_cflag & PARENB) t.c_iflag |= INPCK;
      marks_errors_ = true;
      initial_ = {BaudOf(cfgetospeed(&saved_termios_)), LcrOf(saved_termios_)};
      saved_termios_.c_cflag &= ~HUPCL;
    }
    tcsetattr(in_fd, TCSANOW, &t);
  }
  format_ = initial_;
  if (kind == Kind::kDevice && options.baud_given) {
    format_ = initial_ = {options.baud, 0x03};
    ApplyFormat();
  }

  int bits = 0;
  if (kind == Kind::kDevice && ioctl(in_fd, TIOCMGET, &bits) == 0) {
    modem_ioctls_ = true;
    dtr_ = bits & TIOCM_DTR;
    rts_ = bits & TIOCM_RTS;
    ReadModemLines();
    auto w = std::make_shared<ModemWatch>();
    w->fd = dup(in_fd);
    w->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->fd >= 0 && w->wake >= 0) {
      watch_ = w;
      std::thread(ModemWatch::Run, w).detach();
    }
  }

  if (options.telnet) {
    Append(telnet_.Offer());
    Flush();
  }
}

DescriptorLine::~DescriptorLine() {
  if (watch_) watch_->stop = true;
  RestoreHost();
  if (owned_) {
    if (in_fd_ >= 0) close(in_fd_);
    if (out_fd_ >= 0 && out_fd_ != in_fd_) close(out_fd_);
  }
}

void DescriptorLine::RestoreHost() {
  if (restore_termios_ && termios_fd_ >= 0) tcsetattr(termios_fd_, TCSANOW, &saved_termios_);
  if (in_flags_ >= 0 && in_fd_ >= 0) fcntl(in_fd_, F_SETFL, in_flags_);
  if (out_flags_ >= 0 && out_fd_ >= 0) fcntl(out_fd_, F_SETFL, out_flags_);
}

void DescriptorLine::HangUp() {
  connected_ = false;
  inputs_moved_ = true;
  output_open_ = false;
  rx_.clear();
  rx_errors_.clear();
  rx_pos_ = 0;
  tx_pos_ = tx_end_ = 0;
  credit_ = 0;
  queued_ = -1;
}

void DescriptorLine::ReadSome() {
  if (!connected_ || rx_pos_ < rx_.size()) return;
  uint8_t raw[kReadChunk];
  ssize_t n = kind_ == Kind::kSocket ? recv(in_fd_, raw, sizeof raw, MSG_DONTWAIT)
                                     : read(in_fd_, raw, sizeof raw);
  if (n < 0) {
    if (IsRetry(errno))
      readable_ = errno == EINTR;
    else
      HangUp();  // a reset, EIO from a tty whose other end is gone
    return;
  }
  if (n == 0) {
    // The caller's input ended: the carrier drops, but what the door still sends
    // is written while the other side takes it (a half-closed socket, a pipe).
    connected_ = false;
    inputs_moved_ = true;
    return;
  }
  readable_ = static_cast<size_t>(n) == sizeof raw;
  rx_.clear();
  rx_errors_.clear();
  rx_pos_ = 0;
  const uint8_t* data = raw;
  size_t count = static_cast<size_t>(n);
  if (marks_errors_) {
    bool parity = format_.lcr & 0x08;
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
      uint8_t byte, errors;
      if (!marked_.Feed(raw[i], parity, byte, errors)) continue;
      raw[out++] = byte;
      // Errors stay with their bytes only where no framing changes the count.
      if (!options_.telnet && !options_.utf8) rx_errors_ += static_cast<char>(errors);
    }
    count = out;
  }
  if (options_.telnet) {
    DecodeTelnet(raw, count);
    data = reinterpret_cast<const uint8_t*>(scratch_.data());
    count = scratch_.size();
  }
  if (late_reports_ > 0) {
    // Answers to the charset probe that came after its deadline are no keys.
    late_.clear();
    std::string got(reinterpret_cast<const char*>(data), count);
    for (size_t i = 0; i < got.size();) {
      int row, col;
      size_t length = 0;
      if (late_reports_ > 0 && got[i] == '\x1b' && CursorReport(got, i, row, col, length) > 0) {
        if (--late_reports_ == 0 && late_size_) {
          late_size_ = false;
          Reported(static_cast<uint16_t>(col), static_cast<uint16_t>(row));
        }
        i += length;
      } else {
        late_ += got[i++];
      }
    }
    data = reinterpret_cast<const uint8_t*>(late_.data());
    count = late_.size();
  }
  if (options_.utf8) {
    for (size_t i = 0; i < count; ++i) utf8_in_.Decode(data[i], rx_);
  } else {
    rx_.append(reinterpret_cast<const char*>(data), count);
  }
}

// The caller's bytes to data in scratch_; answers sent at once, a window report kept.
void DescriptorLine::DecodeTelnet(const uint8_t* raw, size_t count) {
  scratch_.clear();
  reply_.clear();
  telnet_.Decode(raw, count, scratch_, reply_);
  if (telnet_.window_reports() != window_reports_seen_) {
    window_reports_seen_ = telnet_.window_reports();
    Reported(telnet_.window_columns(), telnet_.window_rows());
  }
  if (!reply_.empty()) {
    if (Pending() == 0) tx_since_ = now_;
    Append(reply_);
    Flush();
  }
}

void DescriptorLine::Reported(uint16_t columns, uint16_t rows) {
  // A size a client does not know (0) leaves the one known before.
  if (columns == 0 && rows == 0) return;
  if (columns) screen_.columns = columns;
  if (rows) screen_.rows = rows;
  ++screen_.reports;
}

void DescriptorLine::Append(const char* bytes, size_t n) {
  if (tx_end_ + n > tx_.size()) tx_.resize(std::max(2 * tx_.size(), tx_end_ + n));
  std::memcpy(tx_.data() + tx_end_, bytes, n);
  tx_end_ += n;
}

void DescriptorLine::Flush() {
  while (output_open_ && writable_ && Pending() > 0) {
    const char* p = tx_.data() + tx_pos_;
    ssize_t n = kind_ == Kind::kSocket ? send(out_fd_, p, Pending(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                       : write(out_fd_, p, Pending());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (IsRetry(errno)) {
        writable_ = false;
        queued_ = QueuedOut();
        next_queue_look_ = now_ + kQueueLook;
      } else {
        HangUp();
      }
      return;
    }
    tx_pos_ += static_cast<size_t>(n);
    credit_ -= std::min(credit_, static_cast<size_t>(n));
  }
  if (tx_pos_ == tx_end_) {
    tx_pos_ = tx_end_ = 0;
  } else if (tx_pos_ > kBatch) {
    std::memmove(tx_.data(), tx_.data() + tx_pos_, tx_end_ - tx_pos_);
    tx_end_ -= tx_pos_;
    tx_pos_ = 0;
  }
}

int64_t DescriptorLine::QueuedOut() const {
  if (kind_ == Kind::kStream) return -1;
  int queued = 0;  // SIOCOUTQ for a socket: what the caller has not acknowledged yet
  return ioctl(out_fd_, TIOCOUTQ, &queued) == 0 ? queued : -1;
}

// The kernel has taken what it will and says the line is full until a good part of
// its queue is gone, which a slow reader with a small window takes minutes to
// take. What the caller took from the queue meanwhile may be handed over by the
// door as though it had gone out, so the door keeps up with the caller and only a
// caller who takes nothing is ever stuck.
void DescriptorLine::LookAtQueue() {
  next_queue_look_ = now_ + kQueueLook;
  int64_t queued = QueuedOut();
  if (queued < 0 || queued_ < 0) return;
  if (queued < queued_) {
    credit_ = std::min(kMostCredit, credit_ + static_cast<size_t>(queued_ - queued));
    writable_ = true;  // the kernel may take some now
    Flush();
  }
  if (!writable_) return;  // Flush looked again
  queued_ = -1;
}

bool DescriptorLine::ReceiveReady() {
  // A line without modem wires takes RTS as the caller's flow control: while the
  // driver holds it low, the caller's bytes wait in the kernel instead of being lost.
  if (!modem_ioctls_ && !rts_) return false;
  if (rx_pos_ >= rx_.size()) return false;
  return !Paced() || now_ * 1000 >= next_rx_ns_;
}

uint8_t DescriptorLine::Receive() {
  if (rx_pos_ >= rx_.size()) return 0;
  if (Paced()) next_rx_ns_ = std::max(next_rx_ns_, now_ * 1000) + interval_ns_;
  last_errors_ = rx_pos_ < rx_errors_.size() ? static_cast<uint8_t>(rx_errors_[rx_pos_]) : 0;
  took_since_wait_ = true;
  uint8_t b = static_cast<uint8_t>(rx_[rx_pos_++]);
  if (rx_pos_ == rx_.size()) {
    rx_.clear();
    rx_errors_.clear();
    rx_pos_ = 0;
  }
  return b;
}

bool DescriptorLine::TransmitReady() {
  // Without a caller the bytes go nowhere, as from a UART with no carrier.
  if (!output_open_) return true;
  if (Paced() && now_ * 1000 < next_tx_ns_) return false;
  return Pending() < kBatch + credit_;
}

bool DescriptorLine::JustSentClear(uint8_t byte) {
  static constexpr char kClear[] = "\x1b[2J";
  if (byte == static_cast<uint8_t>(kClear[clear_matched_])) {
    if (++clear_matched_ < sizeof kClear - 1) return false;
    clear_matched_ = 0;
    return true;
  }
  clear_matched_ = byte == 0x1b ? 1 : 0;
  return false;
}

void DescriptorLine::Transmit(uint8_t byte) {
  if (!output_open_) return;
  if (Pending() == 0) tx_since_ = now_;
  // ANSI.SYS and the BBS terminals home the cursor on a clear; xterm and its kin
  // leave it where it was, and the door's screens expect it at the top.
  bool home = JustSentClear(byte);
  if (plain_ && tx_end_ + 5 <= tx_.size()) {
    tx_[tx_end_++] = static_cast<char>(byte);
    if (byte == TelnetCodec::kIac && options_.telnet) tx_[tx_end_++] = static_cast<char>(byte);
    if (home) Append("\x1b[H", 3);
    if (Pending() >= kBatch) Flush();
    return;
  }
  scratch_.clear();
  if (options_.utf8) {
    framed_.clear();
    utf8_out_.Encode(byte, framed_);
    for (char c : framed_)
      if (options_.telnet)
        TelnetCodec::Encode(static_cast<uint8_t>(c), scratch_);
      else
        scratch_ += c;
  } else if (options_.telnet) {
    TelnetCodec::Encode(byte, scratch_);
  } else {
    scratch_ += static_cast<char>(byte);
  }
  if (home) scratch_ += "\x1b[H";
  Append(scratch_);
  if (Paced()) {
    next_tx_ns_ = std::max(next_tx_ns_, now_ * 1000) + interval_ns_;
    Flush();
  } else if (Pending() >= kBatch) {
    Flush();
  }
}

void DescriptorLine::SetFormat(const pc::LineFormat& format) {
  bool brk = format.lcr & 0x40;
  format_ = format;
  if (kind_ != Kind::kDevice || !connected_) return;
  ApplyFormat();
  if (brk != break_) ioctl(in_fd_, brk ? TIOCSBRK : TIOCCBRK);
  break_ = brk;
}

void DescriptorLine::ApplyFormat() {
  termios t{};
  if (tcgetattr(in_fd_, &t) != 0) return;
  if (format_.baud > 0) cfsetspeed(&t, NearestSpeed(format_.baud));
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[format_.lcr & 3];
  if (format_.lcr & 0x04) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~INPCK;
  if (format_.lcr & 0x08) {
    t.c_iflag |= INPCK;
    t.c_cflag |= PARENB;
    if (!(format_.lcr & 0x10)) t.c_cflag |= PARODD;
    if (format_.lcr & 0x20) t.c_cflag |= CMSPAR;
  }
  tcsetattr(in_fd_, TCSANOW, &t);
}

void DescriptorLine::SetControl(bool dtr, bool rts) {
  bool dropped = dtr_ && !dtr;
  dtr_ = dtr;
  rts_ = rts;
  if (modem_ioctls_) {
    if (!connected_) return;
    int bits = 0;
    if (ioctl(in_fd_, TIOCMGET, &bits) != 0) return;
    bits = (bits & ~(TIOCM_DTR | TIOCM_RTS)) | (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    ioctl(in_fd_, TIOCMSET, &bits);
    return;
  }
  if (!dropped || !output_open_) return;
  // No DTR to drop: the hang-up is the connection's end, both ways, after what the
  // door already handed over. Raising DTR again does not call back.
  Drain(100'000);
  if (kind_ == Kind::kSocket) {
    shutdown(in_fd_, SHUT_RDWR);
  } else {
    RestoreHost();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      // The descriptor numbers stay taken (they may be 0 and 1) but no longer
      // reach the caller.
      dup2(null, in_fd_);
      if (out_fd_ != in_fd_) dup2(null, out_fd_);
      close(null);
    }
    in_flags_ = out_flags_ = -1;
    restore_termios_ = false;
  }
  HangUp();
}

void DescriptorLine::ReadModemLines() {
  int bits = 0;
  if (ioctl(in_fd_, TIOCMGET, &bits) != 0) return;
  inputs_moved_ = true;
  modem_.dcd = bits & TIOCM_CAR;
  modem_.dsr = bits & TIOCM_DSR;
  modem_.cts = bits & TIOCM_CTS;
  modem_.ri = bits & TIOCM_RNG;
}

pc::ModemInputs DescriptorLine::Inputs() {
  inputs_moved_ = false;
  if (modem_ioctls_) {
    pc::ModemInputs in = modem_;
    if (!connected_) in.dcd = false;
    return in;
  }
  return {connected_, connected_, connected_, false};
}

bool DescriptorLine::Service(int64_t now_micros) {
  now_ = now_micros;
  // Called at every interrupt window: the common case is a few compares, no call.
  if (hangups_seen_ != hangups_.load(std::memory_order_relaxed) || modem_ioctls_) ServiceRare();
  if (Pending() > 0 && writable_ && (now_ - tx_since_ >= kFlushDelay || now_ < tx_since_)) Flush();
  if (!writable_ && queued_ >= 0 && now_ >= next_queue_look_) LookAtQueue();
  if (connected_ && readable_ && rx_pos_ >= rx_.size() && Pending() < kBatch) ReadSome();
  return rx_pos_ < rx_.size() || inputs_moved_;
}

void DescriptorLine::ServiceRare() {
  if (hangups_seen_ != hangups_.load(std::memory_order_relaxed)) {
    hangups_seen_ = hangups_.load();
    HangUp();
  }
  // A change the thread saw while the program was busy; the wake-up it also wrote
  // is drained in the host wait.
  if (watch_ && watch_->changed.exchange(false)) ReadModemLines();
  if (modem_ioctls_ && (!watch_ || watch_->unsupported) && now_ >= next_modem_poll_) {
    next_modem_poll_ = now_ + kModemPollPeriod;
    ReadModemLines();
  }
}

void DescriptorLine::Prepare(std::vector<pollfd>& fds, int64_t& timeout) {
  if (watch_ && !watch_->unsupported) fds.push_back({watch_->wake, POLLIN, 0});
  if (modem_ioctls_ && (!watch_ || watch_->unsupported))
    timeout = std::min(timeout, std::max<int64_t>(0, next_modem_poll_ - now_));
  // The UART took bytes since the last wait: a program that polls it has not seen
  // them yet, so this wait gives the slice back at once. Once only, so bytes the
  // program leaves unread do not keep it awake.
  if (took_since_wait_) {
    took_since_wait_ = false;
    timeout = 0;
  }
  // Whatever waits is handed over before the process sleeps.
  if (Pending() > 0 && writable_) Flush();
  bool want_in = connected_ && rx_pos_ >= rx_.size() && Pending() < kBatch;
  if (want_in && readable_) {
    ReadSome();
    if (rx_pos_ < rx_.size()) timeout = 0;  // the UART takes it at the next window
    want_in = rx_pos_ >= rx_.size() && connected_;
  }
  if (!writable_ && queued_ >= 0 && now_ >= next_queue_look_) LookAtQueue();
  short out_events = Pending() > 0 && !writable_ ? POLLOUT : 0;
  if (out_events && queued_ >= 0)
    timeout = std::min(timeout, std::max<int64_t>(0, next_queue_look_ - now_));
  if (in_fd_ == out_fd_) {
    short ev = static_cast<short>((want_in ? POLLIN : 0) | out_events);
    if (ev) fds.push_back({in_fd_, ev, 0});
  } else {
    if (want_in) fds.push_back({in_fd_, POLLIN, 0});
    if (out_events) fds.push_back({out_fd_, out_events, 0});
  }
  if (Paced()) {
    int64_t now_ns = now_ * 1000;
    if (rx_pos_ < rx_.size() && next_rx_ns_ > now_ns)
      timeout = std::min(timeout, (next_rx_ns_ - now_ns + 999) / 1000);
    if (next_tx_ns_ > now_ns) timeout = std::min(timeout, (next_tx_ns_ - now_ns + 999) / 1000);
  }
}

void DescriptorLine::Ready(const pollfd* fds, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const pollfd& p = fds[i];
    if (p.revents == 0) continue;
    if (watch_ && p.fd == watch_->wake) {
      uint64_t wakes;
      (void)!read(watch_->wake, &wakes, sizeof wakes);
      watch_->changed = false;
      ReadModemLines();
      continue;
    }
    if (p.revents & POLLNVAL) {
      HangUp();
      return;
    }
    if (p.fd == out_fd_ && (p.revents & (POLLOUT | POLLHUP | POLLERR))) {
      // A write tells whether the caller is gone.
      writable_ = true;
      Flush();
    }
    if (p.fd == in_fd_ && (p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      // Data first; the end of the input shows when the data is read.
      readable_ = true;
      ReadSome();
    }
  }
}

void DescriptorLine::Drain(int64_t max_micros) {
  int64_t left = max_micros;
  writable_ = true;
  Flush();
  while (output_open_ && Pending() > 0 && left > 0) {
    pollfd p{out_fd_, POLLOUT, 0};
    int64_t step = std::min<int64_t>(left, 50'000);
    if (poll(&p, 1, static_cast<int>(step / 1000) + 1) <= 0) {
      left -= step;
      continue;
    }
    writable_ = true;
    Flush();
  }
}

// Waits for the caller's input until `end` (monotonic) and reads it: false when none
// came in time.
bool DescriptorLine::ReadBefore(int64_t end) {
  for (;;) {
    int64_t left = end - MonotonicMicros();
    if (left <= 0) return false;
    pollfd p{in_fd_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>((left + 999) / 1000));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    readable_ = true;
    ReadSome();  // telnet taken out and answered
    return true;
  }
}

// Cursor reports read from the caller until `want` have come or `end` passes: each
// report's row and column stored from `answers` on, what is no report kept in `kept`
// (the caller's keys). Telnet is taken out and answered on the way.
int DescriptorLine::ReadReports(int want, int64_t end, int* rows, int* cols, std::string& in,
                                std::string& kept) {
  int answers = 0;
  while (connected_ && answers < want) {
    // Reports taken out of what came, the rest kept; a report cut by the read waits.
    size_t i = 0;
    while (i < in.size() && answers < want) {
      size_t length = 0;
      int r = in[i] == '\x1b' ? CursorReport(in, i, rows[answers], cols[answers], length) : 0;
      if (r < 0) break;
      if (r > 0) {
        ++answers;
        i += length;
      } else {
        kept += in[i++];
      }
    }
    in.erase(0, i);
    if (answers == want || !ReadBefore(end)) break;
    in.append(rx_, rx_pos_, std::string::npos);
    rx_.clear();
    rx_errors_.clear();
    rx_pos_ = 0;
  }
  return answers;
}

void DescriptorLine::AwaitWindowSize(int64_t max_micros) {
  const int64_t end = MonotonicMicros() + max_micros;
  Drain(max_micros);
  auto answered = [this] {
    return telnet_.window_reports() > 0 ||
           (telnet_.Settled(true, TelnetCodec::kNaws) && !telnet_.Theirs(TelnetCodec::kNaws));
  };
  // Keys the caller types meanwhile stay for the UART; the wait ends with the first.
  while (connected_ && !answered() && rx_pos_ == rx_.size())
    if (!ReadBefore(end)) break;
}

DescriptorLine::Charset DescriptorLine::ProbeCharset(int64_t max_micros) {
  // é: one column on a UTF-8 terminal, two on a code page 437 one (├⌐).
  static constexpr char kProbe[] = "\x1b[6n\xc3\xa9\x1b[6n";
  // The cursor as far down and right as it goes tells the screen's size.
  static constexpr char kSizeProbe[] = "\x1b[999;999H\x1b[6n";
  options_.utf8 = false;  // the answers and keys come as they are until it is known
  Append(kProbe, sizeof kProbe - 1);
  Drain(max_micros);
  std::string in, kept;
  int rows[2], cols[2];
  // On a slow serial line the probe and its answers (about 30 characters of 10 bits)
  // take their time on the wire too.
  int64_t wire = kind_ == Kind::kDevice && format_.baud > 0 ? 300 * 1'000'000LL / format_.baud : 0;
  int answers = ReadReports(2, MonotonicMicros() + max_micros + wire, rows, cols, in, kept);
  if (answers == 2) {
    // A terminal that answered answers again; the size has a deadline of its own.
    Append(kSizeProbe, sizeof kSizeProbe - 1);
    Drain(max_micros);
    int size_row = 0, size_col = 0;
    if (ReadReports(1, MonotonicMicros() + max_micros + wire, &size_row, &size_col, in, kept) == 1)
      Reported(static_cast<uint16_t>(size_col), static_cast<uint16_t>(size_row));
    else
      late_size_ = true;
  }
  kept += in;

  Charset found = Charset::kNoAnswer;
  std::string erase;
  if (answers == 2) {
    bool same_row = rows[0] == rows[1];
    int moved = same_row ? cols[1] - cols[0] : 2;
    // None at all: a UTF-8 terminal at its right margin, the wrap pending.
    found = same_row && moved <= 1 && moved >= 0 ? Charset::kUtf8 : Charset::kCp437;
    char at[32];
    std::snprintf(at, sizeof at, "\x1b[%d;%dH", rows[0], cols[0]);
    erase = std::string(at) + std::string(found == Charset::kUtf8 ? 1 : 2, ' ') + at;
  } else {
    // Taken as code page 437, which has shown two characters.
    erase = "\b\b  \b\b";
    late_reports_ = 2 - answers;
  }
  if (late_size_) late_reports_ = 1;
  options_.utf8 = found == Charset::kUtf8;
  plain_ = !options_.utf8 && options_.cps == 0;
  Append(erase);  // nothing in it for telnet to double
  Drain(max_micros);

  // The caller's keys, as the UART would have had them.
  rx_.clear();
  rx_errors_.clear();
  rx_pos_ = 0;
  if (options_.utf8)
    for (char c : kept) utf8_in_.Decode(static_cast<uint8_t>(c), rx_);
  else
    rx_ = kept;
  return found;
}

}  // namespace host
