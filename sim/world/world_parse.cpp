// From the world file's text to a WorldConfig. Every fault names the line of
// the field it is about; docs/world.md is the schema.
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <new>

#include "sim/card/hex_text.h"
#include "sim/world/json_lines.h"
#include "sim/world/world_config.h"
#include "standin/input_file.h"

namespace sim {

namespace {

using nlohmann::json;

constexpr size_t kMaxRecordSize = 0x7FFF;  // what READ BINARY's 15-bit offset reaches
constexpr size_t kMaxInfoBlock = 255;      // what one Le byte can name
constexpr size_t kMinProtectedBlock = 18;  // byte 17 announces line protection

// Thrown by Fail from any depth of the parse and caught in ParseWorld, which turns the JSON
// pointer into a line and a readable field name.
struct Fault {
  std::string pointer;
  std::string what;
};

// "/tokens/0/name" as "tokens[0].name".
std::string FieldName(const std::string& pointer) {
  // Starts at 1 to skip the leading slash. A token made of digits only is shown as an index, and
  // the empty pointer, which means the root, ends up as "the world".
  std::string name;
  size_t at = 1;
  // The bound is inclusive so that an empty last token still counts: "/a/" has size 3, at reaches
  // 3 after "a", and the name becomes "a.".
  while (at <= pointer.size() && !pointer.empty()) {
    size_t end = pointer.find('/', at);
    if (end == std::string::npos) end = pointer.size();
    const std::string token = pointer.substr(at, end - at);
    const bool index = !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
    if (index) {
      name += "[" + token + "]";
    } else {
      if (!name.empty()) name += ".";
      // Undoes PointerToken in one pass from left to right, so an unescaped character is not read
      // again: "~01" gives "~" and then "1", not "/".
      for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size()) {
          name += token[++i] == '1' ? '/' : '~';
        } else {
          name += token[i];
        }
      }
    }
    at = end + 1;
  }
  return name.empty() ? "the world" : name;
}

// Being noreturn lets callers end in Fail without a return value, as ParseTransport does.
[[noreturn]] void Fail(const std::string& pointer, const std::string& what) { throw Fault{pointer, what}; }

// Typed access to the document by full JSON pointer, so that every failed check can name its
// field. The reader keeps only a reference, so the document must outlive it. A field must exist
// before it is read: At throws a json exception for a missing one, not a Fault, and ParseWorld
// does not catch that. Callers therefore ask Has first.
class Reader {
 public:
  explicit Reader(const json& root) : root_(root) {}

  const json& At(const std::string& pointer) const { return root_.at(json::json_pointer(pointer)); }

  // The object at pointer, whose fields must all be in allowed.
  const json& Object(const std::string& pointer, std::initializer_list<std::string_view> allowed) const {
    // Unknown fields are refused before the caller reads any value, so a misspelt optional field
    // is reported instead of silently leaving its default.
    const json& value = At(pointer);
    if (!value.is_object()) Fail(pointer, "must be an object");
    for (const auto& [key, unused] : value.items()) {
      bool known = false;
      for (std::string_view name : allowed) known = known || name == key;
      // The key is escaped just as LineRecorder escaped it, which lets LineOf find the exact line
      // of the unknown field.
      if (!known) Fail(pointer + "/" + PointerToken(key), "unknown field");
    }
    return value;
  }

