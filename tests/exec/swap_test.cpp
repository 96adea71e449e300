/*
 * Checks that the door can be moved out of memory, a child run in its place, and the door brought
 * back unchanged. The fixture fills the door's memory with known patterns, and its Run makes the
 * swap decision and then executes; the process double overwrites what the child may use before it
 * gives a result. Tests compare checksums from before and after, and count the EMS and XMS handles
 * and the files left on the drive. A case that needs another machine goes through Start and
 * TearDown again, in that order.
 */
#include "exec/swap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "comm/port_registry.h"
#include "exec/child_environment.h"
#include "exec/exec_library.h"
#include "platform/dos/arena.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/host/children/host_process.h"
#include "tests/kit/session/faulty_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

// The child's run as DOS would leave memory: everything the child owns and every
// free paragraph overwritten, so a door that was not saved whole shows it. A
// scripted result stands in for a real program where a test needs one (a child
// that stays resident).
class ClobberingProcesses : public dos::HostProcesses {
 public:
  // The overwriting comes before the scripted or real result, so a scripted child already sees the
  // memory destroyed. It walks the chain of memory control blocks and spares blocks owned by
  // others, such as what remains of the door.
  dos::ChildResult Run(const dos::ChildRequest& request) override {
    ++runs;
    last = request;
    for (uint16_t at = dos::FirstMcb(); dos::ValidMcb(at);) {
      dos::Mcb m = dos::ReadMcb(at);
      // The first 0x100 bytes of the child's block are its prefix, which is still needed to end
      // the child and return to its parent.
      size_t keep = at + 1 == dos::CurrentPsp() ? 0x100 : 0;  // the child's own prefix
      if (m.owner == dos::CurrentPsp() || m.owner == dos::kOwnerFree)
        std::memset(dos::Bytes(static_cast<uint16_t>(at + 1)) + keep, 0xCC,
                    static_cast<size_t>(m.size) * 16 - keep);
      if (m.type == 'Z') break;
      // A control block takes one paragraph in front of its memory: from 0x1000 with a size of
      // 0x20 the next one is at 0x1021.
      at = static_cast<uint16_t>(at + 1 + m.size);
    }
    if (scripted) return scripted(request);
    return real.Run(request);
  }
  int runs = 0;
  dos::ChildRequest last;
  std::function<dos::ChildResult(const dos::ChildRequest&)> scripted;
  host::PosixProcesses real;
};

// A disk with little room, where space taken ahead counts as well.
class FullDisk : public test::FaultyFiles {
 public:
  // A request that does not fit takes nothing, so the room left stays as it was.
  dos::HostError Allocate(int file, uint64_t at, uint64_t count) override {
    if (count > disk_room) return dos::HostError::kNoSpace;
    disk_room -= count;
    return real.Allocate(file, at, count);
  }
};

// Equality compares the further blocks in chain order with their addresses, so a block that came
// back elsewhere, or not at all, differs even when the bytes match.
struct Checksums {
  uint32_t own = 0;
  std::vector<std::pair<uint16_t, uint32_t>> further;  // MCB, sum
  bool operator==(const Checksums&) const = default;
};

