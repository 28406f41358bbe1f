#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/UExitCodes.h"
#include "resource/UUniqueResource.h"
#include "tbphost/UBinaryFormat.h"
#include "tbphost/UHostCommands.h"
#include "tbphost/UHostProvider.h"

namespace {

using namespace std::string_literals;
using tbphost::CommandKind;

// ---- Command line

TEST(HostCommandLine, SplitsCommandsAtPlusAndDecodesExecArguments) {
  const std::vector<std::string> arguments = {"--trace", "-n", "VOQ_MBM.TBP", "info", "+", "exec", R"(A\0B)",
                                              R"(\x2B)", "",   "+",           "final"};
  const auto parsed = tbphost::ParseHostCommandLine(arguments);
  ASSERT_TRUE(parsed) << parsed.failure().message;
  const tbphost::HostOptions& options = *parsed;
  EXPECT_TRUE(options.trace);
  EXPECT_TRUE(options.newline);
  EXPECT_EQ(options.plugin, "VOQ_MBM.TBP");
  ASSERT_EQ(options.commands.size(), 3u);
  EXPECT_EQ(options.commands[0].kind, CommandKind::Info);
  EXPECT_EQ(options.commands[1].kind, CommandKind::Exec);
  EXPECT_EQ(options.commands[1].macroName, "A\0B"s);
  EXPECT_EQ(options.commands[1].params, (std::vector<std::string>{"+", ""}));
  EXPECT_EQ(options.commands[2].kind, CommandKind::Final);
}

TEST(HostCommandLine, KnowsEveryCommand) {
  const std::pair<std::string, CommandKind> names[] = {
      {"info", CommandKind::Info},
      {"name", CommandKind::Name},
      {"version", CommandKind::Version},
      {"macros", CommandKind::Macros},
      {"needcom", CommandKind::NeedCom},
      {"status", CommandKind::Status},
      {"needconfig", CommandKind::NeedConfig},
      {"init", CommandKind::Init},
      {"final", CommandKind::Final},
      {"describe", CommandKind::Describe},
      {"watch", CommandKind::Watch},
  };
  for (const auto& [name, kind] : names) {
    const std::vector<std::string> arguments = {"p", name};
    const auto parsed = tbphost::ParseHostCommandLine(arguments);
    ASSERT_TRUE(parsed) << name << ": " << parsed.failure().message;
    const tbphost::HostOptions& options = *parsed;
    ASSERT_EQ(options.commands.size(), 1u);
    EXPECT_EQ(options.commands[0].kind, kind) << name;
  }
}

TEST(HostCommandLine, RejectsWhatItCannotRun) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--trace"},
      {"plugin"},
      {"plugin", "bogus"},
      {"plugin", "info", "extra"},
      {"plugin", "exec"},
      {"plugin", "info", "+"},
      {"plugin", "+", "info"},
      {"plugin", "info", "+", "+", "name"},
      {"--verbose", "plugin", "info"},
      {"plugin", "exec", R"(A\q)"},
      {"plugin", "exec", "A", R"(\x4)"},
      {"plugin", "watch", "--every"},
      {"plugin", "watch", "--every", "9"},
      {"plugin", "watch", "--every", "3600001"},
      {"plugin", "watch", "--every", "-5"},
      {"plugin", "watch", "--every", "1s"},
      {"plugin", "watch", "--every="},
      {"plugin", "watch", "--every", "--once"},
      {"plugin", "watch", "--fast"},
      {"plugin", "watch", "+", "info"},
  };
  for (const auto& arguments : cases) {
    const auto parsed = tbphost::ParseHostCommandLine(arguments);
    ASSERT_FALSE(parsed) << (arguments.empty() ? "(none)" : arguments.back());
    EXPECT_FALSE(parsed.failure().message.empty());
    EXPECT_EQ(parsed.failure().exitCode, tools::ExitUsage);
  }
}

TEST(HostCommandLine, WatchTakesAnIntervalAndOnce) {
  struct Case {
    std::vector<std::string> words;
    long everyMs;
    bool once;
  };
  const Case cases[] = {
      {{"watch"}, 1000, false},
      {{"watch", "--once"}, 1000, true},
      {{"watch", "--every", "10"}, 10, false},
      {{"watch", "--every=3600000", "--once"}, 3600000, true},
      {{"watch", "--once", "--every", "250"}, 250, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"init", "+"};
    arguments.insert(arguments.begin(), "p");
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    const auto parsed = tbphost::ParseHostCommandLine(arguments);
    ASSERT_TRUE(parsed) << parsed.failure().message;
    const tbphost::HostOptions& options = *parsed;
    ASSERT_EQ(options.commands.size(), 2u);
    EXPECT_EQ(options.commands[1].kind, CommandKind::Watch);
    EXPECT_EQ(options.commands[1].everyMs, c.everyMs) << arguments.back();
    EXPECT_EQ(options.commands[1].once, c.once) << arguments.back();
  }
}