  // An integer from 0 to max: a JSON number, or a string "0x..." in hex.
  uint64_t Unsigned(const std::string& pointer, uint64_t max) const {
    const json& value = At(pointer);
    const std::string range = "must be an integer from 0 to " + std::to_string(max);
    uint64_t number = 0;
    // The parser stores only integers without a minus sign as unsigned, so -1 and 1.0 both end in
    // the range message.
    if (value.is_number_unsigned()) {
      number = value.get<uint64_t>();
    } else if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      // Between 3 and 18 characters means "0x" and 1 to 16 digits, which fit in 64 bits, so stoull
      // below cannot overflow. "0x6A82" passes and gives 27266; text without the prefix, such as
      // "123", is refused.
      if (text.size() < 3 || text.size() > 18 || (text.rfind("0x", 0) != 0 && text.rfind("0X", 0) != 0) ||
          text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
        Fail(pointer, range + " (a number, or hex text such as \"0x6A82\")");
      }
      number = std::stoull(text.substr(2), nullptr, 16);
    } else {
      Fail(pointer, range);
    }
    if (number > max) Fail(pointer, range);
    return number;
  }

  // The largest value of T is the limit, so the cast cannot drop bits: for uint8_t, 255 passes and
  // 256 is a fault.
  template <class T>
  T Number(const std::string& pointer) const {
    return static_cast<T>(Unsigned(pointer, std::numeric_limits<T>::max()));
  }

  bool Bool(const std::string& pointer) const {
    const json& value = At(pointer);
    if (!value.is_boolean()) Fail(pointer, "must be true or false");
    return value.get<bool>();
  }

  // The reference points into the document and is valid only as long as the document is.
  const std::string& String(const std::string& pointer) const {
    const json& value = At(pointer);
    if (!value.is_string()) Fail(pointer, "must be a string");
    return value.get_ref<const std::string&>();
  }

  // Hex text, two digits a byte; spaces between bytes are allowed.
  std::vector<uint8_t> Bytes(const std::string& pointer) const {
    std::string digits;
    for (char c : String(pointer)) {
      if (c == ' ') continue;
      // strchr also finds the terminating null of its list, so a null character inside the text
      // needs its own test.
      if (std::strchr("0123456789abcdefABCDEF", c) == nullptr || c == '\0') Fail(pointer, "must be hex text");
      digits += c;
    }
    // Spaces are already gone here, so only the total number of digits matters: "0 0A4" becomes
    // "00A4" and gives the bytes 00 and A4. Empty text gives no bytes and is not a fault.
    if (digits.size() % 2 != 0) Fail(pointer, "must be hex text of whole bytes");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
  }

 private:
  const json& root_;
};

// A field that is present with the value null counts as given; the typed readers then refuse it.
// Only a token's name accepts null.
bool Has(const json& object, const char* key) { return object.contains(key); }

// Takes either a release name or an object. In an object, "release" picks the starting values and
// the other fields replace them one by one; without it the defaults of WindowsConfig are the
// start.
WindowsConfig ParseWindows(const Reader& r, const std::string& at) {
  const json& value = r.At(at);
  // Takes a pointer because the name may stand at the field itself or under its "release".
  const auto preset = [&](const std::string& pointer) {
    const std::string& name = r.String(pointer);
    const std::optional<WindowsConfig> found = WindowsPreset(name);
    if (!found) {
      std::string names;
      for (std::string_view known : WindowsPresetNames()) names += (names.empty() ? "" : ", ") + std::string(known);
      Fail(pointer, "unknown release \"" + name + "\" (" + names + ")");
    }
    return *found;
  };
  if (value.is_string()) return preset(at);
  const json& o = r.Object(at, {"release", "platformId", "major", "minor", "build", "extendedForm", "versionExFails",
                                "ntMajor", "ntMinor", "ntBuild", "ntdll", "ntVersionExported"});
  // The preset is laid down first, so explicit fields win wherever they stand in the file. They
  // are independent: release "xp" with build 2601 changes what GetVersionExA answers, while
  // ntBuild stays 0xF0000A28.
  WindowsConfig w = Has(o, "release") ? preset(at + "/release") : WindowsConfig{};
  if (Has(o, "platformId")) w.versionEx.platformId = r.Number<DWORD>(at + "/platformId");
  if (Has(o, "major")) w.versionEx.major = r.Number<DWORD>(at + "/major");
  if (Has(o, "minor")) w.versionEx.minor = r.Number<DWORD>(at + "/minor");
  if (Has(o, "build")) w.versionEx.build = r.Number<DWORD>(at + "/build");
  if (Has(o, "extendedForm")) w.extendedForm = r.Bool(at + "/extendedForm");
  if (Has(o, "versionExFails")) w.versionExFails = r.Bool(at + "/versionExFails");
  if (Has(o, "ntMajor")) w.ntMajor = r.Number<DWORD>(at + "/ntMajor");
  if (Has(o, "ntMinor")) w.ntMinor = r.Number<DWORD>(at + "/ntMinor");
  // Taken as written: the top four bits that the presets add are not added here, so the file has
  // to include them if it wants them.
  if (Has(o, "ntBuild")) w.ntBuild = r.Number<DWORD>(at + "/ntBuild");
  if (Has(o, "ntdll")) w.ntdllPresent = r.Bool(at + "/ntdll");
  if (Has(o, "ntVersionExported")) w.ntVersionExported = r.Bool(at + "/ntVersionExported");
  return w;
}

