#include "middleware/DTM/providers/plugin_tsp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sim/transport/plugin_tokens.h"
#include "standin/executable_path.h"
#include "support/temp_folder.h"
#include "win32/kernel32.h"

namespace {

using Names = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00};

// Answers every command with the command itself and 90 00, and keeps what it received.
class EchoToken : public sim::Token {
 public:
  // The reply is two bytes longer than the command, so the four bytes of kSelect come back as six.
  Bytes Transmit(const Bytes& apdu) override {
    received.push_back(apdu);
    Bytes reply = apdu;
    reply.push_back(0x90);
    reply.push_back(0x00);
    return reply;
  }
  std::vector<Bytes> received;
};

// Answers every command with a reply of a fixed size.
class SizedReplyToken : public sim::Token {
 public:
  explicit SizedReplyToken(size_t size) : size_(size) {}
  Bytes Transmit(const Bytes&) override { return Bytes(size_, 0x61); }

 private:
  size_t size_;
};

// A folder with a made-up host executable; the test copies plug-ins beside it.
class PluginProvider : public ::testing::Test {
 protected:
  // The registry outlives a single test, so tokens and recorded calls are cleared before each one.
  // The long folder name with spaces also gives the short form VELMOR~1 that a later test uses.
  void SetUp() override {
    sim::PluginTokens().Clear();
    UseHostFolder("Velmora Host Programs");
  }
  // Runs before the members are destroyed, so the plug-ins can still be loaded while the override
  // and the registry are being reset.
  void TearDown() override {
    standin::ClearExecutablePathOverride();
    sim::PluginTokens().Clear();
  }

  // Makes folder (relative to the temporary folder) the executable's.
  void UseHostFolder(const std::string& folder) {
    // A second call moves the host to another folder, and later installs go there. Tests that need
    // a folder of a certain length rely on this.
    host_ = folder_.MakeFolder(folder);
    folder_.MakeFile(folder + "/h");
    standin::SetExecutablePathOverride(folder_.Windows(folder + "/h"));
  }
  // An empty file name gives the folder with its trailing backslash, which the length tests use to
  // measure it.
  std::string HostWindows(const std::string& file) const {
    std::string path = (host_ / file).string();
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }

  void MakeHostFile(const std::string& fileName, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // Init looks for it.
    std::ofstream(host_ / fileName, std::ios::binary) << content;
  }
  // The file name can differ from the variant. Recorded calls are still found by the variant's
  // name, and copying onto an existing file throws.
  void Install(const std::string& variant, const std::string& fileName) {
    std::filesystem::copy_file(std::string(VELMORA_TEST_PLUGIN_DIR) + "/TSP_" + variant + ".dll", host_ / fileName);
  }
  void Install(std::initializer_list<const char*> variants) {
    for (const char* variant : variants) Install(variant, std::string("TSP_") + variant + ".dll");
  }

  template <class T = EchoToken, class... Args>
  std::shared_ptr<T> Register(const std::string& path, Args... args) {
    auto token = std::make_shared<T>(args...);
    sim::PluginTokens().Register(path, token);
    return token;
  }

  // The names EnumDevice writes into an area of capacity bytes; checks that
  // nothing after the area was touched.
  Names List(size_t capacity = kNameListScratchSize) {
    // The '#' bytes after the area reveal a write past the stated capacity. The area itself is
    // zeroed, so a count higher than the names written would show up as empty names.
    constexpr size_t kGuard = 64;
    std::vector<char> area(capacity + kGuard, '#');
    std::fill(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(capacity), '\0');
    const int32_t count = provider_.EnumDevice(area.data(), capacity);
    Names names;
    size_t offset = 0;
    // Names lie one after another, each with its null: "a:s05" takes 6 bytes, so the next starts
    // at offset 6. The offset check keeps a wrong count from reading past the area, and the size
    // check below then reports it.
    for (int32_t i = 0; i < count && offset < capacity; ++i) {
      names.emplace_back(area.data() + offset);
      offset += names.back().size() + 1;
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(count));
    EXPECT_EQ(std::string(area.end() - kGuard, area.end()), std::string(kGuard, '#'));
    return names;
  }

