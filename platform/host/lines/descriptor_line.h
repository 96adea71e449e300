// A caller's line on host descriptors, behind a COM port: a socket, a pipe or
// terminal on standard input and output, or a serial device. Bytes are pulled from
// the host only while the UART has taken the last ones, and handed to it in
// batches; the modem lines are the device's, or "connected" for the others.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/lines/marked_input.h"
#include "platform/host/lines/telnet_codec.h"
#include "platform/host/lines/utf8_codec.h"
#include "platform/host/real_clock.h"
#include "platform/pc/serial/serial_line.h"

namespace host {

struct LineOptions {
  bool telnet = false;        // the line speaks telnet
  bool utf8 = false;          // the caller's terminal speaks UTF-8
  bool charset_auto = false;  // ask the caller's terminal whether it does (ProbeCharset)
  uint32_t baud = 38400;      // the speed a line without one of its own starts with
  bool baud_given = false;    // a device is set to it (8N1) at open, as a host would
  uint32_t cps = 0;           // characters per second both ways; 0 is unpaced
};

class DescriptorLine : public pc::SerialLine, public PollSource {
 public:
  enum class Kind {
    kStream,  // a pipe, a file or a terminal used as a byte stream
    kSocket,
    kDevice,  // a serial device or a pty: termios, and modem lines where it has them
  };
  static constexpr size_t kReadChunk = 256;  // most the line holds for the UART
  static constexpr size_t kBatch = 4096;     // most output held before it is written

  // `owned` descriptors are closed with the line; inherited ones are left open for
  // the host, as are their settings, put back by RestoreHost.
  DescriptorLine(Kind kind, int in_fd, int out_fd, bool owned, const LineOptions& options);
  ~DescriptorLine() override;
  DescriptorLine(const DescriptorLine&) = delete;
  DescriptorLine& operator=(const DescriptorLine&) = delete;

  bool ReceiveReady() override;
  uint8_t Receive() override;
  uint8_t ReceiveErrors() override { return last_errors_; }
  bool TransmitReady() override;
  void Transmit(uint8_t byte) override;
  pc::LineFormat InitialFormat() override { return initial_; }
  void SetFormat(const pc::LineFormat& format) override;
  void SetControl(bool dtr, bool rts) override;
  pc::ModemInputs Inputs() override;
  bool Service(int64_t now_micros) override;

  void Prepare(std::vector<pollfd>& fds, int64_t& timeout_micros) override;
  void Ready(const pollfd* fds, size_t count) override;

  // Whether the caller is still there (no end of file, reset, hang-up or DTR drop).
  bool connected() const { return connected_; }
  bool output_open() const { return output_open_; }
  bool has_modem_lines() const { return modem_ioctls_; }
  const TelnetCodec& telnet() const { return telnet_; }
  // Writes what is still held, waiting up to `max_micros` for a slow caller.
  void Drain(int64_t max_micros);
  // Asks the caller's terminal whether it speaks UTF-8, as the call starts: a UTF-8
  // character between two cursor-position requests; one column moved is UTF-8, two
  // (or no answers within `max_micros`) code page 437. The character is erased;
  // what the caller typed meanwhile is kept for the UART.
  // A terminal that answers is then asked the size of its screen.
  enum class Charset { kUtf8, kCp437, kNoAnswer };
  Charset ProbeCharset(int64_t max_micros = 500'000);
  // A telnet line's caller is given a moment to answer the door's question of its
  // window, so the first screen is drawn to its size. A client that does not answer
  // (one that agreed it with the BBS that handed the line over) costs the wait.
  void AwaitWindowSize(int64_t max_micros = 300'000);
  // From telnet's window-size reports or the probe, whichever came last.
  pc::CallerScreen Screen() override { return screen_; }
  bool utf8() const { return options_.utf8; }
  // Puts back the descriptors' flags and terminal settings as they were found;
  // async-signal-safe.
  void RestoreHost();

  // Every line sees a hang-up (SIGHUP) at its next service.
  static void HangUpAll() { hangups_.fetch_add(1, std::memory_order_relaxed); }

 private:
  void ServiceRare();
  bool ReadBefore(int64_t end);
  int ReadReports(int want, int64_t end, int* rows, int* cols, std::string& in, std::string& kept);
  void Reported(uint16_t columns, uint16_t rows);
  void DecodeTelnet(const uint8_t* raw, size_t count);
  void ReadSome();
  void Flush();
  int64_t QueuedOut() const;  // what the kernel holds for the caller; -1 unknown
  void LookAtQueue();
  void HangUp();
  void ReadModemLines();
  void ApplyFormat();
  bool JustSentClear(uint8_t byte);  // ESC [ 2 J has just been sent
  bool Paced() const { return interval_ns_ > 0; }
  size_t Pending() const { return tx_end_ - tx_pos_; }
  void Append(const char* bytes, size_t n);
  void Append(const std::string& bytes) { Append(bytes.data(), bytes.size()); }

  Kind kind_;
  int in_fd_, out_fd_;
  bool owned_;
  LineOptions options_;
  bool plain_ = false;       // bytes go out as they are (telnet's IAC doubled), unpaced
  bool connected_ = true;    // the carrier: the caller's input has not ended
  bool output_open_ = true;  // what the door sends can still reach the caller
  bool took_since_wait_ = false;
  bool readable_ = true;  // input may be waiting: read when there is room
  bool writable_ = true;
  int64_t now_ = 0;  // microseconds, as of the last service

  std::string rx_;         // decoded bytes the UART has not taken yet
  std::string rx_errors_;  // a device's line errors of each, when it marks them
  size_t rx_pos_ = 0;
  uint8_t last_errors_ = 0;
  bool marks_errors_ = false;
  MarkedInput marked_;
  std::string tx_;  // framed bytes not written yet: tx_pos_ .. tx_end_
  size_t tx_pos_ = 0, tx_end_ = 0;
  int64_t tx_since_ = 0;  // when the oldest of them was handed over
  int64_t queued_ = -1;   // the kernel's queue when it last refused more; -1 unknown
  int64_t next_queue_look_ = 0;
  size_t credit_ = 0;  // what the caller took from that queue, held here meanwhile
  std::string scratch_, framed_, reply_;
  TelnetCodec telnet_;
  Utf8Encoder utf8_out_;
  Utf8Decoder utf8_in_;
  uint8_t clear_matched_ = 0;  // how much of ESC [ 2 J has just gone out
  int late_reports_ = 0;       // the probe's answers still to come, to be taken out
  bool late_size_ = false;     // the last of them is the screen's size
  std::string late_;
  pc::CallerScreen screen_{};
  uint32_t window_reports_seen_ = 0;

  int64_t interval_ns_ = 0;
  int64_t next_rx_ns_ = 0, next_tx_ns_ = 0;

  pc::LineFormat initial_, format_;
  bool dtr_ = true, rts_ = true;  // as the host that answered the call left them
  bool break_ = false;

  // Serial devices.
  bool modem_ioctls_ = false;
  pc::ModemInputs modem_{};
  bool inputs_moved_ = true;  // the carrier or the modem lines since Inputs() gave them
  struct ModemWatch;
  std::shared_ptr<ModemWatch> watch_;
  int64_t next_modem_poll_ = 0;

  // What to put back for the host.
  int in_flags_ = -1, out_flags_ = -1;
  bool restore_termios_ = false;
  int termios_fd_ = -1;
  termios saved_termios_{};

  uint64_t hangups_seen_;
  static std::atomic<uint64_t> hangups_;
};

}  // namespace host
