// shmpublish: publishes memory laid out as AIDA64, Core Temp or MSI
// Afterburner lay out their shared memory, for the end-to-end tests of the
// bridge's readers of them. It makes the monitor's named mapping and changes
// it as commands on standard input say, one per line, each answered by "ok"
// once its effect is in the mapping, or "error: WHAT" (the loop and the
// words of tests/support/UPublisherCommands.h). End of input closes
// everything; the exit code is 1 when a command failed.
//
//   source aida64|coretemp|coretemp-older|afterburner
//                       which monitor: its mapping (Core Temp's newer one, or only the older
//                       structure under the older name) and an empty description of it
//   reset               the source's description emptied, no overrides
//   publish             makes the mapping and writes the image into it; while it is there,
//                       every change is written at once
//   close               removes the mapping
//   u32 OFFSET VALUE    a 32-bit field of the image overwritten; kept across rebuilds
//   truncate N          the image is cut to N bytes
//   size N              the mapping's size when more than the image's, up to 1 GiB (AIDA64's
//                       is at least 10 KB): the image, then zeros, which a new mapping has
//                       already, so even a large one costs no more than its image to publish
//                       (a saved image holds them; u32 writes within the image only)
//   save PATH           writes the image to a file
//
// AIDA64 (a text of elements, then a NUL and zeros up to the mapping's size):
//   element CLASS ID LABEL VALUE     a value (VALUE as the text the monitor writes)
//   value N TEXT                     the value text of element N (0-based)
//   text TEXT [TIMES]                raw text after the elements, TIMES times (default once)
// Core Temp:
//   processors CPUS CORES            counts, every core 40 degrees, TjMax 100
//   value N TEMPERATURE              fTemp[N] (index core + processor x cores)
//   set FIELD VALUE                  vid cpu-speed fsb-speed multiplier name fahrenheit delta
//                                    tdp-supported power-supported version
//   at ARRAY N VALUE                 load tjmax tdp power multipliers
// MSI Afterburner:
//   entry NAME UNITS VALUE GPU ID [LOCALIZED]   GPU and ID as numbers (0xFFFFFFFF: global)
//   value N VALUE                    the data of entry N; "none" for FLT_MAX
//   signature MAHM|DEAD|0xHEX        kept across rebuilds
//   layout [version=N] [header-size=N] [entry-size=N]

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/UBinaryStdio.h"
#include "support/UPublisherCommands.h"
#include "support/UShmSourceImages.h"