uint32_t Sum(const uint8_t* p, size_t n) {
  uint32_t a = 1, b = 0;  // Adler-32
  // The second sum adds up the first after each byte, so swapped bytes change the result. One byte
  // of 5 gives a = 6 and b = 6, or 0x00060006.
  for (size_t i = 0; i < n; ++i) {
    a = (a + p[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// The door's block and every further block it owns, byte for byte.
Checksums DoorMemory() {
  // The sums cover the contents of the blocks and not their control blocks. A door block missing
  // from the chain would leave own at 0.
  Checksums c;
  uint16_t psp = dos::DoorPsp();
  for (uint16_t at = dos::FirstMcb(); dos::ValidMcb(at);) {
    dos::Mcb m = dos::ReadMcb(at);
    if (m.owner == psp) {
      uint32_t sum =
          Sum(dos::Bytes(static_cast<uint16_t>(at + 1)), static_cast<size_t>(m.size) * 16);
      if (at + 1 == psp)
        c.own = sum;
      else
        c.further.push_back({at, sum});
    }
    if (m.type == 'Z') break;
    at = static_cast<uint16_t>(at + 1 + m.size);
  }
  return c;
}

class Swap : public ::testing::Test {
 protected:
  void Start(pc::MachineConfig config = {}, dos::MemoryLayout layout = {},
             std::vector<std::string> env = {}, dos::HostFileSystem* fs = nullptr) {
    // The layout is set before the host is built, and the door is filled last, once memory, drive
    // and swap code are in place.
    dos::SetMemoryLayout(layout);
    host_.emplace(std::vector<std::string>{"C:\\DOORS\\QRBPAGER.EXE"}, env, config);
    dos::AttachFileSystem(fs ? fs : &host_->files, {{'C', dir.path()}});
    dos::AttachProcesses(&processes);
    InitSwapExec();
    FillDoor();
  }
  void TearDown() override {
    dos::AttachProcesses(nullptr);
    host_.reset();
    // The layout lives outside the fixture, so it goes back to the default; otherwise the next
    // test would start with this one's DOS version or code position. Tests may call this
    // themselves between cases, and the repeated call at the end finds nothing left to undo.
    dos::SetMemoryLayout({});
  }

  // The door's image and data made distinct, and two blocks of its own.
  void FillDoor() {
    uint16_t psp = dos::DoorPsp();
    dos::Mcb own = dos::ReadMcb(static_cast<uint16_t>(psp - 1));
    uint8_t* p = dos::Bytes(psp);
    uint32_t x = 12345;
    // Its data up to the heap (the code's start, with the engine's code, as
    // loaded), then objects on the heap.
    size_t heap = static_cast<size_t>(own.size - dos::Layout().heap_paras) * 16;
    // The first 0x5C bytes of the prefix are left alone, since DOS keeps its own fields there. The
    // jump at 0x100 works because i grows by one and so meets that value exactly.
    for (size_t i = 0x5C; i < heap; ++i) {
      if (i == 0x100) i = 0x2000;
      // A fixed seed gives the same bytes in each run, and the high byte of the state is used
      // because the low bits of such a generator repeat quickly.
      x = x * 1664525u + 1013904223u;
      p[i] = static_cast<uint8_t>(x >> 24);
    }
    // The pattern depends on the size as well as the position, so an object restored in the place
    // of another would show.
    for (size_t size : {100, 5000, 777}) {
      auto* object = static_cast<uint8_t*>(dos::HeapAlloc(size));
      ASSERT_NE(object, nullptr);
      for (size_t i = 0; i < size; ++i) object[i] = static_cast<uint8_t>(size + i * 3);
    }
    // These blocks of 4096 and 12816 bytes lie outside the door's main block, so a swap that moved
    // the main block alone would lose them.
    for (uint16_t paras : {0x0100, 0x0321}) {
      uint16_t seg = 0, largest = 0;
      ASSERT_EQ(dos::AllocateMemory(paras, seg, largest), 0);
      for (size_t i = 0; i < paras * 16u; ++i)
        dos::Bytes(seg)[i] = static_cast<uint8_t>(i * 7 + paras);
    }
  }

  // The file is written under its host path, but the name returned is the one DOS uses, ready to
  // be passed to Run.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir / name;
    test::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return "C:\\" + name;
  }

  // The decision and the run; an ending of the process as level + 1000.
  int Run(uint16_t options, const std::string& program, const std::string& tail = "",
          std::array<Text, 3> redirections = {}, bool inherit = true) {
    // An ending of the door arrives as an exception and is returned as a number of its own: a
    // child that exits with 7 gives 7 when the door goes on, and 1007 when the door ended with
    // that level.
    try {
      uint16_t status = 0;
      int32_t effect = DecideSwap(options, 0xFFFF, inherit, status);
      // A status from the decision means that there is nothing to execute, so no child is started
      // in that case.
      if (status) return status;
      // The kind and the file name are copied between decision and run, so a test can still look
      // at them afterwards.
      kind_ = SwapState.Kind;
      file_ = SwapState.FileName;
      return ExecWithSwap(effect, Text(program), Text(tail), "", redirections);
    } catch (const test::ProgramEnded& e) {
      return 1000 + e.level;
    }
  }

  // Directories are left out and not entered, so the result is the number of files directly in the
  // path.
  static size_t FilesIn(const std::string& path) {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(path)) n += e.is_regular_file();
    return n;
  }

  test::TempDir dir;
  std::optional<test::TestHost> host_;
  ClobberingProcesses processes;
  int kind_ = 0;
  std::string file_;
};

// Each machine has other memory to offer, and the kind chosen must follow from the options and
// from what is large enough. With 64 KB of EMS the door does not fit and XMS is taken; with EMS
// present but not allowed, and no XMS, the file is used.
TEST_F(Swap, TheDoorComesBackByteForByteThroughEachKind) {
  constexpr uint16_t kAll = SwapUseEms | SwapUseXms | SwapUseFile;
  struct Case {
    const char* name;
    uint32_t ems_kb, xms_kb;
    uint16_t options;
    int kind;
  };
  const Case cases[] = {
      {"EMS first", 1024, 1024, kAll, SwapEms},
      {"XMS first", 1024, 1024, kAll | SwapXmsFirst, SwapXms},
      {"no EMS: XMS", 0, 1024, kAll, SwapXms},
      {"neither: a file", 0, 0, kAll, SwapFile},
      {"EMS too small: XMS", 64, 1024, kAll, SwapXms},
      {"EMS not allowed", 1024, 0, SwapUseXms | SwapUseFile, SwapFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::MachineConfig config;
    config.ems_kb = c.ems_kb;
    config.xms_kb = c.xms_kb;
    Start(config);
    Checksums before = DoorMemory();
    ASSERT_EQ(before.further.size(), 3u);  // the environment and two blocks
    EXPECT_EQ(Run(c.options, Script("TRUE.SH", "exit 0")), 0x0000);
    EXPECT_EQ(kind_, c.kind);
    EXPECT_EQ(processes.runs, 1);
    EXPECT_EQ(DoorMemory(), before);
    // The swap space is given back: no pages, no block, no file.
    EXPECT_EQ(pc::TheMachine().ems.open_handles(), 0u);
    EXPECT_EQ(pc::TheMachine().xms.open_handles(), 0u);
    EXPECT_EQ(FilesIn(dir.path()), 1u);  // the script alone
    // The machine's memory sizes are fixed when it is built, so each case needs a new one. The run
    // counter belongs to the fixture and has to be cleared by hand.
    TearDown();
    processes.runs = 0;
  }
}

TEST_F(Swap, TheChildHasNearlyAllMemoryWhileTheDoorIsOut) {
  pc::MachineConfig config;
  config.ems_kb = 1024;
  Start(config);
  uint16_t psp = dos::DoorPsp();
  uint16_t child_block = 0;
  // The check runs inside the child, because the door's block has its small size just while the
  // door is swapped out.
  processes.scripted = [&](const dos::ChildRequest&) {
    child_block = dos::CurrentPsp();
    EXPECT_EQ(dos::ReadMcb(static_cast<uint16_t>(psp - 1)).size, ResidentStub::Paragraphs);
    return dos::ChildResult{};
  };
  EXPECT_EQ(Run(SwapUseEms, Script("TRUE.SH", "exit 0")), 0);
  // The child's environment block, then its program, right after the stub.
  EXPECT_GT(child_block, psp);
  // The allowance of 0x200 paragraphs, 8 KB, leaves room for the environment and control blocks
  // between the stub and the child.
  EXPECT_LT(child_block, psp + ResidentStub::Paragraphs + 0x200);
}

// A normal exit code comes back as the status itself. The last script sends itself SIGINT, which
// must be reported like a child ended by Ctrl-C.
TEST_F(Swap, ExitCodesAndTerminationTypes) {
  struct Case {
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"exit 3", 0x0003},
      {"exit 0", 0x0000},
      {"kill -INT $$", ExecEndedByCtrlC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Start();
    EXPECT_EQ(Run(SwapUseFile, Script("CHILD.SH", c.body)), c.status);
    TearDown();
  }
}

TEST_F(Swap, AProgramDosCannotLoadLeavesTheDoorIntact) {
  struct Case {
    const char* name;
    const char* contents;
    int mode;
    int status;
  };
  const Case cases[] = {
      {"BAD.EXE", "MZ\x01\x02 not a program", 0755, ExecNotStarted + dos::error::kBadFormat},
      {"NOEXEC.EXE", "#!/bin/sh\n", 0644, ExecNotStarted + dos::error::kAccessDenied},
      {"MISSING.EXE", nullptr, 0, ExecNotStarted + dos::error::kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    // Null contents stand for a file that is not created. The other two cases differ in the cause:
    // one file may be executed but is no valid program, the other is a script without the execute
    // permission.
    if (c.contents) {
      test::WriteFile(dir / c.name, c.contents);
      chmod((dir / c.name).c_str(), static_cast<mode_t>(c.mode));
    }
    Checksums before = DoorMemory();
    EXPECT_EQ(Run(SwapUseFile, std::string("C:\\") + c.name), c.status);
    // The failure is found when the child is to be started, so the door must be brought back just
    // as after a successful run.
    EXPECT_EQ(DoorMemory(), before);
    EXPECT_FALSE(std::filesystem::exists(dir / std::filesystem::path(file_).filename().string()));
    TearDown();
  }
}

// A directory is passed over when it is missing or cannot be written, first TMP, then TEMP, then
// the current directory. The read-only case depends on permission bits, so it needs a user they
// apply to, which root is not.
TEST_F(Swap, SwapDirectoryOrder) {
  std::filesystem::create_directories(dir / "TMPDIR");
  std::filesystem::create_directories(dir / "TEMPDIR");
  std::filesystem::create_directories(dir / "RO");
  std::filesystem::create_directories(dir / "WORK");
  chmod((dir / "RO").c_str(), 0555);
  struct Case {
    std::vector<std::string> env;
    const char* expected;  // the directory of the file, as DOS names it
  };
  const Case cases[] = {
      {{"TMP=C:\\TMPDIR", "TEMP=C:\\TEMPDIR"}, "C:\\TMPDIR\\"},
      {{"TMP=C:\\NOWHERE", "TEMP=C:\\TEMPDIR\\"}, "C:\\TEMPDIR\\"},
      {{"TMP=C:\\RO", "TEMP=C:\\TEMPDIR"}, "C:\\TEMPDIR\\"},
      {{"TMP=C:\\RO"}, ".\\"},
      {{}, ".\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Start({}, {}, c.env);
    // The current directory is set to WORK so that a file made under ".\" lands where the count
    // below looks for it.
    ASSERT_EQ(dos::ChangeDirectory("\\WORK"), 0);
    std::string seen;
    processes.scripted = [&](const dos::ChildRequest&) {
      // The name is read while the child runs, when the swap file is in use.
      seen = SwapState.FileName;
      return dos::ChildResult{};
    };
    EXPECT_EQ(Run(SwapUseFile, Script("TRUE.SH", "exit 0")), 0);
    // The unique name has 8 characters, so cutting them off leaves the directory with its closing
    // backslash.
    EXPECT_EQ(seen.substr(0, seen.size() - 8), c.expected);
    EXPECT_EQ(FilesIn(dir / "TMPDIR") + FilesIn(dir / "TEMPDIR") + FilesIn(dir / "WORK"), 0u);
    TearDown();
  }
  chmod((dir / "RO").c_str(), 0755);
}

TEST_F(Swap, TheRootWhenTheCurrentDirectoryIsReadOnly) {
  std::filesystem::create_directories(dir / "RO");
  chmod((dir / "RO").c_str(), 0555);
  Start();
  ASSERT_EQ(dos::ChangeDirectory("\\RO"), 0);
  std::string seen;
  processes.scripted = [&](const dos::ChildRequest&) {
    seen = SwapState.FileName;
    return dos::ChildResult{};
  };
  EXPECT_EQ(Run(SwapUseFile, Script("TRUE.SH", "exit 0")), 0);
  EXPECT_EQ(seen.substr(0, 1), "\\");
  // A backslash and the 8 characters of the unique name make 9, so the file is directly in the
  // root.
  EXPECT_EQ(seen.size(), 9u);
  chmod((dir / "RO").c_str(), 0755);
}

// Here the name is fixed and a taken one is avoided by stepping its last letter from P up to Z.
// When SWZ is taken too, the middle letter steps instead and the Z stays, which gives SXZ.
TEST_F(Swap, OldDosNamesTheFileTamrixSwpAndStepsPastTakenNames) {
  struct Case {
    std::vector<std::string> taken;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "TAMRIX.SWP"},
      {{"TAMRIX.SWP"}, "TAMRIX.SWQ"},
      {{"TAMRIX.SWP", "TAMRIX.SWQ", "TAMRIX.SWR", "TAMRIX.SWS", "TAMRIX.SWT", "TAMRIX.SWU",
        "TAMRIX.SWV", "TAMRIX.SWW", "TAMRIX.SWX", "TAMRIX.SWY", "TAMRIX.SWZ"},
       "TAMRIX.SXZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    dos::MemoryLayout layout;
    layout.version_major = 2;
    layout.version_minor = 11;
    Start({}, layout, {"TMP=C:\\SWAP"});
    std::filesystem::create_directories(dir / "SWAP");
    for (const std::string& t : c.taken) test::WriteFile(dir / ("SWAP/" + t), "x");
    std::string seen;
    processes.scripted = [&](const dos::ChildRequest&) {
      seen = SwapState.FileName;
      return dos::ChildResult{};
    };
    EXPECT_EQ(Run(SwapUseFile, Script("TRUE.SH", "exit 0")), 0);
    EXPECT_EQ(seen, std::string("C:\\SWAP\\") + c.expected);
    // The files planted under the taken names must survive, so the count equals theirs.
    EXPECT_EQ(FilesIn(dir / "SWAP"), c.taken.size());  // its own file is gone
    std::filesystem::remove_all(dir / "SWAP");
    TearDown();
  }
}

TEST_F(Swap, TheSwapFileIsPrivateAndNeverANamePlantedForIt) {
  // A unique file: only this user may read the door's memory in it.
  Start({}, {}, {"TMP=C:\\"});
  mode_t mode = 0;
  processes.scripted = [&](const dos::ChildRequest&) {
    std::string name = SwapState.FileName;
    struct stat st {};
    // substr(3) removes "C:\" and leaves the name relative to the temporary directory.
    stat((dir / name.substr(3)).c_str(), &st);
    mode = st.st_mode & 0777;
    return dos::ChildResult{};
  };
  EXPECT_EQ(Run(SwapUseFile, Script("TRUE.SH", "exit 0")), 0);
  EXPECT_EQ(mode, 0600u);
  TearDown();

  // DOS 2's fixed name, with a link to elsewhere planted under it.
  dos::MemoryLayout layout;
  layout.version_major = 2;
  Start({}, layout, {"TMP=C:\\"});
  // The target does not exist, so a creation that followed the link would make it. Its absence at
  // the end shows that nothing was written through the link.
  std::filesystem::create_symlink(dir / "ELSEWHERE", dir / "TAMRIX.SWP");
  EXPECT_EQ(Run(SwapUseFile, Script("TRUE.SH", "exit 0")), ExecNoSwapSpace);
  EXPECT_FALSE(std::filesystem::exists(dir / "ELSEWHERE"));
}

// The status tells when the space ran out: ExecNoSwapSpace if the reservation was refused,
// ExecSwapSpaceFailed if it was skipped and writing the door failed. In both cases the child must
// not run and the partial file must be gone.
TEST_F(Swap, TheSwapFileIsReservedAheadUnlessTheOptionsSayNot) {
  struct Case {
    const char* name;
    uint16_t options;
    bool remote;
    int status;
  };
  // The disk has room for a few KB only: reserving the door's space fails.
  const Case cases[] = {
      {"full disk", SwapUseFile, false, ExecNoSwapSpace},
      {"full disk, no reservation: the write fails", SwapUseFile | SwapNoReserve, false,
       ExecSwapSpaceFailed},
      {"network drive reserved", SwapUseFile, true, ExecNoSwapSpace},
      {"network drive not reserved", SwapUseFile | SwapNoReserveOnNetwork, true,
       ExecSwapSpaceFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FullDisk fs;
    fs.disk_room = 4096;
    Start({}, {}, {}, &fs);
    // Start attaches the drive without the network mark, so it is attached again with it before
    // the run.
    dos::AttachFileSystem(&fs, {{'C', dir.path(), c.remote}});
    Checksums before = DoorMemory();
    EXPECT_EQ(Run(c.options, Script("TRUE.SH", "exit 0")), c.status);
    EXPECT_EQ(processes.runs, 0);
    EXPECT_EQ(DoorMemory(), before);
    EXPECT_EQ(FilesIn(dir.path()), 1u);
    TearDown();
  }
}

// The failure strikes while the door is on its way out, so no child may run and the door must stay
// usable. Both faults are set in each case, but the machine has one kind of memory and so meets
// one of them.
TEST_F(Swap, AFailedMapOrMoveReleasesTheSpace) {
  struct Case {
    const char* name;
    uint32_t ems_kb, xms_kb;
  };
  for (const Case& c : {Case{"EMS map", 1024, 0}, Case{"XMS move", 0, 1024}}) {
    SCOPED_TRACE(c.name);
    pc::MachineConfig config;
    config.ems_kb = c.ems_kb;
    config.xms_kb = c.xms_kb;
    Start(config);
    pc::TheMachine().ems.FailMapsAfter(3);
    pc::TheMachine().xms.FailMovesAfter(3);
    Checksums before = DoorMemory();
    EXPECT_EQ(Run(SwapUseEms | SwapUseXms, Script("TRUE.SH", "exit 0")), ExecSwapSpaceFailed);
    EXPECT_EQ(processes.runs, 0);
    EXPECT_EQ(DoorMemory(), before);
    EXPECT_EQ(pc::TheMachine().ems.open_handles(), 0u);
    EXPECT_EQ(pc::TheMachine().xms.open_handles(), 0u);
    TearDown();
  }
}

TEST_F(Swap, ABlockGoneFromTheChainBeforeTheRun) {
  pc::MachineConfig config;
  config.xms_kb = 1024;
  Start(config);
  uint16_t status = 0;
  int32_t effect = DecideSwap(SwapUseXms, 0xFFFF, true, status);
  ASSERT_EQ(status, 0);
  // The door frees a block after the space was counted.
  dos::FreeMemory(static_cast<uint16_t>(SwapState.FirstBlock + 1));
  // The run has to notice that the chain no longer matches what was counted and give back the XMS
  // block it had taken.
  EXPECT_EQ(ExecWithSwap(effect, "C:\\TRUE.SH", "", "", {}), ExecBlockGone);
  EXPECT_EQ(pc::TheMachine().xms.open_handles(), 0u);
}

// Once the door is out, a failure to restore it leaves no program to return to, so the process
// must end: level 255 appears as 1255 from Run.
TEST_F(Swap, TheDoorThatCannotComeBackEnds) {
  struct Case {
    const char* name;
    uint32_t ems_kb, xms_kb;
    uint16_t options;
    int fault;  // 0 a resident child, 1 the map or move failing on the way back
    int level;
  };
  const Case cases[] = {
      {"resident child, EMS", 1024, 0, 0x0001, 0, 255},
      {"resident child, file", 0, 0, 0x0004, 0, 255},
      {"EMS map on the way back", 1024, 0, 0x0001, 1, 255},
      {"XMS move on the way back", 0, 1024, 0x0002, 1, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::MachineConfig config;
    config.ems_kb = c.ems_kb;
    config.xms_kb = c.xms_kb;
    Start(config);
    processes.scripted = [&](const dos::ChildRequest&) {
      dos::ChildResult r;
      if (c.fault == 0) {
        r.type = 3;  // stayed resident, right where the door must grow back
        r.resident_paras = 0x100;
      } else {
        // Set from inside the child, the fault spares the way out and hits the first map or move
        // on the way back.
        pc::TheMachine().ems.FailMapsAfter(0);
        pc::TheMachine().xms.FailMovesAfter(0);
      }
      return r;
    };
    EXPECT_EQ(Run(c.options, Script("TSR.SH", "exit 0")), 1000 + c.level);
    EXPECT_EQ(FilesIn(dir.path()), 1u);  // no swap file left behind
    TearDown();
  }
}

// Options of 0 allow no kind of swap and ask for no return: the door ends with the child's code,
// so 7 becomes 1007. A program that cannot be started ends it with 255.
TEST_F(Swap, RunAndEndEndsWithTheChildsCode) {
  Start();
  EXPECT_EQ(Run(0, Script("SEVEN.SH", "exit 7")), 1007);
  Start();
  EXPECT_EQ(Run(0, "C:\\MISSING.EXE"), 1255);
}

TEST_F(Swap, EnoughFreeMemoryRunsTheChildBesideTheDoor) {
  Start();
  uint16_t seg = 0, largest = 0;
  // No machine of this kind has 0xFFFF paragraphs free, so the request fails and reports the
  // largest free block instead.
  dos::AllocateMemory(0xFFFF, seg, largest);
  uint16_t status = 0;
  // The child is said to need one paragraph less than the largest block, which just fits, so no
  // swap is chosen.
  EXPECT_EQ(DecideSwap(SwapShellOptions, static_cast<uint16_t>(largest - 1), true, status),
            SwapNone);
  EXPECT_EQ(status, 0);
  Checksums before = DoorMemory();
  uint16_t door_size = dos::ReadMcb(static_cast<uint16_t>(dos::DoorPsp() - 1)).size;
  processes.scripted = [&](const dos::ChildRequest&) {
    // The door's block keeps its full size during the run, unlike in a swap, where it shrinks to
    // the stub.
    EXPECT_EQ(dos::ReadMcb(static_cast<uint16_t>(dos::DoorPsp() - 1)).size, door_size);
    return dos::ChildResult{};
  };
  EXPECT_EQ(ExecWithSwap(SwapNone, Script("TRUE.SH", "exit 0"), "", "", {}), 0);
  // Only the child's memory was touched.
  EXPECT_EQ(DoorMemory(), before);
}

TEST_F(Swap, TheEngineInsideTheResidentPartIsRefused) {
  dos::MemoryLayout layout;
  // The code that carries out the swap must lie outside the part that stays in memory, and this
  // layout places it too early. The run is refused before a child or a swap file exists.
  layout.exec_code_para = 0x10;  // code that ends before paragraph 88
  Start({}, layout);
  EXPECT_EQ(Run(SwapUseFile, Script("TRUE.SH", "exit 0")), ExecEngineResident);
  EXPECT_EQ(processes.runs, 0);
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST_F(Swap, NoSpaceAtAll) {
  Start();  // no EMS, no XMS
  // The file is not among the options, so there is nothing to fall back on although the disk has
  // room.
  EXPECT_EQ(Run(SwapUseEms | SwapUseXms, Script("TRUE.SH", "exit 0")), ExecNoSwapSpace);
  EXPECT_EQ(processes.runs, 0);
}

TEST_F(Swap, RedirectionsReachTheChildAndAreUndone) {
  for (uint8_t major : {3, 5}) {  // the handle table in the prefix, and outside it
    SCOPED_TRACE(major);
    dos::MemoryLayout layout;
    layout.version_major = major;
    Start({}, layout);
    test::WriteFile(dir / "IN.TXT", "typed\n");
    test::WriteFile(dir / "OLD.TXT", "first\n");
    std::string prog = Script("CAT.SH", "cat; echo to-error >&2");
    Checksums before = DoorMemory();
    // The three names are for input, output and errors, and the > in front of the last one
    // appends, which is why OLD.TXT keeps its first line.
    EXPECT_EQ(
        Run(SwapUseFile, prog, "", {Text("C:\\IN.TXT"), Text("C:\\OUT.TXT"), Text(">C:\\OLD.TXT")}),
        0);
    EXPECT_EQ(test::ReadFile(dir / "OUT.TXT"), "typed\n");
    EXPECT_EQ(test::ReadFile(dir / "OLD.TXT"), "first\nto-error\n");
    EXPECT_EQ(DoorMemory(), before);
    // The door's standard handles are its own again, and no handle was lost.
    for (uint16_t h = 0; h < 3; ++h) EXPECT_EQ(dos::HandleEntry(h), h);
    // Handles 5 to 19 must be closed: one left open by the redirection would show here as a lost
    // handle.
    for (uint16_t h = 5; h < 20; ++h) EXPECT_EQ(dos::HandleEntry(h), dos::psp::kClosed) << h;
    // The files are closed: a program that wants them alone gets them.
    uint16_t h = 0;
    // Opening with deny-all fails while another handle has the file open, so success proves that
    // the redirection's handle was closed.
    EXPECT_EQ(dos::Open("C:\\OUT.TXT", dos::open_mode::kReadWrite | dos::open_mode::kDenyAll, h),
              0);
    dos::Close(h);
    TearDown();
  }
}

TEST_F(Swap, ARedirectionThatCannotBeOpenedUndoesEverything) {
  pc::MachineConfig config;
  config.xms_kb = 1024;
  Start(config);
  uint16_t open_before = 0;
  dos::Open(dir / "IN.TXT", 0, open_before);  // absent: nothing opened
  Checksums before = DoorMemory();
  // The missing input file turns up after the swap space was taken, so undoing covers the XMS
  // block and the standard handles as well as the door's memory.
  EXPECT_EQ(
      Run(SwapUseXms, Script("TRUE.SH", "exit 0"), "", {Text("C:\\NOSUCH.TXT"), Text(), Text()}),
      ExecBadRedirection + dos::error::kFileNotFound);
  EXPECT_EQ(processes.runs, 0);
  EXPECT_EQ(DoorMemory(), before);
  EXPECT_EQ(pc::TheMachine().xms.open_handles(), 0u);
  for (uint16_t h = 0; h < 3; ++h) EXPECT_EQ(dos::HandleEntry(h), h);
}

TEST_F(Swap, TheChildSeesTheFirstFiveHandlesOnlyOnEveryDos) {
  struct Case {
    uint8_t major, minor;
  };
  // How the child is kept from inheriting handles may differ by DOS version, but the result must
  // be the same: entries 0 to 4 as they were and the other 15 closed.
  for (const Case& c : {Case{3, 30}, Case{3, 33}, Case{5, 0}, Case{2, 11}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    dos::MemoryLayout layout;
    layout.version_major = c.major;
    layout.version_minor = c.minor;
    Start({}, layout);
    test::WriteFile(dir / "DATA.TXT", "x");
    uint16_t mine = 0;
    ASSERT_EQ(dos::Open("C:\\DATA.TXT", 0, mine), 0);
    // The file is opened before the checksum, so the door's state that must come back includes
    // this open handle.
    Checksums before = DoorMemory();
    std::vector<uint8_t> seen;
    processes.scripted = [&](const dos::ChildRequest&) {
      for (uint16_t h = 0; h < 20; ++h) seen.push_back(dos::HandleEntry(h));
      return dos::ChildResult{};
    };
    EXPECT_EQ(Run(SwapUseFile, Script("TRUE.SH", "exit 0")), 0);
    std::vector<uint8_t> expected(20, dos::psp::kClosed);
    for (uint8_t h = 0; h < 5; ++h) expected[h] = h;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(DoorMemory(), before);
    // The door's file is still open, at its handle.
    uint16_t done = 0;
    char ch = 0;
    // Reading a byte shows that the handle still leads to the file, which its entry in the table
    // alone would not prove.
    EXPECT_EQ(dos::Read(mine, &ch, 1, done), 0);
    EXPECT_EQ(ch, 'x');
    TearDown();
  }
}

TEST_F(Swap, TheChildGetsTheTailAndTheEnvironmentGiven) {
  pc::MachineConfig config;
  config.xms_kb = 1024;
  Start(config, {}, {"PATH=C:\\DOS", "PROMPT=$p$g"});
  std::string prog = Script("ECHO.SH", "echo \"$#:$1:$2:$PROMPT:$MINE\" > \"${0%/*}/ARGS.TXT\"");
  processes.scripted = nullptr;
  uint16_t status = 0;
  // With inherit false the child must get the block passed to ExecWithSwap, whose PROMPT differs
  // from the door's.
  int32_t effect = DecideSwap(SwapUseXms, 0xFFFF, false, status);
  ASSERT_EQ(status, 0);
  // The length is given because the text contains zero bytes: 9 for the first entry, 17 for the
  // second and 1 to end the block make 27.
  std::string env("MINE=yes\0PROMPT=Type EXIT\0\0", 27);
  Checksums before = DoorMemory();
  try {
    // The quotes hold two words together as one argument, so the script counts 2 and not 3.
    EXPECT_EQ(ExecWithSwap(effect, Text(prog), Text(" /C \"two words\""), env, {}), 0);
  } catch (const test::ProgramEnded& e) {
    FAIL() << "ended with " << e.level;
  }
  EXPECT_EQ(test::ReadFile(dir / "ARGS.TXT"), "2:/C:two words:Type EXIT:yes\n");
  EXPECT_EQ(DoorMemory(), before);
  // The door's own environment is back in its prefix.
  EXPECT_NE(pc::TheMachine().ram.PeekWord(dos::DoorPsp(), dos::psp::kEnvironment), 0);
}

TEST_F(Swap, ATooLongCommandTailIsRefusedNotCut) {
  pc::MachineConfig config;
  config.ems_kb = 1024;
  Start(config);
  // The command tail has 128 bytes in the prefix, one for the count and one for the closing
  // carriage return, so 126 characters are the most that fit and 127 must be refused.
  EXPECT_EQ(Run(SwapUseEms, Script("TRUE.SH", "exit 0"), std::string(127, 'x')),
            ExecNotStarted + dos::error::kBadRequestLength);
  EXPECT_EQ(processes.runs, 0);
  EXPECT_EQ(pc::TheMachine().ems.open_handles(), 0u);
  EXPECT_EQ(Run(SwapUseEms, Script("TRUE.SH", "exit 0"), std::string(126, 'x')), 0);
}

TEST_F(Swap, TheKitsAllocationsAreTheDoorsMemoryAndComeBackWithIt) {
  pc::MachineConfig config;
  config.xms_kb = 1024;
  Start(config);
  uint16_t psp = dos::DoorPsp();
  uint8_t* block = dos::Bytes(psp);
  // The size is in paragraphs of 16 bytes, so this is the first byte after the door's block.
  uint8_t* end = block + dos::ReadMcb(static_cast<uint16_t>(psp - 1)).size * 16;
  void* ring = nullptr;
  ASSERT_TRUE(TryAlloc(ring, 5000));
  EXPECT_TRUE(ring >= block && ring < end);
  // The child's run fills freed memory with 0xCC, so finding 0x5A in all 5000 bytes afterwards
  // means that they were restored.
  std::memset(ring, 0x5A, 5000);
  EXPECT_EQ(Run(SwapUseXms, Script("TRUE.SH", "exit 0")), 0);
  EXPECT_EQ(std::count(static_cast<uint8_t*>(ring), static_cast<uint8_t*>(ring) + 5000, 0x5A),
            5000);
  FreeAndClear(ring, 5000);
  // A shortage is the heap's: it fails when the door's heap is used up.
  std::vector<void*> taken;
  void* p = nullptr;
  while (TryAlloc(p, 5000)) taken.push_back(p);
  // More than 20 pieces means at least 21 * 5000 = 105000 bytes were handed out before the heap
  // ran short.
  EXPECT_GT(taken.size(), 20u);
  EXPECT_LT(dos::HeapFreeBytes(), 5000u);
  for (void*& t : taken) FreeAndClear(t, 5000);
  // After the pieces are freed, the same request must succeed again, so the shortage was not
  // permanent.
  EXPECT_TRUE(TryAlloc(p, 5000));
  FreeAndClear(p, 5000);
}

}  // namespace
