// The walk of a data.json body: a scanner of JSON of its own, which checks
// the whole text as a JSON parser does (RFC 8259: every value, string
// escape, number and literal, nothing after the value but blanks) and keeps
// only what the tree's nodes need: a node is the root object or an object
// in a node's "Children" array, and of a node only the strings of the keys
// the source reads. Everything else is checked and passed over, strings 16
// bytes at a time (8 without SSE2) up to the next quote, backslash or
// control byte. The body is taken to be well-formed UTF-8 (ParseLhm makes it so).
//
// A string kept is a view of the body, copied nowhere: one with escapes is
// decoded in place, over its own bytes (a decoded escape is never longer
// than its text, so the writing never passes the reading).
//
// A syntax error is said at the byte a reader of the text stops at: one past
// the byte that cannot begin or continue a token (1 for an empty body), or
// the end of a whole token that stands where it cannot. A byte order mark
// may begin the text; a NUL byte where a token may begin ends it.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mbmbridge/base/USourceText.h"
#include "mbmbridge/sources/lhm/ULhmSource.h"

namespace mbmbridge {
namespace {

constexpr std::size_t NoParent = static_cast<std::size_t>(-1);

enum class Field { None, Text, Min, Value, Max, SensorId, Type, Children };

// A name of up to 8 bytes as a little-endian word, the bytes past it 0.
constexpr std::uint64_t Packed(std::string_view name) {
  std::uint64_t word = 0;
  for (std::size_t i = name.size(); i-- > 0;) word = word << 8 | static_cast<unsigned char>(name[i]);
  return word;
}

// The names read, by their length (at most two of each, at most 8 bytes).
struct Name {
  std::uint64_t packed;
  Field field;
};
constexpr Name Names[9][2] = {
    {},
    {},
    {},
    {{Packed("Min"), Field::Min}, {Packed("Max"), Field::Max}},
    {{Packed("Text"), Field::Text}, {Packed("Type"), Field::Type}},
    {{Packed("Value"), Field::Value}, {}},
    {},
    {},
    {{Packed("SensorId"), Field::SensorId}, {Packed("Children"), Field::Children}},
};

// The field of a key of `length` bytes (at most 8) given as Packed gives it
// (an empty entry's field is None, whatever key it meets).
Field FieldOfPacked(std::uint64_t key, std::size_t length) {
  const Name(&names)[2] = Names[length];
  return key == names[0].packed ? names[0].field : key == names[1].packed ? names[1].field : Field::None;
}

Field FieldOf(std::string_view key) {
  return key.size() <= 8 ? FieldOfPacked(Packed(key), key.size()) : Field::None;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes `code` in UTF-8 at `out`; returns the byte past it.
char* PutUtf8(char* out, std::uint32_t code) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The bytes of a little-endian word (8 of the text) that are a quote, a
// backslash or below 0x20, as their high bits. Above the lowest such byte a
// bit may be set for another (a borrow), never below it: the lowest set bit
// is the first stop.
std::uint64_t Stops(std::uint64_t word) {
  constexpr std::uint64_t Ones = 0x0101010101010101ULL;
  constexpr std::uint64_t Highs = 0x8080808080808080ULL;
  const std::uint64_t quote = word ^ (Ones * '"');
  const std::uint64_t backslash = word ^ (Ones * '\\');
  const std::uint64_t zeroQuote = (quote - Ones) & ~quote;
  const std::uint64_t zeroBackslash = (backslash - Ones) & ~backslash;
  const std::uint64_t control = (word - Ones * 0x20) & ~word;
  return (zeroQuote | zeroBackslash | control) & Highs;
}

std::uint64_t LittleEndianWord(const char* at) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, at, 8);
  } else {
    for (int i = 7; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(at[i]);
  }
  return word;
}

class Walk {
 public:
  Walk(std::string& body, LhmParseState& parse)
      : at_(body.data()), begin_(body.data()), end_(body.data() + body.size()), parse_(parse) {
    parse_.nodeCount = 0;
  }

  LhmWalk Run() {
    // A byte order mark may begin the text, and must be whole.
    if (at_ != end_ && *at_ == '\xEF') {
      for (const char c : std::string_view("\xEF\xBB\xBF")) {
        if (at_ == end_) return BadByte(end_), result_;
        if (*at_ != c) return BadByte(at_), result_;
        ++at_;
      }
    }
    SkipBlanks();
    if (Value() && (SkipBlanks(), !AtEnd())) Unexpected();
    return result_;
  }

