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

class LineRecorder {
 public:
  LineRecorder(std::string_view text, const char** furthest, std::map<std::string, int>& lines)
      : text_(text), furthest_(furthest), lines_(lines) {}

  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        if (open_.size() >= kMaxNesting) throw TooDeep{Line()};
        Container opened;
        opened.pointer = ElementPointer();
        opened.isArray = event == json::parse_event_t::array_start;
        open_.push_back(std::move(opened));
        break;
      }
      case json::parse_event_t::key: {
        Container& object = open_.back();
        object.key = parsed.get<std::string>();
        const std::string pointer = object.pointer + "/" + PointerToken(object.key);
        if (!object.keys.insert(object.key).second) throw DuplicateField{Line(), pointer};
        lines_[pointer] = Line();
        break;
      }
      case json::parse_event_t::value:
        ElementPointer();
        EndElement();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        open_.pop_back();
        EndElement();
        break;
    }
    return true;
  }

 private:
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
    result.value = json::parse(first, last, LineRecorder(text, &furthest, result.lines), true, true);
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