// ---- Integer items

TEST(ItemInteger, ReadsDecimalAndSaturates) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"2", 2},
      {"-3", -3},
      {"+4", 4},
      {" 5\t", 5},
      {"0010", 10},
      {"2147483647", std::numeric_limits<std::int32_t>::max()},
      {"2147483648", std::numeric_limits<std::int32_t>::max()},
      {"99999999999999999999999", std::numeric_limits<std::int32_t>::max()},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", std::numeric_limits<std::int32_t>::min()},
      {"-99999999999999999999999", std::numeric_limits<std::int32_t>::min()},
      {"", 0},
      {" ", 0},
      {"-", 0},
      {"+", 0},
      {"abc", 0},
      {"2x", 0},
      {"1.5", 0},
      {"1 2", 0},
      {"--1", 0},
      {"0x10", 0},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(tbphost::ParseItemInteger(text), value) << "[" << text << "]";
}

// ---- Providers

TEST(HostProvider, FetchDataCopiesAtMostSizeAndLeavesTheBufferOtherwise) {
  tbphost::HostProvider params(tbphost::ProviderRole::Parameters, {"abcdef", "", "Z"}, nullptr);
  char buffer[8];
  std::memset(buffer, '.', sizeof buffer);
  EXPECT_EQ(params.FetchData(0, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 8), "abcd....");

  for (const std::int32_t item : {1, 3, -1, 1000}) {  // empty, absent, negative
    std::memset(buffer, '.', sizeof buffer);
    EXPECT_EQ(params.FetchData(item, buffer, 8), 0) << item;
    EXPECT_EQ(std::string(buffer, 8), "........") << item;
  }
  std::memset(buffer, '.', sizeof buffer);
  EXPECT_EQ(params.FetchData(0, buffer, 0), 0);
  EXPECT_EQ(params.FetchData(0, buffer, -5), 0);
  EXPECT_EQ(params.FetchData(2, buffer, 8), 1);
  EXPECT_EQ(std::string(buffer, 8), "Z.......");
  EXPECT_TRUE(params.Problems().empty());
}

TEST(HostProvider, FetchIntegerReadsTheItem) {
  tbphost::HostProvider params(tbphost::ProviderRole::Parameters, {"7", "T", "-2"}, nullptr);
  EXPECT_EQ(params.FetchInteger(0), 7);
  EXPECT_EQ(params.FetchInteger(1), 0);
  EXPECT_EQ(params.FetchInteger(2), -2);
  EXPECT_EQ(params.FetchInteger(3), 0);
}

TEST(HostProvider, StoreDataKeepsACopyOfTheResultOnly) {
  tbphost::HostProvider result(tbphost::ProviderRole::Result, {}, nullptr);
  char text[] = "47";
  result.StoreData(5, "ignored", 7);
  result.StoreData(tbp::MacroResultId, text, 2);
  text[0] = 'X';  // the plug-in's bytes are valid only during the call
  EXPECT_EQ(result.ResultStores(), 1);
  EXPECT_EQ(result.ResultText(), "47");
  EXPECT_TRUE(result.Problems().empty());
}

TEST(HostProvider, StoreDataReportsAMissingNulOrPointer) {
  tbphost::HostProvider noNul(tbphost::ProviderRole::Result, {}, nullptr);
  noNul.StoreData(tbp::MacroResultId, "abc", 2);
  ASSERT_EQ(noNul.Problems().size(), 1u);
  EXPECT_NE(noNul.Problems()[0].find("not followed by a NUL"), std::string::npos);

  tbphost::HostProvider null(tbphost::ProviderRole::Result, {}, nullptr);
  null.StoreData(tbp::MacroResultId, nullptr, 0);
  ASSERT_EQ(null.Problems().size(), 1u);
  EXPECT_NE(null.Problems()[0].find("null pointer"), std::string::npos);
}

