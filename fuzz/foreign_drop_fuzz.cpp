// Foreign drop files (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT) from the input.
// A file that parses gives the door's records; written back with the values it was
// read with it comes back byte for byte; written back with new minutes and security
// it parses again to those values (minutes never below 0), every other line as it was.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "kit/foreign/foreign_drop_files.h"
#include "kit/session/host_records.h"

namespace {

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines(1);
  for (char c : s) {
    if (c == '\n')
      lines.emplace_back();
    else
      lines.back() += c;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  const auto kind = static_cast<ForeignKind>(in.Byte() % 4);
  const auto minutes = static_cast<int16_t>(in.Word());
  const uint16_t security = in.Word();
  const std::string file = in.Rest();

  ForeignDropFile read;
  ForeignError error;
  if (!ParseForeignDropFile(kind, file, read, error)) {
    FUZZ_CHECK(!error.message.empty(), "refused without a message");
    return 0;
  }
  DropFileRecord drop;
  HostConfigRecord config;
  BuildHostRecords(read, drop, config);
  LineHandedOver(read);

  FUZZ_CHECK(ForeignWriteBack(file, read, read.minutes, read.security) == file,
             "written back unchanged, the file changed");

  const std::string back = ForeignWriteBack(file, read, minutes, security);
  ForeignDropFile again;
  FUZZ_CHECK(ParseForeignDropFile(kind, back, again, error), "the written-back file is refused: %s",
             error.message.c_str());
  // Minutes below 0 are written as 0; a file already at 0 or below stays as it was.
  const int16_t expected = std::max<int16_t>(minutes, 0) == std::max<int16_t>(read.minutes, 0)
                               ? read.minutes
                               : std::max<int16_t>(minutes, 0);
  if (read.minutes_line)
    FUZZ_CHECK(again.minutes == expected, "%d minutes written over %d, %d read back", minutes,
               read.minutes, again.minutes);
  if (read.security_line)
    FUZZ_CHECK(again.security == security, "security %u written, %u read back", security,
               again.security);
  FUZZ_CHECK(again.user_name == read.user_name && again.real_name == read.real_name &&
                 again.baud == read.baud && again.node == read.node && again.line == read.line,
             "the caller changed on write-back");
  std::vector<std::string> before = Lines(file), after = Lines(back);
  FUZZ_CHECK(before.size() == after.size(), "%zu lines became %zu", before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    int n = static_cast<int>(i + 1);
    if (n == read.minutes_line || n == read.seconds_line || n == read.security_line) continue;
    FUZZ_CHECK(before[i] == after[i], "line %d changed on write-back", n);
  }
  return 0;
}
