#include "plugin/UDataProvider.h"

namespace tbp {

char ParamLetter(ITBPDataProvider* provider, std::int32_t item) {
  char letter = ' ';
  if (provider == nullptr) return letter;
  ProviderRef ref(provider);
  provider->FetchData(item, &letter, 1);
  return letter;
}

std::int32_t ParamInteger(ITBPDataProvider* provider, std::int32_t item) {
  if (provider == nullptr) return 0;
  return provider->FetchInteger(item);
}

}  // namespace tbp
