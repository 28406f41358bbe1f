// The LibreHardwareMonitor source's own JSON scanner (WalkLhmTree) against
// nlohmann's reading of the same bytes: a walk over nlohmann's SAX events
// that keeps the same nodes. Both must accept or both refuse, with the same
// stop (syntax, too deep, too many nodes) and the same byte of a syntax
// error, and where they accept the same nodes with the same parents, child
// counts and fields. The input is made well-formed UTF-8 first, as ParseLhm
// makes a body.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FuzzReference.h"
#include "mbmbridge/base/USourceText.h"
#include "mbmbridge/sources/lhm/ULhmSource.h"

using fuzzref::Check;

namespace {

constexpr std::size_t NoParent = static_cast<std::size_t>(-1);

enum class Field { None, Text, Min, Value, Max, SensorId, Type, Children };

Field FieldOf(const std::string& key) {
  if (key == "Text") return Field::Text;
  if (key == "Min") return Field::Min;
  if (key == "Value") return Field::Value;
  if (key == "Max") return Field::Max;
  if (key == "SensorId") return Field::SensorId;
  if (key == "Type") return Field::Type;
  if (key == "Children") return Field::Children;
  return Field::None;
}

// The nodes as nlohmann's events give them: the root object and the objects
// of a node's "Children" array; the rest passed over.
class Reference : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Reference(mbmbridge::LhmParseState& parse) : parse_(parse) { parse_.nodeCount = 0; }

  mbmbridge::LhmWalk result;

  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t) override { return Scalar(); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }

  bool string(string_t& value) override {
    if (!frames_.empty() && frames_.back().kind == Kind::Node) {
      if (std::string_view* field = FieldText())
        *field = kept_.emplace_back(mbmbridge::CutUtf8(value, mbmbridge::LhmMaxTextBytes));
    }
    field_ = Field::None;
    return true;
  }
  bool key(string_t& key) override {
    field_ = FieldOf(key);
    return true;
  }
  bool start_object(std::size_t) override {
    if (!Enter()) return false;
    if (!frames_.empty() && frames_.back().kind != Kind::Children) {
      frames_.push_back({Kind::Skip, 0});
      field_ = Field::None;
      return true;
    }
    if (parse_.nodeCount == mbmbridge::LhmMaxNodes) {
      result.stop = mbmbridge::LhmWalkStop::TooManyNodes;
      return false;
    }
    const std::size_t parent = frames_.empty() ? NoParent : frames_.back().node;
    if (parse_.nodeCount == parse_.nodes.size()) parse_.nodes.emplace_back();
    mbmbridge::LhmNode& node = parse_.nodes[parse_.nodeCount];
    node = mbmbridge::LhmNode{};
    node.parent = parent;
    if (parent != NoParent) ++parse_.nodes[parent].children;
    frames_.push_back({Kind::Node, parse_.nodeCount++});
    field_ = Field::None;
    return true;
  }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t) override {
    if (!Enter()) return false;
    const bool children = !frames_.empty() && frames_.back().kind == Kind::Node && field_ == Field::Children;
    frames_.push_back({children ? Kind::Children : Kind::Skip, children ? frames_.back().node : 0});
    field_ = Field::None;
    return true;
  }
  bool end_array() override { return Leave(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    result.stop = mbmbridge::LhmWalkStop::Syntax;
    result.errorAt = position;
    return false;
  }

 private:
  enum class Kind { Node, Children, Skip };
  struct Frame {
    Kind kind;
    std::size_t node;
  };

  bool Scalar() {
    field_ = Field::None;
    return true;
  }
  bool Enter() {
    if (frames_.size() == mbmbridge::LhmMaxDepth) {
      result.stop = mbmbridge::LhmWalkStop::TooDeep;
      return false;
    }
    return true;
  }
  bool Leave() {
    if (!frames_.empty()) frames_.pop_back();
    field_ = Field::None;
    return true;
  }
  std::string_view* FieldText() {
    mbmbridge::LhmNode& node = parse_.nodes[frames_.back().node];
    switch (field_) {
      case Field::Text:
        return &node.text;
      case Field::Min:
        return &node.min;
      case Field::Value:
        return &node.value;
      case Field::Max:
        return &node.max;
      case Field::SensorId:
        return &node.sensorId;
      case Field::Type:
        return &node.type;
      default:
        return nullptr;
    }
  }

  mbmbridge::LhmParseState& parse_;
  std::vector<Frame> frames_;
  Field field_ = Field::None;
  std::deque<std::string> kept_;  // the strings the nodes view
};

bool SameNode(const mbmbridge::LhmNode& a, const mbmbridge::LhmNode& b) {
  return a.parent == b.parent && a.children == b.children && a.text == b.text && a.min == b.min &&
         a.value == b.value && a.max == b.max && a.sensorId == b.sensorId && a.type == b.type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  mbmbridge::ReplaceInvalidUtf8(body.data(), body.size());

  // The walk may write over the body's escaped strings: nlohmann reads the
  // bytes as they came.
  std::string walkedBody = body;
  mbmbridge::LhmParseState ours;
  const mbmbridge::LhmWalk walked = mbmbridge::WalkLhmTree(walkedBody, ours);

  mbmbridge::LhmParseState theirs;
  Reference reference(theirs);
  const bool parsed = nlohmann::json::sax_parse(body.data(), body.data() + body.size(), &reference);
  if (parsed && reference.result.stop == mbmbridge::LhmWalkStop::None) {
    Check(walked.stop == mbmbridge::LhmWalkStop::None, "what nlohmann reads, the scanner reads");
  } else {
    Check(walked.stop == reference.result.stop, "both refuse, for the same reason");
    if (walked.stop == mbmbridge::LhmWalkStop::Syntax)
      Check(walked.errorAt == reference.result.errorAt, "a syntax error at the same byte");
    return 0;
  }
  Check(ours.nodeCount == theirs.nodeCount, "the same number of nodes");
  for (std::size_t i = 0; i < ours.nodeCount && i < theirs.nodeCount; ++i) {
    Check(SameNode(ours.nodes[i], theirs.nodes[i]), "the same nodes");
  }
  return 0;
}
