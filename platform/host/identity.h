// Which door this program is: the name its messages, syslog, attach folder and
// installed files go by, and what --help and --version say of it.
#pragma once

#include <string>

namespace host {

struct ProgramIdentity {
  std::string name = "door";   // the installed program's file name
  std::string title = "door";  // "QRB pAGER", in the kit's help screen
  std::string version = "0";   // "1.0.0"
  std::string banner;          // --version's second line before the kit's; the title when empty
  std::string about;           // --help's first sentence, after the title
  std::string arguments;       // the door's own arguments in --help's usage; empty for none
  bool records_pages = false;  // its page records go to syslog or TAMRIX_PAGE_LOG
};

void SetProgramIdentity(ProgramIdentity identity);
const ProgramIdentity& Identity();
// Identity().name, the prefix of the program's messages.
const std::string& ProgramName();

// The login name of the user running the program, for a caller's name in local mode;
// empty when the password database has none.
std::string LoginName();

}  // namespace host
