// The i686 host's guard: a registration record of its own on the thread's
// handler chain. Its handler copies the exception, calls RtlUnwind up to its
// own record (the system calls every record's handler above it with
// EXCEPTION_UNWINDING and unlinks them) and jumps back into the guard.
#ifndef __i386__
#error "UHostGuardX86.cpp is the i686 side"
#endif

#include "seh/UHostGuard.h"

namespace seh_host {

namespace {

struct GuardFrame {
  EXCEPTION_REGISTRATION_RECORD record;
  CaughtException* caught;
  void* resume[5];  // __builtin_setjmp's buffer
};

EXCEPTION_REGISTRATION_RECORD* ChainHead() {
  EXCEPTION_REGISTRATION_RECORD* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetChainHead(EXCEPTION_REGISTRATION_RECORD* head) {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// UnwindTo(frame, exception, unwind): calls unwind, which is RtlUnwind, as
// RtlUnwind(frame, 0, exception, 0). RtlUnwind need not keep ebp, ebx, esi
// and edi, so they are saved around it, as compilers' runtimes do.
extern "C" void __cdecl UnwindTo(void* frame, EXCEPTION_RECORD* exception, void* unwind);
asm(R"(
  .text
  .p2align 4
_UnwindTo:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  pushl %ebp
  pushl $0
  pushl 12(%ebp)
  pushl $0
  pushl 8(%ebp)
  call *16(%ebp)
  popl %ebp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* exception, void* frame, CONTEXT*, void*) {
  if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0) return ExceptionContinueSearch;
  GuardFrame* const guard = static_cast<GuardFrame*>(frame);
  Describe(*exception, *guard->caught);
  UnwindTo(frame, exception, reinterpret_cast<void*>(&RtlUnwind));
  // The unwind leaves our record at the head of the chain.
  __builtin_longjmp(guard->resume, 1);
}

}  // namespace

bool CallCatching(void (*call)(void*), void* context, CaughtException& caught) {
  GuardFrame guard{};
  guard.record.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(reinterpret_cast<void*>(&GuardHandler));
  guard.record.Next = ChainHead();
  guard.caught = &caught;
  if (__builtin_setjmp(guard.resume) == 0) {
    SetChainHead(&guard.record);
    call(context);
    SetChainHead(guard.record.Next);
    return false;
  }
  SetChainHead(guard.record.Next);
  return true;
}

}  // namespace seh_host
