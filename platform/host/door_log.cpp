/*
 * Turns notices and page records into single lines and sends them to syslog; a page goes to the
 * file behind fd_ as well. A caller's text passes through Quoted before it reaches either. Pages
 * still reach syslog when Open was not called or failed.
 */
#include "platform/host/door_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/cp437.h"
#include "platform/host/terminal/plain_output.h"

namespace host {
namespace {

void OpenSyslog() {
  // The flag keeps later notices from opening the log again.
  static bool opened = false;
  if (opened) return;
  opened = true;
  openlog("qrbpager", LOG_PID | LOG_NDELAY, LOG_USER);
}

std::string Quoted(std::string_view cp437_text) {
  std::string out = "\"";
  for (char ch : cp437_text) {
    auto b = static_cast<uint8_t>(ch);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7F) {
      // Room for a backslash, "x", two hex digits and the final null: byte 0x0A becomes \x0A.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      cp437::AppendUtf8(out, cp437::Glyph(b));
    }
  }
  return out + "\"";
}

}  // namespace

void LogNotice(std::string_view text) {
  OpenSyslog();
  std::string line(text);
  // The text is an argument and not the format, so a "%" that a caller typed stays a plain
  // character.
  syslog(LOG_NOTICE, "%s", line.c_str());
}

std::string PageLine(const pc::PageRecord& p) {
  return p.time + " node " + std::to_string(p.node) + " caller " + Quoted(p.caller) + " reason " +
         Quoted(p.reason) + " ended " + Quoted(p.ending);
}

PageLog::~PageLog() {
  if (fd_ >= 0) close(fd_);
}

bool PageLog::Open(const std::string& path, std::string& error) {
  if (path.empty() || path[0] != '/') {
    error = "the absolute path of a file";
    return false;
  }
  // O_NONBLOCK keeps a pipe at this path from hanging the start, and O_NOCTTY keeps a terminal
  // there from becoming the door's own.
  int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    errno = EINVAL;
    error = "a plain file";
    return false;
  }
  if (fd < 0) {
    error = std::string("a file the door can append to (") +
            (errno == EISDIR ? "it is a folder" : std::strerror(errno)) + ")";
    return false;
  }
  fd_ = fd;
  return true;
}

void PageLog::PageRecorded(const pc::PageRecord& page) {
  std::string line = PageLine(page);
  LogNotice("page: " + line);
  // One write with O_APPEND: the doors of every node may share the file.
  if (fd_ >= 0) WriteAll(fd_, line + "\n");
}

}  // namespace host