  // The recorded calls of one plug-in variant.
  static Names CallsOf(const std::string& plugin) {
    Names calls;
    for (const std::string& call : sim::PluginTokens().Calls())
      if (call.rfind(plugin + ".", 0) == 0) calls.push_back(call);
    return calls;
  }

  Bytes Send(void* device, const Bytes& command, int32_t* result, uint32_t capacity = kMaxReplyBytes) {
    Bytes reply(capacity);
    *result = provider_.SendData(device, command.data(), static_cast<uint32_t>(command.size()), reply.data(),
                                 capacity);
    // A zero or negative result leaves an empty reply; the caller tells the two apart through
    // result.
    reply.resize(*result > 0 ? static_cast<size_t>(*result) : 0);
    return reply;
  }

  testing_support::TempFolder folder_;
  std::filesystem::path host_;
  TPluginTSP provider_;  // destroyed first: libraries are released before their files go
};

// One file has the wrong ending and the other the wrong start. The empty call record shows that
// neither was even asked for its type.
TEST_F(PluginProvider, NothingMatchingBesideTheExecutable) {
  Install("a", "TSP_a.so");
  Install("a", "xTSP_a.dll");
  Register("a:T");
  EXPECT_EQ(provider_.nDeviceType, 128);
  EXPECT_FALSE(provider_.Init());
  EXPECT_EQ(provider_.nEntryCount, 0u);
  EXPECT_EQ(provider_.pEntries, nullptr);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(provider_.OpenDevice("a:T05"), nullptr);
  EXPECT_TRUE(sim::PluginTokens().Calls().empty());
}

// Both plug-ins report type 5. The first in file order keeps it, and the second gets type 0, which
// disables it without unloading it.
TEST_F(PluginProvider, OfTwoPluginsWithOneTypeOnlyTheFirstIsUsed) {
  Install({"a", "b"});
  auto tokenA = Register("a:T1");
  Register("b:T2");
  ASSERT_TRUE(provider_.Init());
  ASSERT_EQ(provider_.nEntryCount, 2u);
  EXPECT_EQ(provider_.pEntries[0].nType, 5);
  EXPECT_EQ(provider_.pEntries[1].nType, 0);
  EXPECT_NE(provider_.pEntries[1].hModule, nullptr);  // stays loaded

  // A listed name is the plug-in's path followed by its type in at least two digits, here "a:T1"
  // and "05".
  EXPECT_EQ(List(), (Names{"a:T105"}));
  void* viaA = provider_.OpenDevice("b:T205");  // type 05 belongs to TSP_a.dll
  ASSERT_NE(viaA, nullptr);
  EXPECT_EQ(static_cast<TPluginDevice*>(viaA)->pEntry, &provider_.pEntries[0]);
  provider_.CloseDevice(viaA);
  void* device = provider_.OpenDevice("a:T105");
  int32_t result = 0;
  EXPECT_EQ(Send(device, kSelect, &result), (Bytes{0x00, 0xA4, 0x04, 0x00, 0x90, 0x00}));
  EXPECT_EQ(result, 6);
  EXPECT_EQ(tokenA->received, (std::vector<Bytes>{kSelect}));
  provider_.CloseDevice(device);

  // The type alone selects the plug-in, so TSP_a.dll is asked for b:T2 and answers 0. The provider
  // still returned a device record for that handle, and closing it passed the 0 on.
  EXPECT_EQ(CallsOf("a"), (Names{"a.TSP_GetDeviceType()", "a.TSP_EnumDevices()", "a.TSP_OpenDevice(b:T2)",
                                 "a.TSP_CloseDevice(0)", "a.TSP_OpenDevice(a:T1)", "a.TSP_SendData(1)",
                                 "a.TSP_CloseDevice(1)"}));
  EXPECT_EQ(CallsOf("b"), (Names{"b.TSP_GetDeviceType()"}));

  // Taken before Uninit, because the entry array is gone afterwards and the handle is needed to
  // show that the library was released.
  const HMODULE disabled = provider_.pEntries[1].hModule;
  provider_.Uninit();
  EXPECT_EQ(provider_.nEntryCount, 0u);
  EXPECT_EQ(provider_.pEntries, nullptr);
  EXPECT_EQ(GetProcAddress(disabled, "TSP_GetDeviceType"), nullptr);  // released
  // A second Uninit must cope with the empty state left by the first.
  provider_.Uninit();
}