namespace {

using testing_support::CommandFailure;
using testing_support::CommandNumber;
using testing_support::CommandValue;
using testing_support::NeedWords;
using Words = std::vector<std::string>;

std::uint32_t U32(const std::string& text) {
  return static_cast<std::uint32_t>(CommandNumber(text));
}

std::size_t Index(const std::string& text, std::size_t count) {
  const auto n = static_cast<std::size_t>(CommandNumber(text));
  if (n >= count) throw CommandFailure{"no entry " + text};
  return n;
}

enum class Source { None, Aida64, CoreTemp, CoreTempOlder, Afterburner };

struct Description {
  Source source = Source::None;
  std::vector<shmtest::AidaValue> aida;
  std::string aidaTail;
  std::size_t mappingSize = 0;
  shmtest::CoreTempData coreTemp;
  std::vector<shmtest::AbEntry> entries;
  shmtest::AbLayout layout;
  std::map<std::size_t, std::uint32_t> overrides;  // offset -> value
  std::optional<std::size_t> truncate;
};

// The image the mapping starts with; for a file, the zeros up to the
// mapping's size too.
std::vector<std::byte> ImageOf(const Description& d, bool forFile = false) {
  std::vector<std::byte> image;
  switch (d.source) {
    case Source::None:
      throw CommandFailure{"no source: say source aida64|coretemp|coretemp-older|afterburner"};
    case Source::Aida64:
      image = shmtest::Aida64Image(shmtest::Aida64Text(d.aida) + d.aidaTail);
      break;
    case Source::CoreTemp:
    case Source::CoreTempOlder:
      image = shmtest::CoreTempImage(d.coreTemp);
      break;
    case Source::Afterburner:
      image = shmtest::AfterburnerImage(d.layout, d.entries);
      break;
  }
  if (forFile && image.size() < d.mappingSize) image.resize(d.mappingSize, std::byte{0});
  for (const auto& [at, value] : d.overrides) {
    if (at + 4 <= image.size()) shmtest::PutU32(image, at, value);
  }
  if (d.truncate && *d.truncate < image.size()) image.resize(*d.truncate);
  return image;
}

const char* MappingName(Source source) {
  switch (source) {
    case Source::Aida64:
      return "AIDA64_SensorValues";
    case Source::CoreTemp:
      return "CoreTempMappingObjectEx";
    case Source::CoreTempOlder:
      return "CoreTempMappingObject";
    case Source::Afterburner:
      return "MAHMSharedMemory";
    case Source::None:
      break;
  }
  return "";
}

void SetProcessors(shmtest::CoreTempData& d, std::uint32_t cpus, std::uint32_t cores) {
  d.cpus = cpus;
  d.cores = cores;
  d.temps.assign(256, 40.0f);
  d.loads.assign(256, 0);
  d.multipliers.assign(256, 36.0f);
  d.tjMax.assign(128, 100);
  d.tdp.assign(128, 95);
  d.power.assign(128, 30.0f);
}

// The commands of one source; false when the command is none of its own.
bool RunAida64(const Words& w, Description& d) {
  const std::string& command = w[0];
  if (command == "element") {
    NeedWords(w, 5, 5, "element CLASS ID LABEL VALUE");
    d.aida.push_back({w[1], w[2], w[3], w[4]});
  } else if (command == "value") {
    NeedWords(w, 3, 3, "value N TEXT");
    d.aida[Index(w[1], d.aida.size())].value = w[2];
  } else if (command == "text") {
    NeedWords(w, 2, 3, "text TEXT [TIMES]");
    const auto times = w.size() == 3 ? static_cast<std::size_t>(CommandNumber(w[2], 1 << 24)) : 1;
    for (std::size_t i = 0; i < times; ++i) d.aidaTail += w[1];
  } else {
    return false;
  }
  return true;
}

bool RunCoreTemp(const Words& w, Description& d) {
  const std::string& command = w[0];
  shmtest::CoreTempData& c = d.coreTemp;
  if (command == "processors") {
    NeedWords(w, 3, 3, "processors CPUS CORES");
    SetProcessors(c, U32(w[1]), U32(w[2]));
  } else if (command == "value") {
    NeedWords(w, 3, 3, "value N TEMPERATURE");
    c.temps[Index(w[1], c.temps.size())] = static_cast<float>(CommandValue(w[2]));
  } else if (command == "set") {
    NeedWords(w, 3, 3, "set FIELD VALUE");
    const std::string& field = w[1];
    const std::string& value = w[2];
    if (field == "vid") {
      c.vid = static_cast<float>(CommandValue(value));
    } else if (field == "cpu-speed") {
      c.cpuSpeed = static_cast<float>(CommandValue(value));
    } else if (field == "fsb-speed") {
      c.fsbSpeed = static_cast<float>(CommandValue(value));
    } else if (field == "multiplier") {
      c.multiplier = static_cast<float>(CommandValue(value));
    } else if (field == "name") {
      c.name = value;
    } else if (field == "fahrenheit") {
      c.fahrenheit = CommandNumber(value, 1) != 0;
    } else if (field == "delta") {
      c.deltaToTjMax = CommandNumber(value, 1) != 0;
    } else if (field == "tdp-supported") {
      c.tdpSupported = CommandNumber(value, 1) != 0;
    } else if (field == "power-supported") {
      c.powerSupported = CommandNumber(value, 1) != 0;
    } else if (field == "version") {
      c.structVersion = U32(value);
    } else {
      throw CommandFailure{"no field " + field};
    }
  } else if (command == "at") {
    NeedWords(w, 4, 4, "at ARRAY N VALUE");
    const std::string& array = w[1];
    if (array == "load") {
      c.loads[Index(w[2], c.loads.size())] = U32(w[3]);
    } else if (array == "tjmax") {
      c.tjMax[Index(w[2], c.tjMax.size())] = U32(w[3]);
    } else if (array == "tdp") {
      c.tdp[Index(w[2], c.tdp.size())] = U32(w[3]);
    } else if (array == "power") {
      c.power[Index(w[2], c.power.size())] = static_cast<float>(CommandValue(w[3]));
    } else if (array == "multipliers") {
      c.multipliers[Index(w[2], c.multipliers.size())] = static_cast<float>(CommandValue(w[3]));
    } else {
      throw CommandFailure{"no array " + array};
    }
  } else {
    return false;
  }
  return true;
}

bool RunAfterburner(const Words& w, Description& d) {
  const std::string& command = w[0];
  if (command == "entry") {
    NeedWords(w, 6, 7, "entry NAME UNITS VALUE GPU ID [LOCALIZED]");
    shmtest::AbEntry e;
    e.name = w[1];
    e.units = w[2];
    e.localizedName = w.size() > 6 ? w[6] : w[1];
    e.localizedUnits = w[2];
    e.data = static_cast<float>(CommandValue(w[3]));
    e.gpu = U32(w[4]);
    e.sourceId = U32(w[5]);
    d.entries.push_back(e);
  } else if (command == "value") {
    NeedWords(w, 3, 3, "value N VALUE");
    d.entries[Index(w[1], d.entries.size())].data =
        w[2] == "none" ? FLT_MAX : static_cast<float>(CommandValue(w[2]));
  } else if (command == "signature") {
    NeedWords(w, 2, 2, "signature MAHM|DEAD|0xHEX");
    d.layout.signature = w[1] == "MAHM"   ? shmtest::MahmRunning
                         : w[1] == "DEAD" ? shmtest::MahmStopped
                                          : U32(w[1]);
  } else if (command == "layout") {
    for (std::size_t i = 1; i < w.size(); ++i) {
      const auto equals = w[i].find('=');
      if (equals == std::string::npos) throw CommandFailure{"layout takes NAME=VALUE"};
      const std::string name = w[i].substr(0, equals);
      const std::uint32_t value = U32(w[i].substr(equals + 1));
      if (name == "version") {
        d.layout.version = value;
      } else if (name == "header-size") {
        d.layout.headerSize = value;
      } else if (name == "entry-size") {
        d.layout.entrySize = value;
      } else {
        throw CommandFailure{"no layout setting " + name};
      }
    }
    if (d.layout.headerSize < 24 || d.layout.entrySize < 1316 || d.layout.headerSize > (1 << 20) ||
        d.layout.entrySize > (1 << 20)) {
      throw CommandFailure{"sizes below the first version's or above 1 MB (use u32 for those)"};
    }
  } else {
    return false;
  }
  return true;
}

void Reset(Description& d) {
  const Source source = d.source;
  d = Description{};
  d.source = source;
  d.coreTemp = shmtest::CoreTempData{};
  d.coreTemp.ex = source != Source::CoreTempOlder;
  SetProcessors(d.coreTemp, 1, 4);
}

// Runs one command; true when the image changed.
bool Run(const Words& w, Description& d, std::unique_ptr<testing_support::NamedMappingWriter>& published) {
  const std::string& command = w[0];
  if (command == "source") {
    NeedWords(w, 2, 2, "source aida64|coretemp|coretemp-older|afterburner");
    const std::map<std::string, Source> sources = {{"aida64", Source::Aida64},
                                                   {"coretemp", Source::CoreTemp},
                                                   {"coretemp-older", Source::CoreTempOlder},
                                                   {"afterburner", Source::Afterburner}};
    const auto found = sources.find(w[1]);
    if (found == sources.end()) throw CommandFailure{"no source " + w[1]};
    if (published) published->Close();
    d.source = found->second;
    Reset(d);
    published = std::make_unique<testing_support::NamedMappingWriter>(MappingName(d.source));
    return false;
  }
  if (d.source == Source::None) throw CommandFailure{"no source: say source first"};
  if (command == "reset") {
    NeedWords(w, 1, 1, "reset");
    Reset(d);
    return true;
  }
  if (command == "publish") {
    NeedWords(w, 1, 1, "publish");
    published->Write(ImageOf(d), true, d.mappingSize);
    return false;
  }
  if (command == "close") {
    NeedWords(w, 1, 1, "close");
    published->Close();
    return false;
  }
  if (command == "u32") {
    NeedWords(w, 3, 3, "u32 OFFSET VALUE");
    d.overrides[static_cast<std::size_t>(CommandNumber(w[1], 1 << 24))] = U32(w[2]);
    return true;
  }
  if (command == "size") {
    NeedWords(w, 2, 2, "size N");
    d.mappingSize = static_cast<std::size_t>(CommandNumber(w[1], 1 << 30));
    return true;
  }
  if (command == "truncate") {
    NeedWords(w, 2, 2, "truncate N");
    d.truncate = static_cast<std::size_t>(CommandNumber(w[1]));
    return true;
  }
  if (command == "save") {
    NeedWords(w, 2, 2, "save PATH");
    const std::vector<std::byte> image = ImageOf(d, true);
    std::ofstream file(w[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!file) throw CommandFailure{"cannot write " + w[1]};
    return false;
  }
  const bool own = d.source == Source::Aida64        ? RunAida64(w, d)
                   : d.source == Source::Afterburner ? RunAfterburner(w, d)
                                                     : RunCoreTemp(w, d);
  if (!own) throw CommandFailure{"unknown command \"" + command + "\""};
  return true;
}

}  // namespace

int main() {
  tools::UseBinaryStdio();
  Description description;
  std::unique_ptr<testing_support::NamedMappingWriter> published;
  const int status = testing_support::ServeCommands([&](const Words& words) {
    if (Run(words, description, published) && published && published->Open()) {
      published->Write(ImageOf(description), true, description.mappingSize);
    }
  });
  if (published) published->Close();
  return status;
}
