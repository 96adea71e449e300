// The kit's local ANSI emulation against libvterm over the same ANSI stream: colour
// changes, cursor moves, clears and code page 437 art. libvterm reads UTF-8 only, so
// its copy is converted once, before timing. The same stream also goes through the
// writer and, as a display file, through DisplayFile. Prints characters per second
// and the ratios. Each measured loop is a function of its own, so that
// `valgrind --tool=callgrind` gives the instructions of each (RunEmulateText,
// RunDoorWrite, RunDisplayFile, RunLibvterm, inclusive).
#include <stdlib.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "base/text.h"
#include "kit/console/file_display.h"
#include "kit/kit_startup.h"
#include "kit/output/ansi_emulator.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/host/fake_clock.h"
#include "platform/host/posix_files.h"
#include "platform/host/sound/speakers.h"
#include "platform/pc/machine.h"

namespace {

class NoDisplay : public pc::Display {
 public:
  void Present(const pc::TextVideo&) override {}
  void StandardOutput(std::string_view) override {}
  void Shutdown() override {}
};

// A small deterministic generator, so every run measures the same stream.
struct Lcg {
  uint32_t state = 12345;
  uint32_t Next(uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  }
};

// Screens of BBS art: each starts with a clear, then rows of coloured runs of
// block and line characters and words, with cursor moves and line clears between.
std::string MakeStream(size_t size) {
  static const uint8_t kArt[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xDD, 0xDE, 0xC4,
                                 0xCD, 0xB3, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC, 0xFE, 0xF9};
  static const char* const kWords[] = {"Welcome ", "to ",    "the ",   "Cave ",  "BBS ",
                                       "node ",    "sysop ", "files ", "doors ", "mail "};
  Lcg rng;
  std::string s;
  while (s.size() < size) {
    s += "\x1b[0m\x1b[2J\x1b[H";
    for (int row = 1; row <= 24; ++row) {
      s += "\x1b[" + std::to_string(row) + ";1H";
      int col = 1;
      while (col < 72) {
        switch (rng.Next(6)) {
          case 0:
            s += "\x1b[" + std::string(rng.Next(2) ? "1;" : "0;") + "3" +
                 std::to_string(rng.Next(8)) + "m";
            break;
          case 1:
            s += "\x1b[4" + std::to_string(rng.Next(8)) + "m";
            break;
          case 2: {
            int n = 1 + static_cast<int>(rng.Next(3));
            s += "\x1b[" + std::to_string(n) + "C";
            col += n;
            break;
          }
          default:
            break;
        }
        if (rng.Next(2)) {
          std::string w = kWords[rng.Next(10)];
          s += w;
          col += static_cast<int>(w.size());
        } else {
          int n = 3 + static_cast<int>(rng.Next(10));
          uint8_t glyph = kArt[rng.Next(sizeof kArt)];
          s.append(static_cast<size_t>(n), static_cast<char>(glyph));
          col += n;
        }
      }
      if (rng.Next(4) == 0) s += "\x1b[K";
      if (rng.Next(8) == 0) s += "\x1b[2A\x1b[3D\x1b[1B";
    }
    s += "\x1b[25;1H\r\n\r\n";  // two lines scrolled at the bottom
  }
  return s;
}

// The stream in the writes a door makes: texts of at most 255 characters.
std::vector<std::string> Chunks(const std::string& s) {
  std::vector<std::string> out;
  for (size_t at = 0; at < s.size(); at += Text::kMax) out.push_back(s.substr(at, Text::kMax));
  return out;
}

__attribute__((noinline)) void RunEmulateText(const std::vector<Text>& texts) {
  for (const Text& t : texts) EmulateText(t);
}
__attribute__((noinline)) void RunDoorWrite(const std::vector<Text>& texts) {
  for (const Text& t : texts) DoorWrite(t);
}
__attribute__((noinline)) void RunDisplayFile(const Text& name) {
  DisplayFile(name, false);
}
__attribute__((noinline)) void RunLibvterm(VTerm* vt, const std::vector<std::string>& utf8) {
  for (const std::string& u : utf8) vterm_input_write(vt, u.data(), u.size());
}

template <typename F>
double Seconds(F&& run) {
  auto t0 = std::chrono::steady_clock::now();
  run();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t size = argc > 1 ? static_cast<size_t>(std::stoul(argv[1])) : 4'000'000;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 9;

  std::string stream = MakeStream(size);
  std::vector<std::string> chunks = Chunks(stream);
  std::vector<Text> texts(chunks.begin(), chunks.end());
  std::vector<std::string> utf8;
  for (const std::string& c : chunks) utf8.push_back(cp437::ToUtf8(c));

  host::FakeClock clock;
  NoDisplay display;
  host::SilentSpeaker speaker;
  pc::TheMachine().PowerOn(&clock, &display, &speaker);
  dos::StartProgram({"BENCH"});
  host::PosixFiles files;
  dos::AttachFileSystem(&files);
  InitializeModules();
  DoorSession.CarrierCheck = false;

  // The stream as a display file: its line ends are CR LF already.
  char folder[] = "/tmp/qrbbenchXXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string path = std::string(folder) + "/SCREENS.ANS";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
  }
  const Text name(path);

  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);

  // The three take turns, so a change in the machine's load touches all of them;
  // the best run of each counts.
  double ours = 1e30, writer = 1e30, display_file = 1e30, peer = 1e30;
  for (int r = 0; r < runs; ++r) {
    ours = std::min(ours, Seconds([&] { RunEmulateText(texts); }));
    writer = std::min(writer, Seconds([&] { RunDoorWrite(texts); }));
    display_file = std::min(display_file, Seconds([&] { RunDisplayFile(name); }));
    peer = std::min(peer, Seconds([&] { RunLibvterm(vt, utf8); }));
  }
  vterm_free(vt);
  std::remove(path.c_str());
  rmdir(folder);

  double chars = static_cast<double>(stream.size());
  std::printf("stream: %zu characters in %zu writes, best of %d runs\n", stream.size(),
              chunks.size(), runs);
  std::printf("EmulateText  %12.0f chars/s\n", chars / ours);
  std::printf("DoorWrite    %12.0f chars/s (local mode, plain-text fast path)\n", chars / writer);
  std::printf("DisplayFile  %12.0f chars/s (local mode, the stream as a display file)\n",
              chars / display_file);
  std::printf("libvterm     %12.0f chars/s\n", chars / peer);
  std::printf("ratio EmulateText/libvterm %.2f, DoorWrite/libvterm %.2f\n", peer / ours,
              peer / writer);
  std::printf("time per character, DisplayFile against EmulateText: %.2fx\n", display_file / ours);
  return 0;
}
