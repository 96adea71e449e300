/*
 * Checks how a program name becomes a child process: the search for the interpreter and for
 * programs, the checking of paths, the parsing of redirections and the building of the child's
 * environment. The fixture maps a temporary directory to drive C: and puts a recording object
 * where children would be started, so a test compares the status it got with the request that was
 * recorded, or with its absence. Files and folders are laid out on the host first, then Start
 * builds the machine with the environment wanted, and after that the calls under test run. Tests
 * that loop over cases call Start again to begin with a fresh environment.
 */
#include "exec/command_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "exec/child_environment.h"
#include "exec/exec_library.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/host/children/host_process.h"
#include "tests/kit/session/faulty_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

// Keeps what DOS was asked to run, and runs it for real only where a test wants.
class RecordingProcesses : public dos::HostProcesses {
 public:
  // The request is stored before anything runs, so it can be examined whatever the child does.
  // Without real_run a default result comes back, which the tests see as status 0.
  dos::ChildResult Run(const dos::ChildRequest& request) override {
    requests.push_back(request);
    if (real_run) return real.Run(request);
    return {};
  }
  std::vector<dos::ChildRequest> requests;
  bool real_run = false;
  host::PosixProcesses real;
};

// A drive with a folder that cannot be read: the disk fails under it.
class BrokenFolder : public test::FaultyFiles {
 public:
  // The pattern ends in a slash, so the folder itself can still be found and the I/O error comes
  // up for names inside it.
  dos::HostError Stat(const std::string& p, dos::HostEntry& e) override {
    if (p.find("/broken/") != std::string::npos) return dos::HostError::kIo;
    return real.Stat(p, e);
  }
};

class CommandSearch : public ::testing::Test {
 protected:
  // emplace destroys the previous host before it builds the next, which lets a test call Start
  // once per case. The drive and the processes are attached to the new host afterwards, and
  // InitSwapExec runs last.
  void Start(std::vector<std::string> env) {
    host_.emplace(std::vector<std::string>{"C:\\QRBPAGER.EXE"}, env);
    dos::AttachFileSystem(&files_, {{'C', dir.path()}});
    dos::AttachProcesses(&processes);
    InitSwapExec();
  }
  void TearDown() override {
    // Detached while the recorder still exists, so that no pointer to a member of the fixture
    // outlives the test.
    dos::AttachProcesses(nullptr);
    host_.reset();
  }
  void Program(const std::string& name, const std::string& script = "#!/bin/sh\n") {
    test::WriteFile(dir / name, script);
    ::chmod((dir / name).c_str(), 0755);
  }
  // The arguments of the last child, after the program itself.
  std::vector<std::string> LastArgs() const {
    // Needs at least one recorded request with at least the program in its arguments; back() on an
    // empty list is undefined.
    const auto& a = processes.requests.back().args;
    return {a.begin() + 1, a.end()};
  }
  std::string LastProgram() const { return processes.requests.back().host_path; }

  test::TempDir dir;
  RecordingProcesses processes;
  BrokenFolder files_;
  std::optional<test::TestHost> host_;
};

