// The pager end to end in a real terminal, its tone recorded to a WAV file.
#include <gtest/gtest.h>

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
  tmux.Keys("Enter");
  // The bar fills while the tone sounds, then the credits follow.
  ASSERT_TRUE(tmux.WaitFor("QRB bRiNGS yOU tHiS eXCELLENT pAGER!..", 20)) << tmux.Screen();
  EXPECT_EQ(tmux.WaitExit(10), 0);
  screen = tmux.Screen();
  EXPECT_NE(screen.find("Coding: pekko^qrb"), std::string::npos) << screen;

  int rate = 0;
  std::vector<int16_t> samples = test::ReadWav(wav, &rate);
  std::vector<test::ToneRun> runs = test::ToneRuns(samples, rate);
  ASSERT_EQ(runs.size(), 1u);  // one piece
  EXPECT_NEAR(runs[0].hz, 1500, 15);
  EXPECT_NEAR(runs[0].seconds, 5.6, 0.3);
}

}  // namespace
