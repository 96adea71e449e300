// The sysop's own texts in place of the kit's, from the file TAMRIX_TEXTS names.
#include "kit/session/door_texts.h"

#include <gtest/gtest.h>

#include "kit/console/hot_keys.h"
#include "kit/console/key_input.h"
#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

struct TextsDoor {
  test::TempDir dir;
  std::unique_ptr<test::TestHost> host;
  explicit TextsDoor(const std::string& file) {
    test::WriteFile(dir / "TEXTS.TXT", file);
    host = std::make_unique<test::TestHost>(std::vector<std::string>{"QRBPAGER.EXE"},
                                            std::vector<std::string>{"TAMRIX_TEXTS=C:\\TEXTS.TXT"});
    dos::AttachFileSystem(&host->files, {{'C', dir.path()}});
    InitializeModules();
    DoorSession.TimeLimitOn = false;
    DoorSession.AnsiOn = true;
  }
};

TEST(DoorTexts, TheSysopsTextsReplaceTheKitsOnTheWire) {
  TextsDoor door(
      "# our board's words\r\n"
      "INACTIVITY_WARNING=Still there? {SECONDS} seconds to go.\r\n"
      "\r\n"
      "INACTIVITY_ENDED=|07Gone idle at \n");
  test::TestPort port;
  int level = door.host->Run([] {
    DoorReadKey();
    dos::Halt(-1 & 0xFF);
  });
  EXPECT_EQ(level, 0);
  EXPECT_EQ(port.sent.find("\x1b[1A\x07\x07Still there? 60 seconds to go.\x1b[1B\x1b[30D"), 0u)
      << port.sent;
  EXPECT_NE(port.sent.find("\x1b[0;37mGone idle at 17:47:59 on Sunday"), std::string::npos)
      << port.sent;
  EXPECT_EQ(DoorText(TextShellBack), "Thnx for waiting.");  // the rest keep the kit's
}

TEST(DoorTexts, BadLinesAreToldAndTheGoodOnesTaken) {
  struct {
    const char* name;
    std::string file;
    const char* told;
  } const cases[] = {
      {"unknown_name", "SHELL_BACK=Welcome back!\nSHELL_GONE=x\n", "line 2: no NAME=text"},
      {"no_equals", "SHELL_BACK=Welcome back!\nSHELL_LEFT\n", "line 2: no NAME=text"},
      {"too_long", "SHELL_BACK=Welcome back!\nTHROWN_OUT=" + std::string(256, 'x') + "\n",
       "line 2: longer than 255 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextsDoor door(c.file);
    EXPECT_NE(door.host->display.err.find(std::string("TAMRIX_TEXTS: C:\\TEXTS.TXT: ") + c.told),
              std::string::npos)
        << door.host->display.err;
    EXPECT_EQ(DoorText(TextShellBack), "Welcome back!");
    EXPECT_EQ(DoorText(TextThrownOut), "The Sysop is throwing you out of the door!");
  }
  test::TestHost host({"QRBPAGER.EXE"}, {"TAMRIX_TEXTS=C:\\NONE.TXT"});
  InitializeModules();
  EXPECT_NE(host.display.err.find("TAMRIX_TEXTS: C:\\NONE.TXT: "), std::string::npos);
  EXPECT_EQ(DoorText(TextShellBack), "Thnx for waiting.");
}

}  // namespace
