// What the Windows tests of the counters source set up in their Wine
// prefix, each undone when its owner goes: the stand-in pdh.dll in the
// system folder, where the bridge loads pdh.dll from (Wine 8 takes a DLL
// there that is not its own placeholder over its built-in one; "pdh=n" in
// the WINEDLLOVERRIDES the test's children inherit makes that sure); the
// nominal clock of processor 0 in the registry; the stand-in's script,
// named by VOQ_PDH_STANDIN for the stand-in in every process the test
// starts.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "UChildProcess.h"
#include "resource/UUniqueResource.h"

namespace bridgetest {

inline constexpr wchar_t NominalClockKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

inline std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length < MAX_PATH ? length : 0);
}

// The system folder as a process of this test's kind sees it (Wine's
// syswow64 for an x86 test in a 64-bit prefix, through the folder's
// redirection) holds the stand-in as pdh.dll while this lives; the prefix's
// own file is put back after.
class InstalledStandin {
 public:
  explicit InstalledStandin(const std::string& standin) {
    const std::wstring target = SystemFolder() + L"\\pdh.dll";
    target_ = target;
    saved_ = target + L".voq-saved";
    if (GetFileAttributesW(saved_.c_str()) == INVALID_FILE_ATTRIBUTES) {
      EXPECT_TRUE(CopyFileW(target.c_str(), saved_.c_str(), TRUE)) << GetLastError();
    }
    const std::wstring from = std::filesystem::path(tooltest::HostPath(standin)).wstring();
    installed_ = CopyFileW(from.c_str(), target.c_str(), FALSE) != 0;
    EXPECT_TRUE(installed_) << "cannot copy the stand-in into the system folder: " << GetLastError();
    wchar_t overrides[512];
    const DWORD length = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 512);
    if (length != 0 && length < 512) overrides_ = std::wstring(overrides, length);
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", (L"pdh=n;" + overrides_.value_or(L"")).c_str());
  }
  ~InstalledStandin() {
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides_ ? overrides_->c_str() : nullptr);
    if (CopyFileW(saved_.c_str(), target_.c_str(), FALSE)) DeleteFileW(saved_.c_str());
  }
  InstalledStandin(const InstalledStandin&) = delete;
  InstalledStandin& operator=(const InstalledStandin&) = delete;

  bool Installed() const { return installed_; }

 private:
  std::wstring target_, saved_;
  std::optional<std::wstring> overrides_;
  bool installed_ = false;
};

// The value ~MHz of processor 0 as the test sets it (none: removed), put
// back as it was when this goes.
class NominalClock {
 public:
  NominalClock() {
    platform::UniqueRegistryKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, NominalClockKey, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
      key.release();
      ADD_FAILURE() << "cannot open HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
      return;
    }
    DWORD mhz = 0, type = 0, size = sizeof mhz;
    if (RegQueryValueExW(key.get(), L"~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD) {
      saved_ = mhz;
    }
  }
  ~NominalClock() { Set(saved_); }
  NominalClock(const NominalClock&) = delete;
  NominalClock& operator=(const NominalClock&) = delete;

  static void Set(std::optional<DWORD> mhz) {
    platform::UniqueRegistryKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, NominalClockKey, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) {
      key.release();
      ADD_FAILURE() << "cannot open the processor's key";
      return;
    }
    if (mhz) {
      EXPECT_EQ(
          RegSetValueExW(key.get(), L"~MHz", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*mhz), sizeof *mhz),
          ERROR_SUCCESS);
    } else {
      RegDeleteValueW(key.get(), L"~MHz");
    }
  }

 private:
  std::optional<DWORD> saved_;
};

// The stand-in's script at `path`, named to the stand-in of this process and
// of those it starts while this lives.
class StandinScript {
 public:
  explicit StandinScript(std::string path) : path_(std::move(path)) {
    SetEnvironmentVariableA("VOQ_PDH_STANDIN", tooltest::HostPath(path_).c_str());
  }
  ~StandinScript() { SetEnvironmentVariableA("VOQ_PDH_STANDIN", nullptr); }
  StandinScript(const StandinScript&) = delete;
  StandinScript& operator=(const StandinScript&) = delete;

  // Written whole under another name and moved over the script, so that the
  // stand-in never reads half of it.
  void Write(const std::string& text) const {
    tooltest::WriteFile(path_ + ".new", text);
    const std::string from = tooltest::HostPath(path_ + ".new"), to = tooltest::HostPath(path_);
    EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
  }

 private:
  std::string path_;
};

}  // namespace bridgetest