TEST(HostProvider, CountsReferencesAndQueriesInterfaces) {
  tbphost::HostProvider provider(tbphost::ProviderRole::Result, {}, nullptr);
  EXPECT_EQ(provider.AddRef(), 2);
  EXPECT_EQ(provider.Release(), 1);
  EXPECT_TRUE(provider.Problems().empty());

  void* object = nullptr;
  EXPECT_EQ(provider.QueryInterface(tbp::IID_ITBPDataProvider, &object), tbphost::S_Ok);
  EXPECT_EQ(object, static_cast<tbp::ITBPDataProvider*>(&provider));
  object = nullptr;
  EXPECT_EQ(provider.QueryInterface(tbphost::IID_IUnknown, &object), tbphost::S_Ok);
  EXPECT_NE(object, nullptr);
  // Two references taken by QueryInterface, none released yet.
  EXPECT_EQ(provider.Problems().size(), 1u);
  provider.Release();
  provider.Release();
  EXPECT_TRUE(provider.Problems().empty());

  const tbp::InterfaceId other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  object = &provider;
  EXPECT_EQ(provider.QueryInterface(other, &object), tbphost::E_NoInterface);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(provider.QueryInterface(other, nullptr), tbphost::E_Pointer);
}

TEST(HostProvider, ReleasingBelowTheHostsReferenceIsReported) {
  tbphost::HostProvider provider(tbphost::ProviderRole::Parameters, {}, nullptr);
  provider.Release();  // a real host would have freed the object here
  provider.AddRef();   // balanced in number, but too late
  const auto problems = provider.Problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("below the host's own reference"), std::string::npos);
}

TEST(HostProvider, TraceWritesOneLinePerCall) {
  const platform::UniqueFile traceFile(std::tmpfile());
  ASSERT_TRUE(traceFile);
  std::FILE* const trace = traceFile.get();
  tbphost::HostProvider params(tbphost::ProviderRole::Parameters, {"1"}, trace);
  params.AddRef();
  params.FetchInteger(0);
  char letter = ' ';
  params.FetchData(2, &letter, 1);
  params.Release();
  tbphost::HostProvider result(tbphost::ProviderRole::Result, {}, trace);
  result.StoreData(tbp::MacroResultId, "47", 2);
  void* object = nullptr;
  result.QueryInterface(tbp::IID_ITBPDataProvider, &object);

  std::rewind(trace);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, trace) != nullptr) text += buffer;
  EXPECT_EQ(text,
            "params.AddRef\n"
            "params.FetchInteger(0)\n"
            "params.FetchData(2,1)\n"
            "params.Release\n"
            "result.StoreData(123257,2)\n"
            "result.QueryInterface({9DD91B89-A551-4180-8A81-2CCF584CD4BF})\n");
}

// ---- Binary headers

std::vector<std::uint8_t> PeHeader(std::uint16_t machine, std::uint16_t magic, bool dll) {
  std::vector<std::uint8_t> head(0x200);
  head[0] = 'M';
  head[1] = 'Z';
  head[0x3C] = 0x80;
  const std::size_t pe = 0x80;
  std::memcpy(&head[pe], "PE\0\0", 4);
  head[pe + 4] = static_cast<std::uint8_t>(machine);
  head[pe + 5] = static_cast<std::uint8_t>(machine >> 8);
  head[pe + 22] = 0x02;               // IMAGE_FILE_EXECUTABLE_IMAGE
  head[pe + 23] = dll ? 0x20 : 0x00;  // IMAGE_FILE_DLL
  head[pe + 24] = static_cast<std::uint8_t>(magic);
  head[pe + 25] = static_cast<std::uint8_t>(magic >> 8);
  return head;
}

std::vector<std::uint8_t> ElfHeader(std::uint8_t elfClass, std::uint16_t type, std::uint16_t machine) {
  std::vector<std::uint8_t> head(64);
  std::memcpy(head.data(),
              "\x7F"
              "ELF",
              4);
  head[4] = elfClass;
  head[5] = 1;  // little-endian
  head[6] = 1;
  head[16] = static_cast<std::uint8_t>(type);
  head[18] = static_cast<std::uint8_t>(machine);
  return head;
}

