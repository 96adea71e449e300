/*
 * Checks how @NAME@ macros in a text are replaced by values from the caller's drop file record,
 * the host configuration, the clock and two files in the host directory. The fixtures write fields
 * straight into the records at their byte offsets, and Expand runs one text through ExpandMacros.
 * A pass goes from left to right and can stop early, leaving the remaining macros as typed.
 * Expanding the conference name also updates DoorSession.MessageBaseDir, so the file tests check
 * both.
 */
#include "kit/output/macros.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/kit_startup.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "platform/dos/files.h"
#include "tests/support/other_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

// A caller and a board as the host's records describe them.
class Macros : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeModules();
    KitStartup();
    DropFileRecord& d = DoorSession.DropFile;
    // The arguments are offset, field size and value. The size includes the length byte, so a
    // field of 31 holds up to 30 characters and the next one starts at offset 31.
    d.SetTextAt(0, 31, "Pekko Virta");
    d.SetTextAt(31, 47, "Helsinki");
    d.SetTextAt(78, 16, "09-555 1234");
    d.SetTextAt(94, 9, "21:07");
    d.SetTextAt(103, 9, "12-31-96");
    d.SetWord(1139, 11);           // messages posted
    d.SetWord(1141, 22);           // received
    // The largest 16-bit value, which must print as 65535 and not as -1; the time left below is
    // signed and must print as -5.
    d.SetWord(1143, 65535);        // security level
    d.SetWord(1145, 7);            // last conference
    d.SetWord(1147, 321);          // calls
    d.SetWord(1149, 4);            // uploads
    d.SetWord(1151, 5);            // downloads
    d.SetWord(1153, 10);           // ratio
    d.SetWord(1155, 1);            // ratio type
    d.SetWord(1159, 2);            // computer type
    d.SetWord(1161, 90);           // time per day
    d.SetInt32(1165, -1);          // download bytes today
    d.SetInt32(1173, 2147483647);  // upload bytes
    d.SetInt32(1177, 123456);      // download bytes
    d.SetWord(1260, 1600);         // top upload cps
    d.SetWord(1262, 3200);         // top download cps
    d.SetInt32(1307, 38400);       // baud
    d.SetByte(1316, 3);            // host node
    d.SetInt16(1317, -5);          // time left
    HostConfigRecord& c = DoorSession.HostConfig;
    c.SetTextAt(501, 31, "Cave BBS");
    c.SetTextAt(532, 30, "Sysop Sam");
    c.SetTextAt(5271, 30, "Oulu, Finland");
    // Entries are 16 bytes each, so this is entry 2, the one that the computer type word above
    // selects.
    c.SetTextAt(HostConfigRecord::kComputerTypes + 2 * 16, 16, "Amiga");
  }
  static std::string Expand(const std::string& in) {
    Text t = in;
    ExpandMacros(t);
    return t.str();
  }
  test::TestHost host;
};

struct Expansion {
  const char* in;
  const char* out;
};

