// The pager end to end in a real terminal, its tone recorded to a WAV file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/tmux.h"
#include "tests/support/wav.h"

namespace {

TEST(Pager, ReasonTypedThenToneAndCredits) {
  std::string dir = e2e::TempDir();
  std::string wav = dir + "/page.wav";
  e2e::Tmux tmux("TAMRIX_SPEAKER=wav:" + wav + " " + e2e::BinaryPath("qrbpager") + "; echo; echo",
                 dir);
  ASSERT_TRUE(tmux.WaitFor("Reason:")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("QRB pAGER v2.o fOR pC-eXPRESS by pekko of GLOBRUNE!"), std::string::npos)
      << screen;  // the title on the status bar
  EXPECT_NE(screen.find("Pageometer:"), std::string::npos);
  tmux.Literal("Sysop, please!");
  ASSERT_TRUE(tmux.WaitFor("Sysop, please!")) << tmux.Screen();
  std::string stream = dir + "/pane.out";
  tmux.Record(stream);
  tmux.Keys("Enter");
  // The bar fills while the tone sounds: 36 light-red blocks.
  std::string bar = "\x1b[91m";
  for (int i = 0; i < 36; ++i) bar += "\u2588";
  EXPECT_TRUE(tmux.WaitFor(bar, 20, true)) << tmux.ScreenWithAttributes();
  // Then the credits, drawn just before the door ends and the screen is put back.
  EXPECT_EQ(tmux.WaitExit(10), 0);
  std::ifstream in(stream, std::ios::binary);
  std::string drawn((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(drawn.find("QRB bRiNGS yOU tHiS eXCELLENT pAGER!.."), std::string::npos);
  EXPECT_NE(drawn.find("Coding: pekko^qrb"), std::string::npos);

  int rate = 0;
  std::vector<int16_t> samples = test::ReadWav(wav, &rate);
  std::vector<test::ToneRun> runs = test::ToneRuns(samples, rate);
  ASSERT_EQ(runs.size(), 1u);  // one piece
  EXPECT_NEAR(runs[0].hz, 1500, 15);
  EXPECT_NEAR(runs[0].seconds, 5.6, 0.3);
}

}  // namespace