// A bare number is short for the id: 2 means the same as {"id": 2}, with tokenOpenable left at its
// default.
SessionConfig ParseSession(const Reader& r, const std::string& at) {
  SessionConfig session;
  if (r.At(at).is_object()) {
    const json& o = r.Object(at, {"id", "tokenOpenable"});
    if (Has(o, "id")) session.id = r.Number<DWORD>(at + "/id");
    if (Has(o, "tokenOpenable")) session.tokenOpenable = r.Bool(at + "/tokenOpenable");
  } else {
    session.id = r.Number<DWORD>(at);
  }
  return session;
}

Transport ParseTransport(const Reader& r, const std::string& at) {
  const std::string& name = r.String(at);
  if (name == "hid") return Transport::kHid;
  if (name == "hid-feature") return Transport::kHidFeature;
  if (name == "disk") return Transport::kDisk;
  if (name == "cdrom") return Transport::kCdrom;
  if (name == "plugin") return Transport::kPlugin;
  Fail(at, "unknown transport \"" + name + "\" (hid, hid-feature, disk, cdrom, plugin)");
}

// Keeps the entries in file order. Each entry needs at least one effect; the command may be left
// out, and commandPrefix then keeps its default.
std::vector<CommandFault> ParseCommandFaults(const Reader& r, const std::string& at) {
  const json& list = r.At(at);
  if (!list.is_array()) Fail(at, "must be an array");
  std::vector<CommandFault> faults;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string item = at + "/" + std::to_string(i);
    const json& o = r.Object(item, {"command", "statusWord", "cutReplyTo"});
    CommandFault fault;
    if (Has(o, "command")) {
      // Going through bytes evens out spacing and letter case, so "00 a4" and "00A4" give the same
      // prefix.
      fault.commandPrefix = ToHex(r.Bytes(item + "/command"));
    }
    if (Has(o, "statusWord")) fault.statusWord = r.Number<uint16_t>(item + "/statusWord");
    if (Has(o, "cutReplyTo")) fault.cutReplyTo = r.Unsigned(item + "/cutReplyTo", 0xFFFF);
    if (!fault.statusWord && !fault.cutReplyTo) Fail(item, "needs statusWord or cutReplyTo");
    faults.push_back(std::move(fault));
  }
  return faults;
}

// {"count": n, "error": code}: the first n calls fail with code.
template <class FailFirst>
FailFirst ParseFailFirst(const Reader& r, const std::string& at) {
  // Serves both HidFailFirst and BotFailFirst, which share the fields count and error. Without
  // "error" the type's own default code stays.
  const json& o = r.Object(at, {"count", "error"});
  FailFirst fail;
  if (!Has(o, "count")) Fail(at, "needs count");
  // Limited to the largest int, so the cast cannot turn a big count negative.
  fail.count = static_cast<int>(r.Unsigned(at + "/count", std::numeric_limits<int>::max()));
  if (Has(o, "error")) fail.error = r.Number<DWORD>(at + "/error");
  return fail;
}

// Fields left out keep the defaults of HidFaults. The file's "unplugAfterCommand" is stored as
// detachAfterCommand.
HidFaults ParseHidFaults(const Reader& r, const std::string& at) {
  const json& o = r.Object(at, {"setFeature", "getFeature", "write", "read", "pollsBeforeReply", "replyTag",
                                "replyLength", "unplugAfterCommand"});
  HidFaults f;
  if (Has(o, "setFeature")) f.setFeature = ParseFailFirst<HidFailFirst>(r, at + "/setFeature");
  if (Has(o, "getFeature")) f.getFeature = ParseFailFirst<HidFailFirst>(r, at + "/getFeature");
  if (Has(o, "write")) f.write = ParseFailFirst<HidFailFirst>(r, at + "/write");
  if (Has(o, "read")) f.read = ParseFailFirst<HidFailFirst>(r, at + "/read");
  if (Has(o, "pollsBeforeReply")) {
    f.pollsBeforeReply = static_cast<int>(r.Unsigned(at + "/pollsBeforeReply", std::numeric_limits<int>::max()));
  }
  if (Has(o, "replyTag")) f.replyTag = r.Number<uint8_t>(at + "/replyTag");
  if (Has(o, "replyLength")) f.replyLength = r.Number<uint16_t>(at + "/replyLength");
  if (Has(o, "unplugAfterCommand")) f.detachAfterCommand = r.Bool(at + "/unplugAfterCommand");
  return f;
}

