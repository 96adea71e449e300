#include "kit/output/macros.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "kit/session/kit_startup.h"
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
    d.SetTextAt(0, 31, "Pekko Virta");
    d.SetTextAt(31, 47, "Helsinki");
    d.SetTextAt(78, 16, "09-555 1234");
    d.SetTextAt(94, 9, "21:07");
    d.SetTextAt(103, 9, "12-31-96");
    d.SetWord(1139, 11);           // messages posted
    d.SetWord(1141, 22);           // received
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
  EXPECT_EQ(Expand("@COMPUTERTYPE@").size(), 15u);
}

TEST_F(Macros, AnAtSignInAValueEndsThePass) {
  DoorSession.DropFile.SetTextAt(0, 31, "A@B");
  EXPECT_EQ(Expand("@USERNAME@ @LOCATION@"), "A@B @LOCATION@");
}

TEST_F(Macros, MacroTextInAValueIsNotExpandedAgain) {
  std::optional<test::TestPort> port;
  port.emplace();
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
  EXPECT_EQ(got, std::string(255, 'L'));
}

TEST_F(Macros, BaudRateOfARemoteCaller) {
  std::optional<test::TestPort> port;
  port.emplace();
  EXPECT_EQ(Expand("@BAUD@"), "38400");
}

}  // namespace
