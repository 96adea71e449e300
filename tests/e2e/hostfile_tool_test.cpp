// The hostfile tool as a sysop uses it: make, show, change, and clear refusals
// that leave the files as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/holder.h"
#include "tests/e2e/run_binary.h"

namespace {

namespace fs = std::filesystem;

e2e::Result Tool(std::vector<std::string> args) {
  args.insert(args.begin(), "hostfile");
  return e2e::Run(args);
}

// Each test starts with a fresh folder holding one drop file and one configuration, both made by
// the tool itself. The asserts in SetUp() keep a test body from running on files that could not be
// made.
class HostFileTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Tool({"create", drop, "drop", "UserName=Jörg Müller", "TimeLeft=-5", "BaudRate=38400",
                    "SecurityLevel=0x64"})
                  .level,
              0);
    ASSERT_EQ(Tool({"create", config, "config", "ThemeColor1=\\e[0;37m", "ComputerTypes[2]=Amiga",
                    "PortBase=0x2E8"})
                  .level,
              0);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Declared before drop and config, whose initialisers read it; members are set in this order.
  std::string dir = e2e::TempDir();
  std::string drop = dir + "/PCEDOOR.DA1";
  std::string config = dir + "/EXPRESS.CF1";
};

// In a folder another user may write to, the name to make may already be a link to
// a file of the sysop's, there or not yet: it is neither followed nor emptied. What
// is made has the mode the umask gives.
TEST_F(HostFileTool, CreateNeverFollowsALinkPutInItsPlace) {
  std::string kept = dir + "/kept", missing = dir + "/missing";
  std::ofstream(kept) << "private\n";
  for (const std::string& target : {kept, missing}) {
    SCOPED_TRACE(target);
    std::string name = dir + "/PCEDOOR.DA2";
    fs::remove(name);
    fs::create_symlink(target, name);
    e2e::Result r = Tool({"create", name, "drop"});
    EXPECT_EQ(r.level, 2);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  }
  EXPECT_EQ(e2e::FileBytes(kept), "private\n");
  EXPECT_FALSE(fs::exists(missing));
  mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(drop.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(HostFileTool, MadeFilesHaveTheRecordSizesAndTheFields) {
  EXPECT_EQ(fs::file_size(drop), 1704u);
  EXPECT_EQ(fs::file_size(config), 15211u);
  std::string d = e2e::FileBytes(drop);
  // The leading 0x0b counts 11 characters in code page 437, where ö and ü take one byte each; as
  // UTF-8 the name would be 13 bytes.
  EXPECT_EQ(d.substr(0, 12), "\x0bJ\x94rg M\x81ller");  // code page 437
  // -5 as a 16-bit two's complement number is 0xFFFB, low byte first.
  EXPECT_EQ(d.substr(1317, 2), "\xfb\xff");
  // The length is given because a plain literal would end at its zero byte and compare as one
  // character.
  EXPECT_EQ(d.substr(1143, 2), std::string("\x64\x00", 2));

  e2e::Result show = Tool({"show", drop});
  EXPECT_EQ(show.level, 0);
  EXPECT_NE(show.out.find("\nUserName=Jörg Müller\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\nTimeLeft=-5\n"), std::string::npos);
  EXPECT_NE(show.out.find("\nBaudRate=38400\n"), std::string::npos);
  show = Tool({"show", config});
  // Values are shown in one form whatever way they were typed: \e comes back as \x1B, and 0x2E8
  // below as 744.
  EXPECT_NE(show.out.find("\nThemeColor1=\\x1B[0;37m\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\nComputerTypes[2]=Amiga\n"), std::string::npos);
  EXPECT_NE(show.out.find("\nPortBase=744\n"), std::string::npos);

  // The field name is found in lower case too, and 0x64 reads back as decimal 100.
  EXPECT_EQ(Tool({"get", drop, "securitylevel"}).out, "100\n");
  EXPECT_EQ(Tool({"get", config, "ComputerTypes[2]"}).out, "Amiga\n");
}

TEST_F(HostFileTool, SetChangesOnlyTheFieldsNamed) {
  std::string before = e2e::FileBytes(drop);
  // C++ turns the four backslashes into two, and the tool turns those into one. The stored text
  // has 12 characters (0x0c), so with its length byte it fills bytes 1205 to 1217.
  ASSERT_EQ(Tool({"set", drop, "LocalFlag=1", "Comment=slow \\\\ modem"}).level, 0);
  std::string after = e2e::FileBytes(drop);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[1383], 1);
  EXPECT_EQ(after.substr(1205, 13), "\x0cslow \\ modem");
  // Everything outside those 13 bytes and the flag at 1383 must be as before, including the rest
  // of the Comment field after the new text.
  for (size_t i = 0; i < after.size(); ++i) {
    if (i == 1383 || (i >= 1205 && i < 1218)) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  EXPECT_EQ(Tool({"get", drop, "Comment"}).out, "slow \\\\ modem\n");
}

TEST_F(HostFileTool, BadInputIsRefusedAndNothingIsWritten) {
  const std::string short_file = dir + "/SHORT";
  // The unnamed stream closes at the end of this statement, so all 9 bytes are on disk before the
  // tool looks at the file.
  std::ofstream(short_file) << "too short";
  // Level 1 is for arguments the tool refuses, level 2 for a file it cannot use. Limits are tried
  // one step outside: 31 characters of 30, entry 35 of 0..34. The CommPort=1 ahead of a bad
  // TimeLeft is valid, so the byte comparison below also shows that no part of a refused change is
  // written.
  struct {
    std::vector<std::string> args;
    int level;
    const char* message;
  } const cases[] = {
      {{"set", drop, "Nope=1"}, 1, "unknown field \"Nope\""},
      {{"set", drop, "CommPort=1", "TimeLeft=40000"}, 1, "out of range -32768..32767"},
      {{"set", drop, "Vip=-1"}, 1, "out of range 0..255"},
      {{"set", drop, "Calls=many"}, 1, "not a number"},
      {{"set", drop, "UserName=" + std::string(31, 'x')}, 1, "at most 30 characters"},
      {{"set", drop, "UserName=\\q"}, 1, "unknown escape"},
      {{"set", drop, "UserName=\u20ac"}, 1, "not in code page 437"},
      {{"set", drop, "TimeLeft"}, 1, "not FIELD=VALUE"},
      {{"set", config, "ComputerTypes[35]=x"}, 1, "entries 0..34"},
      {{"set", short_file, "Vip=1"}, 2, "is 9 bytes"},
      {{"set", dir + "/MISSING", "Vip=1"}, 2, "file not found"},
      {{"create", drop, "drop"}, 2, "already exists"},
      {{"create", dir + "/NEW", "drop", "Vip=300"}, 1, "out of range"},
      {{"create", dir + "/NEW", "note"}, 1, "drop or config"},
      {{"frobnicate"}, 1, "unknown command"},
  };
  const std::string drop_before = e2e::FileBytes(drop), config_before = e2e::FileBytes(config);
  for (const auto& c : cases) {
    e2e::Result r = Tool(c.args);
    EXPECT_EQ(r.level, c.level) << c.args[0] << " " << c.args.back();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(e2e::FileBytes(drop), drop_before);
  EXPECT_EQ(e2e::FileBytes(config), config_before);
  EXPECT_EQ(e2e::FileBytes(short_file), "too short");
  EXPECT_FALSE(fs::exists(dir + "/NEW"));
}

TEST_F(HostFileTool, AFileInUseIsNotChanged) {
  std::string before = e2e::FileBytes(drop);
  e2e::Holder door(drop, "0x22");  // a door reading it
  // Without the hold in place the refusal below would prove nothing.
  ASSERT_TRUE(door.held());
  e2e::Result r = Tool({"set", drop, "Vip=1"});
  EXPECT_EQ(r.level, 2);
  EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;
  EXPECT_EQ(e2e::FileBytes(drop), before);
  EXPECT_EQ(Tool({"get", drop, "Vip"}).out, "0\n");  // looking does not disturb it
  e2e::Holder second(drop, "0x22");
  EXPECT_FALSE(second.held());  // two doors reading one drop file collide
}

}  // namespace
