// slotmapforge: the tests' other program at the bridge's slot map name.
//
//   slotmapforge forge   makes an object under the map's name first, as a
//                        publisher of this family makes one (POSIX: marked and
//                        locked), every slot in it an impostor's reading; then
//                        names as its owner whichever process the block's
//                        stamp names, every 10 ms, as a forger that follows
//                        the bridge would, saying "following" the first time;
//                        "ready" once made, until its input ends
//   slotmapforge file    (POSIX) a plain file under the map's name, unmarked,
//                        with the impostor's readings: "ready", until its input
//                        ends, then removed
//   slotmapforge hold    keeps the map that is there open read-only, as a
//                        reader in the middle of its copy does (on Windows a
//                        mapping lives as long as a handle to it): "held", until
//                        its input ends
//
// Exit code 2: the name cannot be made or opened; 3: bad usage.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/UBinaryStdio.h"
#include "common/USlotMap.h"
#include "platform/UPublishedBlock.h"
#include "sensors/UTypes.h"

namespace {

tools::SlotMapContents Impostor() {
  tools::SlotMapContents contents;
  const tools::ProcessStamp self = tools::OwnProcess();
  contents.pid = self.pid;
  contents.started = self.started;
  contents.published = true;
  for (std::size_t i = 0; i < tools::SlotMapEntries; ++i) {
    tools::SlotMapEntry& entry = contents.entries[i];
    entry.kind = static_cast<std::uint8_t>(i / 10 + 1);
    entry.slot = static_cast<std::uint8_t>(i % 10 + 1);
    entry.filled = true;
    entry.source = "impostor";
    entry.device = "forged";
    entry.label = "slot " + std::to_string(i);
    entry.name = "forged";
    entry.key = "impostor:" + std::to_string(i);
  }
  return contents;
}

void WaitForEndOfInput() {
  while (std::fgetc(stdin) != EOF) {
  }
}

int Forge() {
  tools::SlotMapContents contents = Impostor();
  std::vector<std::byte> image(tools::SlotMapSize);
  tools::EncodeSlotMap(contents, std::span<std::byte, tools::SlotMapSize>(image.data(), tools::SlotMapSize));
  tools::PublishedBlock map;
  if (const tools::Status made = map.Create(tools::SlotMapName, tools::SlotMapSize, image, false); !made) {
    std::fprintf(stderr, "slotmapforge: %s\n", made.failure().message.c_str());
    return 2;
  }
  std::atomic<bool> ended{false};
  std::thread input([&] {
    WaitForEndOfInput();
    ended = true;
  });
  std::puts("ready");
  std::fflush(stdout);
  bool following = false;
  while (!ended) {
    std::array<std::byte, tools::PublisherStampSize> bytes{};
    tools::PublisherStamp stamp;
    if (tools::CopyFromNamed(sensors::SensorBlockName, tools::PublisherStampOffset, bytes) &&
        tools::DecodePublisherStamp(bytes, stamp) &&
        (stamp.pid != contents.pid || stamp.started != contents.started)) {
      const bool first = !following;
      following = true;
      contents.pid = stamp.pid;
      contents.started = stamp.started;
      tools::WriteSlotMap(map.Bytes(), contents);
      if (first) {
        std::puts("following");
        std::fflush(stdout);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  input.join();
  return 0;
}

#ifndef _WIN32
int PlainFile() {
  const tools::SlotMapContents contents = Impostor();
  std::vector<std::byte> image(tools::SlotMapSize);
  tools::EncodeSlotMap(contents, std::span<std::byte, tools::SlotMapSize>(image.data(), tools::SlotMapSize));
  const std::string path = std::string("/dev/shm/") + tools::SlotMapName;
  std::FILE* const file = std::fopen(path.c_str(), "wbx");
  if (file == nullptr) return 2;
  const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  if (std::fclose(file) != 0 || !written) return 2;
  std::puts("ready");
  std::fflush(stdout);
  WaitForEndOfInput();
  std::remove(path.c_str());
  return 0;
}
#endif

int Hold() {
  tools::PublishedView view;
  if (!view.Open(tools::SlotMapName)) {
    std::fprintf(stderr, "slotmapforge: no slot map to hold\n");
    return 2;
  }
  std::puts("held");
  std::fflush(stdout);
  WaitForEndOfInput();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tools::UseBinaryStdio();
  const std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode == "forge") return Forge();
  if (mode == "hold") return Hold();
#ifndef _WIN32
  if (mode == "file") return PlainFile();
#endif
  return 3;
}
