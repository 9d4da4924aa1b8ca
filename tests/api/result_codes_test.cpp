/*
 * Checks the texts that DBM_GetErrorText returns for result codes: a name padded to a fixed
 * column, "//" and a Chinese comment in GBK. Layout and length are tested on bytes alone, so those
 * tests run anywhere, while the full comparison converts a UTF-8 table with iconv and is skipped
 * when GBK is not available. Two families of codes carry a number in their low bits and are
 * formatted into a buffer for each thread. The last two tests pin down how long such a text lasts
 * and that threads do not disturb each other.
 */
#include "api/Velmora/result_codes.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The comment is stored without its trailing spaces; the tests add them after conversion, because
// the column is measured in GBK bytes.
struct Expected {
  uint32_t code;
  const char* name;
  const char* comment;  // UTF-8
};

// Every code with a plain text, its name and its comment as UTF-8.
const Expected kPlain[] = {
    {0x00000000, "RT_OK", "成功"},
    {0x80000000, "RT_FAILED", "失败"},
    {0x80000001, "RT_UNKNOW_ERROR", "未知错误"},
    {0x80000002, "RT_INVALID_PARAMETER", "无效参数"},
    {0x80000003, "RT_NOT_SUPORT", "函数不支持"},
    {0x80000004, "RT_BUFFER_SMALL", "空间不足"},
    {0x80000005, "RT_RANGE_OVERFLOW", "偏移超出范围"},
    {0x80000006, "RT_NOT_INITIALIZE", "没有初始化容器列"},
    {0x80000007, "RT_MUTEX_ERROR", "互斥锁错误"},
    {0x80000008, "RT_CONTAINER_NOT_EXISTED", "容器不存在"},
    {0x80000009, "RT_CONTAINER_EXISTED", "容器已存在"},
    {0x8000000A, "RT_PRIVATE_KEY_SIZE_ERR", "私钥文件长度错误"},
    {0x8000000B, "RT_CONTAINER_IS_FULL", "容器已满"},
    {0x8000000C, "RT_TOKEN_NOT_EXIST", "设备不存在"},
    {0x8000000D, "RT_INVALID_HANDLE", "无效的句柄"},
    {0x8000000E, "RT_CONTAINER_NOT_INITIALIZE", "没有初始化容器列"},
    {0x8000000F, "RT_OBJECT_IS_FULL", "对象已满"},
    {0x80000010, "RT_KEY_NOT_FOUND", "密钥没找到"},
    {0x80000011, "RT_NOT_SUPPORT", "密钥没找到"},
    {0x00009000, "RT_ASP_OK", "指令成功"},
    {0x80006100, "RT_RESPONSE_LEN", "取响应，XX为返回?"},
    {0x80006700, "RT_DATA_LEN_INCORRECT", "长度错误"},
    {0x80006900, "RT_CLA_LINE_PROTECT_NO_MATCH", "CLA与线路保护属性"},
    {0x80006901, "RT_STATE_MACHINE_INVALID", "状态机不满足"},
    {0x80006981, "RT_FILE_TYPE_NO_MATCH", "文件类型不匹配"},
    {0x80006982, "RT_SAFELY_STATE_NO_ENOUGH", "安全状态不满足"},
    {0x80006983, "RT_PIN_LOCKED", "密钥锁定"},
    {0x80006984, "RT_DATA_INVALID", "引用数据无效"},
    {0x80006985, "RT_USE_STATE_NOT_ENOUGH", "用户取消或者使用条件不满足"},
    {0x80006986, "RT_EF_NO_SELECTED", "没有EF被选择"},
    {0x80006988, "RT_LINE_PROTECT_INVALID", "线路保护错误"},
    {0x80006A80, "RT_DATA_FIELD_INVALID", "数据域有错误"},
    {0x80006A81, "RT_NO_MF_OR_CARD_LOCKED", "无MF或者卡片锁定"},
    {0x80006A82, "RT_FILE_NOT_FOUND", "文件未找到"},
    {0x80006A83, "RT_KEY_LOCK", "记录未找到"},
    {0x80006A84, "RT_SPACE_NOT_ENOUGH", "空间不足"},
    {0x80006A86, "RT_PARA_INVALID", "参数错误"},
    {0x80006A89, "RT_FILE_EXIST", "文件已经存在(FID?"},
    {0x80006A8B, "RT_KEY_STRUCTURE_NOT_BUILDED", "KEY文件没有建立"},
    {0x80006B00, "RT_OFFSET_RANGE_OVERFLOW", "偏移超出范围"},
    {0x80006D00, "RT_INS_NOT_SUPPORT", "INS不支持或错误"},
    {0x80006E00, "RT_CLA_NOT_SUPPORT", "CLA不支持或错误"},
    {0x80006F00, "RT_NOT_RESPONSE_DATA", "无响应数据"},
    {0x80009302, "RT_TIMEOUT_MAC_INVALID", "用户超时或者MAC无效"},
    {0x80009401, "RT_FUND_NOT_ENOUGH", "资金不足"},
    {0x80009403, "RT_KEY_INDEX_NOT_SUPPORT", "不支持的密钥索引"},
    {0x80009406, "RT_MAC_TAC_INVALID", "所需MAC和TAC不可"},
};

