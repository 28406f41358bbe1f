// What the test publishers of a monitor's memory share: their commands, one
// a line on standard input, split into words; numbers and values in them;
// the loop that answers every command with "ok" or "error: WHAT"; and
// (Windows) the named mapping they write, with the monitor's mutex when it
// has one. A program that includes it links tool_common (the escapes).
//
// Words are bare or double-quoted, with the escapes \xHH, \0, \\ and \".
// Numbers are decimal or 0x-hexadecimal; values are decimal with a point.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/UEscapes.h"

#ifdef _WIN32
#include <windows.h>

#include "resource/UUniqueResource.h"
#endif

namespace testing_support {

struct CommandFailure {
  std::string what;
};

// Splits a line into its words; quoted words keep blanks. Escapes decoded.
inline std::vector<std::string> SplitCommandWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (true) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
    if (pos >= line.size()) return words;
    std::size_t start = pos;
    std::size_t end = pos;
    if (line[pos] == '"') {
      start = ++pos;
      while (pos < line.size() && line[pos] != '"') pos += line[pos] == '\\' ? 2 : 1;
      if (pos >= line.size()) throw CommandFailure{"unterminated quoted text"};
      end = pos++;
    } else {
      while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r') ++pos;
      end = pos;
    }
    auto word = tools::DecodeEscapes(line.substr(start, end - start));
    if (!word) throw CommandFailure{word.failure().message};
    words.push_back(std::move(*word));
  }
}

inline std::uint64_t CommandNumber(const std::string& text, std::uint64_t limit = 0xFFFFFFFF) {
  std::string_view digits = text;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > limit) {
    throw CommandFailure{"bad number \"" + text + "\""};
  }
  return value;
}

inline double CommandValue(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw CommandFailure{"bad value \"" + text + "\""};
  }
  return value;
}

inline void NeedWords(const std::vector<std::string>& words, std::size_t least, std::size_t most,
                      const char* usage) {
  if (words.size() < least || words.size() > most) throw CommandFailure{std::string("usage: ") + usage};
}

// Runs `run` on every command of standard input and answers it: "ok" once
// it returned, "error: WHAT" when it threw. Blank lines and lines starting
// with '#' get no answer. The exit code: 1 when a command failed.
inline int ServeCommands(const std::function<void(const std::vector<std::string>&)>& run) {
  bool failed = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    try {
      const std::vector<std::string> words = SplitCommandWords(line);
      if (words.empty() || words[0].starts_with("#")) continue;
      run(words);
      std::fputs("ok\n", stdout);
    } catch (const CommandFailure& failure) {
      std::fprintf(stdout, "error: %s\n", failure.what.c_str());
      failed = true;
    }
    std::fflush(stdout);
  }
  return failed ? 1 : 0;
}

#ifdef _WIN32

// A named mapping of an image's size (or of `mappingSize` when that is more:
// the image, then zeros), and the writer's mutex when it has one: a new
// mapping when the size changes, every write under the mutex. A write
// touches only the image's bytes and those the last one wrote, so a mapping
// of hundreds of MB costs no more than its image.
class NamedMappingWriter {
 public:
  explicit NamedMappingWriter(std::string name, std::string mutexName = {})
      : name_(std::move(name)), mutexName_(std::move(mutexName)) {}
  ~NamedMappingWriter() { Close(); }
  NamedMappingWriter(const NamedMappingWriter&) = delete;
  NamedMappingWriter& operator=(const NamedMappingWriter&) = delete;

  bool Open() const { return static_cast<bool>(view_); }

  void Write(const std::vector<std::byte>& image, bool withMutex = true, std::size_t mappingSize = 0) {
    const std::size_t size = std::max<std::size_t>({image.size(), mappingSize, 1});
    if (Open() && size != size_) Close();
    if (!Open()) Create(size, withMutex);
    const platform::HeldMutex hold =
        mutex_ ? platform::HoldMutex(mutex_.get(), INFINITE) : platform::HeldMutex();
    // A new mapping is zero; past the image, only what the last write left.
    auto* const bytes = static_cast<std::byte*>(view_.get());
    if (written_ > image.size()) std::memset(bytes + image.size(), 0, written_ - image.size());
    std::memcpy(bytes, image.data(), image.size());
    written_ = image.size();
  }

  void Close() {
    view_.reset();
    mapping_.reset();
    mutex_.reset();
    size_ = 0;
    written_ = 0;
  }

  // Takes the mutex, answers "held", keeps it `milliseconds`.
  void Hold(unsigned milliseconds) {
    if (!mutex_) throw CommandFailure{"no mutex to hold"};
    const platform::HeldMutex hold = platform::HoldMutex(mutex_.get(), INFINITE);
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    Sleep(milliseconds);
  }

 private:
  void Create(std::size_t size, bool withMutex) {
    // A reader that still has the old mapping open keeps it alive for a
    // moment; a new one of the same name must wait until it is gone.
    for (int attempt = 0;; ++attempt) {
      // Checked before the owner takes it: a release must not change the last error.
      platform::UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                        static_cast<DWORD>(size), name_.c_str()));
      if (!mapping)
        throw CommandFailure{"cannot create the mapping: error " + std::to_string(GetLastError())};
      if (GetLastError() != ERROR_ALREADY_EXISTS) {
        mapping_ = std::move(mapping);
        break;
      }
      if (attempt == 200) throw CommandFailure{"the mapping exists already"};
      Sleep(10);
    }
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, size));
    if (!view_) throw CommandFailure{"cannot map the mapping: error " + std::to_string(GetLastError())};
    size_ = size;
    if (withMutex && !mutexName_.empty()) {
      mutex_.reset(CreateMutexA(nullptr, FALSE, mutexName_.c_str()));
      if (!mutex_) throw CommandFailure{"cannot create the mutex: error " + std::to_string(GetLastError())};
    }
  }

  std::string name_;
  std::string mutexName_;
  platform::UniqueHandle mapping_;
  platform::UniqueHandle mutex_;
  platform::UniqueView view_;
  std::size_t size_ = 0;
  std::size_t written_ = 0;  // the bytes the last write wrote
};

#else

// Named mappings are Windows objects; natively the publishers only save.
class NamedMappingWriter {
 public:
  explicit NamedMappingWriter(const std::string& = {}, const std::string& = {}) {}
  bool Open() const { return false; }
  void Write(const std::vector<std::byte>&, bool = true, std::size_t = 0) {
    throw CommandFailure{"no named mappings on this system"};
  }
  void Close() {}
  void Hold(unsigned) { throw CommandFailure{"no mutex on this system"}; }
};

#endif

}  // namespace testing_support
