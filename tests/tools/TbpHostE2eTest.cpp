// tbphost run as a process against the fixture plug-ins: what it writes, and
// that each of its checks of the plug-in contract fires with its exit code.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tbphost/UPluginLibrary.h"
#include "tools/UChildProcess.h"

namespace {

using namespace std::string_literals;
using tooltest::HostPath;
using tooltest::ProcessResult;
using tooltest::RunProcess;

using tbphost::ExitCannotLoad;
using tbphost::ExitContractBroken;
using tbphost::ExitMissingExport;
using tbphost::ExitStackImbalance;
using tbphost::ExitUsage;
using tbphost::ExitWrongFormat;

ProcessResult Host(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TOOLTEST_TBPHOST);
  return RunProcess(arguments);
}

const std::string Fixture = HostPath(TOOLTEST_FIXTURE);

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(TbpHost, TextAndIntegerCommandsWriteTheAnswersUnchanged) {
  const auto result = Host({Fixture, "info", "+", "name", "+", "version", "+", "macros", "+", "needcom", "+",
                            "status", "+", "needconfig"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // info's lines all end, its last one with a LF; the others' bytes are
  // the exports' alone.
  EXPECT_EQ(result.out, "Fixture plug-in\r\nfor the host's tests\nFixture0.1ECHO\r\nQI\r\n112233");
  EXPECT_EQ(result.err, "");
}

TEST(TbpHost, NewlineOptionEndsEveryCommandsOutput) {
  const auto result = Host({"-n", Fixture, "version", "+", "init", "+", "status", "+", "info", "+", "name"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "0.1\n\n22\nFixture plug-in\r\nfor the host's tests\nFixture\n");
}

TEST(TbpHost, InitAndFinalCallThePlugin) {
  const auto result = Host({"-n", Fixture, "exec", "COUNTS", "+", "init", "+", "exec", "COUNTS", "+", "final",
                            "+", "exec", "COUNTS"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "init=0 final=0\n\ninit=1 final=0\n\ninit=1 final=1\n");
}

TEST(TbpHost, ParametersReachThePluginAsItems) {
  struct Case {
    std::vector<std::string> params;
    std::string result;
  };
  const Case cases[] = {
      {{"7", "abcdef", "XY"}, "n=7 p2=X p1=a w=abcd...."},
      {{}, "n=0 p2=  p1=  w=........"},
      {{"", "", ""}, "n=0 p2=  p1=  w=........"},
      {{"-12", R"(\0z)"}, "n=-12 p2=  p1=\0 w=\0z......"s},
      {{"99999999999", "ab"}, "n=2147483647 p2=  p1=a w=ab......"},
      {{" 5 ", R"(\x2B)"}, "n=5 p2=  p1=+ w=+......."},
      {{"5x", R"(a\\b)"}, "n=0 p2=  p1=a w=a\\b....."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {Fixture, "exec", "ECHO"};
    arguments.insert(arguments.end(), c.params.begin(), c.params.end());
    const auto result = Host(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.result);
  }
}

TEST(TbpHost, TraceListsEveryProviderCallInOrder) {
  const auto result = Host({"--trace", Fixture, "exec", "ECHO", "1", "2", "3"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "n=1 p2=3 p1=2 w=2.......");
  EXPECT_EQ(result.err,
            "result.AddRef\n"
            "params.AddRef\n"
            "params.FetchInteger(0)\n"
            "params.FetchData(2,1)\n"
            "params.FetchData(1,1)\n"
            "params.FetchData(1,4)\n"
            "result.StoreData(123257,24)\n"
            "params.Release\n"
            "result.Release\n");
}

TEST(TbpHost, NameAndResultBytesPassUnchanged) {
  auto result = Host({Fixture, "exec", R"(A\0B\xFF)"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Bad result A\0B\xFF"s);

  result = Host({Fixture, "exec", "CRLF"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "a\r\nb\0c"s);

  result = Host({Fixture, "exec", "QI", "+", "exec", "OTHERID"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "qi okok");
}

TEST(TbpHost, ContractBreachesFailTheExec) {
  const std::pair<std::string, std::string> cases[] = {
      {"TWICE", "result.StoreData(123257) was called 2 times, not once"},
      {"NOSTORE", "result.StoreData(123257) was called 0 times, not once"},
      {"NONUL", "the result text of 2 bytes is not followed by a NUL"},
      {"NULLDATA", "result.StoreData(123257) got a null pointer"},
      {"LEAK", "params: 2 AddRef against 1 Release"},
      {"OVERRELEASE", "result was released below the host's own reference"},
      {"RETURN0", "TBP_ExecMacro returned 0, not 123257"},
      {"PARAMSTORE", "stored the macro result into the parameter provider"},
      {"RESERVED", "called params.Reserved4"},
      {"READRESULT", "called result.FetchInteger"},
  };
  for (const auto& [macro, message] : cases) {
    const auto result = Host({Fixture, "exec", macro, "+", "version"});
    EXPECT_EQ(result.exitCode, ExitContractBroken) << macro;
    EXPECT_TRUE(Contains(result.err, "tbphost: " + message)) << macro << " gave: " << result.err;
    EXPECT_EQ(result.out, "") << macro;  // neither the result nor the later command
  }
}

TEST(TbpHost, DescribeLabelsEveryAnswer) {
  const auto result = Host({Fixture, "describe"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  for (const std::string line :
       {"Name        (TBP_GetName, 7 bytes): Fixture\n", "Version     (TBP_GetVersion, 3 bytes): 0.1\n",
        "Info        (TBP_GetInfo, 37 bytes):\n    Fixture plug-in\n    for the host's tests\n",
        "Macros      (TBP_GetMacroList, 10 bytes):\n    ECHO\n    QI\n", "NeedCOM     (TBP_NeedCOM): 11\n",
        "Status      (TBP_GetStatus): 22\n", "NeedConfig  (TBP_NeedConfig): 33\n"}) {
    EXPECT_TRUE(Contains(result.out, line)) << line << "in:\n" << result.out;
  }
}

TEST(TbpHost, TextExportsThatBreakTheCopyRuleAreCaught) {
  const std::string sloppy = HostPath(TOOLTEST_FIXTURE_SLOPPY);
  auto result = Host({sloppy, "version"});
  EXPECT_EQ(result.exitCode, ExitContractBroken);
  EXPECT_TRUE(Contains(result.err, "TBP_GetVersion wrote past the end of its 3-byte buffer")) << result.err;

  result = Host({sloppy, "info"});
  EXPECT_EQ(result.exitCode, ExitContractBroken);
  EXPECT_TRUE(Contains(result.err, "TBP_GetInfo copied 36 bytes into a buffer of 37")) << result.err;
}

TEST(TbpHost, ACdeclExportUnbalancesTheStack) {
#if defined(_WIN32) && !defined(_WIN64)
  const auto result = Host({HostPath(TOOLTEST_FIXTURE_SLOPPY), "name"});
  EXPECT_EQ(result.exitCode, ExitStackImbalance);
  EXPECT_EQ(result.err, "tbphost: stack imbalance after TBP_GetName: 8 bytes\n");
  EXPECT_EQ(result.out, "");
#else
  GTEST_SKIP() << "only 32-bit Windows has a callee-cleans convention to check";
#endif
}

TEST(TbpHost, APluginWithoutAllExportsIsRefused) {
  const std::string partial = HostPath(TOOLTEST_FIXTURE_PARTIAL);
  const auto result = Host({partial, "version"});
  EXPECT_EQ(result.exitCode, ExitMissingExport);
  EXPECT_EQ(result.err, "tbphost: " + partial + " lacks the exports TBP_Finalize, TBP_NeedConfig\n");
  EXPECT_EQ(result.out, "");
}

class TbpHostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = tooltest::MakeScratchDirectory(
        std::string("tbphost-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (std::filesystem::path(directory_) / name).string();
    tooltest::WriteFile(path, bytes);
    return path;
  }

  std::string directory_;
};

std::string PeHeader(std::uint16_t machine, std::uint16_t magic) {
  std::string head(0x200, '\0');
  head[0] = 'M';
  head[1] = 'Z';
  head[0x3C] = '\x80';
  head.replace(0x80, 4, "PE\0\0"s);
  head[0x84] = static_cast<char>(machine & 0xFF);
  head[0x85] = static_cast<char>(machine >> 8);
  head[0x96] = 0x02;
  head[0x97] = 0x20;  // a DLL
  head[0x98] = static_cast<char>(magic & 0xFF);
  head[0x99] = static_cast<char>(magic >> 8);
  return head;
}

TEST_F(TbpHostFiles, AMissingFileIsReported) {
  const std::string path = (std::filesystem::path(directory_) / "NOPE.TBP").string();
  const auto result = Host({path, "info"});
  EXPECT_EQ(result.exitCode, ExitCannotLoad);
  EXPECT_TRUE(Contains(result.err, "tbphost: cannot open " + path)) << result.err;
}

TEST_F(TbpHostFiles, AFileThatIsNoLibraryIsRefused) {
  const std::string path = Write("text.TBP", "T CPU 45 20 60\n");
  const auto result = Host({path, "info"});
  EXPECT_EQ(result.exitCode, ExitWrongFormat);
  EXPECT_EQ(result.err, "tbphost: " + path +
                            " is not a plug-in library (neither a Windows DLL nor an ELF shared object)\n");
}

TEST_F(TbpHostFiles, APluginOfTheOtherBitnessIsRefusedBeforeLoading) {
#ifdef _WIN32
#ifdef _WIN64
  const std::string path = Write("x86.TBP", PeHeader(0x14C, 0x10B));
  const std::string message = path + " is a 32-bit plug-in; this tbphost is 64-bit";
#else
  const std::string path = Write("x64.TBP", PeHeader(0x8664, 0x20B));
  const std::string message = path + " is a 64-bit plug-in; this tbphost is 32-bit";
#endif
#else
  const std::string path = Write("x86.TBP", PeHeader(0x14C, 0x10B));
  const std::string message = path + " is a 32-bit Windows plug-in; this tbphost is a native";
#endif
  const auto result = Host({path, "info"});
  EXPECT_EQ(result.exitCode, ExitWrongFormat);
  EXPECT_TRUE(Contains(result.err, "tbphost: " + message)) << result.err;
}

TEST_F(TbpHostFiles, ALibraryTheLoaderRefusesIsReported) {
  // The fixture's first kilobyte: a valid header, then nothing.
  std::ifstream file(HostPath(TOOLTEST_FIXTURE), std::ios::binary);
  std::string head(1024, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  const std::string path = Write("cut.TBP", head);
  const auto result = Host({path, "info"});
  EXPECT_EQ(result.exitCode, ExitCannotLoad);
  EXPECT_TRUE(Contains(result.err, "tbphost: cannot load " + path + ": ")) << result.err;
}

TEST(TbpHost, BadCommandLinesGetTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {Fixture},
      {Fixture, "bogus"},
      {Fixture, "info", "extra"},
      {Fixture, "exec"},
      {Fixture, "info", "+"},
      {Fixture, "exec", "ECHO", "1", "+"},
      {"--verbose", Fixture, "info"},
      {Fixture, "exec", R"(A\q)"},
  };
  for (const auto& arguments : cases) {
    const auto result = Host(arguments);
    EXPECT_EQ(result.exitCode, ExitUsage);
    EXPECT_TRUE(Contains(result.err, "usage: tbphost")) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
