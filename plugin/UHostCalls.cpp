#include "plugin/UHostCalls.h"

#include <initializer_list>
#include <type_traits>

#include "platform/UHostCall.h"

namespace tbp {

namespace {

// Gives back everything held, last taken first.
void GiveBack(void* context) {
  CallHoldings& held = *static_cast<CallHoldings*>(context);
  for (ProviderRef* ref : {held.paramLetter, held.params, held.result}) {
    if (ref != nullptr) ref->Release();
  }
  if (held.heapText != nullptr) held.heapText->reset();
}

// Runs call() in the host, holding `held`. No heap: the call is passed to the
// platform as a plain function and a pointer to the lambda.
template <typename Call>
void InHost(CallHoldings& held, Call&& call) {
  using CallType = std::remove_reference_t<Call>;
  platform::CallHost([](void* context) { (*static_cast<CallType*>(context))(); }, &call, &GiveBack, &held);
}

// Names `ref` in `slot` for one scope.
class Holding {
 public:
  Holding(ProviderRef*& slot, ProviderRef& ref) : slot_(slot) { slot_ = &ref; }
  ~Holding() { slot_ = nullptr; }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

 private:
  ProviderRef*& slot_;
};

}  // namespace

char ParamLetter(ITBPDataProvider* provider, std::int32_t item, CallHoldings& held) {
  char letter = ' ';
  if (provider == nullptr) return letter;
  ProviderRef ref(provider);
  const Holding hold(held.paramLetter, ref);
  InHost(held, [&] { provider->FetchData(item, &letter, 1); });
  return letter;
}

std::int32_t ParamInteger(ITBPDataProvider* provider, std::int32_t item, CallHoldings& held) {
  if (provider == nullptr) return 0;
  std::int32_t value = 0;
  InHost(held, [&] { value = provider->FetchInteger(item); });
  return value;
}

void StoreResult(ITBPDataProvider* result, const char* text, std::int32_t length, CallHoldings& held) {
  if (result == nullptr) return;
  InHost(held, [&] { result->StoreData(MacroResultId, text, length); });
}

}  // namespace tbp
