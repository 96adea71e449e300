/*
 * Sends notices to syslog and turns each page record into one line that goes to syslog and, if one
 * was opened, to a log file. PageLog::Open gets its descriptor from OpenLogFile, which opens first
 * and then lets UntrustedLog judge the open file; a refusal leaves fd_ at -1, so PageRecorded
 * writes to syslog alone. Syslog is opened by the first notice and needs no set-up call.
 */
#include "platform/host/door_log.h"

#include <fcntl.h>
#include <paths.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/cp437.h"
#include "platform/host/attach/attach_folder.h"
#include "platform/host/identity.h"
#include "platform/host/terminal/plain_output.h"

namespace host {
namespace {

void OpenSyslog() {
  static bool opened = false;
  if (opened) return;
  opened = true;
  // syslog keeps the pointer: the identity lives as long as the program.
  openlog(ProgramName().c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
}

std::string Quoted(std::string_view cp437_text) {
  std::string out = "\"";
  for (char ch : cp437_text) {
    auto b = static_cast<uint8_t>(ch);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7F) {
      // Four characters and the terminating zero: a line feed becomes \x0A.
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
  // The text goes in as an argument, so a percent sign a caller typed is not read as a format.
  syslog(LOG_NOTICE, "%s", line.c_str());
}

std::string PageLine(const pc::PageRecord& p) {
  return p.time + " node " + std::to_string(p.node) + " caller " + Quoted(p.caller) + " reason " +
         Quoted(p.reason) + " ended " + Quoted(p.ending);
}

PageLog::~PageLog() {
  if (fd_ >= 0) close(fd_);
}

std::string UntrustedLog(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "a plain file";
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return "a file of the door's user or of root, not of user " + attach::UserName(st.st_uid);
  // 022 is write permission for group or others: 0640 passes, 0664 is refused.
  if (st.st_mode & 022) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("a file no other user may write to (it is mode ") + mode + ")";
  }
  // O_NOFOLLOW stops symbolic links only; a second hard link shows up just in this count.
  if (st.st_nlink != 1)
    return "a file of one name, not one linked to from elsewhere (it has " +
           std::to_string(st.st_nlink) + " names)";
  return "";
}

int OpenLogFile(const std::string& path, std::string& error, bool* untrusted) {
  if (untrusted) *untrusted = false;
  // Another user who may write the folder could have put a link or a file of theirs
  // under the name: the door would append what callers type to whatever it points to.
  int fd =
      open(path.c_str(),
           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
  if (fd < 0) {
    // Saved first, because the lstat below may overwrite errno.
    int e = errno;
    struct stat st {};
    if (e == ELOOP || (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      error = "a file, not a link";
      if (untrusted) *untrusted = true;
    } else
      error = std::string("a file the door can append to (") +
              (e == EISDIR ? "it is a folder" : std::strerror(e)) + ")";
    return -1;
  }
  // Asks the descriptor, not the path, so the answer is about the file just opened even if the
  // name has since been given to another.
  struct stat st {};
  error = fstat(fd, &st) != 0 ? "a plain file" : UntrustedLog(st);
  if (!error.empty()) {
    close(fd);
    if (untrusted) *untrusted = true;
    return -1;
  }
  return fd;
}

bool PageLog::Open(const std::string& path, std::string& error) {
  if (path.empty() || path[0] != '/') {
    error = "the absolute path of a file";
    return false;
  }
  fd_ = OpenLogFile(path, error);
  return fd_ >= 0;
}

bool SyslogListening() {
  struct stat st {};
  return stat(_PATH_LOG, &st) == 0 && S_ISSOCK(st.st_mode);
}

void PageLog::PageRecorded(const pc::PageRecord& page) {
  std::string line = PageLine(page);
  // The prefix marks pages among other notices; the file's lines go without it.
  LogNotice("page: " + line);
  // One write with O_APPEND: the doors of every node may share the file.
  if (fd_ >= 0) WriteAll(fd_, line + "\n");
}

}  // namespace host