// The longest names in the table, such as RT_CLA_LINE_PROTECT_NO_MATCH, have 28 characters, so at
// least one space stands before the "//".
constexpr size_t kNameColumn = 29;
// Counted in GBK bytes, two for each Chinese character: a comment of two characters takes 4 bytes
// and gets 14 spaces.
constexpr size_t kCommentColumn = 18;

// Converts UTF-8 to GBK with glibc's iconv; not Available() when the build
// has no GBK converter.
class Gbk {
 public:
  Gbk() : cd_(iconv_open("GBK", "UTF-8")) {}
  ~Gbk() {
    if (Available()) iconv_close(cd_);
  }
  // iconv_open reports failure with the value -1, not with a null descriptor, and such a
  // descriptor must not be closed.
  bool Available() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::string Convert(const std::string& utf8) {
    // iconv takes a pointer to non-const input, hence the copy.
    std::vector<char> in(utf8.begin(), utf8.end());
    std::vector<char> out(4 * utf8.size() + 4);
    char* inPtr = in.data();
    char* outPtr = out.data();
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    // Null buffers put the descriptor back into its initial state, so nothing from an earlier
    // conversion affects this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    const size_t done = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
    EXPECT_NE(done, static_cast<size_t>(-1)) << "cannot convert " << utf8;
    // iconv has moved outPtr past the last byte written, so the two pointers enclose exactly the
    // converted text.
    return std::string(out.data(), outPtr);
  }

 private:
  iconv_t cd_;
};

// A text already wider than the column is returned whole, never cut. Two comments rely on this:
// that of 0x80009302 has 19 bytes in GBK and that of 0x80006985 has 26.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Formats that use one number are passed both; printf evaluates surplus arguments and ignores
// them.
std::string Utf8Printf(const char* format, int a, int b) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// Both numbers are the low byte of the code, once in decimal and once in hexadecimal: 0x6C1E gives
// 30 and 1e.
constexpr char kResponseLenInvalidUtf8[] = "等待用户按键，等待剩余时候为%d秒；或者LC长度错误，LC应该为0x%x。";
// The number is the low four bits, so 0x63C2 gives 2 and 0x63CF gives 15. The space at the end
// belongs to the text.
constexpr char kPinInvalidUtf8[] = "验证失败，还剩下%d次尝试机会 ";

TEST(ErrorText, PlainTextsHaveTheNameColumnAndTheirLength) {
  for (const Expected& e : kPlain) {
    SCOPED_TRACE(e.name);
    const std::string text = DBM_GetErrorText(e.code);
    // 29 for the name, 2 for the slashes and 18 for the comment. The two comments wider than their
    // column give 31 + 19 = 50 and 31 + 26 = 57.
    size_t expectedLength = 49;
    if (e.code == 0x80009302) expectedLength = 50;
    if (e.code == 0x80006985) expectedLength = 57;
    EXPECT_EQ(text.size(), expectedLength);
    EXPECT_EQ(text.substr(0, kNameColumn), Padded(e.name, kNameColumn));
    EXPECT_EQ(text.substr(kNameColumn, 2), "//");
  }
}

