// i686 Windows side of the host call: an exception registration record of
// our own on the thread's handler chain (fs:[0]) for the length of the call.
// The system's unwind (RtlUnwind, called by the host's handler) calls every
// record's handler above the host's with EXCEPTION_UNWINDING, then unlinks it.
//
// Windows calls the handler because the plug-in file is not marked NO_SEH and
// has no SafeSEH table (this toolchain writes none; the test host checks both).
// GCC's own exceptions (DWARF-2) never touch the chain: for them the record
// is unlinked by the guard's destructor, as on a normal return.
#ifndef __i386__
#error "UHostCallWin32X86.cpp is the i686 side"
#endif

#include <windows.h>

#include "platform/UHostCall.h"

namespace platform {

namespace {

// The system reads the first two fields; it passes the record's address to
// the handler as the establisher frame, which is how the handler finds the
// rest.
struct Registration {
  EXCEPTION_REGISTRATION_RECORD record;
  HostUnwindFn onUnwind;
  void* unwindContext;
};

EXCEPTION_DISPOSITION __cdecl UnwindHandler(EXCEPTION_RECORD* exception, void* frame, CONTEXT*, void*) {
  if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0) {
    auto* registration = static_cast<Registration*>(frame);
    const HostUnwindFn onUnwind = registration->onUnwind;
    registration->onUnwind = nullptr;
    if (onUnwind != nullptr) onUnwind(registration->unwindContext);
  }
  return ExceptionContinueSearch;
}

EXCEPTION_REGISTRATION_RECORD* ChainHead() {
  EXCEPTION_REGISTRATION_RECORD* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetChainHead(EXCEPTION_REGISTRATION_RECORD* head) {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Links the record for one scope; the system unlinks it itself when it
// unwinds the frame, and then this destructor never runs.
class ChainEntry {
 public:
  ChainEntry(HostUnwindFn onUnwind, void* unwindContext) {
    // Handlers are cdecl, as the system calls them; the header's type says
    // stdcall, which the system's call tolerates as well.
    registration_.record.Handler =
        reinterpret_cast<PEXCEPTION_ROUTINE>(reinterpret_cast<void*>(&UnwindHandler));
    registration_.record.Next = ChainHead();
    registration_.onUnwind = onUnwind;
    registration_.unwindContext = unwindContext;
    SetChainHead(&registration_.record);
  }
  ~ChainEntry() { SetChainHead(registration_.record.Next); }
  ChainEntry(const ChainEntry&) = delete;
  ChainEntry& operator=(const ChainEntry&) = delete;

 private:
  Registration registration_;
};

}  // namespace

void CallHost(HostCallFn call, void* context, HostUnwindFn onUnwind, void* unwindContext) {
  const ChainEntry entry(onUnwind, unwindContext);
  call(context);
}

}  // namespace platform