TEST_F(Macros, ValuesFromTheRecordsAndTheKit) {
  // Value macros match in either case, but @CLREOL@ just in capitals. An unknown name stops the
  // pass, so the @USERNAME@ after @FOO@ stays as typed; in @X1F@USERNAME@ the first two at signs
  // enclose X1F, which is such an unknown name.
  const Expansion cases[] = {
      {"@USERNAME@", "Pekko Virta"},
      {"Hi @username@!", "Hi Pekko Virta!"},
      {"@UserName@", "Pekko Virta"},
      {"@LOCATION@", "Helsinki"},
      {"@BOARDNAME@", "Cave BBS"},
      {"@SYSOP@", "Sysop Sam"},
      {"@BBSLOCATION@", "Oulu, Finland"},
      {"@KITVERSION@", "2.67"},
      {"@SECLEVELS@", "65535"},
      {"@PHONENR@", "09-555 1234"},
      {"@LASTTIME@ @LASTDATE@", "21:07 12-31-96"},
      {"@LASTCONF@", "7"},
      {"@MPOSTED@/@MRECIVED@", "11/22"},
      {"@UPS@/@DOWNS@", "4/5"},
      {"@RATIO@ @RATIOTYPE@", "10 files only"},
      {"@COMPUTERTYPE@", "Amiga"},
      {"@TIMEDAY@", "90"},
      {"@TOPUPCPS@ @TOPDOWNCPS@", "1600 3200"},
      {"@DOWNBDAY@ @UPK@ @DOWNK@", "-1 2147483647 123456"},
      {"@CALLS@", "321"},
      {"@TIMELEFT@", "-5"},
      {"@DATE@ @TIME@", "Sun 1997-01-05 17:45:00"},
      {"@NODENR@", "3"},
      {"@BAUD@", "Local"},
      {"[@MOREOFF@@MOREON@]", "[]"},
      {"@CLREOL@x@CLREOL@", "\x1b[0Kx@CLREOL@"},
      {"a@CLREOL@", "a\x1b[0K"},
      {"@clreol@ @USERNAME@", "@clreol@ @USERNAME@"},
      {"@FOO@ @USERNAME@", "@FOO@ @USERNAME@"},
      {"@ABCDEFGHIJKLMNOPQRSTUVWXY@ @USERNAME@", "@ABCDEFGHIJKLMNOPQRSTUVWXY@ @USERNAME@"},
      {"mail@", "mail@"},
      {"@USERNAME", "@USERNAME"},
      {"@X1F@USERNAME@", "@X1F@USERNAME@"},
      {"@USERNAME@@X1F", "Pekko Virta@X1F"},
  };
  for (const Expansion& c : cases) EXPECT_EQ(Expand(c.in), c.out) << c.in;
}

TEST_F(Macros, TypesOutsideTheTables) {
  DropFileRecord& d = DoorSession.DropFile;
  // Ratio types 0 to 3 have names and anything above is unknown. Computer type 0 has an empty
  // entry here, so nothing follows the slash.
  const struct {
    uint16_t ratio_type, computer_type;
    const char* out;
  } cases[] = {
      {0, 0, "files+bytes/"},      {2, 2, "bytes only/Amiga"},
      {3, 872, "disabled/"},  // the last entry that lies inside the record
      {4, 873, "unknown/unknown"}, {65535, 65535, "unknown/unknown"},
  };
  for (const auto& c : cases) {
    d.SetWord(1155, c.ratio_type);
    d.SetWord(1159, c.computer_type);
    EXPECT_EQ(Expand("@RATIOTYPE@/@COMPUTERTYPE@"), c.out) << c.computer_type;
  }
  // An entry's length byte never reaches into the next entry.
  DoorSession.HostConfig.SetByte(HostConfigRecord::kComputerTypes + 2 * 16, 200);
  d.SetWord(1159, 2);
  // 16 bytes less the length byte leave 15 characters, whatever the length byte claims.
  EXPECT_EQ(Expand("@COMPUTERTYPE@").size(), 15u);
}

TEST_F(Macros, AnAtSignInAValueEndsThePass) {
  DoorSession.DropFile.SetTextAt(0, 31, "A@B");
  // The at sign brought in by the value stops the pass, so the second macro is left alone.
  EXPECT_EQ(Expand("@USERNAME@ @LOCATION@"), "A@B @LOCATION@");
}

TEST_F(Macros, MacroTextInAValueIsNotExpandedAgain) {
  std::optional<test::TestPort> port;
  port.emplace();
  // A caller's name may look like a macro. Expanding it again could clear the screen for @CLS@, or
  // go on without end for @USERNAME@, whose value here is itself.
  for (const char* name : {"@CLS@", "@USERNAME@", "@USERNAME@@USERNAME@", "@TIME@"}) {
    DoorSession.DropFile.SetTextAt(0, 31, name);
    port->sent.clear();
    DoorWrite("<@USERNAME@> @LOCATION@");
    EXPECT_EQ(port->sent, std::string("<") + name + "> @LOCATION@") << name;
  }
}

