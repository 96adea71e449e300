// Redirections taken out of a command line. A line that parses loses everything
// from its first "<" or ">" and keeps the rest as it was; each name is a word of
// the original line, with ">" in front only for an appending one, and holds no
// delimiter. A line that does not parse is left as it was, the names untouched.
// What is left parses again with nothing to take.
#include <array>
#include <string>

#include "exec/command_search.h"
#include "fuzz/fuzz_host.h"

namespace {

bool Delimiter(char c) {
  return std::string_view(";,=+/\"[]|<> \t").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  const std::string original = in.Take(Text::kMax);
  Text line(original);
  std::array<Text, 3> names = {Text("KEEP0"), Text("KEEP1"), Text("KEEP2")};
  const bool ok = ParseRedirections(line, names);
  const size_t first = original.find_first_of("<>");
  if (!ok) {
    FUZZ_CHECK(first != std::string::npos, "a line without redirections failed");
    FUZZ_CHECK(line.str() == original, "a failed parse changed the line");
    for (size_t h = 0; h < 3; ++h)
      FUZZ_CHECK(names[h].str() == "KEEP" + std::to_string(h), "a failed parse set name %zu", h);
    return 0;
  }
  if (first == std::string::npos) {
    FUZZ_CHECK(line.str() == original, "a line without redirections changed");
    return 0;
  }
  FUZZ_CHECK(line.str() == original.substr(0, first), "left '%s' of '%s'", line.str().c_str(),
             original.c_str());
  bool any = false;
  for (size_t h = 0; h < 3; ++h) {
    std::string n = names[h].str();
    FUZZ_CHECK(n.size() <= Text::kMax && n.size() <= original.size() - first,
               "name %zu of %zu characters", h, n.size());
    if (n.empty()) continue;
    any = true;
    std::string word = n[0] == '>' ? n.substr(1) : n;
    FUZZ_CHECK(!word.empty(), "handle %zu appends to no name", h);
    for (char c : word) FUZZ_CHECK(!Delimiter(c), "name %zu '%s' holds a delimiter", h, n.c_str());
    FUZZ_CHECK(original.find(word, first) != std::string::npos, "name %zu '%s' not in the line", h,
               word.c_str());
    if (n[0] == '>')
      FUZZ_CHECK(original.find(h == 1 ? ">>" : ">&>", first) != std::string::npos,
                 "handle %zu appends without asking", h);
    if (h == 0) FUZZ_CHECK(n[0] != '>', "standard input appends");
  }
  FUZZ_CHECK(any, "a parse took '%s' and named nothing", original.c_str() + first);
  std::array<Text, 3> again;
  Text left = line;
  FUZZ_CHECK(ParseRedirections(left, again) && left == line, "what is left does not parse");
  for (const Text& t : again) FUZZ_CHECK(t.empty(), "what is left still holds a redirection");
  return 0;
}