 private:
  enum class Kind { Node, Children, Skip };
  struct Frame {
    Kind kind;
    std::size_t node;  // the node (Node) or the node whose children these are (Children)
  };

  Frame& Top() { return frames_[depth_ - 1]; }

  bool Stopped() const { return result_.stop != LhmWalkStop::None; }

  // Where a token may begin, a NUL byte ends the text as its end does.
  bool AtEnd() const { return at_ == end_ || *at_ == '\0'; }

  // A byte that no token may hold here (or the end): the reader stops one
  // past it.
  bool BadByte(const char* where) {
    if (!Stopped()) {
      result_.stop = LhmWalkStop::Syntax;
      result_.errorAt = static_cast<std::size_t>(where - begin_) + 1;
    }
    return false;
  }

  // A whole token where it may not stand: the reader stops at its end; a
  // token that is no token stops it where its bytes go wrong.
  bool Unexpected() {
    const char* token = at_;
    if (!SkipToken()) return false;
    result_.stop = LhmWalkStop::Syntax;
    result_.errorAt = static_cast<std::size_t>(at_ - begin_);
    at_ = token;
    return false;
  }

  // Reads one token of any kind at at_ (none: the end), for Unexpected.
  bool SkipToken() {
    if (AtEnd()) return BadByte(at_);
    const char c = *at_;
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') {
      ++at_;
      return true;
    }
    if (c == '"') return String(nullptr);
    if (c == 't' || c == 'f' || c == 'n') return Literal();
    if (c == '-' || IsDigit(c)) return Number();
    return BadByte(at_);
  }

  // Most tokens follow one another with no blank: one test says so.
  void SkipBlanks() {
    while (at_ != end_ && static_cast<unsigned char>(*at_) <= ' ' && IsBlank(*at_)) ++at_;
  }

  bool Value() {
    if (AtEnd()) return BadByte(at_);
    switch (*at_) {
      case '{':
        return Object();
      case '[':
        return Array();
      case '"':
        return String(Target());
      case 't':
      case 'f':
      case 'n':
        field_ = Field::None;
        return Literal();
      default:
        if (*at_ == '-' || IsDigit(*at_)) {
          field_ = Field::None;
          return Number();
        }
        return Unexpected();
    }
  }

  bool Enter() {
    if (depth_ == LhmMaxDepth) {
      result_.stop = LhmWalkStop::TooDeep;
      return false;
    }
    return true;
  }

  // Where a string value goes: the field of the node it is in, if any.
  std::string_view* Target() {
    // The node's string of each Field, in the order of the enumeration.
    static constexpr std::string_view LhmNode::*Strings[] = {
        nullptr,       &LhmNode::text,     &LhmNode::min,  &LhmNode::value,
        &LhmNode::max, &LhmNode::sensorId, &LhmNode::type, nullptr};
    std::string_view LhmNode::*const member = Strings[static_cast<std::size_t>(field_)];
    if (member == nullptr || depth_ == 0 || Top().kind != Kind::Node) return nullptr;
    return &(parse_.nodes[Top().node].*member);
  }

  bool Object() {
    if (!Enter()) return false;
    const bool isNode = depth_ == 0 || Top().kind == Kind::Children;
    if (!isNode) {
      frames_[depth_++] = {Kind::Skip, 0};
    } else {
      if (parse_.nodeCount == LhmMaxNodes) {
        result_.stop = LhmWalkStop::TooManyNodes;
        return false;
      }
      const std::size_t parent = depth_ == 0 ? NoParent : Top().node;
      if (parse_.nodeCount == parse_.nodes.size()) parse_.nodes.emplace_back();
      LhmNode& node = parse_.nodes[parse_.nodeCount];
      node.parent = parent;
      node.children = 0;
      node.text = node.min = node.value = node.max = node.sensorId = node.type = {};
      if (parent != NoParent) ++parse_.nodes[parent].children;
      frames_[depth_++] = {Kind::Node, parse_.nodeCount++};
    }
    field_ = Field::None;
    ++at_;  // '{'
    SkipBlanks();
    if (Closes('}')) return Leave();
    for (bool more = true; more;) {
      if (at_ == end_ || *at_ != '"') return Unexpected();
      if (!Key()) return false;
      SkipBlanks();
      if (at_ == end_ || *at_ != ':') return Unexpected();
      ++at_;
      SkipBlanks();
      // Most values are strings: read here, without Value's dispatch.
      const bool read = at_ != end_ && *at_ == '"' ? String(Target()) : Value();
      if (!read || !Next('}', more)) return false;
    }
    return Leave();
  }