// Has its own field list, so a HID fault such as "setFeature" on a mass-storage token is reported
// as an unknown field.
BotFaults ParseBotFaults(const Reader& r, const std::string& at) {
  const json& o =
      r.Object(at, {"write", "read", "cutReplyFrameTo", "fullReadTransfer", "replyTag", "unplugAfterCommand"});
  BotFaults f;
  if (Has(o, "write")) f.write = ParseFailFirst<BotFailFirst>(r, at + "/write");
  if (Has(o, "read")) f.read = ParseFailFirst<BotFailFirst>(r, at + "/read");
  if (Has(o, "cutReplyFrameTo")) f.cutReplyFrameTo = r.Number<uint32_t>(at + "/cutReplyFrameTo");
  if (Has(o, "fullReadTransfer")) f.fullReadTransfer = r.Bool(at + "/fullReadTransfer");
  if (Has(o, "replyTag")) f.replyTag = r.Number<uint8_t>(at + "/replyTag");
  if (Has(o, "unplugAfterCommand")) f.detachAfterCommand = r.Bool(at + "/unplugAfterCommand");
  return f;
}

bool IsHid(Transport t) { return t == Transport::kHid || t == Transport::kHidFeature; }
bool IsBot(Transport t) { return t == Transport::kDisk || t == Transport::kCdrom; }

