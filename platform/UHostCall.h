// Calls into the host that may end in one of the host's own structured
// exceptions: a Windows host raises them from its interface methods and
// catches them around its call into the plug-in, unwinding the plug-in's
// frames on the way. GCC's code takes no part in that unwind (no frame on the
// i686 handler chain; on x64 its handler runs no cleanup for a foreign code),
// so the caller says here what to give back when it happens.
//
// UHostCallWin32X86.cpp and UHostCallWin32X64.cpp are the Windows sides,
// UHostCallPosix.cpp the POSIX side, where there is no such exception.
#pragma once

namespace platform {

using HostCallFn = void (*)(void* context);
using HostUnwindFn = void (*)(void* context);

// Runs call(context) under a frame of its own. When an exception unwinds
// that frame, onUnwind(unwindContext) runs once, before the unwind goes on to
// the frames below; the exception itself is never handled, changed or
// stopped here. A normal return runs nothing more.
void CallHost(HostCallFn call, void* context, HostUnwindFn onUnwind, void* unwindContext);

}  // namespace platform