  bool Array() {
    if (!Enter()) return false;
    const bool children = depth_ != 0 && Top().kind == Kind::Node && field_ == Field::Children;
    frames_[depth_] = {children ? Kind::Children : Kind::Skip, children ? Top().node : 0};
    ++depth_;
    field_ = Field::None;
    ++at_;  // '['
    SkipBlanks();
    if (Closes(']')) return Leave();
    for (bool more = true; more;) {
      if (!Value() || !Next(']', more)) return false;
    }
    return Leave();
  }

  // Takes `closer` when it stands at at_.
  bool Closes(char closer) {
    if (at_ == end_ || *at_ != closer) return false;
    ++at_;
    return true;
  }

  // After a member or an element: a comma (more follow) or `closer` (the
  // last), else the token there is out of place.
  bool Next(char closer, bool& more) {
    SkipBlanks();
    if (at_ != end_ && *at_ == ',') {
      ++at_;
      SkipBlanks();
      return true;
    }
    if (Closes(closer)) {
      more = false;
      return true;
    }
    return Unexpected();
  }

  bool Leave() {
    --depth_;
    field_ = Field::None;
    return true;
  }

  // Moves at_ to the next quote, backslash or control byte (or the end):
  // 16 bytes a step where SSE2 is there (every x86 build), then words.
  void SkipPlain() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (end_ - at_ >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_));
      // A byte at most 0x1F is its own minimum with 0x1F.
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
      const __m128i stops =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
      if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops))) {
        at_ += std::countr_zero(mask);
        return;
      }
      at_ += 16;
    }
