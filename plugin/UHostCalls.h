// The plug-in's calls into the host's providers. A Windows host may raise a
// structured exception from any of them and catch it around its
// TBP_ExecMacro call; no destructor of ours runs then. So each call runs
// under platform::CallHost, and names what the evaluation holds at that
// moment: the unwind gives all of it back, once, and the exception goes on
// to the host as it came. C++ exceptions take the destructors' way as
// always, and a reference given back by the unwind is not given back again.
// (On x64 GCC's own exceptions unwind through the frame too, so an exception
// out of a host call is never to be caught inside the plug-in: what the call
// held is given back by then.)
#pragma once

#include <cstdint>
#include <memory>

#include "plugin/UDataProvider.h"

namespace tbp {

// What one TBP_ExecMacro call holds at a time: the dispatcher's two provider
// references, ParamLetter's own while it reads, and the heap text of a long
// unknown name while it is delivered. Each is null when not held.
struct CallHoldings {
  ProviderRef* result = nullptr;
  ProviderRef* params = nullptr;
  ProviderRef* paramLetter = nullptr;
  std::unique_ptr<char[]>* heapText = nullptr;
};

// First byte of parameter `item`: a space when the parameter is absent or
// empty, or when there is no provider at all. A reference of its own for the
// call, although the caller holds one too: the host's interface asks for it,
// and a host may count the references it sees during each call.
char ParamLetter(ITBPDataProvider* provider, std::int32_t item, CallHoldings& held);

// Parameter `item` as an integer; 0 when there is no provider.
std::int32_t ParamInteger(ITBPDataProvider* provider, std::int32_t item, CallHoldings& held);

// Hands the `length` bytes at `text` to `result` as the macro result, under
// MacroResultId; nothing when there is no provider.
void StoreResult(ITBPDataProvider* result, const char* text, std::int32_t length, CallHoldings& held);

}  // namespace tbp
