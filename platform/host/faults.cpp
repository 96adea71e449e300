#include "platform/host/faults.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/dos/program.h"
#include "platform/host/terminal/terminal.h"

// glibc's record of where the main thread's stack began at start.
extern "C" void* __libc_stack_end;

namespace host {
namespace {

uintptr_t stack_low = 0, stack_high = 0;
alignas(16) char alt_stack[64 * 1024];
volatile sig_atomic_t in_fault = 0;

void OnFault(int sig, siginfo_t* info, void* context) {
  if (in_fault) {  // a fault while reporting one: no second chance
    Terminal::RestoreFromSignal();
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  in_fault = 1;
  uintptr_t pc = 0;
#if defined(__x86_64__)
  pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
#endif
  uint8_t number = RuntimeErrorOfSignal(
      sig, info->si_code, reinterpret_cast<uintptr_t>(info->si_addr), stack_low, stack_high);
  if (number == 0) number = 204;
  // Unblock the signal: the exit procedures run from here and never return.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  dos::RunErrorAt(number, pc);
}

void OnOutOfMemory() {
  dos::RunErrorHere(203);
}

}  // namespace

uint8_t RuntimeErrorOfSignal(int sig, int code, uintptr_t fault_address, uintptr_t low,
                             uintptr_t high) {
  switch (sig) {
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV:
          return 200;
        case FPE_FLTOVF:
          return 205;
        case FPE_FLTUND:
          return 206;
        default:
          return 207;
      }
    case SIGSEGV:
      // The guard below the stack, and a little of the stack itself.
      if (low != 0 && fault_address + 256 * 1024 >= low && fault_address < high) return 202;
      return 204;
    case SIGBUS:
    case SIGILL:
      return 204;
    default:
      return 0;
  }
}

void InstallFaultTraps() {
  std::set_new_handler(OnOutOfMemory);
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&InstallFaultTraps), &info) && info.dli_fbase)
    dos::SetCodeBase(reinterpret_cast<uintptr_t>(info.dli_fbase));
  // The main thread's stack runs down from where it began as far as its limit allows.
  // pthread_getattr_np says the same from /proc/self/maps, which costs a caller's
  // start more than all the rest of the traps.
  rlimit limit{};
  if (gettid() == getpid() && getrlimit(RLIMIT_STACK, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY && __libc_stack_end != nullptr) {
    auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    stack_high = (reinterpret_cast<uintptr_t>(__libc_stack_end) + page - 1) & ~(page - 1);
    stack_low = stack_high - static_cast<uintptr_t>(limit.rlim_cur);
  }
  pthread_attr_t attr;
  if (stack_low == 0 && pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      stack_low = reinterpret_cast<uintptr_t>(addr);
      stack_high = stack_low + size;
    }
    pthread_attr_destroy(&attr);
  }
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnFault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) sigaction(sig, &sa, nullptr);
}

}  // namespace host