TEST_F(PluginProvider, TypeSuffixesAndAFailedListing) {
  Install({"a", "enumfail", "seven", "t123"});
  Register("a:X");
  Register("enumfail:E");
  auto p = Register("seven:P");
  auto q = Register("seven:Q");
  Register("t123:Z");
  ASSERT_TRUE(provider_.Init());
  // The plug-in whose listing fails adds no name, and the ones after it are still asked. Type 123
  // is written with all three digits, so that name ends in more than the two characters OpenDevice
  // reads back.
  EXPECT_EQ(List(), (Names{"a:X05", "seven:P07", "seven:Q07", "t123:Z123"}));
  EXPECT_EQ(CallsOf("enumfail").back(), "enumfail.TSP_EnumDevices()");

  void* device = provider_.OpenDevice("seven:Q07");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(CallsOf("seven").back(), "seven.TSP_OpenDevice(seven:Q)");
  int32_t result = 0;
  Send(device, kSelect, &result);
  // Both tokens belong to one plug-in, so this shows that the handle, not just the type, picks the
  // token.
  EXPECT_EQ(q->received.size(), 1u);
  EXPECT_TRUE(p->received.empty());
  provider_.CloseDevice(device);

  EXPECT_EQ(provider_.OpenDevice("t123:Z123"), nullptr);  // read back as type 23
  EXPECT_EQ(CallsOf("t123"), (Names{"t123.TSP_GetDeviceType()", "t123.TSP_EnumDevices()"}));
}

// The last two characters are read as a number and the rest is the path. " 5", "+5" and "5x" all
// read as 5, "-5" is negative, and "x5" gives 0 because it starts with no digit. Type 0 opens
// nothing, although a disabled entry holds that value. "05" fails because no path is left before
// it.
TEST_F(PluginProvider, OpenDeviceReadsTheLastTwoCharactersAsTheType) {
  Install({"a", "zero"});
  ASSERT_TRUE(provider_.Init());
  EXPECT_EQ(provider_.pEntries[1].nType, 0);  // TSP_zero.dll reports 0: disabled
  struct Case {
    std::string name;
    const char* path;  // what TSP_a.dll is asked to open; null: nothing opens
  };
  // 259 characters is the longest path that is passed on, and one more is refused. The table keeps
  // a pointer into this string, so it must outlive the table and stay unchanged.
  const std::string path259(259, 'p');
  const Case cases[] = {
      {"", nullptr},        {"5", nullptr},      {"05", nullptr},     {"x05", "x"},
      {"x 5", "x"},         {"x+5", "x"},        {"x-5", nullptr},    {"x5x", "x"},
      {"xx5", nullptr},     {"z00", nullptr},    {"z0", nullptr},     {path259 + "05", path259.c_str()},
      {path259 + "p05", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 12));
    const size_t callsBefore = CallsOf("a").size();
    void* device = provider_.OpenDevice(c.name.c_str());
    EXPECT_EQ(device != nullptr, c.path != nullptr);
    if (device == nullptr) {
      // A refused name must not reach the plug-in at all.
      EXPECT_EQ(CallsOf("a").size(), callsBefore);
      continue;
    }
    EXPECT_EQ(CallsOf("a").back(), std::string("a.TSP_OpenDevice(") + c.path + ")");
    provider_.CloseDevice(device);
  }
  EXPECT_EQ(CallsOf("zero"), (Names{"zero.TSP_GetDeviceType()"}));
}

