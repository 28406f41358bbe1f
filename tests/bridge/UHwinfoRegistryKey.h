// HWiNFO's key of gadget values in the Wine prefix's registry, as the
// Windows tests write it (the monitor writes it so, through the same calls).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <string>

#include "resource/UUniqueResource.h"

namespace bridgetest {

inline constexpr wchar_t HwinfoRegistryKeyPath[] = L"SOFTWARE\\HWiNFO64\\VSB";

inline void DeleteHwinfoRegistryKey() {
  RegDeleteTreeW(HKEY_CURRENT_USER, HwinfoRegistryKeyPath);
}

// The text value `name` under the key, made with the key when it is not there.
inline void SetHwinfoRegistryText(const std::wstring& name, const std::wstring& text) {
  platform::UniqueRegistryKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, HwinfoRegistryKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            key.put(), nullptr),
            ERROR_SUCCESS);
  const std::size_t size = (text.size() + 1) * sizeof(wchar_t);
  EXPECT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(size)),
            ERROR_SUCCESS);
}

}  // namespace bridgetest