TEST_F(Macros, ALongValueCutsTheLineAt255) {
  DoorSession.DropFile.SetTextAt(31, 47, std::string(46, 'L'));
  std::string text;
  for (int i = 0; i < 8; ++i) text += "@LOCATION@";  // 80 characters, 368 expanded
  std::string got = Expand(text + "end");
  // Each macro grows from 10 to 46 characters. Five copies fill 230, the sixth is cut after 25,
  // and the closing "end" is lost.
  EXPECT_EQ(got, std::string(255, 'L'));
}

TEST_F(Macros, BaudRateOfARemoteCaller) {
  std::optional<test::TestPort> port;
  // With a port in place the caller counts as remote, so the rate from the drop file record is
  // shown instead of "Local".
  port.emplace();
  EXPECT_EQ(Expand("@BAUD@"), "38400");
}

// The board's own files in the host directory.
class MacroFiles : public Macros {
 protected:
  void SetUp() override {
    // The base fixture runs the startup, so the host directory is set after it.
    Macros::SetUp();
    DoorSession.HostDir = dir.path() + "\\";
  }
  // Builds the raw bytes of one whole record, so joined results form a file with several
  // conferences. The name field holds 16 characters after its length byte.
  static std::string Conference(const char* name, const char* directory, uint8_t msgbase) {
    ConferenceRecord r;
    r.SetTextAt(0, 17, name);
    r.SetTextAt(17, 100, directory);
    r.SetByte(691, msgbase);
    r.SetByte(717, 0xEE);
    return std::string(reinterpret_cast<const char*>(r.data()), r.size());
  }
  static std::string Stats(int32_t total, uint16_t today) {
    BbsStatsRecord r;
    r.SetInt32(0, total);
    r.SetWord(17, today);
    return std::string(reinterpret_cast<const char*>(r.data()), r.size());
  }
  // Selects the conference in the drop file record and expands its name. The brackets make an
  // empty name visible, and the call refreshes MessageBaseDir as a side effect.
  static std::string ConfName(uint8_t conference) {
    DoorSession.DropFile.SetByte(1315, conference);
    return Expand("[@CONFNAME@]");
  }
  test::TempDir dir;
};

