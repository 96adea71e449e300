// The door under another BBS host's drop file, as a sysop sets it up: the file
// named by TAMRIX_DROPFILE, the door run locally, the file read back afterwards;
// and the hostfile tool showing what the door makes of such a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/run_binary.h"

namespace {

namespace fs = std::filesystem;

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A local sysop's DOOR.SYS in the 31-line form, as Linux hosts write it: lower case, LF.
const char kDoorSys[] =
    "COM0:\n0\n8\n1\n0\nY\nY\nY\nY\nSam Sysop\nSpringfield\n555-1234\n555-4321\nx\n255\n"
    "12\n12/24/2026\n600\n10\nGR\n24\nY\n1\n1\n01/01/2099\n1\nZ\n0\n0\n0\n99999\n";

struct Folder {
  std::string dir = e2e::TempDir();
  ~Folder() { fs::remove_all(dir); }
};

TEST(ForeignHostsE2e, LocalRunFromDoorSysEndsAtTheSysopsKeyAndKeepsTheFile) {
  Folder f;
  std::string path = f.dir + "/door.sys";
  Put(path, kDoorSys);
  // Alt-H piped in ends the local run; -T keeps the minutes as they were.
  e2e::Result r = e2e::Run({"qrbpager", "-T"}, {"TAMRIX_DROPFILE=doorsys:" + path}, f.dir, "\x1bh");
  EXPECT_EQ(r.level, 0) << r.out << r.err;
  EXPECT_EQ(e2e::FileBytes(path), kDoorSys);
  EXPECT_FALSE(fs::exists(f.dir + "/PCEDOOR.DA0"));
  EXPECT_FALSE(fs::exists(f.dir + "/EXPRESS.CF0"));
}

TEST(ForeignHostsE2e, MalformedFileStopsTheDoorBeforeItRuns) {
  Folder f;
  std::string path = f.dir + "/DOOR32.SYS";
  Put(path, "0\r\n0\r\n");
  e2e::Result r = e2e::Run({"qrbpager"}, {"TAMRIX_DROPFILE=door32:" + path}, f.dir, "\x1bh");
  EXPECT_EQ(r.level, 3);
  EXPECT_EQ(r.err, "qrbpager: TAMRIX_DROPFILE: " + path +
                       ", line 3: expected the baud rate (a whole number 0..2147483647); the file "
                       "ends after line 2\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(e2e::FileBytes(path), "0\r\n0\r\n");
}

TEST(ForeignHostsE2e, FolderGivenAsTheDropFileIsNamedAsOne) {
  Folder f;
  e2e::Result r = e2e::Run({"qrbpager"}, {"TAMRIX_DROPFILE=door32:" + f.dir}, f.dir, "\x1bh");
  EXPECT_EQ(r.level, 3);
  EXPECT_EQ(r.err, "qrbpager: TAMRIX_DROPFILE: " + f.dir + " is a folder, not a drop file\n");
}

// A file's own escape codes (a window title, a clipboard write) reach the sysop's
// terminal only as text.
TEST(ForeignHostsE2e, ControlCodesOfAMalformedFileAreShownAsText) {
  Folder f;
  std::string path = f.dir + "/DOOR32.SYS";
  Put(path, "0\r\n0\r\n0\r\nB\r\n1\r\nJ\r\nJ\r\n10\r\n\x1b]0;OWNED\x07\x1b]52;c;aGk=\x07\r\n");
  e2e::Result r = e2e::Run({"qrbpager"}, {"TAMRIX_DROPFILE=door32:" + path}, f.dir, "\x1bh");
  EXPECT_EQ(r.level, 3);
  EXPECT_EQ(r.err, "qrbpager: TAMRIX_DROPFILE: " + path +
                       ", line 9: expected the minutes left (a whole number -32768..32767), found "
                       "\"^[]0;OWNED^G^[]52;c;aGk=^G\"\n");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// The sysop lowered the level (Shift+PgDn) and the file cannot take it: the door
// says which file, beside the level it ends with.
TEST(ForeignHostsE2e, ReadOnlyFileAtTheEndIsNamedBesideTheLevel) {
  Folder f;
  std::string path = f.dir + "/door.sys";
  Put(path, kDoorSys);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  e2e::Result r = e2e::Run({"qrbpager", "-T"}, {"TAMRIX_DROPFILE=doorsys:" + path}, f.dir,
                           "\x1b[6;2~\x1bh");
  EXPECT_EQ(r.level, 5) << r.out << r.err;
  EXPECT_EQ(r.err, "qrbpager: TAMRIX_DROPFILE: " + path +
                       " cannot be written back (access denied), level 5\n");
  EXPECT_EQ(r.out.find("cannot be written back"), std::string::npos) << r.out;
  EXPECT_EQ(e2e::FileBytes(path), kDoorSys);
}

TEST(ForeignHostsE2e, HostfileShowsAndMakesWhatTheDoorBuilds) {
  Folder f;
  std::string path = f.dir + "/door.sys";
  Put(path, kDoorSys);
  e2e::Result r = e2e::Run({"hostfile", "from-doorsys", path});
  ASSERT_EQ(r.level, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "# " + path + ": doorsys, caller local");
  for (const char* line : {"\nUserName=Sam Sysop\n", "\nSecurityLevel=255\n", "\nTimeLeft=10\n",
                           "\nLastDate=12/24/26\n", "\nLocalFlag=1\n", "\n# configuration\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

  std::string drop = f.dir + "/PCEDOOR.DA1", config = f.dir + "/EXPRESS.CF1";
  r = e2e::Run({"hostfile", "from-doorsys", path, drop, config});
  ASSERT_EQ(r.level, 0) << r.err;
  EXPECT_EQ(fs::file_size(drop), 1704u);
  EXPECT_EQ(fs::file_size(config), 15211u);
  EXPECT_EQ(e2e::Run({"hostfile", "get", drop, "UserName"}).out, "Sam Sysop\n");

  // Made once: the tool does not overwrite host files.
  r = e2e::Run({"hostfile", "from-doorsys", path, drop, config});
  EXPECT_EQ(r.level, 2);
}

TEST(ForeignHostsE2e, HostfileRefusesAMalformedFileWithItsLine) {
  Folder f;
  std::string path = f.dir + "/chain.txt";
  Put(path, "1\nJohnny\n");
  e2e::Result r = e2e::Run({"hostfile", "from-chain", path});
  EXPECT_EQ(r.level, 1);
  EXPECT_EQ(r.err, "hostfile: " + path +
                       ", line 3: expected the caller's real name; the file ends after line 2\n");
}

}  // namespace

namespace {

// Hosts write -1 when the caller is on the door's standard input and output. Its
// end there is the caller gone, so with nothing to read the door finds no carrier:
// its last words then go to standard error, standard output being the caller's.
// Any other handle must be a descriptor the door has open.
TEST(ForeignHostsE2e, Door32HandleIsStandardIoOrAnOpenDescriptor) {
  auto door32 = [](const std::string& handle) {
    return "2\r\n" + handle +
           "\r\n38400\r\nBBS\r\n1\r\nJohn Doe\r\nJohnny\r\n100\r\n30\r\n1\r\n1\r\n";
  };
  Folder f;
  std::string path = f.dir + "/door32.sys";
  Put(path, door32("-1"));
  e2e::Result r = e2e::Run({"qrbpager"}, {"TAMRIX_DROPFILE=door32:" + path}, f.dir, "");
  EXPECT_EQ(r.level, 99) << r.err;
  EXPECT_NE(r.err.find("No carrier..."), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("No carrier..."), std::string::npos) << r.out;

  for (const char* handle : {"99", "-2"}) {
    Put(path, door32(handle));
    r = e2e::Run({"qrbpager"}, {"TAMRIX_DROPFILE=door32:" + path}, f.dir, "");
    EXPECT_EQ(r.level, 3) << handle;
    EXPECT_EQ(r.err, "qrbpager: TAMRIX_DROPFILE: " + path + ", line 2: the handle " + handle +
                         " is neither -1 (standard input and output) nor an open descriptor\n");
    EXPECT_EQ(r.out, "");
  }
  // The sysop's own binding of the port: the handle is not used.
  Put(path, door32("99"));
  r = e2e::Run({"qrbpager"}, {"TAMRIX_DROPFILE=door32:" + path, "TAMRIX_COM1=stdio"}, f.dir, "");
  EXPECT_EQ(r.level, 99) << r.err;
}

}  // namespace
