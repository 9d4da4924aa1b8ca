#include "sim/world/json_lines.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <vector>

namespace sim {

namespace {

using nlohmann::json;

// Hands the text to the parser character by character and notes how far the
// parser has read, so that the parse callback knows where it stands.
class TrackedChar {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedChar(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  TrackedChar& operator++() {
    *furthest_ = ++at_;
    return *this;
  }
  TrackedChar operator++(int) {
    TrackedChar before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedChar& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// The line of the last character read when read characters have been read.
// A lookahead character (after a number) is not counted.
int LineAfter(std::string_view text, size_t read) {
  const size_t last = std::min(read, text.size());
  const auto before = text.substr(0, last == 0 ? 0 : last - 1);
  return 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
}

// nlohmann's messages begin "[json.exception.parse_error.101] parse error at
// line 2, column 4: " or "[json.exception.out_of_range.406] "; the line is
// given apart, the rest is the reason.
std::string Reason(const std::string& message) {
  std::string reason = message;
  const size_t tagEnd = reason.find("] ");
  if (reason.rfind('[', 0) == 0 && tagEnd != std::string::npos) reason.erase(0, tagEnd + 2);
  const size_t column = reason.find("column ");
  const size_t colon = column == std::string::npos ? std::string::npos : reason.find(": ", column);
  return colon == std::string::npos ? reason : reason.substr(colon + 2);
}

struct Container {
  std::string pointer;
  bool isArray = false;
  size_t nextIndex = 0;
  std::string key;  // the field being parsed, in an object
  std::set<std::string> keys;
};

struct DuplicateField {
  int line;
  std::string pointer;
};

// A world file is a few levels deep; far deeper nesting is refused before
// the pointers of its elements grow without bound.
constexpr size_t kMaxNesting = 64;

struct TooDeep {
  int line;
};

// Builds the value with nlohmann-json's own DOM builder and notes the line of
// every field and array element on the way. (Its parse callback could note
// them too, but it searches the parent for discarded values at the end of
// every object, which makes a long list quadratic.)
class LineRecorder {
 public:
  using Builder = nlohmann::detail::json_sax_dom_parser<json>;

  LineRecorder(json& result, std::string_view text, const char** furthest, std::map<std::string, int>& lines)
      : builder_(result), text_(text), furthest_(furthest), lines_(lines) {}

  bool null() { return Scalar() && builder_.null(); }
  bool boolean(bool value) { return Scalar() && builder_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return Scalar() && builder_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return Scalar() && builder_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return Scalar() && builder_.number_float(value, text);
  }
  bool string(json::string_t& value) { return Scalar() && builder_.string(value); }
  bool binary(json::binary_t& value) { return Scalar() && builder_.binary(value); }

  bool start_object(std::size_t size) { return Open(false) && builder_.start_object(size); }
  bool start_array(std::size_t size) { return Open(true) && builder_.start_array(size); }
  bool end_object() { return Close() && builder_.end_object(); }
  bool end_array() { return Close() && builder_.end_array(); }

  bool key(json::string_t& name) {
    Container& object = open_.back();
    object.key = name;
    const std::string pointer = object.pointer + "/" + PointerToken(object.key);
    if (!object.keys.insert(object.key).second) throw DuplicateField{Line(), pointer};
    lines_[pointer] = Line();
    return builder_.key(name);
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return builder_.parse_error(position, token, error);  // throws error
  }

 private:
  bool Scalar() {
    ElementPointer();
    EndElement();
    return true;
  }

  bool Open(bool isArray) {
    if (open_.size() >= kMaxNesting) throw TooDeep{Line()};
    Container opened;
    opened.pointer = ElementPointer();
    opened.isArray = isArray;
    open_.push_back(std::move(opened));
    return true;
  }

  bool Close() {
    open_.pop_back();
    EndElement();
    return true;
  }

  // The parser only reads on, so the line feeds are counted once each.
  int Line() {
    const size_t read = std::min(static_cast<size_t>(*furthest_ - text_.data()), text_.size());
    const size_t last = read == 0 ? 0 : read - 1;  // a lookahead character is not counted
    if (last > counted_) {
      linesBefore_ += static_cast<int>(std::count(text_.begin() + counted_, text_.begin() + last, '\n'));
      counted_ = last;
    }
    return 1 + linesBefore_;
  }

  // The pointer of the value that starts now; an array element's line is
  // noted here (a field's line was noted at its key).
  std::string ElementPointer() {
    if (open_.empty()) return "";
    Container& parent = open_.back();
    if (!parent.isArray) return parent.pointer + "/" + PointerToken(parent.key);
    std::string pointer = parent.pointer + "/" + std::to_string(parent.nextIndex);
    lines_.try_emplace(pointer, Line());
    return pointer;
  }

  void EndElement() {
    if (!open_.empty() && open_.back().isArray) ++open_.back().nextIndex;
  }

  Builder builder_;
  std::string_view text_;
  const char** furthest_;
  std::map<std::string, int>& lines_;
  std::vector<Container> open_;
  size_t counted_ = 0;   // the characters whose line feeds linesBefore_ holds
  int linesBefore_ = 0;
};

}  // namespace

int JsonWithLines::LineOf(const std::string& pointer) const {
  for (std::string at = pointer; !at.empty(); at.erase(at.rfind('/'))) {
    const auto found = lines.find(at);
    if (found != lines.end()) return found->second;
  }
  return 1;
}

std::string PointerToken(std::string_view key) {
  std::string token;
  for (char c : key) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

std::variant<JsonWithLines, JsonSyntaxError> ParseJsonWithLines(std::string_view text) {
  JsonWithLines result;
  const char* furthest = text.data();
  const TrackedChar first(text.data(), &furthest);
  const TrackedChar last(text.data() + text.size(), &furthest);
  try {
    LineRecorder recorder(result.value, text, &furthest, result.lines);
    json::sax_parse(first, last, &recorder, json::input_format_t::json, true, true);
  } catch (const json::parse_error& e) {
    return JsonSyntaxError{LineAfter(text, e.byte), Reason(e.what()), ""};
  } catch (const json::exception& e) {  // a number too large for any type
    return JsonSyntaxError{LineAfter(text, static_cast<size_t>(furthest - text.data())), Reason(e.what()), ""};
  } catch (const DuplicateField& duplicate) {
    return JsonSyntaxError{duplicate.line, "field given twice", duplicate.pointer};
  } catch (const TooDeep& deep) {
    return JsonSyntaxError{deep.line, "nested deeper than " + std::to_string(kMaxNesting) + " levels", ""};
  }
  return result;
}

}  // namespace sim
