// CheckPath and the program search with arbitrary names over a private folder
// mapped as C:, holding a few files and folders the input names. The result is
// an error in -5..-1 or flags of what the name has; the parts are the name's
// own, in their fields, and never lead outside the folder; a found program is a
// file in it.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "exec/child_environment.h"
#include "exec/command_search.h"
#include "fuzz/fuzz_host.h"
#include "platform/dos/files.h"

namespace {

// A DOS name from the input: letters and digits only, so the folder stays tidy.
std::string Short(fuzz::Bytes& in, size_t max) {
  std::string s;
  for (size_t n = in.Byte() % (max + 1); n > 0; --n)
    s += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[in.Byte() % 36];
  return s.empty() ? "X" : s;
}

void CheckParts(const PathParts& p, const char* what) {
  FUZZ_CHECK(p.name.size() <= 8 && p.extension.size() <= 3, "%s: name '%s' extension '%s'", what,
             p.name.str().c_str(), p.extension.str().c_str());
  std::string d = p.directory.str();
  FUZZ_CHECK(!d.empty() && d.front() == '\\' && d.back() == '\\', "%s: directory '%s'", what,
             d.c_str());
  for (size_t i = 1; i < d.size();) {
    size_t j = d.find('\\', i);
    std::string part = d.substr(i, j - i);
    FUZZ_CHECK(part != ".." && part != "." && !part.empty(), "%s: directory '%s' climbs", what,
               d.c_str());
    i = j + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  fuzz::ClearFolder();
  // Up to four folders and eight files, some in the folders.
  std::string dirs[4];
  int n_dirs = in.Byte() % 5;
  for (int i = 0; i < n_dirs; ++i) {
    dirs[i] = Short(in, 8);
    std::filesystem::create_directories(fuzz::Folder() + "/" + dirs[i]);
  }
  static const char* kExt[] = {"", ".COM", ".EXE", ".BAT", ".TXT"};
  for (int n = in.Byte() % 9; n > 0; --n) {
    uint8_t where = in.Byte();
    std::string file = Short(in, 8) + kExt[where % 5];
    if (n_dirs && (where & 8)) file = dirs[(where >> 4) % n_dirs] + "/" + file;
    std::error_code ec;
    if (!std::filesystem::is_directory(fuzz::Folder() + "/" + file, ec)) {
      fuzz::PutFile(file, "x");
      if (where & 0x80) ::chmod((fuzz::Folder() + "/" + file).c_str(), 0444);
    }
  }
  const uint8_t flags = in.Byte();
  std::string path_env = in.Until(0);
  const std::string name = in.Take(Text::kMax);

  test::TestHost host({"C:\\QRBPAGER.EXE"}, {"PATH=" + path_env});
  fuzz::JailFiles(host);
  InitCommandSearch();
  PathParts parts;
  int r = CheckPath(Text(name), flags & 1, parts);
  FUZZ_CHECK(r >= -5, "CheckPath gave %d for '%s'", r, name.c_str());
  if (r >= 0) {
    FUZZ_CHECK((r & 0xC0) == 0, "CheckPath set unknown flags %x", r);
    FUZZ_CHECK(parts.drive >= 'A' && parts.drive <= 'Z', "drive %d", parts.drive);
    CheckParts(parts, "CheckPath");
    if (r & path_flags::kExists)
      FUZZ_CHECK(parts.drive == 'C' && (r & path_flags::kFileName), "found '%s' off C: or unnamed",
                 parts.Full().str().c_str());
  }
  Text program(name);
  int found = FindProgram(program);
  FUZZ_CHECK(found >= -7 && found <= 3, "FindProgram gave %d for '%s'", found, name.c_str());
  if (found == 1 || found == 2) {
    std::string full = program.str();
    FUZZ_CHECK(full.size() > 3 && full.compare(0, 3, "C:\\") == 0,
               "found '%s' off C:", full.c_str());
    PathParts again;
    int f = CheckPath(program, true, again);
    FUZZ_CHECK(f >= 0 && (f & path_flags::kExists), "found '%s' that is not there (%d)",
               full.c_str(), f);
    CheckParts(again, "FindProgram");
    std::string host_path = fuzz::Folder() + again.directory.str() + again.name.str();
    if (!again.extension.empty()) {
      host_path += '.';
      host_path += again.extension.str();
    }
    for (char& c : host_path)
      if (c == '\\') c = '/';
    std::error_code ec;
    FUZZ_CHECK(
        std::filesystem::weakly_canonical(host_path, ec).string().rfind(fuzz::Folder(), 0) == 0,
        "found '%s' outside the folder", full.c_str());
  }
  return 0;
}