TEST(BinaryFormat, ReadsPeAndElfHeaders) {
  auto info = tbphost::ClassifyBinary(PeHeader(0x14C, 0x10B, true));
  EXPECT_EQ(info.kind, tbphost::BinaryKind::Pe);
  EXPECT_EQ(info.bits, 32);
  EXPECT_EQ(info.machine, 0x14C);
  EXPECT_TRUE(info.library);

  info = tbphost::ClassifyBinary(PeHeader(0x8664, 0x20B, false));
  EXPECT_EQ(info.bits, 64);
  EXPECT_EQ(info.machine, 0x8664);
  EXPECT_FALSE(info.library);

  info = tbphost::ClassifyBinary(ElfHeader(2, 3, 62));
  EXPECT_EQ(info.kind, tbphost::BinaryKind::Elf);
  EXPECT_EQ(info.bits, 64);
  EXPECT_EQ(info.machine, 62);
  EXPECT_TRUE(info.library);

  info = tbphost::ClassifyBinary(ElfHeader(1, 2, 3));
  EXPECT_EQ(info.bits, 32);
  EXPECT_FALSE(info.library);
}

TEST(BinaryFormat, AnythingElseIsUnknown) {
  auto truncatedPe = PeHeader(0x14C, 0x10B, true);
  truncatedPe.resize(0x90);
  auto badSignature = PeHeader(0x14C, 0x10B, true);
  badSignature[0x81] = 'X';
  auto farPe = PeHeader(0x14C, 0x10B, true);
  farPe[0x3D] = 0x10;  // the PE header would lie beyond the bytes read
  const std::vector<std::vector<std::uint8_t>> cases = {
      {}, {'M'}, {'#', '!', '/', 'b'}, truncatedPe, badSignature, farPe, {0x7F, 'E', 'L', 'F', 2, 1}};
  for (const auto& head : cases) {
    EXPECT_EQ(tbphost::ClassifyBinary(head).kind, tbphost::BinaryKind::Unknown) << head.size();
  }
}

TEST(BinaryFormat, ExplainsWhyAHostCannotLoadAFile) {
  const tbphost::BinaryInfo x86Host{tbphost::BinaryKind::Pe, 32, 0x14C, true};
  const tbphost::BinaryInfo x64Host{tbphost::BinaryKind::Pe, 64, 0x8664, true};
  const tbphost::BinaryInfo linuxHost{tbphost::BinaryKind::Elf, 64, 62, true};
  const auto pe32 = tbphost::ClassifyBinary(PeHeader(0x14C, 0x10B, true));
  const auto pe64 = tbphost::ClassifyBinary(PeHeader(0x8664, 0x20B, true));
  const auto peArm = tbphost::ClassifyBinary(PeHeader(0xAA64, 0x20B, true));
  const auto peExe = tbphost::ClassifyBinary(PeHeader(0x14C, 0x10B, false));
  const auto elf64 = tbphost::ClassifyBinary(ElfHeader(2, 3, 62));
  const auto elf32 = tbphost::ClassifyBinary(ElfHeader(1, 3, 3));

  EXPECT_EQ(tbphost::LoadProblem(pe32, x86Host, "P"), "");
  EXPECT_EQ(tbphost::LoadProblem(pe64, x64Host, "P"), "");
  EXPECT_EQ(tbphost::LoadProblem(elf64, linuxHost, "P"), "");
  EXPECT_EQ(tbphost::LoadProblem(pe64, x86Host, "VOQ_MBM.TBP"),
            "VOQ_MBM.TBP is a 64-bit plug-in; this tbphost is 32-bit");
  EXPECT_EQ(tbphost::LoadProblem(pe32, x64Host, "VOQ_MBM.TBP"),
            "VOQ_MBM.TBP is a 32-bit plug-in; this tbphost is 64-bit");
  EXPECT_EQ(tbphost::LoadProblem(elf32, linuxHost, "P"), "P is a 32-bit plug-in; this tbphost is 64-bit");
  EXPECT_EQ(tbphost::LoadProblem(peArm, x64Host, "P"), "P is built for ARM64; this tbphost is for x64");
  EXPECT_EQ(tbphost::LoadProblem(peExe, x86Host, "P"), "P is a program, not a library");
  EXPECT_NE(tbphost::LoadProblem(pe32, linuxHost, "P").find("is a 32-bit Windows plug-in"),
            std::string::npos);
  EXPECT_NE(tbphost::LoadProblem(elf64, x64Host, "P").find("not a Windows DLL"), std::string::npos);
  EXPECT_NE(tbphost::LoadProblem({}, linuxHost, "P").find("not a plug-in library"), std::string::npos);
}

}  // namespace
