#include "app/pager.h"

#include <gtest/gtest.h>

#include "kit/session/door_session.h"
#include "kit/session/kit_startup.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

constexpr int64_t kMs = 1000;

// The pager run in-process as the door, a caller on the port, keys at given times.
class PagerRun : public ::testing::Test {
 protected:
  int Run() {
    return host.Run([] {
      InitializeModules();
      PagerMain();
    });
  }
  void LocalKeys(const std::string& keys, int64_t from_ms) {
    for (size_t i = 0; i < keys.size(); ++i)
      host.clock.After((from_ms + static_cast<int64_t>(i) * 100) * kMs, [c = keys[i]] {
        pc::TheMachine().keyboard.Press(static_cast<uint8_t>(c), c == 13 ? 0x1C : 0);
      });
  }
  test::TestHost host;
};

TEST_F(PagerRun, LocalPageEndToEnd) {
  LocalKeys("Need help\r", 500);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Reason, "Need help");
  // The tone: 1500 Hz from the Enter on, set again, then off after about 5.6 s.
  const auto& t = host.tones.changes;
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].hz, 1500u);
  EXPECT_EQ(t[1].hz, 1500u);
  EXPECT_EQ(t[2].hz, 0u);
  EXPECT_EQ(t[2].at - t[0].at, 5'600'000);
  // The credits are the last screen.
  std::string screen;
  for (int r = 0; r < 25; ++r) screen += host.Row(r) + "\n";
  EXPECT_NE(screen.find("QRB bRiNGS yOU tHiS eXCELLENT pAGER!.."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Coding: pekko^qrb"), std::string::npos);
  EXPECT_EQ(DoorSession.DoorTitle.size(), 85u);
}

TEST_F(PagerRun, TitleIsCentredWithItsBlanks) {
  Text title = PagerTitle();
  EXPECT_EQ(title.size(), 85u);
  EXPECT_EQ(title.substr(0, 15), Text::Of(' ', 15));
  EXPECT_EQ(title.substr(15, 56), " QRB pAGER v2.o fOR pC-eXPRESS by pekko of GLOBRUNE!    ");
}

}  // namespace
