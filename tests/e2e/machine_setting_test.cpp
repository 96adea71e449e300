/*
 * Runs the door with -? under three accepted values of TAMRIX_MACHINE, then with ps1, which must
 * end it at level 3 and leave standard output empty.
 */
#include <gtest/gtest.h>

#include "tests/e2e/run_binary.h"

namespace {

TEST(MachineSetting, KnownKindsRunAndOthersEndWithLevel3) {
  for (const char* kind : {"at", "ps2", "xt"}) {
    e2e::Result r = e2e::Run({"qrbpager", "-?"}, {std::string("TAMRIX_MACHINE=") + kind});
    EXPECT_EQ(r.level, 0) << kind << ": " << r.err;
  }
  e2e::Result r = e2e::Run({"qrbpager", "-?"}, {"TAMRIX_MACHINE=ps1"});
  EXPECT_EQ(r.level, 3);
  EXPECT_NE(r.err.find("TAMRIX_MACHINE"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
