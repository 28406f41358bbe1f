#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mbmpublish/USensorFile.h"
#include "sensors/UTypes.h"
#include "support/UBlockImage.h"

namespace {

using namespace std::string_literals;
using tools::SensorLine;

// A double, where -INFINITY would be a float made a double.
constexpr double Infinity = std::numeric_limits<double>::infinity();

struct GoodLine {
  std::string line;
  std::uint8_t kind;
  std::string name;
  double current, low, high;
};

bool SameValue(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : a == b;
}

TEST(SensorLine, ReadsEveryFieldForm) {
  const GoodLine cases[] = {
      {"T CPU 45.5 20 60", 1, "CPU", 45.5, 20, 60},
      {"V VCore 1.504 1.35 1.6", 2, "VCore", 1.504, 1.35, 1.6},
      {"F Fan1 2410 2000 3000", 3, "Fan1", 2410, 2000, 3000},
      {"C FSB 200 199.5 200.8", 4, "FSB", 200, 199.5, 200.8},
      {"t cpu 1 2 3", 1, "cpu", 1, 2, 3},
      {"0 Nothing 0 0 0", 0, "Nothing", 0, 0, 0},
      {"7 Odd 1 2 3", 7, "Odd", 1, 2, 3},
      {"255 Max 1 2 3", 255, "Max", 1, 2, 3},
      {"005 Padded 1 2 3", 5, "Padded", 1, 2, 3},
      {"\tV  \"+12V rail\"\t+12.1   +11.4 1.26e1  ", 2, "+12V rail", 12.1, 11.4, 12.6},
      {"V -12V -11.9 -12.5 -11.5", 2, "-12V", -11.9, -12.5, -11.5},
      {"T Core#1 40 30 50", 1, "Core#1", 40, 30, 50},
      {"T CPU 45 20 60 # package sensor", 1, "CPU", 45, 20, 60},
      {"T CPU 45 20 60\r", 1, "CPU", 45, 20, 60},
      {"T ABCDEFGHIJKL 1 2 3", 1, "ABCDEFGHIJKL", 1, 2, 3},
      {R"(T "ABCDEFGHIJ\x4B\\" 1 2 3)", 1, R"(ABCDEFGHIJK\)", 1, 2, 3},  // 12 bytes once decoded
      {"T \"\" 1 2 3", 1, "", 1, 2, 3},
      {R"(T "\x00AB" 1 2 3)", 1, "\0AB"s, 1, 2, 3},
      {R"(T AB\0CD 1 2 3)", 1, "AB\0CD"s, 1, 2, 3},
      {R"(T "say \"hi\"" 1 2 3)", 1, R"(say "hi")", 1, 2, 3},
      {R"(T a\\b 1 2 3)", 1, R"(a\b)", 1, 2, 3},
      {R"(T "\xC4\xFF" 1 2 3)", 1, "\xC4\xFF", 1, 2, 3},
      {"T CPU nan inf -inf", 1, "CPU", NAN, Infinity, -Infinity},
      {"T CPU 1e-3 .5 5.", 1, "CPU", 0.001, 0.5, 5},
  };
  for (const GoodLine& c : cases) {
    const auto parsed = mbmpublish::ParseSensorLine(c.line);
    ASSERT_TRUE(parsed) << c.line << ": " << parsed.failure().message;
    const std::optional<tools::SensorLine>& record = *parsed;
    ASSERT_TRUE(record.has_value()) << c.line;
    EXPECT_EQ(record->kind, c.kind) << c.line;
    EXPECT_EQ(record->name, c.name) << c.line;
    EXPECT_TRUE(SameValue(record->current, c.current)) << c.line << ": " << record->current;
    EXPECT_TRUE(SameValue(record->low, c.low)) << c.line << ": " << record->low;
    EXPECT_TRUE(SameValue(record->high, c.high)) << c.line << ": " << record->high;
  }
}

TEST(SensorLine, BlankAndCommentLinesHoldNoRecord) {
  for (const std::string line : {"", "   ", "\t", "\r", "# a comment", "   # indented comment"}) {
    const auto parsed = mbmpublish::ParseSensorLine(line);
    ASSERT_TRUE(parsed) << line << ": " << parsed.failure().message;
    EXPECT_FALSE(parsed->has_value()) << line;
  }
}

struct BadLine {
  std::string line;
  std::string message;  // a part of the error
};

TEST(SensorLine, MalformedLinesSayWhatIsWrong) {
  const BadLine cases[] = {
      {"X CPU 1 2 3", "unknown kind \"X\""},
      {"TT CPU 1 2 3", "unknown kind"},
      {"-1 CPU 1 2 3", "unknown kind"},
      {"\"T\" CPU 1 2 3", "unknown kind"},
      {"256 CPU 1 2 3", "kind code 256 is out of range"},
      {"T", "missing NAME"},
      {"T CPU", "missing CURRENT"},
      {"T CPU 1 2", "missing HIGH"},
      {"T CPU 1 2 # comment too early", "missing HIGH"},
      {"T CPU 1 2 3 4", "unexpected text after HIGH: \"4\""},
      {"T ABCDEFGHIJKLM 1 2 3", "name is 13 bytes long; at most 12 fit"},
      {R"(T "ABCDEFGHIJKL\0" 1 2 3)", "name is 13 bytes long"},
      {"T \"open 1 2 3", "unterminated quoted name"},
      {"T \"a\"b 1 2 3", "text right after the closing quote"},
      {"T Fan\"1 1 2 3", "stray double quote"},
      {R"(T "\q" 1 2 3)", "unknown escape"},
      {R"(T "\x4" 1 2 3)", "two hexadecimal digits"},
      {R"(T CPU\ X 1 2 3)", "name: backslash at the end"},
      {"T CPU 1,5 2 3", "bad number \"1,5\" for CURRENT"},
      {"T CPU 1 45.5C 3", "bad number \"45.5C\" for LOW"},
      {"T CPU 1 2 0x10", "bad number \"0x10\" for HIGH"},
      {"T CPU \"1\" 2 3", "bad number"},
      {"T CPU - 2 3", "bad number"},
      {"T CPU ++1 2 3", "bad number"},
      {"T CPU 1e999 2 3", "out of range"},
      {"T CPU\x01 1 2 3", "control byte 0x01"},
  };
  for (const BadLine& c : cases) {
    const auto parsed = mbmpublish::ParseSensorLine(c.line);
    ASSERT_FALSE(parsed) << c.line;
    const std::string& error = parsed.failure().message;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.line << " gave: " << error;
  }
}

TEST(SensorText, ErrorsCarryTheirLineNumber) {
  struct Case {
    std::string text;
    std::size_t line;
    std::string message;
  };
  const Case cases[] = {
      {"Q CPU 1 2 3\n", 1, "unknown kind"},
      {"# header\n\nT CPU 1 2 3\nT SYS 1 2\n", 4, "missing HIGH"},
      {"T CPU 1 2 3\r\n\r\nT SYS 1 2 x\r\n", 3, "bad number \"x\""},
      {"T CPU 1 2 3\nT SYS 1 2 3 4", 2, "unexpected text"},
  };
  for (const Case& c : cases) {
    std::vector<SensorLine> records;
    tools::Failure error;
    EXPECT_FALSE(testing_support::ParseSensors(c.text, records, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
  }
}

TEST(SensorText, KeepsFileOrderAndAllowsAHundredRecords) {
  std::string text = "# one hundred sensors\n";
  for (int i = 0; i < 100; ++i) text += "T S" + std::to_string(i) + " " + std::to_string(i) + " 0 0\n\n";
  std::vector<SensorLine> records;
  tools::Failure error;
  ASSERT_TRUE(testing_support::ParseSensors(text, records, error)) << error.message;
  ASSERT_EQ(records.size(), 100u);
  EXPECT_EQ(records[0].name, "S0");
  EXPECT_EQ(records[99].name, "S99");
  EXPECT_EQ(records[99].current, 99.0);

  text += "# still fine\nV Extra 1 2 3\n";
  EXPECT_FALSE(testing_support::ParseSensors(text, records, error));
  EXPECT_EQ(error.line, 203u);
  EXPECT_NE(error.message.find("more than 100"), std::string::npos) << error.message;
}

TEST(SensorText, EmptyTextHasNoRecords) {
  std::vector<SensorLine> records{SensorLine{}};
  tools::Failure error;
  EXPECT_TRUE(testing_support::ParseSensors("", records, error));
  EXPECT_TRUE(testing_support::ParseSensors("# nothing\n\n", records, error));
  EXPECT_TRUE(records.empty());
}

double DoubleAt(const std::vector<std::byte>& image, std::size_t offset) {
  double value = 0;
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

TEST(BlockImage, PlacesRecordsAtTheMonitorsOffsets) {
  std::vector<SensorLine> records(100);
  records[0] = {1, "CPU", 45.5, 20.25, 60.125};
  records[1] = {7, "ABCDEFGHIJKL", -1, -2, -3};
  records[2] = {2, "", 3.3, 3.2, 3.4};
  records[99] = {2, "Last", 12, 11, 13};
  const std::vector<std::byte> image = tools::BuildBlockImage(records);
  ASSERT_EQ(image.size(), 8088u);

  // The header is zero.
  for (std::size_t i = 0; i < 88; ++i) ASSERT_EQ(image[i], std::byte{0}) << i;
  // Record 0 at 88: kind, name padded with NULs, the three doubles at 16, 24, 32.
  EXPECT_EQ(image[88], std::byte{1});
  EXPECT_EQ(std::memcmp(image.data() + 89, "CPU\0\0\0\0\0\0\0\0\0", 12), 0);
  for (std::size_t i = 101; i < 104; ++i) EXPECT_EQ(image[i], std::byte{0}) << i;
  EXPECT_EQ(DoubleAt(image, 104), 45.5);
  EXPECT_EQ(DoubleAt(image, 112), 20.25);
  EXPECT_EQ(DoubleAt(image, 120), 60.125);
  for (std::size_t i = 128; i < 168; ++i) EXPECT_EQ(image[i], std::byte{0}) << i;
  // Record 1 at 168: other kind codes are written as given; 12 name bytes, no NUL.
  EXPECT_EQ(image[168], std::byte{7});
  EXPECT_EQ(std::memcmp(image.data() + 169, "ABCDEFGHIJKL", 12), 0);
  EXPECT_EQ(image[181], std::byte{0});
  EXPECT_EQ(DoubleAt(image, 184), -1.0);
  // Record 2: an empty name is twelve NULs.
  EXPECT_EQ(image[248], std::byte{2});
  for (std::size_t i = 249; i < 261; ++i) EXPECT_EQ(image[i], std::byte{0}) << i;
  // Record 99, the last, at 88 + 99 * 80.
  EXPECT_EQ(image[8008], std::byte{2});
  EXPECT_EQ(std::memcmp(image.data() + 8009, "Last", 5), 0);
  EXPECT_EQ(DoubleAt(image, 8040), 13.0);
}

TEST(BlockImage, UnusedRecordsAreZero) {
  const std::vector<SensorLine> records = {{1, "CPU", 45, 20, 60}};
  const std::vector<std::byte> image = tools::BuildBlockImage(records);
  for (std::size_t i = 168; i < image.size(); ++i) ASSERT_EQ(image[i], std::byte{0}) << i;
}

TEST(BlockImage, ValuesAreCopiedBitForBit) {
  const double negativeZero = -0.0;
  const std::vector<SensorLine> records = {{1, "Z", negativeZero, NAN, -Infinity}};
  const std::vector<std::byte> image = tools::BuildBlockImage(records);
  const auto negativeZeroBits = std::bit_cast<std::uint64_t>(negativeZero);
  EXPECT_EQ(std::memcmp(image.data() + 104, &negativeZeroBits, 8), 0);
  EXPECT_TRUE(std::isnan(DoubleAt(image, 112)));
  EXPECT_EQ(DoubleAt(image, 120), -Infinity);
}

TEST(BlockImage, FillBlockTruncatesOrZeroPads) {
  const std::vector<SensorLine> records = {{1, "CPU", 45, 20, 60}};
  const std::vector<std::byte> image = tools::BuildBlockImage(records);

  std::vector<std::byte> shortBlock(100, std::byte{0xEE});
  tools::FillBlock(shortBlock, image);
  EXPECT_EQ(std::memcmp(shortBlock.data(), image.data(), 100), 0);

  std::vector<std::byte> longBlock(9000, std::byte{0xEE});
  tools::FillBlock(longBlock, image);
  EXPECT_EQ(std::memcmp(longBlock.data(), image.data(), image.size()), 0);
  for (std::size_t i = image.size(); i < longBlock.size(); ++i) ASSERT_EQ(longBlock[i], std::byte{0}) << i;
}

// A reader's copy of a name field while the publisher rewrites it: with
// memcpy, as a reader copies a mapped block; under ThreadSanitizer byte by
// byte with atomic loads in the same order, so that it judges the
// publisher's stores and not the test's reads of them. Returns false for a
// copy that took longer than the publisher's pause between the steps of a
// name's rewrite (the reader lost its processor meanwhile): no order of
// stores alone can keep such a reader from seeing a mix.
#if defined(__SANITIZE_THREAD__)
#define VOQ_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOQ_TEST_UNDER_TSAN 1
#endif
#endif

bool CopyName(std::byte* field, std::string& name) {
  char copy[sensors::NameFieldSize];
  const auto start = std::chrono::steady_clock::now();
#ifdef VOQ_TEST_UNDER_TSAN
  for (std::size_t i = 0; i < sizeof copy; ++i) {
    copy[i] = static_cast<char>(std::atomic_ref<unsigned char>(*reinterpret_cast<unsigned char*>(field + i))
                                    .load(std::memory_order_acquire));
  }
#else
  std::memcpy(copy, field, sizeof copy);
#endif
  if (std::chrono::steady_clock::now() - start > std::chrono::microseconds(20)) return false;
  name.assign(copy, strnlen(copy, sizeof copy));
  return true;
}

TEST(BlockImage, UpdateBlockNeverShowsAMixOfTwoNames) {
  // Names of different lengths whose heads and tails land in different words.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Composite", "Package"}, {"ABCDEFGHIJKL", "x"}, {"CPU Package", "Chipset"}};
  for (const auto& pair : pairs) {
    const std::string& first = pair.first;
    const std::string& second = pair.second;
    std::vector<SensorLine> one = {{1, "Other", 1, 2, 3}, {1, first, 45, 20, 60}};
    std::vector<SensorLine> two = one;
    two[1].name = second;
    two[1].current = 46;
    const std::vector<std::byte> images[] = {tools::BuildBlockImage(one), tools::BuildBlockImage(two)};
    alignas(8) static std::byte block[sensors::BlockSize];
    tools::FillBlock(block, images[0]);
    std::byte* const field = block + sensors::RecordOffset(1) + offsetof(sensors::MbmSensorRecord, name);

    std::atomic<bool> done{false};
    std::atomic<int> readersReady{0};
    std::atomic<bool> sawFirst{false}, sawSecond{false};
    constexpr int Readers = 3;
    std::vector<std::set<std::string>> seen(Readers);
    std::vector<std::thread> readers;
    readers.reserve(Readers);
    for (int r = 0; r < Readers; ++r) {
      readers.emplace_back([&, r] {
        readersReady.fetch_add(1);
        std::string name;
        while (!done.load(std::memory_order_relaxed)) {
          if (!CopyName(field, name)) continue;
          seen[static_cast<std::size_t>(r)].insert(name);
          if (name == first) sawFirst = true;
          if (name == second) sawSecond = true;
        }
      });
    }
    while (readersReady.load() != Readers) std::this_thread::yield();
    // A third of a second and a thousand rewrites at least, each name shown a
    // moment, and on until the readers have seen both names (at most 20 s on
    // a machine so busy that they hardly run).
    const auto start = std::chrono::steady_clock::now();
    auto goOn = [&](int round) {
      const auto spent = std::chrono::steady_clock::now() - start;
      if (round < 1000 || spent < std::chrono::milliseconds(300)) return true;
      return !(sawFirst && sawSecond) && spent < std::chrono::seconds(20);
    };
    for (int round = 0; goOn(round); ++round) {
      tools::UpdateBlock(block, images[(round + 1) % 2]);
      const auto shown = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
      while (std::chrono::steady_clock::now() < shown) {
      }
    }
    done = true;
    for (std::thread& reader : readers) reader.join();

    std::set<std::string> all;
    for (const auto& names : seen) all.insert(names.begin(), names.end());
    for (const std::string& name : all) {
      EXPECT_TRUE(name == first || name == second || name.empty()) << "a reader saw \"" << name << "\"";
    }
    EXPECT_TRUE(all.contains(first) && all.contains(second)) << first << " / " << second;
  }
}

}  // namespace
