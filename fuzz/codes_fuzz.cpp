// The code passes with the host's data from the input: drop file, configuration,
// CONFER.CFG and BBS.DAT, then door texts full of macros, pipe and @X codes.
// The caller's and the board's data may bring any bytes, but never a macro that
// runs: without an ESC in the files or the texts, no screen clear reaches the caller.
#include <optional>

#include "fuzz/fuzz_host.h"
#include "kit/output/macros.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "kit/session/host_records.h"
#include "tests/support/test_port.h"

namespace {

const char* const kMacros[] = {
    "@USERNAME@",    "@LOCATION@",   "@BOARDNAME@",    "@SYSOP@",    "@BBSLOCATION@",
    "@KITVERSION@",  "@SECLEVELS@",  "@PHONENR@",      "@LASTTIME@", "@LASTDATE@",
    "@LASTCONF@",    "@MPOSTED@",    "@MRECIVED@",     "@UPS@",      "@DOWNS@",
    "@RATIO@",       "@RATIOTYPE@",  "@COMPUTERTYPE@", "@TIMEDAY@",  "@TOPUPCPS@",
    "@TOPDOWNCPS@",  "@DOWNBDAY@",   "@UPK@",          "@DOWNK@",    "@CONFNAME@",
    "@CALLS@",       "@TIMELEFT@",   "@DATE@",         "@TIME@",     "@NODENR@",
    "@TOTALSCALLS@", "@TODAYCALLS@", "@BAUD@",         "@MOREOFF@",  "@MOREON@",
    "@CLREOL@",
};

std::vector<std::string> texts;

void Body() {
  test::TestPort port;
  DoorSession.AnsiOn = true;
  for (const char* m : kMacros) DoorWrite(m);
  for (const std::string& t : texts) DoorWriteLn(t);
  fuzz::CheckScreen("after the writes");
  bool escape = port.sent.find("\x1b[2J") != std::string::npos;
  if (escape) {
    bool from_input = false;
    for (const std::string& t : texts)
      from_input |= t.find('\x1b') != std::string::npos || t.find('@') != std::string::npos;
    for (const char* f : {"PCEDOOR.DA0", "EXPRESS.CF0", "CONFER.CFG", "BBS.DAT"})
      from_input |= fuzz::GetFile(f).find('\x1b') != std::string::npos;
    FUZZ_CHECK(from_input, "the host's data cleared the caller's screen");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  fuzz::ClearFolder();
  DropFileRecord drop;
  std::string d = fuzz::Patched(in, kDropFileSize);
  std::copy(d.begin(), d.end(), drop.data());
  drop.SetLocalFlag(1);  // a remote caller would stop at the port start-up
  fuzz::PutFile("PCEDOOR.DA0",
                std::string(reinterpret_cast<const char*>(drop.data()), kDropFileSize));
  fuzz::PutFile("EXPRESS.CF0", fuzz::Patched(in, kHostConfigSize));
  size_t confer = in.Word() % (4 * 718 + 1);
  fuzz::PutFile("CONFER.CFG", fuzz::Patched(in, confer));
  size_t bbs = in.Byte() % 160;
  fuzz::PutFile("BBS.DAT", fuzz::Patched(in, bbs));
  texts.clear();
  while (!in.empty()) texts.push_back(in.Take(in.Byte()));
  test::TestHost host({"QRBPAGER.EXE"}, {"PCEXPRESS=C:\\"});
  fuzz::JailFiles(host);
  fuzz::ArmWatchdog(host, 3'600'000'000);
  int level = host.RunDoor(Body);
  FUZZ_CHECK(level == 0, "the writes ended the door with level %d", level);
  return 0;
}
