// Reads a module's version record back through the Windows version API, as
// Explorer's "Details" page does, and checks it against the release:
//
//   version_record MODULE EXPECTED
//
// Prints the fixed file and product versions, the file type, the string
// FileVersion and ProductVersion of every translation the record lists, and
// every string of every string table. Exits 0 when both fixed versions and
// both version strings equal EXPECTED (e.g. 1.0.0.0), the file type is a
// DLL and every other string is empty; 1 with the reasons otherwise; 2 when
// the record cannot be read at all.
#include <windows.h>
#include <winver.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

std::string FourPartVersion(DWORD ms, DWORD ls) {
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(ms)),
                static_cast<unsigned long>(LOWORD(ms)), static_cast<unsigned long>(HIWORD(ls)),
                static_cast<unsigned long>(LOWORD(ls)));
  return text;
}

// One string of a string table, as stored in the record.
struct RecordString {
  std::string table;
  std::string key;
  std::string value;
};

std::uint16_t Word(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) |
                                    (std::to_integer<unsigned>(bytes[at + 1]) << 8));
}

std::size_t AlignDword(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

// A NUL-terminated UTF-16 text at `at`, at most up to `end`; the record's
// keys and values are ASCII, anything else shows as '?'.
std::string Utf16Text(std::span<const std::byte> bytes, std::size_t at, std::size_t end,
                      std::size_t* after = nullptr) {
  std::string text;
  std::size_t i = at;
  for (; i + 1 < end; i += 2) {
    const std::uint16_t unit = Word(bytes, i);
    if (unit == 0) {
      i += 2;
      break;
    }
    text.push_back(unit < 128 ? static_cast<char>(unit) : '?');
  }
  if (after != nullptr) *after = i;
  return text;
}

// The nodes of the 32-bit (UTF-16) record: wLength, wValueLength, wType,
// key, padding, value, padding, children. Collects every String node below
// StringFileInfo; false when the layout does not hold together.
bool CollectStrings(std::span<const std::byte> bytes, std::size_t at, std::size_t limit, int depth,
                    const std::string& table, std::vector<RecordString>& strings) {
  if (at + 6 > limit) return false;
  const std::size_t length = Word(bytes, at);
  const std::size_t valueLength = Word(bytes, at + 2);
  const std::uint16_t type = Word(bytes, at + 4);
  if (length < 6 || at + length > limit) return false;
  const std::size_t end = at + length;
  std::size_t afterKey = 0;
  const std::string key = Utf16Text(bytes, at + 6, end, &afterKey);
  const std::size_t valueAt = AlignDword(afterKey);
  // A text value's length counts UTF-16 units, a binary one bytes.
  const std::size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;

  // VS_VERSION_INFO > StringFileInfo > a string table > its String nodes.
  if (depth == 3) {
    strings.push_back({table, key, valueAt < end ? Utf16Text(bytes, valueAt, end) : std::string{}});
    return true;
  }
  if (depth == 1 && key != "StringFileInfo") return true;  // VarFileInfo and the like

  std::size_t child = AlignDword(valueAt + valueBytes);
  const std::string childTable = depth == 2 ? key : table;
  while (child + 6 <= end) {
    const std::size_t childLength = Word(bytes, child);
    if (childLength == 0) break;
    if (!CollectStrings(bytes, child, end, depth + 1, childTable, strings)) return false;
    child = AlignDword(child + childLength);
  }
  return true;
}

// VerQueryValueA of one string of one translation; `found` is false when
// the record has no such string.
std::string QueryString(const void* block, const char* translation, const char* name, bool& found) {
  const std::string path = std::string("\\StringFileInfo\\") + translation + "\\" + name;
  void* value = nullptr;
  UINT length = 0;
  found = VerQueryValueA(block, path.c_str(), &value, &length) != 0 && value != nullptr;
  if (!found) return {};
  const char* text = static_cast<const char*>(value);
  return std::string(text, strnlen(text, length));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: version_record MODULE EXPECTED-VERSION\n");
    return 2;
  }
  const char* module = argv[1];
  const std::string expected = argv[2];

  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(module, &handle);
  if (size == 0) {
    std::fprintf(stderr, "version_record: %s has no version record (error %lu)\n", module,
                 static_cast<unsigned long>(GetLastError()));
    return 2;
  }
  std::vector<std::byte> block(size);
  if (!GetFileVersionInfoA(module, 0, size, block.data())) {
    std::fprintf(stderr, "version_record: GetFileVersionInfoA failed (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 2;
  }

  std::vector<std::string> faults;

  void* fixedValue = nullptr;
  UINT fixedLength = 0;
  if (!VerQueryValueA(block.data(), "\\", &fixedValue, &fixedLength) ||
      fixedLength < sizeof(VS_FIXEDFILEINFO)) {
    std::fprintf(stderr, "version_record: the record has no fixed file information\n");
    return 2;
  }
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, fixedValue, sizeof fixed);
  const std::string fileVersion = FourPartVersion(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
  const std::string productVersion = FourPartVersion(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
  std::printf("fixed FileVersion %s\n", fileVersion.c_str());
  std::printf("fixed ProductVersion %s\n", productVersion.c_str());
  std::printf("fixed FileType %s\n", fixed.dwFileType == VFT_DLL ? "DLL" : "other");
  if (fixed.dwSignature != 0xFEEF04BD) faults.emplace_back("fixed information has a wrong signature");
  if (fileVersion != expected) faults.push_back("fixed FileVersion is " + fileVersion);
  if (productVersion != expected) faults.push_back("fixed ProductVersion is " + productVersion);
  if (fixed.dwFileType != VFT_DLL) faults.emplace_back("fixed FileType is not a DLL");

  // The translations the record declares, each a language and a code page.
  void* translationValue = nullptr;
  UINT translationLength = 0;
  std::vector<std::string> translations;
  if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translationValue, &translationLength)) {
    const auto* pairs = static_cast<const WORD*>(translationValue);
    for (UINT i = 0; i + 1 < translationLength / sizeof(WORD); i += 2) {
      char name[16];
      std::snprintf(name, sizeof name, "%04X%04X", pairs[i], pairs[i + 1]);
      translations.emplace_back(name);
    }
  }
  if (translations.empty()) faults.emplace_back("the record declares no translation");
  for (const std::string& translation : translations) {
    for (const char* name : {"FileVersion", "ProductVersion"}) {
      bool found = false;
      const std::string value = QueryString(block.data(), translation.c_str(), name, found);
      const std::string shown = found ? "\"" + value + "\"" : "(none)";
      std::printf("string %s %s %s\n", translation.c_str(), name, shown.c_str());
      // NOLINTNEXTLINE(performance-inefficient-string-concatenation): each + appends to the first's string
      if (value != expected) faults.push_back("string " + translation + " " + name + " is not " + expected);
    }
  }

  // Every string of every table, read from the record itself: VerQueryValue
  // answers only for names one asks about.
  std::vector<RecordString> strings;
  const std::span<const std::byte> bytes(block.data(), block.size());
  const std::size_t recordLength = Word(bytes, 0);
  if (recordLength > bytes.size() || Utf16Text(bytes, 6, recordLength) != "VS_VERSION_INFO" ||
      !CollectStrings(bytes, 0, recordLength, 0, {}, strings)) {
    faults.emplace_back("the record's string tables could not be read");
  }
  for (const RecordString& s : strings) {
    std::printf("table %s %s \"%s\"\n", s.table.c_str(), s.key.c_str(), s.value.c_str());
    const bool isVersion = s.key == "FileVersion" || s.key == "ProductVersion";
    if (!isVersion && !s.value.empty()) faults.push_back("string " + s.key + " is not empty");
  }

  for (const std::string& fault : faults) std::fprintf(stderr, "version_record: %s\n", fault.c_str());
  return faults.empty() ? 0 : 1;
}
