// QRB pAGER: the caller pages the sysop.
#include "doors/qrbpager/pager.h"
#include "kit/door_program.h"

#ifndef QRB_VERSION
#define QRB_VERSION "unknown"
#endif

namespace {

void Pager() {
  PagerBody(DoorShareFolder());
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  RunDoor(argc, argv, envp,
          DoorProgram{.name = "qrbpager",
                      .version = QRB_VERSION,
                      .title = "QRB pAGER",
                      .about = "a sysop pager door for PC-Express bulletin boards",
                      .body = Pager,
                      .banner = "QRB pAGER v2.o for PC-Express",
                      // Its page records have named no local caller.
                      .sysop_is_local_caller = false,
                      .records_pages = true});
}
