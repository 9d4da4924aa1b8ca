/*
 * Drives the registry calls of advapi32 with small .reg texts and checks what comes back. Most
 * tests write a text to a temporary file, make it the registry's source, and read a value through
 * Query, which opens a key, asks for the size, fetches the data and closes the key. The
 * parameterised suites run one check over tables of encodings, value forms and malformed files.
 * The source is chosen by a call or by an environment variable; both outlast a single test, so the
 * fixture, or the test itself, has to undo its choice.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "standin/registry.h"
#include "support/temp_file.h"
#include "support/unprivileged.h"
#include "win32/advapi32.h"

namespace {

using testing_support::TempFile;
using Bytes = std::vector<uint8_t>;

constexpr char kHeader5[] = "Windows Registry Editor Version 5.00\n";

// Owns the temporary file behind the registry for the length of one test. Tests derived from it
// call Use first, then query.
class RegistryTest : public ::testing::Test {
 protected:
  // The chosen file is held outside the fixture and would carry over into the next test of the
  // same process. TearDown runs before the members are destroyed, so the choice is dropped while
  // file_ still exists.
  void TearDown() override { standin::ClearRegistryFile(); }
  // May be called more than once in a test. The new file is created before the assignment destroys
  // the previous TempFile, and the registry is pointed at the new path last.
  void Use(std::string_view text, mode_t mode = 0644) {
    file_ = std::make_unique<TempFile>(text, mode);
    standin::SetRegistryFile(file_->path());
  }
  // Needs an earlier Use, since file_ is null until then.
  const std::string& Path() const { return file_->path(); }

  std::unique_ptr<TempFile> file_;
};

// Outcome of one Query. When the open fails, type stays REG_NONE and data stays empty, so
// comparing data alone also catches a failed open wherever bytes are expected.
struct Read {
  LSTATUS status = ERROR_SUCCESS;
  DWORD type = REG_NONE;
  Bytes data;
};

// Opens root\path for reading and reads the value in two steps: its size, then its data.
Read Query(HKEY root, const char* path, const char* name) {
  Read read;
  HKEY key = nullptr;
  // Access is KEY_READ, which includes the right to query values. A failed open leaves nothing to
  // close, hence the early return.
  read.status = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
  if (read.status != ERROR_SUCCESS) return read;
  DWORD size = 0;
  // With a null data pointer the call reports only the type and the number of bytes needed.
  read.status = RegQueryValueExA(key, name, nullptr, &read.type, nullptr, &size);
  if (read.status == ERROR_SUCCESS) {
    read.data.resize(size);
    // For a value of zero bytes, such as "nothing", data() may be null. The call is then a second
    // size query, which succeeds as well, and data stays empty.
    read.status = RegQueryValueExA(key, name, nullptr, nullptr, read.data.data(), &size);
  }
  // Has to be EXPECT: the ASSERT macros return without a value, which does not compile in a
  // function that returns Read.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  return read;
}

// Builds the bytes of a REG_SZ value as the query returns them, terminator included. Text("b") is
// {'b', 0}, and Text("") is one zero byte, not an empty vector.
Bytes Text(std::string_view text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// Puts the little-endian byte order mark first, then widens each character by a zero high byte:
// "a" becomes FF FE 61 00. That holds only for ASCII input.
std::string Utf16Le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Every header and encoding that regedit writes reads the same registry.
struct Encoding {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  std::string text;
  // GoogleTest finds this overload by argument lookup and prints the name in place of the raw
  // bytes of the struct.
  friend void PrintTo(const Encoding& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds just the parameter. RegistryTest already derives from Test, and
// TestWithParam would bring in a second copy of that base.
class RegistryEncodingTest : public RegistryTest, public ::testing::WithParamInterface<Encoding> {};

TEST_P(RegistryEncodingTest, ReadsTheSameValue) {
  Use(GetParam().text);
  EXPECT_EQ(standin::RegistryError(), std::nullopt);
  const Read read = Query(HKEY_LOCAL_MACHINE, "Software\\T", "a");
  ASSERT_EQ(read.status, ERROR_SUCCESS);
  EXPECT_EQ(read.type, REG_SZ);
  EXPECT_EQ(read.data, Text("b"));
}

// Starts with a line end, which leaves a blank line between the header and the first key.
const char kBody[] = "\n[HKEY_LOCAL_MACHINE\\Software\\T]\n\"a\"=\"b\"\n";

// The CrLf text is written out in full because kBody carries bare line feeds. The Utf16Le case
// widens header and body together, so the header has to be recognised after decoding.
INSTANTIATE_TEST_SUITE_P(
    Headers, RegistryEncodingTest,
    ::testing::Values(Encoding{"Regedit4", std::string("REGEDIT4\n") + kBody},
                      Encoding{"Version5", std::string(kHeader5) + kBody},
                      Encoding{"Utf8Bom", std::string("\xEF\xBB\xBF") + kHeader5 + kBody},
                      Encoding{"CrLf", "Windows Registry Editor Version 5.00\r\n\r\n"
                                       "[HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"a\"=\"b\"\r\n"},
                      Encoding{"Utf16LeBom", Utf16Le(std::string(kHeader5) + kBody)}),
    [](const auto& info) { return info.param.name; });

// The value forms, read back as RegQueryValueExA returns them.
struct ValueCase {
  const char* name;  // null: the default value
  DWORD type;
  Bytes data;
  // A null name has to be replaced here, because streaming a null char pointer is undefined.
  friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << (c.name == nullptr ? "(null)" : c.name); }
};

class RegistryValueTest : public RegistryTest, public ::testing::WithParamInterface<ValueCase> {};

// One file holds all the forms, so each case also shows that its neighbours do not disturb it. The
// doubled escapes are C++ ones: the "escapes" line reads "C:\\dir \"q\"" in the file and C:\dir
// "q" once parsed. The "binary" value runs over three lines, each but the last ending in a
// backslash.
const char kValues[] =
    "Windows Registry Editor Version 5.00\n"
    "; a comment line\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Values]\n"
    "@=\"default\"\n"
    "\"plain\"=\"text\"\n"
    "\"escapes\"=\"C:\\\\dir \\\"q\\\"\"\n"
    "\"empty\"=\"\"\n"
    "\"Spaced Name\" = \"x\"   ; trailing comment\n"
    "\"MixedCase\"=\"m\"\n"
    "\"number\"=dword:0000002a\n"
    "\"short\"=dword:1\n"
    "\"binary\"=hex:de,ad,\\\n"
    "  be,ef,\\\n"
    "  01\n"
    "\"nothing\"=hex:\n"
    "\"expand\"=hex(2):41,00,42,00,00,00\n"
    "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
    "\"quad\"=hex(b):01,02,03,04,05,06,07,08\n"
    "\"dup\"=\"one\"\n"
    "\"dup\"=\"two\"\n";

TEST_P(RegistryValueTest, ReadsValueAsStored) {
  Use(kValues);
  const ValueCase& c = GetParam();
  const Read read = Query(HKEY_LOCAL_MACHINE, "Software\\Values", c.name);
  // A file that failed to load reads as empty and would show up here as a missing value, so the
  // load error is added to the message. The default error stands in when the load went well.
  ASSERT_EQ(read.status, ERROR_SUCCESS) << standin::RegistryError().value_or(standin::RegistryLoadError{}).what;
  EXPECT_EQ(read.type, c.type);
  EXPECT_EQ(read.data, c.data);
}

// No name generator is given, since null, "" and "spaced name" cannot be test names; the cases are
// numbered instead. Numbers come back low byte first: dword 0000002a is 2a 00 00 00. Wide text
// comes back narrow: the six bytes of "expand" are three UTF-16 units and return as 'A', 'B', 0,
// and the ten bytes of "multi" return as five. Of the two "dup" lines the later one wins.
INSTANTIATE_TEST_SUITE_P(
    Forms, RegistryValueTest,
    ::testing::Values(ValueCase{nullptr, REG_SZ, Text("default")},
                      ValueCase{"", REG_SZ, Text("default")},
                      ValueCase{"plain", REG_SZ, Text("text")},
                      ValueCase{"escapes", REG_SZ, Text("C:\\dir \"q\"")},
                      ValueCase{"empty", REG_SZ, Text("")},
                      ValueCase{"spaced name", REG_SZ, Text("x")},
                      ValueCase{"MIXEDCASE", REG_SZ, Text("m")},
                      ValueCase{"number", REG_DWORD, {0x2a, 0, 0, 0}},
                      ValueCase{"short", REG_DWORD, {1, 0, 0, 0}},
                      ValueCase{"binary", REG_BINARY, {0xde, 0xad, 0xbe, 0xef, 0x01}},
                      ValueCase{"nothing", REG_BINARY, {}},
                      ValueCase{"expand", REG_EXPAND_SZ, Text("AB")},  // UTF-16LE in a version 5 file
                      ValueCase{"multi", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}},
                      ValueCase{"quad", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
                      ValueCase{"dup", REG_SZ, Text("two")}));

// Under the REGEDIT4 header the bytes of hex(2) are taken as narrow text already, so 41,42,00 is
// "AB" with its terminator. An odd count like this one is a fault in a version 5 file.
TEST_F(RegistryTest, Regedit4HexTextIsNarrow) {
  Use("REGEDIT4\n[HKLM\\S]\n\"expand\"=hex(2):41,42,00\n");
  const Read read = Query(HKEY_LOCAL_MACHINE, "S", "expand");
  ASSERT_EQ(read.status, ERROR_SUCCESS);
  EXPECT_EQ(read.data, Text("AB"));
}

TEST_F(RegistryTest, RootNamesAndAbbreviations) {
  // Each root gets a key of the same name with a different value, so a mix-up of roots would show.
  // The second section for the local machine's K adds "w" and leaves the earlier "v" in place.
  Use(std::string(kHeader5) +
      "[HKEY_CLASSES_ROOT\\K]\n\"v\"=\"cr\"\n[HKCU\\K]\n\"v\"=\"cu\"\n[hkey_local_machine\\K]\n\"v\"=\"lm\"\n"
      "[HKU\\K]\n\"v\"=\"u\"\n[HKEY_CURRENT_CONFIG\\K]\n\"v\"=\"cc\"\n[HKLM\\K]\n\"w\"=\"lm2\"\n");
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "K", "v").data, Text("cr"));
  EXPECT_EQ(Query(HKEY_CURRENT_USER, "K", "v").data, Text("cu"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "K", "v").data, Text("lm"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "K", "w").data, Text("lm2"));  // HKLM and its long name are one root
  EXPECT_EQ(Query(HKEY_USERS, "K", "v").data, Text("u"));
  EXPECT_EQ(Query(HKEY_CURRENT_CONFIG, "K", "v").data, Text("cc"));
}

TEST_F(RegistryTest, KeysOpenWithoutRegardToCaseAndRelativeToOpenKeys) {
  // Names only the deepest key; the keys above it come into being with it, as the open of
  // Software\Vendor below relies on.
  Use(std::string(kHeader5) + "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product]\n\"v\"=\"1\"\n");
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "SOFTWARE\\vendor\\PRODUCT", "V").data, Text("1"));

  HKEY vendor = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vendor", 0, KEY_READ, &vendor), ERROR_SUCCESS);
  EXPECT_EQ(Query(vendor, "Product", "v").data, Text("1"));
  EXPECT_EQ(Query(vendor, "Product", "missing").status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(vendor), ERROR_SUCCESS);
  // Closing ends the handle's validity, so a second close is reported as an error.
  EXPECT_EQ(RegCloseKey(vendor), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, MissingKeysAndBadHandles) {
  // A section without values still creates its key, so the failures below come from the path or
  // the root and not from an empty key.
  Use(std::string(kHeader5) + "[HKEY_LOCAL_MACHINE\\Software\\A]\n");
  // Starts out non-null so that the check for null shows the failed open wrote to it.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\B", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // The trailing backslash is not trimmed: Software\A exists, yet this path does not find it.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\A\\", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  int notAKey = 0;
  // A non-null pointer that no open call returned. All three functions must turn it down with an
  // error code.
  const HKEY forged = reinterpret_cast<HKEY>(&notAKey);
  EXPECT_EQ(RegOpenKeyExA(forged, "A", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(forged, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(forged), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\A", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, DeletionsRemoveKeysAndValues) {
  // Sections take effect in file order, so the deletions stand after the keys they remove. Names
  // match without regard to case: "W"=- removes "w", and s\gone takes S\Gone and its child away.
  // Deleting a key that never existed is no fault.
  Use(std::string(kHeader5) +
      "[HKEY_LOCAL_MACHINE\\S\\Gone\\Child]\n\"v\"=\"x\"\n"
      "[HKEY_LOCAL_MACHINE\\S\\Kept]\n\"v\"=\"x\"\n\"w\"=\"y\"\n\"W\"=-\n"
      "[-HKEY_LOCAL_MACHINE\\s\\gone]\n"
      "[-HKEY_LOCAL_MACHINE\\S\\NeverThere]\n");
  ASSERT_EQ(standin::RegistryError(), std::nullopt);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "S\\Gone\\Child", "v").status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "S\\Gone", "v").status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "S\\Kept", "v").data, Text("x"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "S\\Kept", "w").status, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, QueryHonoursTheCallersSize) {
  Use(std::string(kHeader5) + "[HKEY_LOCAL_MACHINE\\S]\n\"v\"=\"abcd\"\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "S", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);

  // Filled with 'z' so that any byte the call writes, or leaves alone, can be seen.
  uint8_t data[8] = {'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z'};
  DWORD type = 0;
  DWORD size = 4;  // one short: the terminator counts
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(Bytes(data, data + 8), Bytes(8, 'z')) << "data must stay untouched";

  // Exactly enough for "abcd" and its terminator. The three 'z' left behind show that nothing is
  // written past the size.
  size = 5;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(Bytes(data, data + 8), (Bytes{'a', 'b', 'c', 'd', 0, 'z', 'z', 'z'}));

  // Without a data buffer a size of 0 is not too small: the call succeeds and sets it to 5. With
  // the size pointer null as well, it only tells whether the value exists.
  size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, data, &size), ERROR_FILE_NOT_FOUND);
  // A buffer without a size is refused, as its length would be unknown. The reserved argument
  // below must be null.
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key, "v", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, QueryNeedsTheQueryRight) {
  Use(std::string(kHeader5) + "[HKEY_LOCAL_MACHINE\\S]\n\"v\"=\"x\"\n");
  HKEY key = nullptr;
  // The key opens, but without KEY_QUERY_VALUE. The rights asked for at the open are what the
  // query is held to, even when it wants only the size.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "S", 0, KEY_ENUMERATE_SUB_KEYS, &key), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

TEST_F(RegistryTest, WriteRightsOnAWritableFileAreGranted) {
  Use(std::string(kHeader5) + "[HKEY_LOCAL_MACHINE\\S]\n", 0644);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "S", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, WriteRightsOnAFileThatMayNotBeWrittenAreDenied) {
  Use(std::string(kHeader5) + "[HKEY_LOCAL_MACHINE\\S]\n", 0444);
  struct Right {
    REGSAM access;
    LSTATUS expected;
  };
  // Static, so the lambda below can use the table without capturing it. The last three rows ask
  // only for reading and must succeed on the same file, which shows that the denials come from the
  // write rights.
  static const Right kRights[] = {
      {KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},     {KEY_WRITE, ERROR_ACCESS_DENIED},
      {KEY_SET_VALUE, ERROR_ACCESS_DENIED},      {KEY_CREATE_SUB_KEY, ERROR_ACCESS_DENIED},
      {KEY_CREATE_LINK, ERROR_ACCESS_DENIED},    {0x00010000u /* DELETE */, ERROR_ACCESS_DENIED},
      {0x00040000u /* WRITE_DAC */, ERROR_ACCESS_DENIED}, {0x00080000u /* WRITE_OWNER */, ERROR_ACCESS_DENIED},
      {GENERIC_WRITE, ERROR_ACCESS_DENIED},      {0x10000000u /* GENERIC_ALL */, ERROR_ACCESS_DENIED},
      {KEY_READ, ERROR_SUCCESS},                 {KEY_QUERY_VALUE, ERROR_SUCCESS},
      {GENERIC_READ, ERROR_SUCCESS},
  };
  // The child's status is 0, or 1 + the first row that did not give its answer.
  const int status = testing_support::RunUnprivileged([] {
    // Mode bits do not hold root back, which is why this runs unprivileged. A failed expectation
    // in a child process would not reach the parent, so the row is passed back as the status: 11
    // means the row at index 10, KEY_READ.
    for (size_t i = 0; i < std::size(kRights); ++i) {
      HKEY key = nullptr;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "S", 0, kRights[i].access, &key) != kRights[i].expected)
        return static_cast<int>(i) + 1;
      if (key != nullptr) RegCloseKey(key);
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// A malformed file reads as an empty registry and names the first fault.
struct MalformedCase {
  const char* name;
  std::string text;
  // Counted from 1, in physical lines of the file.
  int line;
  // A fragment to look for in the message, not the whole of it.
  const char* what;
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

class RegistryMalformedTest : public RegistryTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(RegistryMalformedTest, ReportsFileLineAndFaultAndReadsEmpty) {
  const MalformedCase& c = GetParam();
  Use(c.text);
  const auto error = standin::RegistryError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->file, Path());
  EXPECT_EQ(error->line, c.line);
  EXPECT_NE(error->what.find(c.what), std::string::npos) << error->what;
  // The key before the fault is not there: nothing of the file counts.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Good", "v").status, ERROR_FILE_NOT_FOUND);
}

// "[HKLM\k\k...]" with depth names below the root.
std::string KeyLine(size_t depth) {
  std::string line = "[HKLM";
  for (size_t i = 0; i < depth; ++i) line += "\\k";
  return line + "]\n";
}

const std::string kGood = std::string(kHeader5) + "[HKLM\\Good]\n\"v\"=\"x\"\n";  // lines 1 to 3

INSTANTIATE_TEST_SUITE_P(
    Faults, RegistryMalformedTest,
    ::testing::Values(
        MalformedCase{"NoHeader", "[HKLM\\Good]\n\"v\"=\"x\"\n", 1, "missing header"},
        MalformedCase{"Empty", "", 1, "missing header"},
        MalformedCase{"ValueOutsideKey", std::string(kHeader5) + "\"v\"=\"x\"\n[HKLM\\Good]\n", 2,
                      "outside of a key"},
        MalformedCase{"UnknownRoot", kGood + "[HKEY_NOWHERE\\K]\n", 4, "unknown root key \"HKEY_NOWHERE\""},
        MalformedCase{"UnclosedKey", kGood + "[HKLM\\K\n", 4, "must end with ]"},
        MalformedCase{"EmptyKeyName", kGood + "[HKLM\\A\\\\B]\n", 4, "empty key name"},
        MalformedCase{"KeyDeeperThan512Levels", kGood + KeyLine(513), 4, "deeper than 512 levels"},
        MalformedCase{"UnterminatedText", kGood + "\"w\"=\"abc\n", 4, "unterminated"},
        MalformedCase{"UnknownEscape", kGood + "\"w\"=\"C:\\dir\"\n", 4, "unknown escape \\d"},
        MalformedCase{"TextAfterValue", kGood + "\"w\"=\"a\" b\n", 4, "unexpected text after the value"},
        MalformedCase{"NoEquals", kGood + "\"w\" \"a\"\n", 4, "expected ="},
        MalformedCase{"BareName", kGood + "w=\"a\"\n", 4, "expected \"name\"="},
        MalformedCase{"LongDword", kGood + "\"w\"=dword:123456789\n", 4, "dword"},
        MalformedCase{"BadDword", kGood + "\"w\"=dword:xyz\n", 4, "dword"},
        MalformedCase{"UnknownData", kGood + "\"w\"=qword:1\n", 4, "unknown value data"},
        MalformedCase{"BadHexOnContinuedLine", kGood + "\"w\"=hex:01,02,\\\n  03,zz\n", 5, "hex byte"},
        MalformedCase{"HexWithoutCommas", kGood + "\"w\"=hex:01 02\n", 4, "expected ,"},
        MalformedCase{"ContinuationAtEnd", kGood + "\"w\"=hex:01,\\\n", 4, "past the end"},
        MalformedCase{"BadHexType", kGood + "\"w\"=hex(z):01\n", 4, "hex(N)"},
        MalformedCase{"OddUtf16Text", kGood + "\"w\"=hex(2):41,00,42\n", 4, "odd length"}),
    [](const auto& info) { return info.param.name; });

TEST_F(RegistryTest, KeysMayBe512LevelsDeep) {
  Use(std::string(kHeader5) + KeyLine(512) + "\"v\"=\"deep\"\n");
  // Checked first, so that a refused file is not mistaken for a failed lookup of the long path.
  ASSERT_EQ(standin::RegistryError(), std::nullopt);
  std::string path = "k";
  // Starts at 1 because path already holds the first name; 511 more make 512.
  for (int i = 1; i < 512; ++i) path += "\\k";
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, path.c_str(), "v").data, Text("deep"));
}