// Files that do not load, or lack an export, keep their place in the entry list, so the indexes
// below follow the file names in alphabetical order. The remaining plug-ins work as usual.
TEST_F(PluginProvider, MissingExportsAndLibrariesThatDoNotLoad) {
  Install({"bare", "nosend", "notype"});
  MakeHostFile("TSP_broken.dll", "not a library");
  auto token = Register("nosend:N");
  Register("notype:T");
  ASSERT_TRUE(provider_.Init());
  ASSERT_EQ(provider_.nEntryCount, 4u);  // bare, broken, nosend, notype
  const TPluginEntry& broken = provider_.pEntries[1];
  EXPECT_EQ(broken.hModule, nullptr);
  EXPECT_EQ(broken.nType, 0);
  const TPluginEntry& notype = provider_.pEntries[3];
  EXPECT_NE(notype.hModule, nullptr);
  EXPECT_EQ(notype.pfnGetDeviceType, nullptr);
  EXPECT_EQ(notype.nType, 0);
  EXPECT_EQ(List(), (Names{"nosend:N08"}));  // TSP_bare.dll has no TSP_EnumDevices

  void* noSend = provider_.OpenDevice("nosend:N08");
  // The starting value differs from both outcomes checked below, so the 0 has to come from
  // SendData. A plug-in without TSP_SendData gives 0, not an error.
  int32_t result = -7;
  Send(noSend, kSelect, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(token->received.empty());
  provider_.CloseDevice(noSend);
  // Closing still reaches the plug-in with its own handle, 1, though it could not send.
  EXPECT_EQ(CallsOf("nosend").back(), "nosend.TSP_CloseDevice(1)");

  void* bare = provider_.OpenDevice("anything11");  // no TSP_OpenDevice: the record carries 0
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(static_cast<TPluginDevice*>(bare)->hTspDevice, 0u);
  Send(bare, kSelect, &result);
  EXPECT_EQ(result, -1);  // the plug-in's own failure, passed on
  provider_.CloseDevice(bare);
  // TSP_bare.dll receives the send with handle 0. Opening and closing leave no record, as the
  // provider passes over exports the plug-in does not have.
  EXPECT_EQ(CallsOf("bare"), (Names{"bare.TSP_GetDeviceType()", "bare.TSP_SendData(0)"}));
  EXPECT_TRUE(CallsOf("notype").empty());
}

// A null device gives -1 on sending and is ignored on closing. The reply area stays as it was, and
// the plug-in hears nothing after its type query.
TEST_F(PluginProvider, NullHandles) {
  Install({"a"});
  ASSERT_TRUE(provider_.Init());
  uint8_t reply[4] = {1, 2, 3, 4};
  EXPECT_EQ(provider_.SendData(nullptr, kSelect.data(), 4, reply, sizeof reply), -1);
  provider_.CloseDevice(nullptr);
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(CallsOf("a"), (Names{"a.TSP_GetDeviceType()"}));
}

TEST_F(PluginProvider, ShortExecutablePathIsSearchedInItsLongForm) {
  Install({"a"});
  // The provider must expand the short folder name first, so the stored plug-in path carries the
  // long one.
  standin::SetExecutablePathOverride(folder_.Windows("VELMOR~1\\h"));
  ASSERT_TRUE(provider_.Init());
  EXPECT_STREQ(provider_.pEntries[0].szPath, HostWindows("TSP_a.dll").c_str());
  EXPECT_EQ(provider_.pEntries[0].nType, 5);
}

TEST_F(PluginProvider, ExecutablePathWithoutALongFormIsSearchedAsGiven) {
  Install({"a"});
  // The long form fails for a file that is gone; its folder is still there.
  standin::SetExecutablePathOverride(HostWindows("gone"));
  ASSERT_TRUE(provider_.Init());
  EXPECT_STREQ(provider_.pEntries[0].szPath, HostWindows("TSP_a.dll").c_str());
}

TEST_F(PluginProvider, ExecutablePathWithoutBackslashSearchesNowhere) {
  Install({"a"});
  const std::filesystem::path before = std::filesystem::current_path();
  // The plug-in now lies in the current folder, so a search that fell back to it would find
  // TSP_a.dll and the test would notice.
  std::filesystem::current_path(host_);
  standin::SetExecutablePathOverride("h");
  // A check that does not end the test on failure, so that the current folder is always restored
  // on the next line.
  EXPECT_FALSE(provider_.Init());
  std::filesystem::current_path(before);
  EXPECT_TRUE(sim::PluginTokens().Calls().empty());
}

// The Windows form of the temporary folder is 25 characters with its
// backslash; a host folder of total length F is made from one long component.
std::string HostFolderOfLength(size_t total) { return std::string(total - 26, 'h'); }

TEST_F(PluginProvider, FoundPathsOf260CharactersOrMoreAreSkipped) {
  UseHostFolder(HostFolderOfLength(249));
  // Confirms the assumed length of the temporary folder: 25 characters, a component of 223 and a
  // backslash make 249. With another length the limits below would test nothing.
  ASSERT_EQ(HostWindows("").size(), 249u);
  Install("a", "TSP_a.dll");      // 258 characters
  Install("a", "TSP_aaaaa.dll");  // 262: skipped, and the search goes on
  Install("b", "TSP_b.dll");
  ASSERT_TRUE(provider_.Init());
  ASSERT_EQ(provider_.nEntryCount, 2u);
  EXPECT_STREQ(provider_.pEntries[0].szPath, HostWindows("TSP_a.dll").c_str());
  EXPECT_STREQ(provider_.pEntries[1].szPath, HostWindows("TSP_b.dll").c_str());
  EXPECT_EQ(provider_.pEntries[1].nType, 0);  // b reports type 5 too
}

// With a folder of 251 characters, the 9 of TSP_*.dll give 260, which leaves no room for the null
// in a buffer of 260. The search must be given up, not run with a shortened text.
TEST_F(PluginProvider, FolderTooLongForThePatternIsNotSearched) {
  UseHostFolder(HostFolderOfLength(251));
  Install("a", "TSP_.dll");  // its path would fit, the search text would not
  Install("a", "TSP_.dl");   // what a search text cut to fit would find
  EXPECT_FALSE(provider_.Init());
}

TEST_F(PluginProvider, FoundPathsStopAtWhatTheListHolds) {
  UseHostFolder(HostFolderOfLength(200));
  // Numbers from 10 to 29 keep all names equally long and in the same order by text as by value,
  // which the index checks below depend on.
  for (int i = 0; i < 20; ++i) MakeHostFile("TSP_" + std::to_string(10 + i) + ".dll", "");
  const size_t pathLength = 200 + std::strlen("TSP_10.dll");
  ASSERT_TRUE(provider_.Init());
  // Each path takes 210 characters and a null, so the list holds as many whole paths as 211 goes
  // into its size. The division drops a last path that would fit only in part.
  ASSERT_EQ(provider_.nEntryCount, kPluginListSize / (pathLength + 1));
  for (uint32_t i = 0; i < provider_.nEntryCount; ++i) {
    EXPECT_STREQ(provider_.pEntries[i].szPath, HostWindows("TSP_" + std::to_string(10 + i) + ".dll").c_str());
    EXPECT_EQ(provider_.pEntries[i].hModule, nullptr);  // empty files do not load
  }
}

// One plug-in reports more devices than it wrote, and the other leaves its last name without a
// null. The listing must end with the names really present and go on to the next plug-in.
TEST_F(PluginProvider, ListingsWithMoreCountedThanWritten) {
  Install({"hugecount", "unterminated"});
  Register("hugecount:A");
  Register("hugecount:B");
  Register("unterminated:U");  // followed by 'A's up to the end of the area
  ASSERT_TRUE(provider_.Init());
  EXPECT_EQ(List(), (Names{"hugecount:A12", "hugecount:B12", "unterminated:U13"}));
}

TEST_F(PluginProvider, NamesStopAtTheFirstThatDoesNotFitTheCallersArea) {
  Install({"a", "seven"});
  Register("a:long-name");  // 14 bytes as a name
  Register("a:s");          // 6
  Register("seven:P");      // 10
  ASSERT_TRUE(provider_.Init());
  struct Case {
    size_t capacity;
    Names names;
  };
  // The names need 14, 6 and 10 bytes with their nulls, so the limits are 14, 20 and 30, each also
  // tried with one byte less. At 13 the list is empty although "a:s05" would fit: the first name
  // without room ends the listing, and shorter ones later are not tried.
  const Case cases[] = {{0, {}},
                        {13, {}},
                        {14, {"a:long-name05"}},
                        {19, {"a:long-name05"}},
                        {20, {"a:long-name05", "a:s05"}},
                        {29, {"a:long-name05", "a:s05"}},
                        {30, {"a:long-name05", "a:s05", "seven:P07"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    EXPECT_EQ(List(c.capacity), c.names);
  }
}

TEST_F(PluginProvider, RepliesLargerThanTheAreasFail) {
  Install({"a", "oversized"});
  Register<SizedReplyToken>("a:ten", size_t{10});
  ASSERT_TRUE(provider_.Init());

  void* oversized = provider_.OpenDevice("any14");  // claims 1025 bytes
  // The fill shows that a refused reply leaves the caller's area untouched, with no partial copy.
  Bytes reply(kMaxReplyBytes, 0x55);
  EXPECT_EQ(provider_.SendData(oversized, kSelect.data(), 4, reply.data(), kMaxReplyBytes), kPluginReplyTooLong);
  EXPECT_EQ(reply, Bytes(kMaxReplyBytes, 0x55));
  provider_.CloseDevice(oversized);

  void* ten = provider_.OpenDevice("a:ten05");
  // A 10-byte reply is refused for an area of 9 and accepted for one of exactly 10. The device
  // remains usable after the refusal.
  EXPECT_EQ(provider_.SendData(ten, kSelect.data(), 4, reply.data(), 9), kPluginReplyTooLong);
  EXPECT_EQ(reply, Bytes(kMaxReplyBytes, 0x55));
  EXPECT_EQ(provider_.SendData(ten, kSelect.data(), 4, reply.data(), 10), 10);
  // Looks at one byte beyond the reply; it must still hold the fill.
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 11), (Bytes{0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61,
                                                             0x61, 0x61, 0x55}));
  provider_.CloseDevice(ten);
}

TEST_F(PluginProvider, SamplePluginServesTheRegisteredTokens) {
  std::filesystem::copy_file(VELMORA_SIM_PLUGIN, host_ / "TSP_sim.dll");
  auto echo = Register("token1");
  // One byte more than the response size, the smallest reply that the plug-in has to refuse.
  Register<SizedReplyToken>("token2", size_t{TSP_RESPONSE_SIZE + 1});
  ASSERT_TRUE(provider_.Init());
  // This plug-in reports type 3, so token1 is listed as token103.
  EXPECT_EQ(List(), (Names{"token103", "token203"}));

  void* first = provider_.OpenDevice("token103");
  int32_t result = 0;
  EXPECT_EQ(Send(first, {0x80, 0x32, 0x00, 0x02}, &result), (Bytes{0x80, 0x32, 0x00, 0x02, 0x90, 0x00}));
  EXPECT_EQ(echo->received.size(), 1u);
  void* second = provider_.OpenDevice("token203");
  Send(second, kSelect, &result);
  EXPECT_EQ(result, -1);  // the sample plug-in refuses a reply that would not fit its area
  // No token3 is registered, so the plug-in gives handle 0. The provider still returns a record,
  // and the failure appears only when sending.
  void* unknown = provider_.OpenDevice("token303");
  EXPECT_EQ(static_cast<TPluginDevice*>(unknown)->hTspDevice, 0u);
  Send(unknown, kSelect, &result);
  EXPECT_EQ(result, -1);
  // The unknown device is closed last, which is why the final recorded call carries handle 0.
  for (void* device : {first, second, unknown}) provider_.CloseDevice(device);
  EXPECT_EQ(CallsOf("sim").back(), "sim.TSP_CloseDevice(0)");
}

}  // namespace
