// The door under another BBS host's drop file, as a sysop sets it up: the file
// named by TAMRIX_DROPFILE, the door run locally, the file read back afterwards;
// and the hostfile tool showing what the door makes of such a file.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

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
  e2e::Result r =
      e2e::Run({"qrbpager", "-T"}, {"TAMRIX_DROPFILE=doorsys:" + path}, f.dir, "\x1b[6;2~\x1bh");
  EXPECT_EQ(r.level, 5) << r.out << r.err;
  EXPECT_EQ(r.err, "qrbpager: TAMRIX_DROPFILE: " + path +
                       " cannot be written back (access denied), level 5\n");
  EXPECT_EQ(r.out.find("cannot be written back"), std::string::npos) << r.out;
  EXPECT_EQ(e2e::FileBytes(path), kDoorSys);
}

// Another user who may write the drop file's folder swaps every new file there
// for a link to a private file, as soon as it appears: the write-back never puts
// its permissions (or anything) on what the link points to, and the drop file
// gets its new minutes all the same.
TEST(ForeignHostsE2e, WriteBackLeavesAFileLinkedInPlaceOfItsNewOneAlone) {
  Folder f;
  ASSERT_EQ(chmod(f.dir.c_str(), 0777), 0);
  std::string path = f.dir + "/door.sys", secret = f.dir + "/secret";
  Put(secret, "private\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, f.dir.c_str(), IN_CREATE), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> swapped{0};
  std::thread racer([&] {
    alignas(inotify_event) char buf[4096];
    while (!stop) {
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(watch, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        std::string name = e->len ? e->name : "";
        if (name.empty() || name[0] == '.' || name == "door.sys" || name == "secret") continue;
        std::string link = f.dir + "/." + name;
        if (symlink(secret.c_str(), link.c_str()) == 0 &&
            rename(link.c_str(), (f.dir + "/" + name).c_str()) == 0)
          ++swapped;
      }
    }
  });
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    fs::remove(path);
    Put(path, kDoorSys);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    // Shift+Right: five minutes more, so there is something to write back.
    e2e::Result r =
        e2e::Run({"qrbpager"}, {"TAMRIX_DROPFILE=doorsys:" + path}, f.dir, "\x1b[1;2C\x1bh");
    EXPECT_EQ(r.level, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(e2e::FileBytes(secret), "private\n");
    // Where the folder lets another user rename over the door's files, the name
    // may hold their link at the end; the door says so, and never writes through it.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (!S_ISREG(st.st_mode)) {
      EXPECT_NE(r.err.find("another program put a file of its own in the place"), std::string::npos)
          << r.err;
      continue;
    }
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::string now = e2e::FileBytes(path);
    EXPECT_NE(now.find("\n15\n"), std::string::npos) << now;
  }
  stop = true;
  racer.join();
  close(watch);
  EXPECT_GT(swapped.load(), 0);  // the links were put in place
  // Nothing of the door's left behind; a link the racer put in place too late stays.
  for (const auto& e : fs::directory_iterator(f.dir))
    EXPECT_TRUE(e.path().filename() == "door.sys" || e.path().filename() == "secret" ||
                e.is_symlink())
        << e.path();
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