// Each case lays out its own files and checks which interpreter is chosen, which arguments come
// with it and what the child finally receives. The arguments end in a space so that the command
// line can be appended directly.
TEST_F(CommandSearch, InterpreterFromComspecOrTheSearchForCommandCom) {
  struct Case {
    const char* comspec;  // null: unset
    std::vector<std::string> files;
    std::string path;
    std::string interpreter, arguments;
  } cases[] = {
      {"C:\\DOS\\COMMAND.COM /E:1024", {"DOS/COMMAND.COM"}, "", "C:\\DOS\\COMMAND.COM", "/E:1024 "},
      {"  C:\\DOS\\COMMAND.COM", {"DOS/COMMAND.COM"}, "", "C:\\DOS\\COMMAND.COM", ""},
      {"C:\\DOS\\COMMAND.COM/P /E:512",
       {"DOS/COMMAND.COM"},
       "",
       "C:\\DOS\\COMMAND.COM",
       "/P /E:512 "},
      {nullptr, {"COMMAND.COM"}, "", "C:\\COMMAND.COM", ""},
      {nullptr, {"BIN/COMMAND.COM"}, "C:\\NONE;;C:\\BIN", "C:\\BIN\\COMMAND.COM", ""},
      // Named but missing: the search, without the arguments.
      {"C:\\GONE\\4DOS.COM /E:1024", {"BIN/COMMAND.COM"}, "C:\\BIN", "C:\\BIN\\COMMAND.COM", ""},
      {nullptr, {}, "C:\\BIN", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comspec ? c.comspec : "(unset)");
    // Files of the case before would be found by the search, so the drive is emptied for each one.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    for (const std::string& f : c.files) Program(f);
    std::vector<std::string> env{"PATH=" + c.path};
    // A null comspec leaves the variable out altogether, which is a different thing from setting
    // it to nothing.
    if (c.comspec) env.push_back(std::string("COMSPEC=") + c.comspec);
    Start(env);
    // An empty program name asks for the interpreter itself, with the line as its command tail.
    // This call also performs the lookup that the next two checks read.
    uint16_t status = SwapExec("", "/C DIR", SwapUseFile, 0, false);
    EXPECT_EQ(InterpreterPath(), c.interpreter);
    EXPECT_EQ(InterpreterArguments(), c.arguments);
    if (c.interpreter.empty()) {
      EXPECT_EQ(status, ExecNoInterpreter);
      continue;
    }
    EXPECT_EQ(status, 0);
    // In the first case "/E:1024 " and "/C DIR" join to "/E:1024 /C DIR", which splits into the
    // three arguments /E:1024, /C and DIR.
    std::vector<std::string> expected = dos::SplitCommandTail(c.arguments + "/C DIR");
    EXPECT_EQ(LastArgs(), expected);
  }
}