#endif
    while (end_ - at_ >= 8) {
      if (const std::uint64_t stops = Stops(LittleEndianWord(at_))) {
        at_ += std::countr_zero(stops) / 8;
        return;
      }
      at_ += 8;
    }
    while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20) ++at_;
  }

  // A key: in a node, which field the value after it goes to. One without
  // escapes is matched where it stands.
  bool Key() {
    const bool inNode = Top().kind == Kind::Node;
    const char* start = at_ + 1;
    at_ = start;
    // The names read are of up to 8 bytes: a key that ends within the first
    // word (or just after it) is matched as that word.
    if (end_ - start > 8) {
      const std::uint64_t word = LittleEndianWord(start);
      const std::uint64_t stops = Stops(word);
      const std::size_t length = stops != 0 ? static_cast<std::size_t>(std::countr_zero(stops)) / 8 : 8;
      if (start[length] == '"') {
        const std::uint64_t key = length == 8 ? word : word & ((std::uint64_t{1} << (8 * length)) - 1);
        field_ = inNode ? FieldOfPacked(key, length) : Field::None;
        at_ = start + length + 1;
        return true;
      }
      if (stops == 0) at_ = start + 8;
    }
    SkipPlain();
    if (at_ != end_ && *at_ == '"') {
      field_ = inNode ? FieldOf(std::string_view(start, static_cast<std::size_t>(at_ - start))) : Field::None;
      ++at_;
      return true;
    }
    at_ = start - 1;
    std::string_view key;
    if (!String(inNode ? &key : nullptr)) return false;
    field_ = inNode ? FieldOf(key) : Field::None;
    return true;
  }

  // A string at at_ (a quote), kept in `into` (cut to LhmMaxTextBytes at a
  // character's edge) when given. Its decoded text is written from its first
  // byte on, behind at_.
  bool String(std::string_view* into) {
    field_ = Field::None;
    ++at_;  // the quote
    char* const first = begin_ + (at_ - begin_);
    const char* run = at_;
    SkipPlain();
    if (at_ != end_ && *at_ == '"') {  // no escape: the common case
      if (into != nullptr)
        *into = CutUtf8(std::string_view(run, static_cast<std::size_t>(at_ - run)), LhmMaxTextBytes);
      ++at_;
      return true;
    }
    char* out = into != nullptr ? first : nullptr;
    for (;;) {
      if (at_ == end_) return BadByte(end_);
      if (static_cast<unsigned char>(*at_) < 0x20) return BadByte(at_);
      if (out != nullptr) {
        const std::size_t length = static_cast<std::size_t>(at_ - run);
        if (out != run) std::memmove(out, run, length);
        out += length;
      }
      if (*at_ == '"') {
        ++at_;
        break;
      }
      if (!Escape(out)) return false;
      run = at_;
      SkipPlain();
    }
    if (into != nullptr)
      *into = CutUtf8(std::string_view(first, static_cast<std::size_t>(out - first)), LhmMaxTextBytes);
    return true;
  }

  // Four hex digits after "\u" at at_.
  bool Hex4(std::uint32_t& code) {
    code = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_ == end_) return BadByte(end_);
      const int digit = HexValue(*at_);
      if (digit < 0) return BadByte(at_);
      code = code * 16 + static_cast<std::uint32_t>(digit);
      ++at_;
    }
    return true;
  }

  // An escape at at_ (a backslash), its text written at `out` (and `out`
  // moved past it) when given.
  bool Escape(char*& out) {
    ++at_;
    if (at_ == end_) return BadByte(end_);
    char plain = 0;
    switch (*at_) {
      case '"':
      case '\\':
      case '/':
        plain = *at_;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        ++at_;
        std::uint32_t code = 0;
        if (!Hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return BadByte(at_ - 1);  // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
          // A high surrogate takes "\u" and a low one after it.
          if (at_ == end_) return BadByte(end_);
          if (*at_ != '\\') return BadByte(at_);
          ++at_;
          if (at_ == end_) return BadByte(end_);
          if (*at_ != 'u') return BadByte(at_);
          ++at_;
          std::uint32_t low = 0;
          if (!Hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return BadByte(at_ - 1);
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out != nullptr) out = PutUtf8(out, code);
        return true;
      }
      default:
        return BadByte(at_);
    }
    ++at_;
    if (out != nullptr) *out++ = plain;
    return true;
  }

  bool Literal() {
    const std::string_view word = *at_ == 't' ? "true" : *at_ == 'f' ? "false" : "null";
    for (const char c : word) {
      if (at_ == end_) return BadByte(end_);
      if (*at_ != c) return BadByte(at_);
      ++at_;
    }
    return true;
  }

  bool Digits() {
    if (at_ == end_) return BadByte(end_);
    if (!IsDigit(*at_)) return BadByte(at_);
    while (at_ != end_ && IsDigit(*at_)) ++at_;
    return true;
  }

  // A number; one beyond the range of a double (as a reader of JSON into
  // doubles takes it) is refused at its end.
  bool Number() {
    const char* start = at_;
    if (*at_ == '-') ++at_;
    if (at_ == end_) return BadByte(end_);
    if (*at_ == '0') {
      ++at_;
    } else if (!Digits()) {
      return false;
    }
    bool fraction = false;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      fraction = true;
      if (!Digits()) return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      fraction = true;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!Digits()) return false;
    }
    // Integers of up to 308 digits are finite as doubles.
    if (!fraction && at_ - start - (*start == '-' ? 1 : 0) <= 308) return true;
    if (Overflows(start, at_)) {
      result_.stop = LhmWalkStop::Syntax;
      result_.errorAt = static_cast<std::size_t>(at_ - begin_);
      return false;
    }
    return true;
  }

  // Whether the number in [first, last) is beyond a double's range (not
  // merely too small for one, which reads as 0).
  static bool Overflows(const char* first, const char* last) {
    if (*first == '-') ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc::result_out_of_range) return false;
    // Out of range: too large or too small. Its decimal exponent tells:
    // the digits before the point (leading zeros aside), or minus the zeros
    // after it, plus the exponent.
    long magnitude = 0;
    const char* at = first;
    while (at != last && *at == '0') ++at;
    if (at != last && IsDigit(*at)) {
      while (at != last && IsDigit(*at)) ++at, ++magnitude;
    }
    if (at != last && *at == '.') {
      ++at;
      if (magnitude == 0) {
        while (at != last && *at == '0') ++at, --magnitude;
      }
      while (at != last && IsDigit(*at)) ++at;
    }
    long exponent = 0;
    if (at != last && (*at == 'e' || *at == 'E')) {
      ++at;
      const bool negative = at != last && *at == '-';
      if (at != last && (*at == '+' || *at == '-')) ++at;
      while (at != last && IsDigit(*at)) {
        if (exponent < 100000000) exponent = exponent * 10 + (*at - '0');
        ++at;
      }
      if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
  }

  const char* at_;
  char* begin_;  // the body, written where a kept string has escapes
  const char* end_;
  LhmParseState& parse_;
  LhmWalk result_;
  Frame frames_[LhmMaxDepth];  // the open objects and arrays, the first depth_
  std::size_t depth_ = 0;
  Field field_ = Field::None;
};

}  // namespace

LhmWalk WalkLhmTree(std::string& body, LhmParseState& parse) {
  Walk walk(body, parse);
  return walk.Run();
}

}  // namespace mbmbridge
