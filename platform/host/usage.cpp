/*
 * Builds the help and version texts on standard output, and refuses mistyped two-dash arguments on
 * standard error. The texts take their names and descriptions from the program's identity record,
 * with optional parts left out when they are empty. Refusal first scans the command line for a
 * request that makes it unnecessary, then ends the process at the first mistake found. Its
 * suggestion comes from an edit distance to a short table of options.
 */
#include "platform/host/usage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/host/identity.h"

#ifndef QRB_VERSION
// Has to be a quoted string, since PrintToolVersion joins it to the literals of its format.
#define QRB_VERSION "unknown"
#endif

namespace host {

namespace {

// Words filled into lines of at most `width` characters.
std::string Wrapped(const std::string& text, size_t width) {
  // Letters gather in `word` until a space or the end of the text shows its length. An empty word
  // is skipped, so a run of spaces counts as one.
  std::string out, line, word;
  auto flush_word = [&] {
    if (word.empty()) return;
    // The 1 is the joining space: at width 74 a line of 70 takes a word of 3 (74) but not one of 4
    // (75). A word longer than the width is not split and overruns its line.
    if (!line.empty() && line.size() + 1 + word.size() > width) out += line + "\n", line.clear();
    line += (line.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char c : text) {
    if (c == ' ')
      flush_word();
    else
      word += c;
  }
  // The last word has no space after it to flush it.
  flush_word();
  return out + line + "\n";
}

}  // namespace

void PrintUsage() {
  const ProgramIdentity& id = Identity();
  const std::string& name = id.name;
  std::string usage = "Usage: " + name + " [SWITCH ...]";
  if (!id.arguments.empty()) usage += " [--] " + id.arguments;
  std::string about = id.title + (id.about.empty() ? "" : ", " + id.about) +
                      ", on the TAMRIX 2.67 door kit. A BBS starts it for one caller; started "
                      "by hand it runs locally.";
  std::string text = usage + "\n" + "       " + name + " --attach [NODE | --list]\n" + "       " +
                     name + " --help | --version\n\n" + Wrapped(about, 74) +
                     "\n"
                     "The door kit's switches (also written with \"/\"):\n"
                     "  -A   no ANSI colour                -L   local mode\n"
                     "  -C   no carrier check              -Nn  node n, one digit (-N5)\n"
                     "  -D   no direct screen writes       -T   no time limit\n"
                     "  -I   internal ANSI emulation       -Q   local quiet mode\n"
                     "  -?   the kit's own help screen\n";
  if (!id.arguments.empty())
    text +=
        "Words that begin with neither \"-\" nor \"/\", and every word after \"--\",\n"
        "are the door's own.\n";
  text +=
      "\n"
      "The host program's options:\n"
      "  --attach [NODE]   be the sysop's console of a door running without a terminal\n"
      "  --attach --list   list the doors running\n"
      "  --help            show this text\n"
      "  --version         show the version\n"
      "\n"
      "Settings come from the environment, among them:\n"
      "  PCEXPRESS          the folder of PCEDOOR.DAn and EXPRESS.CFn\n"
      "  TAMRIX_DROPFILE    another host's drop file: door32:, doorsys:, dorinfo:\n"
      "                     or chain: and its path\n"
      "  TAMRIX_COM1..8     the caller's line: stdio, fd:N, tcp:HOST:PORT,\n"
      "                     listen:HOST:PORT or tty:PATH, then ,telnet ,utf8 ...\n"
      "  TAMRIX_CONSOLE     tty or none: the sysop's screen\n"
      "\n"
      "Exit levels: 0 done, 1 thrown out, a switch error 1 or an unknown option,\n"
      "2 switch error 2, 3 a bad setting or no host files for a caller,\n"
      "99 carrier lost, 255 the sysop's Ctrl-C.\n"
      "Every setting, level and file: man " +
      name + ".\n";
  // Written with fputs, so a percent sign in the identity's texts prints as it is.
  std::fputs(text.c_str(), stdout);
}

void PrintToolVersion(const char* program) {
  std::printf("%s " QRB_VERSION
              "\n"
              "QRB pAGER v2.o for PC-Express, on the TAMRIX 2.67 door kit\n",
              program);
}

void PrintVersion() {
  const ProgramIdentity& id = Identity();
  std::printf("%s %s\n%s, on the TAMRIX 2.67 door kit\n", id.name.c_str(), id.version.c_str(),
              (id.banner.empty() ? id.title : id.banner).c_str());
}

namespace {

// In lower case, because the argument is folded to lower case before it is compared.
const char* const kLongOptions[] = {"--help", "--version", "--attach", "--list"};

// Edits from one word to the other, a swap of neighbours counting as one: "--hepl"
// is one slip from "--help".
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] holds the edits between the first i letters of `a` and the first j of `b`; row and
  // column 0 stand for an empty prefix.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // For "--hepl" the last two letters match crosswise, so d[6][6] becomes d[4][4] + 1 = 1
      // instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

// Expects the caller to have dealt with --help and --version already: given either, it would call
// the word unknown and suggest the same word.
std::string LongOptionMistake(const std::string& arg) {
  if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0) return "";
  if (arg == "--attach" || arg == "--list")
    return host::ProgramName() + ": " + arg + " goes first: " + ProgramName() +
           " --attach [NODE | --list]\n";
  std::string lower = arg;
  // The cast matters because tolower is undefined for negative values, which bytes above 127 give
  // where char is signed. The message still quotes the argument as typed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char* nearest = nullptr;
  size_t best = 3;  // more slips than two is another word
  for (const char* option : kLongOptions) {
    size_t d = Distance(lower, option);
    // Strictly less, so of two options equally near the earlier in the table is suggested.
    if (d < best) best = d, nearest = option;
  }
  std::string line = host::ProgramName() + ": unknown option " + arg;
  if (nearest) line += " (did you mean " + std::string(nearest) + "?)";
  return line + "; " + ProgramName() + " --help lists the options\n";
}

void RefuseMistypedLongOptions(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--attach") return;
  // The whole line is searched before anything is refused, so "--hepl --version" passes.
  for (int i = 1; i < argc; ++i)
    if (std::string a = argv[i]; a == "--help" || a == "--version") return;
  for (int i = 1; i < argc; ++i)
    if (std::string mistake = LongOptionMistake(argv[i]); !mistake.empty()) {
      std::fputs(mistake.c_str(), stderr);
      std::exit(1);
    }
}

}  // namespace host