// The order of the steps matters: the transport decides which other fields are allowed and how
// "faults" is read, and infoBlock2 is completed from lineProtection and keyInput, which must be
// known by then.
TokenWorld ParseToken(const Reader& r, const std::string& at) {
  const json& o = r.Object(at, {"transport", "path", "vendorId", "productId", "reportLength", "name", "nameLength",
                                "recordSize", "dfSelectReply", "lineProtection", "keyInput", "infoBlock2",
                                "infoAnswer6Cxx", "commandFaults", "faults"});
  TokenWorld t;
  if (Has(o, "transport")) t.transport = ParseTransport(r, at + "/transport");
  // Refused even when the value itself would be valid. A token without "transport" is a HID token,
  // so these fields are allowed on it.
  for (const char* hidOnly : {"vendorId", "productId", "reportLength"}) {
    if (Has(o, hidOnly) && !IsHid(t.transport)) Fail(at + "/" + hidOnly, "only for the hid and hid-feature transports");
  }
  if (Has(o, "path")) {
    t.path = r.String(at + "/path");
    // An empty path must be refused because NameDefaultPaths takes it to mean that none was given.
    // JSON text can hold a null character, which would cut the path short wherever it is used as a
    // C string.
    if (t.path.empty() || t.path.find('\0') != std::string::npos) Fail(at + "/path", "must be a non-empty path");
  }

  if (Has(o, "vendorId")) t.hid.vendorId = r.Number<uint16_t>(at + "/vendorId");
  if (Has(o, "productId")) t.hid.productId = r.Number<uint16_t>(at + "/productId");
  // The report ID byte and the frame's 3-byte header need room. By default
  // a report carries the longest reply of the key check (the 76-byte record
  // read with its status word) in one piece.
  constexpr uint16_t kDefaultReportLength = 129;
  const uint16_t reportLength =
      Has(o, "reportLength") ? static_cast<uint16_t>(r.Unsigned(at + "/reportLength", 0xFFFF)) : kDefaultReportLength;
  // One report ID byte and the 3-byte header take 4, so 5 leaves room for one byte of the frame's
  // content.
  if (reportLength < 5) Fail(at + "/reportLength", "must be at least 5");
  const HidConfig reports =
      t.transport == Transport::kHidFeature ? FeatureReportsOnly(reportLength) : InputOutputReports(reportLength);
  // Only the three lengths are copied; assigning the whole of reports would overwrite the vendor
  // and product IDs read above.
  t.hid.inputReportLength = reports.inputReportLength;
  t.hid.outputReportLength = reports.outputReportLength;
  t.hid.featureReportLength = reports.featureReportLength;

  SimTokenConfig& token = t.token;
  if (Has(o, "name")) {
    // Null is not the same as leaving the field out: null gives an empty name of length 0, while a
    // missing field keeps the token's default name.
    if (o.at("name").is_null()) {
      token.name.clear();
      token.nameLength = 0;
    } else {
      token.name = r.String(at + "/name");
    }
  }
  // Read after the name so that an explicit length wins: a null name with nameLength 8 leaves an
  // empty name with a stated length of 8.
  if (Has(o, "nameLength")) token.nameLength = r.Number<uint8_t>(at + "/nameLength");
  if (Has(o, "recordSize")) {
    token.recordSize = r.Unsigned(at + "/recordSize", kMaxRecordSize);
    if (token.recordSize < 5) Fail(at + "/recordSize", "must be at least 5");
  }
  if (Has(o, "dfSelectReply")) {
    token.dfSelectReply = r.Bytes(at + "/dfSelectReply");
    if (token.dfSelectReply.size() > kMaxInfoBlock) Fail(at + "/dfSelectReply", "must be at most 255 bytes");
  }
  if (Has(o, "lineProtection")) token.lineProtection = r.Bool(at + "/lineProtection");
  if (Has(o, "keyInput")) {
    const std::vector<uint8_t> input = r.Bytes(at + "/keyInput");
    // The target has a fixed size, so the length is checked before the copy, which would otherwise
    // write past its end or fill only part of it.
    if (input.size() != token.keyInput.size()) Fail(at + "/keyInput", "must be 4 bytes");
    std::copy(input.begin(), input.end(), token.keyInput.begin());
  }
  if (Has(o, "infoBlock2")) {
    std::vector<uint8_t> block = r.Bytes(at + "/infoBlock2");
    if (block.size() > kMaxInfoBlock) Fail(at + "/infoBlock2", "must be at most 255 bytes");
    // In a block of at least 18 bytes the key input and the protection byte are overwritten,
    // whatever the file put there, so that the block agrees with the token's other settings. With
    // keyInput "01020304" and line protection on, bytes 8 to 11 become 01 02 03 04 and byte 17
    // becomes 0x13; with protection off it becomes 0x00.
    if (block.size() >= kMinProtectedBlock) {
      std::copy(token.keyInput.begin(), token.keyInput.end(), block.begin() + 8);
      block[17] = token.lineProtection ? 0x13 : 0x00;
    } else if (token.lineProtection) {
      Fail(at + "/infoBlock2", "must be at least 18 bytes under line protection");
    }
    token.infoBlocks[2] = std::move(block);
  }
  if (Has(o, "infoAnswer6Cxx")) token.infoNamesExactLength = r.Bool(at + "/infoAnswer6Cxx");
  if (Has(o, "commandFaults")) token.faults = ParseCommandFaults(r, at + "/commandFaults");
  // The same field name has a different set of fields for each kind of transport, so it can only
  // be read once the transport is known.
  if (Has(o, "faults")) {
    if (IsHid(t.transport)) {
      t.hidFaults = ParseHidFaults(r, at + "/faults");
    } else if (IsBot(t.transport)) {
      t.botFaults = ParseBotFaults(r, at + "/faults");
    } else {
      Fail(at + "/faults", "the plugin transport has no front-end faults (commandFaults apply)");
    }
  }
  return t;
}

