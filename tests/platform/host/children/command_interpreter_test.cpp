/*
 * Checks how DOS prompt strings are turned into shell prompts and how the built-in command
 * interpreter answers single command lines. The prompt test compares two translations of each
 * string, one for bash and one for a plain POSIX shell. The command tests run on a temporary
 * folder mounted as drive C:, catch the output in a temporary file and compare it with the exit
 * code. They share one current directory and run in table order, so rows that change it affect the
 * rows after them.
 */
#include "platform/host/children/command_interpreter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/dos/environment.h"
#include "platform/dos/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

using host::PromptShell;

// The bash form leaves path, drive and time to be worked out at each prompt, while the POSIX form
// has the values from `at` written in. For "$p$g" that is "$(__tamrix_p)>" against the path itself
// with its backslashes doubled. The literal with "zur\x81" is split because a hex escape would
// otherwise swallow the "c" that follows.
TEST(PromptTranslation, DosCodesBecomeTheShellsPrompt) {
  host::PromptContext at{"C:\\BBS\\NODE1", "Wed 12-23-2026", "6:53:12.00", "3.30"};
  struct Case {
    const char* prompt;
    const char* bash;
    const char* posix;
  } cases[] = {
      {"$p$g", "$(__tamrix_p)>", "C:\\\\BBS\\\\NODE1>"},
      {"$n$g", "$(__tamrix_n)>", "C>"},
      {"Type \"EXIT\" to return to TAMRIX Version 2.67$_$p$g",
       "Type \"EXIT\" to return to TAMRIX Version 2.67\\n$(__tamrix_p)>",
       "Type \"EXIT\" to return to TAMRIX Version 2.67\nC:\\\\BBS\\\\NODE1>"},
      {"$l$b$q$$", "<|=\\\\$", "<|=\\$"},
      // Code page 437 as the terminal's UTF-8; UTF-8 as it is.
      {"EXIT f\x81hrt zur\x81"
       "ck$g",
       "EXIT f\u00fchrt zur\u00fcck>", "EXIT f\u00fchrt zur\u00fcck>"},
      {"EXIT f\u00fchrt$g", "EXIT f\u00fchrt>", "EXIT f\u00fchrt>"},
      {"$t $d", "\\D{%-H:%M:%S}.00 \\D{%a %m-%d-%Y}", "6:53:12.00 Wed 12-23-2026"},
      {"$v", "DOS Version 3.30", "DOS Version 3.30"},
      {"$e[1m$h", "\\e[1m\\b", "\x1B[1m\b"},
      {"$P$G", "$(__tamrix_p)>", "C:\\\\BBS\\\\NODE1>"},  // codes in either case
      {"a$xb$", "ab", "ab"},                              // unknown codes, a lone "$"
      // Text that the shell would otherwise expand or run.
      {"`id` \\ !", "\\\\`id\\\\` \\\\\\\\ \\041", "\\`id\\` \\\\ !"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    EXPECT_EQ(host::TranslatePrompt(c.prompt, PromptShell::kBash, at), c.bash);
    EXPECT_EQ(host::TranslatePrompt(c.prompt, PromptShell::kPosix, at), c.posix);
  }
}

// The interpreter's /C commands on a drive of their own, output read back.
class InternalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // TYPE stops at the 0x1A byte, but DIR counts the whole file: 7 bytes of greeting, the mark
    // and 13 after it make the 21 expected below.
    test::WriteFile(dir / "GREET.TXT",
                    "hello\r\n\x1A"
                    "after the end");
    // A script under a DOS program name: its exit code 7 and its bare "\n" line ends must come
    // through unchanged.
    test::WriteFile(dir / "BIN/SAY.EXE", "#!/bin/sh\necho said \"$@\"\nexit 7\n");
    ::chmod((dir / "BIN/SAY.EXE").c_str(), 0755);
    test::WriteFile(dir / "BIN/lower", "#!/bin/sh\necho lower\n");
    ::chmod((dir / "BIN/lower").c_str(), 0755);
    std::filesystem::create_directories(dir / "SUB");
    test::WriteFile(dir / ".hidden", "");
    // The first PATH entry does not exist, so programs are found only if the search goes on to the
    // second.
    dos::SetEnvironment({"PATH=C:\\NONE;C:\\BIN", "FOO=bar"});
    dos::AttachFileSystem(&host_.files, {{'C', dir.path()}});
  }
  std::string Run(const std::string& line, int& code) {
    // A real file rather than a buffer, since host programs started by a command write to it as
    // well. It is rewound before reading and vanishes when closed.
    std::FILE* f = std::tmpfile();
    code = host::RunCommand(line, f);
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  test::TempDir dir;
  test::TestHost host_;
};

TEST_F(InternalCommands, OutputAndExitCodes) {
  struct Case {
    const char* line;
    int code;
    const char* out;  // the whole output, or with a leading "~" a part of it
  } cases[] = {
      {"ECHO hello  world", 0, "hello  world\r\n"},
      {"echo.", 0, "\r\n"},
      {"ECHO", 0, "ECHO is on\r\n"},
      {"VER", 0, "\r\nTAMRIX DOS Version 3.30\r\n\r\n"},
      {"TYPE GREET.TXT", 0, "hello\r\n"},
      {"type c:\\greet.txt", 0, "hello\r\n"},
      {"TYPE NOPE.TXT", 1, "File not found - NOPE.TXT\r\n"},
      {"TYPE", 1, "Required parameter missing\r\n"},
      {"CD", 0, "C:\\\r\n"},
      {"CD NOWHERE", 1, "Invalid directory\r\n"},
      {"SET", 0, "PATH=C:\\NONE;C:\\BIN\r\nFOO=bar\r\n"},
      {"SET X", 1, "Syntax error\r\n"},
      {"EXIT", 0, ""},
      {"SAY one two", 7, "said one two\n"},
      {"C:\\BIN\\SAY x", 7, "said x\n"},
      {"LOWER", 0, "lower\n"},  // a host program, found without regard to case
      {"NOSUCH", 1, "Bad command or file name\r\n"},
      {"DIR", 0, "~ Directory of  C:\\\r\n"},
      {"DIR", 0, "~GREET    TXT        21  "},
      {"DIR", 0, "~SUB            <DIR>     "},
      {"DIR .hidden", 1, "~File not found\r\n"},
      {"DIR BIN\\*.EXE", 0, "~SAY      EXE        32  "},
      {"DIR *.NONE", 1, "~File not found\r\n"},
      {"DIR/W BIN\\*.EXE", 0, "~SAY      EXE        32  "},
      {"CD SUB", 0, ""},
      {"CD..", 0, ""},
      {"CD", 0, "C:\\\r\n"},
      {"CD\\SUB", 0, ""},
      {"CD", 0, "C:\\SUB\r\n"},
      {"DIR", 0, "~ Directory of  C:\\SUB\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts at -1, which no row expects, so a code that was never set fails the check.
    int code = -1;
    std::string out = Run(c.line, code);
    EXPECT_EQ(code, c.code);
    if (c.out[0] == '~') {
      EXPECT_NE(out.find(c.out + 1), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, c.out);
    }
  }
}

}  // namespace
