// The work thread on Windows: a thread of the C runtime's (_beginthreadex,
// so that the work may format text), its stack reserved by the host, joined
// when the caller waits.
#include <process.h>
#include <windows.h>

#include "platform/host/host_thread.h"

namespace {

constexpr unsigned WORK_STACK = 256 * 1024;

struct Work {
  HANDLE thread;
  HostWorkFn fn;
  void* arg;
};
Work g_work;

unsigned __stdcall work_main(void*) {
  g_work.fn(g_work.arg);
  return 0;
}

}  // namespace

bool host_work_start(HostWorkFn fn, void* arg) {
  Work& w = g_work;
  if (w.thread != nullptr) return false;
  w.fn = fn;
  w.arg = arg;
  const uintptr_t t = _beginthreadex(nullptr, WORK_STACK, work_main, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  w.thread = reinterpret_cast<HANDLE>(t);
  return w.thread != nullptr;
}

void host_work_wait() {
  Work& w = g_work;
  if (w.thread == nullptr) return;
  WaitForSingleObject(w.thread, INFINITE);
  CloseHandle(w.thread);
  w.thread = nullptr;
}
