// The least an idle door can cost: a process that only wakes four times a second
// (the door's quiet time-slice release) in ppoll on its standard input and a
// connected loopback TCP socket, and sleeps again. Run beside idle doors, it shows
// how much of their CPU is the machine's price of a wake-up and how much the door's.
// Usage: idle_anchor   (runs until killed or its standard input closes)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("idle_anchor: loopback socket");
    return 1;
  }
  int caller = socket(AF_INET, SOCK_STREAM, 0);
  if (caller < 0 || connect(caller, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    std::perror("idle_anchor: connect");
    return 1;
  }
  int line = accept(listener, nullptr, nullptr);
  if (line < 0) {
    std::perror("idle_anchor: accept");
    return 1;
  }
  pollfd fds[3] = {{0, POLLIN, 0}, {line, POLLIN, 0}, {listener, POLLIN, 0}};
  for (;;) {
    timespec quiet{0, 250'000'000};
    if (ppoll(fds, 3, &quiet, nullptr) > 0) {
      char buf[256];
      if ((fds[0].revents & (POLLIN | POLLHUP)) && read(0, buf, sizeof buf) <= 0) return 0;
      if (fds[1].revents & (POLLIN | POLLHUP)) return 0;
    }
  }
}
