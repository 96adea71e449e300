/*
 * Runs small shell scripts as child programs through the DOS EXEC call and checks what the caller
 * gets back: error codes, return codes, memory, environment and standard handles. The fixture maps
 * C: to a temporary folder, builds a simulated machine and lays the path, tail and parameter block
 * out in its memory, so a call takes the route a real program's would. Memory layout, file system
 * and process support are attached globally, so setup and teardown come in pairs. The last tests
 * cover the parsers for FCB names and command tails.
 */
#include "platform/dos/exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "platform/dos/arena.h"
#include "platform/host/children/host_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

namespace err = dos::error;

class DosExec : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  // Also called from a test body to begin again with another layout. The layout goes in before the
  // host is built, and emplace destroys an earlier host first; the temporary folder stays, so
  // scripts can be written before or after.
  void Start(dos::MemoryLayout layout = {}) {
    dos::SetMemoryLayout(layout);
    host_.emplace(std::vector<std::string>{"C:\\DOOR.EXE"},
                  std::vector<std::string>{"WHO=door", "GREETING=hello"});
    dos::AttachFileSystem(&host_->files, {{'C', dir.path()}});
    dos::AttachProcesses(&processes);
  }
  // Global pointers outlive the fixture, so the process support is detached before its object
  // dies, and the default layout is put back for the next test.
  void TearDown() override {
    dos::AttachProcesses(nullptr);
    host_.reset();
    dos::SetMemoryLayout({});
  }

  std::string Script(const std::string& name, const std::string& body) {
    test::WriteFile(dir / name, "#!/bin/sh\n" + body + "\n");
    // The execute bit is what lets the host start the script; the #! line picks the shell.
    chmod((dir / name).c_str(), 0755);
    return "C:\\" + name;
  }

  // EXEC as a program calls it: path, tail and parameter block in its memory.
  uint16_t Exec(const std::string& path, const std::string& tail, uint16_t env = 0) {
    pc::RealMemory& ram = pc::TheMachine().ram;
    const uint16_t seg = 0x0600;  // below the arena: any memory of the caller's will do
    // The zeroes end the path string, which is copied without a terminator, and clear the
    // parameter block fields that are not set below.
    std::memset(ram.Span(seg, 0, 512), 0, 512);
    std::memcpy(ram.Span(seg, 0, 1), path.data(), path.size());
    uint8_t* t = ram.Span(seg, 0x100, 128);
    // The count byte leaves out the closing carriage return: for the tail "x" the bytes are 1,
    // 'x', 13. Count, text and return must fit in 128 bytes, so the tail may have at most 126
    // characters.
    t[0] = static_cast<uint8_t>(tail.size());
    std::memcpy(t + 1, tail.data(), tail.size());
    t[1 + tail.size()] = '\r';
    ram.PokeWord(seg, 0x180 + dos::exec_block::kEnvironment, env);
    ram.PokeWord(seg, 0x180 + dos::exec_block::kTail, 0x100);
    ram.PokeWord(seg, 0x180 + dos::exec_block::kTail + 2, seg);
    return dos::Exec(seg, 0, seg, 0x180);
  }

  // A request for 0xFFFF paragraphs is more than the arena can give, so it fails and reports the
  // largest free block instead. Comparing two results shows whether a call kept memory.
  static uint16_t Largest() {
    uint16_t seg = 0, largest = 0;
    dos::AllocateMemory(0xFFFF, seg, largest);
    return largest;
  }

  test::TempDir dir;
  std::optional<test::TestHost> host_;
  host::PosixProcesses processes;
};

TEST_F(DosExec, TheChildsEndComesBackAsTheReturnCode) {
  struct Case {
    const char* body;
    uint16_t code;
  };
  // The low byte holds the exit status and the high byte the way the child ended. An interrupt
  // counts as Ctrl-C, 0x0100; SIGTERM is signal 15 and comes back as 128 + 15 = 0x8F with a high
  // byte of 0.
  for (const Case& c : {Case{"exit 0", 0x0000}, Case{"exit 3", 0x0003}, Case{"exit 255", 0x00FF},
                        Case{"kill -INT $$", 0x0100}, Case{"kill -TERM $$", 0x008F}}) {
    EXPECT_EQ(Exec(Script("CHILD.SH", c.body), ""), 0) << c.body;
    EXPECT_EQ(dos::ReturnCode(), c.code) << c.body;
  }
}

TEST_F(DosExec, ProgramsThatCannotBeLoaded) {
  test::WriteFile(dir / "PLAIN.TXT", "text");
  test::WriteFile(dir / "GARBAGE.EXE", "MZ\x90\x00 not a program");
  // With the execute bit set, the refusal has to come from the contents (bad format); PLAIN.TXT is
  // not given the bit and is refused as access denied.
  chmod((dir / "GARBAGE.EXE").c_str(), 0755);
  std::filesystem::create_directories(dir / "SUB");
  struct Case {
    const char* path;
    uint16_t error;
  };
  const Case cases[] = {
      {"C:\\NONE.EXE", err::kFileNotFound}, {"C:\\NODIR\\X.EXE", err::kPathNotFound},
      {"C:\\SUB", err::kAccessDenied},      {"C:\\PLAIN.TXT", err::kAccessDenied},
      {"C:\\GARBAGE.EXE", err::kBadFormat},
  };
  uint16_t free0 = Largest();
  for (const Case& c : cases) {
    EXPECT_EQ(Exec(c.path, ""), c.error) << c.path;
    EXPECT_EQ(Largest(), free0) << c.path;  // nothing kept
    EXPECT_EQ(dos::CurrentPsp(), dos::DoorPsp());
  }
}