TEST(ErrorText, EveryTextMatchesAnIndependentGbkConversion) {
  Gbk gbk;
  if (!gbk.Available()) GTEST_SKIP() << "iconv cannot open GBK in this build (no gconv module for it)";
  for (const Expected& e : kPlain) {
    SCOPED_TRACE(e.name);
    const std::string expected =
        Padded(e.name, kNameColumn) + "//" + Padded(gbk.Convert(e.comment), kCommentColumn);
    EXPECT_EQ(DBM_GetErrorText(e.code), expected);
  }
  // For these two families the upper half of the code is not looked at: 0x00006C1E and 0x12346C1E
  // get the text of 0x80006C1E. Plain codes, in contrast, must match in all 32 bits.
  const struct {
    uint32_t code;
    std::string utf8;
  } formatted[] = {
      {0x80006C1E, "RT_RESPONSE_LEN_INVALID      //" + Utf8Printf(kResponseLenInvalidUtf8, 30, 0x1e)},
      {0x00006C1E, "RT_RESPONSE_LEN_INVALID      //" + Utf8Printf(kResponseLenInvalidUtf8, 30, 0x1e)},
      {0x12346C1E, "RT_RESPONSE_LEN_INVALID      //" + Utf8Printf(kResponseLenInvalidUtf8, 30, 0x1e)},
      {0x80006C00, "RT_RESPONSE_LEN_INVALID      //" + Utf8Printf(kResponseLenInvalidUtf8, 0, 0)},
      {0x80006CFF, "RT_RESPONSE_LEN_INVALID      //" + Utf8Printf(kResponseLenInvalidUtf8, 255, 0xff)},
      {0x800063C2, "RT_PIN_INVALID               //" + Utf8Printf(kPinInvalidUtf8, 2, 0)},
      {0x000063C2, "RT_PIN_INVALID               //" + Utf8Printf(kPinInvalidUtf8, 2, 0)},
      {0x800063CF, "RT_PIN_INVALID               //" + Utf8Printf(kPinInvalidUtf8, 15, 0)},
  };
  for (const auto& f : formatted) {
    SCOPED_TRACE(testing::Message() << std::hex << f.code);
    EXPECT_EQ(DBM_GetErrorText(f.code), gbk.Convert(f.utf8));
  }
}

// These comments are not padded, so the length follows the digits: "255" and "ff" give 96, "30"
// and "1e" 95, "0" and "0" 93. A second digit in the number of tries turns 59 into 60.
TEST(ErrorText, FormattedTextsHaveTheirLength) {
  const struct {
    uint32_t code;
    size_t length;
  } cases[] = {
      {0x80006CFF, 96},  // the longest: 255 and ff
      {0x80006C1E, 95},
      {0x80006C00, 93},
      {0x800063C2, 59},
      {0x800063CF, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    const std::string text = DBM_GetErrorText(c.code);
    EXPECT_EQ(text.size(), c.length);
    EXPECT_EQ(text.substr(kNameColumn, 2), "//");
  }
}

TEST(ErrorText, CodesWithoutATextGetTheFallback) {
  // Near misses of codes that have a text: 0x80009000 adds the top bit to the success code,
  // 0x00006A82 lacks it, 0x80016A82 has one bit too many, 0x800063D0 lies just past 63CF, and
  // 0x80000012 follows the last code of its block.
  for (uint32_t code : {0x80009000u, 0x800063D0u, 0x80006101u, 0x80000012u, 0x00006A82u, 0x00000001u,
                        0x80016A82u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    EXPECT_STREQ(DBM_GetErrorText(code), "not find error code!!");
  }
}

TEST(ErrorText, TransportFailureStatusMapsToTokenNotExist) {
  // 0x80000000 | 12 is 0x8000000C, so a transport status of 12 needs no entry of its own.
  const std::string text = DBM_GetErrorText(0x80000000u | 12u);
  EXPECT_EQ(text.substr(0, kNameColumn), Padded("RT_TOKEN_NOT_EXIST", kNameColumn));
}

TEST(ErrorText, FormattedTextStaysUntilTheNextFormattedLookupOfTheThread) {
  const char* first = DBM_GetErrorText(0x800063C2);
  // A copy of the characters, needed because the last lookup below overwrites what first points
  // to.
  const std::string kept = first;
  DBM_GetErrorText(0x80006A82);
  DBM_GetErrorText(0x80009999);
  // Neither a plain lookup nor the fallback touches the buffer. Comparing with a std::string
  // compares the text, whereas the check on second below compares two addresses.
  EXPECT_EQ(first, kept);
  const char* second = DBM_GetErrorText(0x800063C5);
  EXPECT_EQ(second, first);  // one buffer per thread, overwritten
  EXPECT_NE(kept, second);
}

TEST(ErrorText, ConcurrentFormattedLookupsKeepTheirOwnText) {
  const uint32_t codes[] = {0x80006C01, 0x80006CFF, 0x800063C3, 0x800063CE};
  std::vector<std::string> expected;
  // Copies each text at once, since the next lookup on this thread reuses the buffer.
  for (uint32_t code : codes) expected.emplace_back(DBM_GetErrorText(code));
  // One counter for each thread, allocated before they start: no two threads write the same
  // element, so no lock is needed.
  std::vector<int> mismatches(std::size(codes), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::size(codes); ++t) {
    // The index is captured by value because the loop goes on changing it; the vectors captured by
    // reference outlive the threads, which are joined before the results are read.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const char* text = DBM_GetErrorText(codes[t]);
        if (std::strcmp(text, expected[t].c_str()) != 0) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < std::size(codes); ++t) EXPECT_EQ(mismatches[t], 0) << std::hex << codes[t];
}

}  // namespace
