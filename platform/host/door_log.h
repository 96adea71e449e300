// The door's records on this machine: notices to syslog (ident the program's name), and
// every page of the sysop, one line each, to syslog and to the sysop's file when
// TAMRIX_PAGE_LOG names one.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/pc/door_status.h"

namespace host {

// One notice to syslog, at the user facility.
void LogNotice(std::string_view text);

// The page as one line of printable text: the caller's name and reason quoted,
// with quotes, backslashes and control codes written as escapes, so what a caller
// types can neither end the line nor forge another.
//   2026-12-24 22:10:05 node 12 caller "JOHN DOE" reason "Help" ended "pager ran out"
std::string PageLine(const pc::PageRecord& page);

// Whether syslog has a socket here to take the door's records (containers often
// have none, and then they are lost without a word).
bool SyslogListening();
// What the door says at start when they would be lost (one line of a terminal),
// after its name and a colon.
inline constexpr char kNoSyslogNotice[] =
    "no syslog (/dev/log): pages are recorded nowhere; set TAMRIX_PAGE_LOG\n";

// A log file the door appends to, opened for appending (made if missing) without
// following a link: -1 with `error` set (what the file must be) when it is no file the
// door can append to, or one it cannot trust: a link, not a plain file, another user's
// (not root's), writable by others, or of more than one name. `untrusted` says which.
int OpenLogFile(const std::string& path, std::string& error, bool* untrusted = nullptr);
// What an open log file must be and is not ("a plain file", ...), or empty when it
// may be trusted.
std::string UntrustedLog(const struct stat& st);

class PageLog : public pc::DoorStatus::Recorder {
 public:
  ~PageLog() override;
  // TAMRIX_PAGE_LOG: opened for appending (made if missing) before the door runs;
  // false with `error` set when the path is no file the door can append to, or one
  // it cannot trust: a link, or a file another user owns or may write to.
  bool Open(const std::string& path, std::string& error);
  void PageRecorded(const pc::PageRecord& page) override;

 private:
  int fd_ = -1;
};

}  // namespace host