TEST_F(DosExec, TheChildGetsTheTailTheEnvironmentAndItsMemory) {
  std::string prog =
      Script("ARGS.SH", "echo \"$#|$1|$2|$GREETING|${WHO-none}\" > \"${0%/*}/OUT.TXT\"");
  uint16_t free0 = Largest();
  ASSERT_EQ(Exec(prog, " one \"two words\""), 0);
  EXPECT_EQ(test::ReadFile(dir / "OUT.TXT"), "2|one|two words|hello|door\n");
  EXPECT_EQ(Largest(), free0);  // the child's blocks are free again

  // An environment block of the caller's replaces the door's.
  const uint16_t env = 0x0700;
  // Twelve characters, three written zeroes and the literal's own make 16 bytes: one string, then
  // the empty string that ends the block. Segment 0x0700 lies beyond the 512 bytes that Exec
  // clears at 0x0600.
  std::memcpy(pc::TheMachine().ram.Span(env, 0, 16), "GREETING=bye\0\0\0", 16);
  ASSERT_EQ(Exec(prog, ""), 0);
  ASSERT_EQ(Exec(prog, "x", env), 0);
  EXPECT_EQ(test::ReadFile(dir / "OUT.TXT"), "1|x||bye|none\n");
}

TEST_F(DosExec, StandardHandlesAreWhatTheDoorsAre) {
  std::string prog = Script("IO.SH", "read line; echo \"got $line\"; echo oops >&2");
  test::WriteFile(dir / "IN.TXT", "typed\n");
  uint16_t in = 0, out = 0, saved = 0;
  ASSERT_EQ(dos::Open("C:\\IN.TXT", dos::open_mode::kRead, in), 0);
  ASSERT_EQ(dos::Create("C:\\OUT.TXT", 0, out), 0);
  uint16_t done = 0;
  ASSERT_EQ(dos::Write(out, "before\n", 7, done), 0);
  // Keeps the original standard output reachable while handle 1 points at the file, so that it can
  // be put back at the end.
  ASSERT_EQ(dos::Duplicate(1, saved), 0);
  ASSERT_EQ(dos::ForceDuplicate(in, 0), 0);
  ASSERT_EQ(dos::ForceDuplicate(out, 1), 0);
  ASSERT_EQ(dos::ForceDuplicate(out, 2), 0);
  ASSERT_EQ(Exec(prog, ""), 0);
  // The child wrote where the handle stood, and the handle moved past it.
  ASSERT_EQ(dos::Write(out, "after\n", 6, done), 0);
  EXPECT_EQ(test::ReadFile(dir / "OUT.TXT"), "before\ngot typed\noops\nafter\n");
  ASSERT_EQ(dos::ForceDuplicate(saved, 1), 0);
  dos::Close(saved);
}

TEST_F(DosExec, NoMemoryForTheChild) {
  dos::MemoryLayout layout;
  layout.child_paras = 0x8000;  // more than is free beside the door
  Start(layout);
  uint16_t free0 = Largest();
  EXPECT_EQ(Exec(Script("TRUE.SH", "exit 0"), ""), err::kInsufficientMemory);
  EXPECT_EQ(Largest(), free0);
}

TEST_F(DosExec, FileNamesParsedIntoFcbs) {
  struct Case {
    const char* text;
    const char* fcb;  // drive digit, then name and extension
    uint8_t result;
    size_t used;
  };
  // In the first row 14 characters are used: two blanks, "a:" and "readme.txt". An overlong name
  // is cut to 8 and 3 characters but still consumed whole, and a star fills the rest of its field
  // with question marks, which makes the result 1.
  const Case cases[] = {
      {"  a:readme.txt rest", "1README  TXT", 0, 14},
      {"*.bat", "0????????BAT", 1, 5},
      {"x?.c", "0X?      C  ", 1, 4},
      {"LONGFILENAME.EXTRA", "0LONGFILEEXT", 0, 18},
      {"/C DIR", "0           ", 0, 0},
      {"1:FOO", "0           ", 0xFF, 0},
  };
  for (const Case& c : cases) {
    uint8_t fcb[16] = {};
    uint8_t result = 0;
    size_t used = dos::ParseFileName(c.text, fcb, result);
    std::string got(1, static_cast<char>('0' + fcb[0]));
    got.append(reinterpret_cast<char*>(fcb + 1), 11);
    // After 0xFF, an invalid drive, the FCB's contents are not compared; the result and the
    // characters used still are.
    if (c.result != 0xFF) {
      EXPECT_EQ(got, c.fcb) << c.text;
    }
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
}

TEST_F(DosExec, CommandTailsAsArguments) {
  using V = std::vector<std::string>;
  EXPECT_EQ(dos::SplitCommandTail(" /C DIR  *.TXT\r"), (V{"/C", "DIR", "*.TXT"}));
  // Quotes protect blanks and are dropped, and they do not end an argument: "b c" followed
  // directly by d is the single argument b cd.
  EXPECT_EQ(dos::SplitCommandTail("a \"b c\"d\te"), (V{"a", "b cd", "e"}));
  EXPECT_EQ(dos::SplitCommandTail("   "), V{});
}

}  // namespace