TEST_F(RegistryTest, BigEndianUtf16IsRefused) {
  // The file is nothing but the big-endian byte order mark, so the refusal rests on the mark
  // alone.
  Use("\xFE\xFF");
  const auto error = standin::RegistryError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->line, 1);
}

TEST_F(RegistryTest, UnreadableFileIsAnErrorWithoutLine) {
  // Names a folder directly instead of going through Use; TearDown still clears the choice.
  standin::SetRegistryFile("/");
  const auto error = standin::RegistryError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->file, "/");
  EXPECT_EQ(error->line, 0);
}

TEST(RegistrySource, NoFileNamedIsAnEmptyRegistry) {
  unsetenv("VELMORA_REGISTRY");
  // Follows the change of the environment so that the source is worked out afresh. With no file
  // named, the registry is empty and that is not an error.
  standin::ReloadRegistry();
  EXPECT_EQ(standin::RegistryFile(), "");
  EXPECT_EQ(standin::RegistryError(), std::nullopt);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "", "v").status, ERROR_FILE_NOT_FOUND);
}

// A named file that is missing or no regular file is a fault of its own,
// written on stderr as one line, and the registry is empty.
TEST(RegistrySource, NamedFileThatCannotBeReadIsAFaultAndAnEmptyRegistry) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  for (const auto& [file, why] : {std::pair<std::string, std::string>{"/nonexistent/velmora.reg",
                                                                       "cannot be read (No such file or directory)"},
                                  std::pair<std::string, std::string>{folder, "is a folder, not a file"},
                                  std::pair<std::string, std::string>{"/dev/zero", "is not a regular file (a device)"}}) {
    standin::SetRegistryFile(file);
    // Capturing begins after SetRegistryFile, so the test expects the message to be written when
    // the registry is first used and not when the file is named.
    testing::internal::CaptureStderr();
    const auto error = standin::RegistryError();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), file + ": " + why + "\n");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->line, 0);
    EXPECT_EQ(standin::FormatRegistryError(*error), file + ": " + why);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software", "v").status, ERROR_FILE_NOT_FOUND);
  }
  // There is no fixture to do this here, and the last file named would stay in force for later
  // tests.
  standin::ClearRegistryFile();
}

