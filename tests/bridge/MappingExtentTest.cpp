// How much of a monitor's mapping each shared-memory reader copies for its
// parser: from a mapping far larger than the monitor's image (any program
// may make one of the monitor's name) the extent is the image's own bytes,
// and the parse of those bytes alone gives the round the whole mapping
// gives; a mapping whose header places readings past its end, or whose
// text has no end within the bound, is refused with the reason.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "UExpectedReadings.h"
#include "mbmbridge/sources/afterburner/UAfterburnerSource.h"
#include "mbmbridge/sources/aida64/UAida64Source.h"
#include "mbmbridge/sources/coretemp/UCoreTempSource.h"
#include "mbmbridge/sources/hwinfo/UHwinfoSource.h"
#include "support/UHwinfoImage.h"
#include "support/UShmSourceImages.h"

namespace {

using mbmbridge::MappingExtent;
using mbmbridge::SourceRound;
using Bytes = std::vector<std::byte>;
using Span = std::span<const std::byte>;

constexpr std::size_t MiB = std::size_t{1} << 20;

// Larger than the bound of any parser.
constexpr std::size_t LargeMapping = 3 * MiB;

// Pairs the two steps a reader takes: `extent` says how many bytes of a mapping to copy, and
// `parse` turns bytes into a round. The lambdas below capture nothing, so they convert to the
// plain function pointer.
struct Parser {
  MappingExtent extent;
  void (*parse)(Span, SourceRound&);
};

// The cases hold the addresses of these four objects, and the refusal test compares against
// &Aida64, so a copy of one would not be recognised.
const Parser Aida64 = {mbmbridge::Aida64CopyExtent,
                       [](Span b, SourceRound& r) { mbmbridge::ParseAida64(b, r); }};
const Parser CoreTemp = {mbmbridge::CoreTempCopyExtent,
                         [](Span b, SourceRound& r) { mbmbridge::ParseCoreTemp(b, r); }};
const Parser Afterburner = {mbmbridge::AfterburnerCopyExtent,
                            [](Span b, SourceRound& r) { mbmbridge::ParseAfterburner(b, r); }};
const Parser Hwinfo = {mbmbridge::HwinfoCopyExtent,
                       [](Span b, SourceRound& r) { mbmbridge::ParseHwinfo(b, r); }};

// Starts from a new round, so nothing that an extent call wrote into another round reaches the
// comparison.
SourceRound Parse(const Parser& parser, Span bytes) {
  SourceRound round;
  parser.parse(bytes, round);
  return round;
}

// The image, then zeros up to `size`, as the mapping of a monitor with
// room to spare, or another program's, holds it.
Bytes InMapping(Bytes image, std::size_t size = LargeMapping) {
  // The image must not be longer than `size`, because resize() would cut it.
  image.resize(size, std::byte{0});
  return image;
}

// Needs length <= size. With the two equal the text has no NUL at all, and with length 0 the
// mapping is nothing but zeros.
Bytes Text(std::size_t length, std::size_t size) {
  Bytes bytes(size, std::byte{0});
  for (std::size_t i = 0; i < length; ++i) bytes[i] = std::byte{'x'};
  return bytes;
}

Bytes Aida64Board() {
  return shmtest::Aida64Image(shmtest::Aida64Text(shmtest::Aida64Board(60)));
}

// In a mapping with room to spare the older structure too is copied at the newer one's ExSize, so
// its case gives that extent explicitly and not the image's size.
Bytes CoreTempBoard(bool ex) {
  shmtest::CoreTempData data = shmtest::CoreTempBoard(2, 6);
  data.ex = ex;
  return shmtest::CoreTempImage(data);
}

// In the default layout the entries start at 32 and take 1324 bytes each, so 20 of them end at 32
// + 20 x 1324 = 26512, the size that the refusal reasons quote.
Bytes AfterburnerBoard(const shmtest::AbLayout& layout = {}) {
  return shmtest::AfterburnerImage(layout, shmtest::AfterburnerBoard(20));
}

// Two sensors and four readings. In the default layout the readings start at 572 and take 316
// bytes each, so the image ends at 572 + 4 x 316 = 1836.
Bytes HwinfoBoard(const hwinfotest::Layout& layout = {}) {
  namespace ht = hwinfotest;
  return ht::BuildImage(layout,
                        {{0xF0000100, 0, "CPU [#0]: Intel Core i7", ""}, {0xF0004000, 1, "Nuvoton", ""}},
                        {{ht::Temperature, 0, 1, "CPU Package", "", "C", 45.5, 30, 71, 40},
                         {ht::Voltage, 1, 2, "Vcore", "", "V", 1.232, 0.7, 1.4, 1.1},
                         {ht::Power, 0, 3, "CPU Package Power", "", "W", 25, 5, 120, 30},
                         {ht::Fan, 1, 4, "CPU", "CPU Fan", "RPM", 1250, 0, 2400, 1000}});
}

// Works on a copy and keeps its size, so one good image can serve several cases, each with a
// single header field changed.
Bytes WithU32(Bytes image, std::size_t at, std::uint32_t value) {
  shmtest::PutU32(image, at, value);
  return image;
}

void ExpectSameRound(const SourceRound& got, const SourceRound& whole) {
  // Without this, two rounds that are both absent would compare as equal and pass. A failed ASSERT
  // leaves this helper alone, so the caller goes on to its next case.
  ASSERT_TRUE(whole.present) << whole.why;
  ASSERT_TRUE(got.present) << got.why;
  EXPECT_EQ(got.readings, whole.readings);
}

TEST(MappingExtent, ALargeMappingGivesItsParserTheMonitorsBytesAloneAndTheSameRound) {
  struct Case {
    const char* name;
    const Parser* parser;
    Bytes image;
    std::size_t extent;  // SIZE_MAX: the image's size
  };
  const Case cases[] = {
      {"aida64: the text and its NUL", &Aida64, Aida64Board(), SIZE_MAX},
      {"coretemp: the newer structure", &CoreTemp, CoreTempBoard(true), SIZE_MAX},
      {"coretemp: the older structure, in a mapping with room for the newer", &CoreTemp, CoreTempBoard(false),
       mbmbridge::coretemp::ExSize},
      {"afterburner: header and entries", &Afterburner, AfterburnerBoard(), SIZE_MAX},
      {"afterburner: a later version's larger header and entries", &Afterburner,
       AfterburnerBoard({.version = 0x20005, .headerSize = 4096, .entrySize = 2000}), SIZE_MAX},
      {"hwinfo: header and both sections", &Hwinfo, HwinfoBoard(), SIZE_MAX},
      {"hwinfo: larger elements, gaps between the sections", &Hwinfo,
       HwinfoBoard({.sensorSize = 300, .readingSize = 460, .gap = 1000}), SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t expected = c.extent == SIZE_MAX ? c.image.size() : c.extent;
    const Bytes mapping = InMapping(c.image);
    SourceRound round;
    const std::optional<std::size_t> extent = c.parser->extent.of(mapping, round);
    ASSERT_TRUE(extent) << round.why;
    EXPECT_EQ(*extent, expected);
    // A `most` of 0 means the parser sets no upper bound.
    if (c.parser->extent.most != 0) {
      EXPECT_LE(*extent, c.parser->extent.most);
    }
    // Only the parser's bound is mapped: the extent of that part is the same.
    const Span bounded =
        Span(mapping).first(c.parser->extent.most != 0 ? c.parser->extent.most : mapping.size());
    // LargeMapping exceeds the bounds, so first() stays within the mapping. Should the extent
    // depend on bytes past the bound, the two results would differ.
    EXPECT_EQ(c.parser->extent.of(bounded, round), extent);
    ExpectSameRound(Parse(*c.parser, Span(mapping).first(*extent)), Parse(*c.parser, mapping));
  }
}

TEST(MappingExtent, AMappingThatDoesNotHoldWhatItSaysIsRefusedWithTheParsersReason) {
  // The cases with one element too many use these images unpadded. 21 entries end at 32 + 21 x
  // 1324 = 27836, past 26512, but would fit in 3 MiB; likewise 5 readings end at 2152, past 1836.
  const Bytes afterburner = AfterburnerBoard();
  const Bytes hwinfo = HwinfoBoard();
  struct Case {
    const char* name;
    const Parser* parser;
    Bytes mapping;
    std::optional<std::size_t> extent;  // nullopt: refused
    std::string why;                    // the start of the reason
  };
  // The Aida64 bound of 1048576 bytes includes the NUL. A text of MiB - 1 has its NUL as the last
  // byte within the bound and gives an extent of exactly MiB; one more character pushes it out and
  // is refused. A mapping that ends before the bound needs no NUL and is taken whole, as with
  // 100000.
  const Case cases[] = {
      {"aida64: no end within 1 MiB", &Aida64, Text(2 * MiB, 2 * MiB), std::nullopt,
       "bad text: no end within its first 1048576 bytes"},
      {"aida64: a text that fills the bound has no room for its end", &Aida64, Text(MiB, LargeMapping),
       std::nullopt, "bad text: no end within its first 1048576 bytes"},
      {"aida64: the longest text taken", &Aida64, Text(MiB - 1, LargeMapping), MiB, ""},
      {"aida64: a mapping that ends inside its text, within the bound", &Aida64, Text(100000, 100000), 100000,
       ""},
      {"coretemp: shorter than its structure, which the parser then refuses", &CoreTemp, Text(0, 100), 100,
       ""},
      {"afterburner: one entry more than the mapping holds", &Afterburner, WithU32(afterburner, 12, 21),
       std::nullopt, "bad header: 21 entries of 1324 bytes at 32 end past the 26512 bytes"},
      {"afterburner: 2^32-1 entries in a large mapping", &Afterburner,
       InMapping(WithU32(afterburner, 12, 0xFFFFFFFF)), std::nullopt, "bad header: 4294967295 entries"},
      {"afterburner: a header past the mapping's end", &Afterburner,
       InMapping(WithU32(afterburner, 8, 0x7FFFFFFF)), std::nullopt,
       "bad header: 20 entries of 1324 bytes at 2147483647 end past the"},
      {"afterburner: stopped", &Afterburner, InMapping(WithU32(afterburner, 0, 0xDEAD)), std::nullopt,
       "monitor stopped (DEAD)"},
      {"hwinfo: one reading more than the mapping holds", &Hwinfo,
       WithU32(hwinfo, hwinfotest::ReadingCountField, 5), std::nullopt,
       "bad header: reading section (5 x 316 bytes at 572) ends past the 1836 bytes"},
      {"hwinfo: a sensor section past the mapping's end", &Hwinfo,
       InMapping(WithU32(hwinfo, hwinfotest::SensorOffsetField, 0x7FFFFFFF)), std::nullopt,
       "bad header: sensor section (2 x 264 bytes at 2147483647) ends past the"},
      {"hwinfo: not a running monitor's", &Hwinfo, InMapping(WithU32(hwinfo, 0, 0x12345678)), std::nullopt,
       "bad header: signature 0x12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceRound round;
    const std::optional<std::size_t> extent = c.parser->extent.of(c.mapping, round);
    // Compares the optionals themselves, so an unexpected refusal fails here as much as a wrong
    // size does.
    EXPECT_EQ(extent, c.extent);
    if (extent) {
      // An accepted extent may not exceed the mapping, since that many bytes are read from it.
      // Whether the parser then takes them is not asked: the 100 bytes for Core Temp are too few
      // for it.
      EXPECT_LE(*extent, c.mapping.size());
      continue;
    }
    // Refused as a round is: absent, malformed, for the reason.
    EXPECT_FALSE(round.present);
    EXPECT_EQ(round.absence, mbmbridge::Absence::Malformed);
    // rfind() with position 0 matches only at the start, so this is a prefix test; the cases can
    // leave off the end of a long reason.
    EXPECT_EQ(round.why.rfind(c.why, 0), 0u) << round.why;
    // The header's parsers would refuse the whole mapping for the same reason.
    if (c.parser != &Aida64) {
      // Here the complete reasons are compared, including the part that the prefix test above
      // leaves open.
      EXPECT_EQ(Parse(*c.parser, c.mapping).why, round.why);
    }
  }
}

}  // namespace
