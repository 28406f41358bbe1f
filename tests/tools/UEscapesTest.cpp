#include <gtest/gtest.h>

#include <string>

#include "common/UEscapes.h"

namespace {

using namespace std::string_literals;

struct GoodCase {
  std::string text;
  std::string decoded;
};

TEST(Escapes, DecodeEveryEscapeToItsByte) {
  const GoodCase cases[] = {
      {"plain", "plain"},
      {"", ""},
      {R"(\x41\x4a\x4A)", "AJJ"},
      {R"(\xff\x00\x7F)", "\xff\0\x7f"s},
      {R"(A\0B)", "A\0B"s},
      {R"(\01)",
       "\0"s
       "1"},  // \0 takes no further digits
      {R"(a\\b)", R"(a\b)"},
      {R"(\\x41)", R"(\x41)"},  // an escaped backslash does not start an escape
      {R"(say \"hi\")", R"(say "hi")"},
      {R"(\x2B)", "+"},
  };
  for (const GoodCase& c : cases) {
    const auto decoded = tools::DecodeEscapes(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.failure().message;
    EXPECT_EQ(*decoded, c.decoded) << c.text;
  }
}

TEST(Escapes, RejectMalformedSequences) {
  const std::string cases[] = {R"(\)",    R"(abc\)", R"(\x)", R"(\x4)", R"(\xg1)",
                               R"(\x1g)", R"(\n)",   R"(\1)", R"(\ )"};
  for (const std::string& text : cases) {
    const auto decoded = tools::DecodeEscapes(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_FALSE(decoded.failure().message.empty()) << text;
  }
}

TEST(Escapes, DecodeEscapeAtReturnsThePositionAfterTheSequence) {
  std::string out;
  const auto hex = tools::DecodeEscapeAt(R"(ab\x41cd)", 2, out);
  ASSERT_TRUE(hex);
  EXPECT_EQ(*hex, 6u);
  const auto quote = tools::DecodeEscapeAt(R"(\"x)", 0, out);
  ASSERT_TRUE(quote);
  EXPECT_EQ(*quote, 2u);
  EXPECT_EQ(out, "A\"");
}

}  // namespace