// The result tells the kind found: 1 for .COM or .EXE, 2 for a batch file, 3 for the interpreter,
// 0 for nothing, and a negative number for a name that cannot be searched.
TEST_F(CommandSearch, FindProgramKindsAndOrder) {
  Program("FOO.EXE");
  Program("FOO.BAT");
  Program("BAR.BAT");
  Program("BAZ.COM");
  Program("BAZ.EXE");
  Program("TOOLS/ZIP.EXE");
  Program("MORE/UNZIP.COM");
  // A directory with a program's name must not count as a program; its case below expects 0.
  std::filesystem::create_directories(dir / "DIRECTORY.EXE");
  // The PATH starts with an empty entry and ends with a backslash, so both must be tolerated:
  // UNZIP has to come out as C:\MORE\UNZIP.COM with a single backslash.
  Start({"PATH=;C:\\TOOLS;C:\\MORE\\", "COMSPEC=C:\\FOO.EXE"});
  struct Case {
    const char* name;
    int result;
    const char* found;
  } cases[] = {
      {"FOO", 1, "C:\\FOO.EXE"},  // .EXE before .BAT
      {"BAR", 2, "C:\\BAR.BAT"},
      {"bar.bat", 2, "C:\\bar.bat"},
      {"BAZ", 1, "C:\\BAZ.COM"},  // .COM before .EXE
      {"ZIP", 1, "C:\\TOOLS\\ZIP.EXE"},
      {"UNZIP", 1, "C:\\MORE\\UNZIP.COM"},
      {"\\ZIP", 0, ""},  // a directory given: PATH is not searched
      {"NOSUCH", 0, ""},
      {"DIRECTORY.EXE", 0, ""},
      {"F*.EXE", -3, ""},
      {"C:\\TOOLS\\", -3, ""},
      {"C:\\NOWHERE\\X.EXE", -2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // FindProgram replaces the name with the full path it found, so it works on a copy.
    Text name = c.name;
    EXPECT_EQ(FindProgram(name), c.result);
    if (c.result > 0) {
      EXPECT_EQ(name, c.found);
    }
  }
  Text empty;
  EXPECT_EQ(FindProgram(empty), -7);  // no interpreter looked up yet
  // Running with an empty program name makes the interpreter lookup happen, which turns the answer
  // for an empty name from -7 into 3.
  SwapExec("", "", SwapUseFile, 0, false);
  EXPECT_EQ(FindProgram(empty), 3);
}

// One integer carries either a set of flags or a negative error. The same path can give different
// flags by the kind of search: DIR is a directory with a closing backslash when no program is
// sought, and a file name that exists as a directory when one is.
TEST_F(CommandSearch, CheckPathFlagsAndErrors) {
  Program("DIR/FOO.EXE");
  // Mode 0444 on the host is what must appear as the DOS read-only attribute.
  test::WriteFile(dir / "DIR/NOTES.TXT", "x");
  ::chmod((dir / "DIR/NOTES.TXT").c_str(), 0444);
  std::filesystem::create_directories(dir / "broken");
  Start({});
  using namespace path_flags;
  // The attributes of the file found share the integer with the path flags, shifted up out of
  // their way.
  constexpr int kArchive = dos::attr::kArchive << kAttributeShift;
  constexpr int kReadOnly = dos::attr::kReadOnly << kAttributeShift;
  constexpr int kDir = dos::attr::kDirectory << kAttributeShift;
  std::string long_dir = "C:\\" + std::string(70, 'A') + "\\X.EXE";
  struct Case {
    std::string path;
    bool program_search;
    int flags;
    const char* full;
  } cases[] = {
      {"C:\\DIR\\FOO.EXE", true, kDrive | kDirectory | kFileName | kExtension | kExists | kArchive,
       "C:\\DIR\\FOO.EXE"},
      {"DIR\\FOO", true, kDirectory | kFileName, "C:\\DIR\\FOO"},
      {"DIR\\NOTES.TXT", false,
       kDirectory | kFileName | kExtension | kExists | kArchive | kReadOnly, "C:\\DIR\\NOTES.TXT"},
      {"DIR\\LONGNAME1.TEXT", true, kDirectory | kFileName | kExtension, "C:\\DIR\\LONGNAME.TEX"},
      {"DIR\\*.EXE", true, kDirectory | kFileName | kExtension | kWildcards, "C:\\DIR\\*.EXE"},
      {"C:DIR\\..\\DIR\\.", false, kDrive | kDirectory, "C:\\DIR\\"},
      {"DIR", false, kDirectory | kDir, "C:\\DIR\\"},  // a directory named as a file
      {"DIR", true, kFileName | kDir, "C:\\DIR"},
      {"C:\\BROKEN\\X.EXE", true, kUnreadableDrive, ""},
      {"Q:\\X.EXE", true, kUnreadableDrive, ""},
      {"C:\\NOPE\\X.EXE", true, kNoDirectory, ""},
      {"DIR\\A..B", true, kBadDots, ""},
      {"DIR\\...\\X", true, kBadDots, ""},
      {"1:\\X.EXE", true, kBadDrive, ""},
      {long_dir, true, kDirectoryTooLong, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts parts;
    EXPECT_EQ(CheckPath(Text(c.path), c.program_search, parts), c.flags);
    // On an error there is no path to compare. Otherwise the full path shows what was normalised:
    // LONGNAME1.TEXT is cut to LONGNAME.TEX, and DIR\..\DIR\. folds to C:\DIR\.
    if (c.flags >= 0) {
      EXPECT_EQ(parts.Full(), c.full);
    }
  }
  // The check took DOS's critical errors for itself only while it ran.
  EXPECT_FALSE(pc::TheMachine().cpu.GetVector(0x24));
}

TEST_F(CommandSearch, BatchFilesRunThroughTheInterpreterWithSlashC) {
  Program("DOS/COMMAND.COM");
  Program("JOBS/NIGHTLY.BAT");
  // The interpreter's own argument has to stay in front of the /c that is added for the batch
  // file, and the caller's words have to follow the batch file's path.
  Start({"COMSPEC=C:\\DOS\\COMMAND.COM /E:1024"});
  EXPECT_EQ(SwapExec("C:\\JOBS\\NIGHTLY", "ONE TWO", SwapUseFile, 0, false), 0);
  // The process started is the interpreter; the batch file appears as one of its arguments.
  EXPECT_EQ(LastProgram(), dir / "DOS/COMMAND.COM");
  EXPECT_EQ(LastArgs(),
            (std::vector<std::string>{"/E:1024", "/c", "C:\\JOBS\\NIGHTLY.BAT", "ONE", "TWO"}));
}

TEST_F(CommandSearch, StatusesOfWhatCannotRun) {
  Program("RUN.BAT");
  // Neither COMSPEC nor a COMMAND.COM exists here, so whatever needs an interpreter must fail.
  Start({"PATH="});
  struct Case {
    const char* program;
    const char* line;
    uint16_t status;
  } cases[] = {
      {"NOSUCH", "", ExecNotFound},
      {"C:\\NOPE\\X", "", ExecNotFound - path_flags::kNoDirectory},
      {"R*.BAT", "", ExecNotFound - path_flags::kBadDots},
      {"1:X", "", ExecNotFound - path_flags::kBadDrive},
      {"RUN", "", ExecNoInterpreter},  // a batch file and no interpreter anywhere
      {"", "/C DIR", ExecNoInterpreter},
  };
  // The path errors are negative, so subtracting one from ExecNotFound gives a status above it
  // that still tells the cause. A wildcard is reported with the same code as bad dots.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(SwapExec(c.program, c.line, SwapUseFile, 0, false), c.status);
  }
  // A refusal has to come before a child is requested, not as the result of one.
  EXPECT_TRUE(processes.requests.empty());
}

TEST(Redirections, TheFormsAndTheirErrors) {
  struct Case {
    const char* line;
    bool ok;
    const char* left;
    std::array<const char*, 3> names;
  } cases[] = {
      {"/C DIR", true, "/C DIR", {"", "", ""}},
      {"/C DIR >LIST.TXT", true, "/C DIR ", {"", "LIST.TXT", ""}},
      {"/C DIR >> LIST.TXT", true, "/C DIR ", {"", ">LIST.TXT", ""}},
      {"/C SORT <IN.TXT", true, "/C SORT ", {"IN.TXT", "", ""}},
      {"/C SORT <IN.TXT >OUT.TXT", true, "/C SORT ", {"IN.TXT", "OUT.TXT", ""}},
      {"/C SORT >OUT.TXT <IN.TXT", true, "/C SORT ", {"IN.TXT", "OUT.TXT", ""}},
      {"/C CC >&ERR.TXT", true, "/C CC ", {"", "", "ERR.TXT"}},
      {"/C CC >&>ERR.TXT", true, "/C CC ", {"", "", ">ERR.TXT"}},
      {"X <A >>B >&>C", true, "X ", {"A", ">B", ">C"}},
      {"DIR >LIST.TXT /W", true, "DIR ", {"", "LIST.TXT", ""}},  // the rest dropped
      {"DIR >A >B", false, "DIR >A >B", {"", "", ""}},
      {"DIR <A >>B <C", false, "DIR <A >>B <C", {"", "", ""}},
      {"DIR >", false, "DIR >", {"", "", ""}},
      {"DIR > /W", false, "DIR > /W", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The parser edits the line in place and fills the names for input, output and errors, in that
    // order. A leading > kept in a name means append: "/C DIR >> LIST.TXT" leaves "/C DIR " and
    // ">LIST.TXT" in the second place. On failure the line stays as it was and the names stay
    // empty.
    Text line = c.line;
    std::array<Text, 3> names;
    EXPECT_EQ(ParseRedirections(line, names), c.ok);
    EXPECT_EQ(line, c.left);
    for (size_t h = 0; h < 3; ++h) EXPECT_EQ(names[h], c.names[h]) << h;
  }
}

TEST_F(CommandSearch, RedirectedOutputReachesTheFileAndFailuresAreStatuses) {
  Program("SAY.EXE", "#!/bin/sh\necho \"$@\"\n");
  Start({"PATH="});
  // From here the script really runs, so the contents of OUT.TXT prove that the redirection
  // reached the child.
  processes.real_run = true;
  // The word after the file name is dropped with the redirection, so the script echoes "one two"
  // without "three".
  EXPECT_EQ(SwapExec("SAY", "one two >OUT.TXT three", SwapUseFile, 0xFFFF, false), 0);
  EXPECT_EQ(test::ReadFile(dir / "OUT.TXT"), "one two\n");
  EXPECT_EQ(SwapExec("SAY", "again >>OUT.TXT", SwapUseFile, 0xFFFF, false), 0);
  EXPECT_EQ(test::ReadFile(dir / "OUT.TXT"), "one two\nagain\n");
  EXPECT_EQ(SwapExec("SAY", "new >OUT.TXT", SwapUseFile, 0xFFFF, false), 0);
  EXPECT_EQ(test::ReadFile(dir / "OUT.TXT"), "new\n");
  // A device is no file: its output is gone, and nothing is made.
  EXPECT_EQ(SwapExec("SAY", "quiet >NUL", SwapUseFile, 0xFFFF, false), 0);
  EXPECT_EQ(SwapExec("SAY", "quiet >>C:\\nul.txt", SwapUseFile, 0xFFFF, false), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "NUL"));
  EXPECT_FALSE(std::filesystem::exists(dir / "nul.txt"));

  // The count is taken after the successful runs; the three failures below must leave it
  // unchanged.
  size_t runs = processes.requests.size();
  // The DOS error is added to ExecBadRedirection, which tells a missing file from a missing
  // directory. A line that cannot be parsed gives the bare status.
  EXPECT_EQ(SwapExec("SAY", "x <MISSING.TXT", SwapUseFile, 0xFFFF, false),
            ExecBadRedirection + dos::error::kFileNotFound);
  EXPECT_EQ(SwapExec("SAY", "x >C:\\NODIR\\OUT.TXT", SwapUseFile, 0xFFFF, false),
            ExecBadRedirection + dos::error::kPathNotFound);
  EXPECT_EQ(SwapExec("SAY", "x >A >B", SwapUseFile, 0xFFFF, false), ExecBadRedirection);
  EXPECT_EQ(processes.requests.size(), runs);
}

TEST_F(CommandSearch, PutEnvEntryResultsAndTheBlockAChildGets) {
  Program("SAY.EXE");
  Start({"PATH=C:\\", "Prompt=$p$g"});
  EXPECT_EQ(PutEnvEntry("NOEQUALS"), 0);
  EXPECT_EQ(PutEnvEntry("prompt=one"), 0);  // the name found whatever its case
  EXPECT_EQ(PutEnvEntry("PROMPT=two"), 0);
  EXPECT_EQ(GetEnvValue("PROMPT"), "two");
  EXPECT_EQ(PutEnvEntry("EMPTY="), 6);  // a new name without a value adds nothing
  // A new entry returns its place: PATH and PROMPT hold the first two, so this is 3. Its name is
  // stored in capitals, as the block below shows.
  EXPECT_EQ(PutEnvEntry("new=value"), 3);
  EXPECT_EQ(PutEnvEntry("PROMPT="), 0);
  EXPECT_EQ(GetEnvValue("PROMPT"), "");
  EXPECT_EQ(PutEnvEntry("LATER=x"), 4);  // the removed one's slot still counts
  // sizeof counts the terminator the compiler adds, and that byte is the second zero that ends the
  // block: 9 + 10 + 8 bytes of entries and 1 more make 28.
  const char kBlock[] = "PATH=C:\\\0NEW=value\0LATER=x\0";
  EXPECT_EQ(EnvironmentBlock(), std::string(kBlock, sizeof kBlock));

  EXPECT_EQ(SwapExec("SAY", "", SwapUseFile, 0xFFFF, true), 0);
  EXPECT_EQ(processes.requests.back().env,
            (std::vector<std::string>{"PATH=C:\\", "NEW=value", "LATER=x"}));
}

// EXEC adds a count word and the program's path to the strings of the block: a
// block that fits 32 KB only without them is refused before anything is swapped.
TEST_F(CommandSearch, EnvironmentBlockSizeCountsWhatExecAdds) {
  Program("SAY.EXE");
  // For C:\SAY.EXE this is 2 + 10 + 1 = 13 bytes, so the largest block that passes is 32768 - 13 =
  // 32755.
  const size_t exec_adds = 2 + std::string("C:\\SAY.EXE").size() + 1;
  struct Case {
    size_t block;
    uint16_t status;
  } cases[] = {{0x8000 - exec_adds, 0},
               {0x8000 - exec_adds + 1, ExecNoEnvironmentMemory},
               {0x8000, ExecNoEnvironmentMemory}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    Start({"PATH=C:\\"});
    // Entries of at most 255 characters until the block has the size wanted.
    for (int n = 0; EnvironmentBlock().size() < c.block; ++n) {
      size_t need = c.block - EnvironmentBlock().size();  // the entry and its zero byte
      std::string name = "E" + std::to_string(n) + "=";
      // A long entry leaves at least 20 bytes, enough for the name of the last one. With 252 bytes
      // needed, an entry of 250 would leave 1 byte and the value's length would wrap below zero;
      // instead len is 231, 232 bytes are used and 20 remain.
      size_t len = need - 1 <= 250 ? need - 1 : std::min<size_t>(250, need - 1 - 20);
      ASSERT_GT(PutEnvEntry(Text(name + std::string(len - name.size(), 'x'))), 0);
    }
    ASSERT_EQ(EnvironmentBlock().size(), c.block);
    size_t runs = processes.requests.size();
    EXPECT_EQ(SwapExec("SAY", "", SwapUseFile, 0xFFFF, true), c.status);
    EXPECT_EQ(processes.requests.size(), runs + (c.status == 0 ? 1 : 0));
  }
}

}  // namespace