// Default paths, numbered per kind from 1 in file order.
void NameDefaultPaths(std::vector<TokenWorld>& tokens) {
  // A token with a path of its own still takes a number: of three disks where only the second
  // names its path, the others get 1 and 3. The two HID transports share one counter.
  unsigned hid = 0, disk = 0, cdrom = 0, plugin = 0;
  for (TokenWorld& t : tokens) {
    switch (t.transport) {
      case Transport::kHid:
      case Transport::kHidFeature:
        ++hid;
        if (t.path.empty()) t.path = HidDevicePath(t.hid.vendorId, t.hid.productId, hid);
        break;
      case Transport::kDisk:
        ++disk;
        if (t.path.empty()) t.path = BotDevicePath(BotInterface::kDisk, disk);
        break;
      case Transport::kCdrom:
        ++cdrom;
        if (t.path.empty()) t.path = BotDevicePath(BotInterface::kCdRom, cdrom);
        break;
      case Transport::kPlugin:
        ++plugin;
        if (t.path.empty()) t.path = "sim-token-" + std::to_string(plugin);
        break;
    }
  }
}

// Works on the text of the paths alone and does not look at the disk: for the world file
// "worlds/a.json", "../reg/x.reg" becomes "reg/x.reg". If the world file is named without a
// folder, the result stays relative to the working directory.
std::string ResolveAgainst(const std::string& worldFile, const std::string& path) {
  const std::filesystem::path named(path);
  if (named.is_absolute()) return path;
  return (std::filesystem::path(worldFile).parent_path() / named).lexically_normal().string();
}

WorldConfig ParseRoot(const Reader& r, const std::string& file) {
  const json& o = r.Object("", {"registry", "windows", "session", "tokens", "server", "serverTimeout"});
  WorldConfig world;
  world.file = file;
  if (Has(o, "registry")) {
    const std::string& registry = r.String("/registry");
    if (registry.empty() || registry.find('\0') != std::string::npos) Fail("/registry", "must be a non-empty path");
    world.registryFile = ResolveAgainst(file, registry);
  }
  if (Has(o, "windows")) world.windows = ParseWindows(r, "/windows");
  if (Has(o, "session")) world.session = ParseSession(r, "/session");
  if (Has(o, "tokens")) {
    if (!o.at("tokens").is_array()) Fail("/tokens", "must be an array");
    for (size_t i = 0; i < o.at("tokens").size(); ++i) world.tokens.push_back(ParseToken(r, "/tokens/" + std::to_string(i)));
  }
  if (Has(o, "server")) {
    if (Has(o, "tokens")) Fail("/server", "a world names a server or holds tokens, not both");
    const std::string& server = r.String("/server");
    if (server.empty() || server.find('\0') != std::string::npos) Fail("/server", "must be a non-empty path");
    world.server = ResolveAgainst(file, server);
  }
  if (Has(o, "serverTimeout")) {
    if (!Has(o, "server")) Fail("/serverTimeout", "only with a server");
    const uint64_t milliseconds = r.Unsigned("/serverTimeout", tokend::kMaxRequestTimeout.count());
    if (milliseconds == 0) Fail("/serverTimeout", "must be at least 1 (milliseconds)");
    world.serverTimeout = std::chrono::milliseconds(milliseconds);
  }
  NameDefaultPaths(world.tokens);
  return world;
}

}  // namespace

// Errors come from two stages, the JSON syntax and then the meaning of the fields, and both leave
// as a WorldError with the file and a line. Only Fault is caught here; other exceptions pass to
// the caller.
std::variant<WorldConfig, WorldError> ParseWorld(std::string_view text, const std::string& file) {
  auto parsed = ParseJsonWithLines(text);
  if (auto* syntax = std::get_if<JsonSyntaxError>(&parsed)) {
    return WorldError{file, syntax->line,
                      syntax->pointer.empty() ? syntax->what : FieldName(syntax->pointer) + ": " + syntax->what};
  }
  const JsonWithLines& document = std::get<JsonWithLines>(parsed);
  try {
    return ParseRoot(Reader(document.value), file);
  } catch (const Fault& fault) {
    return WorldError{file, document.LineOf(fault.pointer), FieldName(fault.pointer) + ": " + fault.what};
  }
}

std::variant<WorldConfig, WorldError> ReadWorldFile(const std::string& path) {
  std::string text;
  if (std::string why = standin::ReadInputFile(path, text); !why.empty()) return WorldError{path, 0, std::move(why)};
  try {
    return ParseWorld(text, path);
  } catch (const std::bad_alloc&) {
    return WorldError{path, 0, "cannot be read (out of memory)"};
  }
}

}  // namespace sim
