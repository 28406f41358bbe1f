// The x64 host's guard: a function whose unwind information names an
// exception handler. The handler copies the exception and calls RtlUnwindEx
// with this frame as the target: the system calls the unwind handler of every
// frame above it and resumes at the label after the call with rax = 1.
#ifndef __x86_64__
#error "UHostGuardX64.cpp is the x86_64 side"
#endif

#include "seh/UHostGuard.h"

extern "C" {

// seh_GuardedCall(call, context, caught): 0 when call(context) returned, 1
// when the handler caught an exception. `caught` is kept at [rsp+32], the
// establisher frame being the stack pointer after the prologue.
int seh_GuardedCall(void (*call)(void*), void* context, seh_host::CaughtException* caught);
void seh_GuardedCallResume();

EXCEPTION_DISPOSITION seh_GuardedCallHandler(EXCEPTION_RECORD* exception, void* frame, CONTEXT*,
                                             DISPATCHER_CONTEXT* dispatcher) {
  if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0) return ExceptionContinueSearch;
  auto* caught = *reinterpret_cast<seh_host::CaughtException**>(static_cast<char*>(frame) + 32);
  seh_host::Describe(*exception, *caught);
  RtlUnwindEx(frame, reinterpret_cast<void*>(&seh_GuardedCallResume), exception, reinterpret_cast<void*>(1),
              dispatcher->ContextRecord, dispatcher->HistoryTable);
  return ExceptionContinueSearch;  // not reached: RtlUnwindEx resumes at the label
}

}  // extern "C"

asm(R"(
  .text
  .p2align 4
  .def seh_GuardedCall; .scl 2; .type 32; .endef
  .globl seh_GuardedCall
  .globl seh_GuardedCallResume
  .seh_proc seh_GuardedCall
seh_GuardedCall:
  subq $40, %rsp
  .seh_stackalloc 40
  .seh_endprologue
  movq %r8, 32(%rsp)
  movq %rcx, %rax
  movq %rdx, %rcx
  callq *%rax
  nop
  xorl %eax, %eax
  addq $40, %rsp
  ret
seh_GuardedCallResume:
  addq $40, %rsp
  ret
  .seh_handler seh_GuardedCallHandler, @except
  .seh_endproc
)");

namespace seh_host {

bool CallCatching(void (*call)(void*), void* context, CaughtException& caught) {
  return seh_GuardedCall(call, context, &caught) != 0;
}

}  // namespace seh_host
