// A caller on a TCP line, as the test's own socket: bytes sent and received raw.
#pragma once

#include <string>

namespace e2e {

class TcpCaller {
 public:
  TcpCaller() = default;
  ~TcpCaller();
  TcpCaller(const TcpCaller&) = delete;
  TcpCaller& operator=(const TcpCaller&) = delete;

  bool Connect(int port, double seconds = 10);  // 127.0.0.1
  void Send(const std::string& bytes);
  // Everything received so far, telnet commands taken out when the line speaks telnet.
  const std::string& Received();
  bool WaitFor(const std::string& text, double seconds = 10);
  // Reads until the door closes the connection; false if it stays open.
  bool WaitClosed(double seconds = 10);
  void Close();
  // Stops reading, so what the door sends backs up in the kernel.
  int fd() const { return fd_; }
  bool telnet = false;

 private:
  void Pump(int timeout_ms);
  int fd_ = -1;
  bool closed_ = false;
  std::string raw_, data_;
  size_t parsed_ = 0;
};

}  // namespace e2e