TEST_F(MacroFiles, ConferenceNameAndMessageBase) {
  test::WriteFile(dir / "CONFER.CFG", Conference("Main", "C:\\PCEX\\MAIN\\", 1) +
                                          Conference("Amiga", "C:\\PCEX\\AMIGA\\", 0) +
                                          Conference("Sixteen letters!xx", "", 1));
  // Conferences count from 1, and 0 also gives the first record. The message directory is the
  // record's directory plus MSGBASE\, but NODIR when the msgbase byte is 0, the directory is empty
  // or the record does not exist. The third name has 18 characters and is cut to 16.
  const struct {
    uint8_t conference;
    const char* name;
    const char* message_base;
  } cases[] = {
      {0, "[Main]", "C:\\PCEX\\MAIN\\MSGBASE\\"},
      {1, "[Main]", "C:\\PCEX\\MAIN\\MSGBASE\\"},
      {2, "[Amiga]", "NODIR"},             // no message base
      {3, "[Sixteen letters!]", "NODIR"},  // no directory
      {4, "[unknown]", "NODIR"},           // no such record
      {200, "[unknown]", "NODIR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfName(c.conference), c.name) << int{c.conference};
    EXPECT_EQ(DoorSession.MessageBaseDir, c.message_base) << int{c.conference};
  }
  // Above 200 nothing is read and nothing changes.
  ConfName(1);
  EXPECT_EQ(ConfName(201), "[Main]");
  EXPECT_EQ(DoorSession.MessageBaseDir, "C:\\PCEX\\MAIN\\MSGBASE\\");
}

TEST_F(MacroFiles, ConferenceFileMissingShowsTheNameReadBefore) {
  EXPECT_EQ(ConfName(1), "[]");
  EXPECT_EQ(DoorSession.MessageBaseDir, "NODIR");
  test::WriteFile(dir / "CONFER.CFG", Conference("Main", "D:\\M\\", 1));
  EXPECT_EQ(ConfName(1), "[Main]");
  std::filesystem::remove(dir / "CONFER.CFG");
  // A file that can't be opened leaves the last name standing but resets the directory. That
  // differs from a file without the wanted record, which gives "unknown".
  EXPECT_EQ(ConfName(1), "[Main]");
  EXPECT_EQ(DoorSession.MessageBaseDir, "NODIR");
}

TEST_F(MacroFiles, ConferenceRecordCutShortIsNotThere) {
  // The name lies within the first 17 bytes, yet a record that can't be read in full counts as
  // absent.
  test::WriteFile(dir / "CONFER.CFG", Conference("Main", "D:\\M\\", 1).substr(0, 700));
  EXPECT_EQ(ConfName(1), "[unknown]");
}

TEST_F(MacroFiles, BoardStatisticsAreReadForEveryOccurrence) {
  EXPECT_EQ(Expand("@TOTALSCALLS@ @TODAYCALLS@"), "unknown unknown");
  // The second record is there to show that the figures come from the first one. Rewriting the
  // file between calls shows that nothing is kept from an earlier read.
  test::WriteFile(dir / "BBS.DAT", Stats(123456, 65535) + Stats(1, 1));
  EXPECT_EQ(Expand("@TOTALSCALLS@ @TODAYCALLS@"), "123456 65535");
  test::WriteFile(dir / "BBS.DAT", Stats(-2, 0));
  EXPECT_EQ(Expand("@TotalsCalls@/@todaycalls@"), "-2/0");
  // Both figures lie within the first 19 bytes, but the 100 bytes left are not a whole record.
  test::WriteFile(dir / "BBS.DAT", Stats(7, 8).substr(0, 100));
  EXPECT_EQ(Expand("@TOTALSCALLS@ @TODAYCALLS@"), "unknown unknown");
}

TEST_F(MacroFiles, FilesAreOpenedBesideOtherReadersOnly) {
  using namespace dos::open_mode;
  test::WriteFile(dir / "BBS.DAT", Stats(42, 3));
  test::WriteFile(dir / "CONFER.CFG", Conference("Main", "D:\\M\\", 1));
  std::string bbs = dir / "BBS.DAT", confer = dir / "CONFER.CFG";
  {
    test::OtherProcess reader([&] {
      uint16_t h = 0, g = 0;
      // The two error codes are combined, so the result is 0 just when both files were opened. The
      // assertion below then ensures that the other process really holds them.
      return static_cast<uint16_t>(dos::Open(bbs, kRead | kDenyNone, h) |
                                   dos::Open(confer, kRead | kDenyNone, g));
    });
    ASSERT_EQ(reader.result(), 0);
    EXPECT_EQ(Expand("@TOTALSCALLS@"), "42");
    EXPECT_EQ(ConfName(1), "[Main]");
  }
  {
    // Another process with write access makes the kit's own open fail, even though that process
    // denies nothing. The outcome is the same as for a missing file.
    test::OtherProcess writer([&] {
      uint16_t h = 0, g = 0;
      return static_cast<uint16_t>(dos::Open(bbs, kReadWrite | kDenyNone, h) |
                                   dos::Open(confer, kReadWrite | kDenyNone, g));
    });
    ASSERT_EQ(writer.result(), 0);
    EXPECT_EQ(Expand("@TOTALSCALLS@"), "unknown");
    EXPECT_EQ(ConfName(1), "[Main]");  // the record read before
    EXPECT_EQ(DoorSession.MessageBaseDir, "NODIR");
  }
}

}  // namespace
