// x64 Windows side of the host call: a small function of our own whose unwind
// information names an unwind handler. The system's unwind (RtlUnwindEx,
// started by the host's handler) calls it with EXCEPTION_UNWINDING on its way
// through the frame. GCC's own exceptions unwind with RtlUnwindEx too, so
// for them the handler runs as well, just before the caller's destructors.
#ifndef __x86_64__
#error "UHostCallWin32X64.cpp is the x86_64 side"
#endif

#include <windows.h>

#include "platform/UHostCall.h"

namespace {

struct UnwindAction {
  platform::HostUnwindFn onUnwind;
  void* unwindContext;
};

}  // namespace

extern "C" {

// voq_GuardedHostCall(call, context, action): calls call(context) with action
// kept at [rsp+32] of its frame, the establisher frame the system hands the
// handler (no frame register, so the stack pointer after the prologue). The
// 40 bytes are the callee's 32-byte home area and that slot, and keep the
// stack 16-byte aligned at the call. The nop keeps the return address off the
// epilogue: an unwinder that sees an epilogue there takes the frame for one
// being left and calls no handler for it.
void voq_GuardedHostCall(platform::HostCallFn call, void* context, UnwindAction* action);

EXCEPTION_DISPOSITION voq_HostCallUnwindHandler(EXCEPTION_RECORD* exception, void* frame, CONTEXT*,
                                                DISPATCHER_CONTEXT*) {
  if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0) {
    UnwindAction* action = *reinterpret_cast<UnwindAction**>(static_cast<char*>(frame) + 32);
    const platform::HostUnwindFn onUnwind = action->onUnwind;
    action->onUnwind = nullptr;
    if (onUnwind != nullptr) onUnwind(action->unwindContext);
  }
  return ExceptionContinueSearch;
}

}  // extern "C"

asm(R"(
  .text
  .p2align 4
  .def voq_GuardedHostCall; .scl 2; .type 32; .endef
  .globl voq_GuardedHostCall
  .seh_proc voq_GuardedHostCall
voq_GuardedHostCall:
  subq $40, %rsp
  .seh_stackalloc 40
  .seh_endprologue
  movq %r8, 32(%rsp)
  movq %rcx, %rax
  movq %rdx, %rcx
  callq *%rax
  nop
  addq $40, %rsp
  ret
  .seh_handler voq_HostCallUnwindHandler, @unwind
  .seh_endproc
)");

namespace platform {

void CallHost(HostCallFn call, void* context, HostUnwindFn onUnwind, void* unwindContext) {
  UnwindAction action{onUnwind, unwindContext};
  voq_GuardedHostCall(call, context, &action);
}

}  // namespace platform