// Both files stay alive to the end of the test, since the registry goes from one to the other and
// back: variable, then call, then variable again once the call's choice is cleared.
TEST(RegistrySource, VariableNamesTheFileUntilSetRegistryFileOverridesIt) {
  TempFile fromVariable(std::string(kHeader5) + "[HKLM\\S]\n\"v\"=\"variable\"\n");
  TempFile fromCall(std::string(kHeader5) + "[HKLM\\S]\n\"v\"=\"call\"\n");
  setenv("VELMORA_REGISTRY", fromVariable.path().c_str(), 1);
  standin::ReloadRegistry();
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "S", "v").data, Text("variable"));
  standin::SetRegistryFile(fromCall.path());
  EXPECT_EQ(standin::RegistryFile(), fromCall.path());
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "S", "v").data, Text("call"));
  standin::ClearRegistryFile();
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "S", "v").data, Text("variable"));
  unsetenv("VELMORA_REGISTRY");
}

TEST_F(RegistryTest, OpenKeysKeepTheirContentsAcrossAReload) {
  Use(std::string(kHeader5) + "[HKLM\\S]\n\"v\"=\"old\"\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "S", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Replaces the file while key is still open. A new open sees "new", but the old handle must go
  // on reading the contents it was opened on.
  Use(std::string(kHeader5) + "[HKLM\\S]\n\"v\"=\"new\"\n");
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "S", "v").data, Text("new"));
  // Zeroed and larger than the four bytes of "old" with its terminator, so the comparison as a C
  // string stays within the array.
  char data[8] = {};
  DWORD size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
  EXPECT_STREQ(data, "old");
  RegCloseKey(key);
}

}  // namespace
