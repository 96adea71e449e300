// The page command's environment: the door's own, with the page's three values
// put in as UTF-8 in place of any the door inherited.
#include "platform/host/attach/page_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PageEnvironment, ValuesReplaceInheritedOnesAsUtf8) {
  std::string path = "PATH=/bin", node = "QRB_NODE=9", reason = "QRB_REASON=old";
  char* base[] = {path.data(), node.data(), reason.data(), nullptr};
  std::vector<std::string> env =
      host::PageEnvironment(base, 2, "J\x94RG \x1b]0;X\x07", std::string("a\0b$(x)", 7));
  // A drop file's escape sequences and bells reach the command as text.
  EXPECT_EQ(env,
            (std::vector<std::string>{"PATH=/bin", "QRB_NODE=2",
                                      "QRB_CALLER=J\u00f6RG \\x1B]0;X\\x07", "QRB_REASON=ab$(x)"}));
}

}  // namespace
