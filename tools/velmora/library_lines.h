// The library's debug-output lines that the host reads, each as the format
// its printer passes to DebugLog, without the leading blanks. A line is read
// by matching its text against the format, so the host holds no second
// spelling of any line: tests/tools/library_lines_test.cpp finds each format
// in the source file named beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct LibraryLine {
  std::string_view format;
  std::string_view printer;  // the source file that prints it
};

namespace library_line {

inline constexpr LibraryLine kHidOpenBegins{"[THidTSP::OpenDevice", "middleware/DTM/providers/hid_tsp.cpp"};
inline constexpr LibraryLine kHidCreateFailed{"CreateFile==false", "middleware/DTM/providers/hid_tsp.cpp"};
inline constexpr LibraryLine kHidCapsFailed{"GetHidCap(hHandle,hidp_cap)=false", "middleware/DTM/providers/hid_tsp.cpp"};
inline constexpr LibraryLine kHidReportLength{"wReportLength=0x%x out of range", "middleware/DTM/providers/hid_tsp.cpp"};
inline constexpr LibraryLine kHidReplyTooLong{"reply length=0x%x exceeds 0x%x", "middleware/DTM/providers/hid_tsp.cpp"};
inline constexpr LibraryLine kHidWriteFailed{"SenCmd_Hid WRITEBUF_FLG ==false", "middleware/DTM/providers/hid_tsp.cpp"};
inline constexpr LibraryLine kHidReadFailed{"SenCmd_Hid READBUF_FLG ==false", "middleware/DTM/providers/hid_tsp.cpp"};
inline constexpr LibraryLine kFrameTooLong{"* frame length=0x%x exceeds report room=0x%x",
                                           "middleware/DTM/providers/hid_transfer.cpp"};
inline constexpr LibraryLine kSetFeatureFailed{"* HidD_SetFeature dwReturn=0x%x", "middleware/DTM/providers/hid_transfer.cpp"};
inline constexpr LibraryLine kGetFeatureFailed{"* HidD_GetFeature dwReturn=0x%x", "middleware/DTM/providers/hid_transfer.cpp"};
inline constexpr LibraryLine kWriteFileFailed{"* WriteFile dwReturn=0x%x", "middleware/DTM/providers/hid_transfer.cpp"};
inline constexpr LibraryLine kReadFileFailed{"* ReadFile dwReturn=0x%x", "middleware/DTM/providers/hid_transfer.cpp"};
inline constexpr LibraryLine kBotCreateFailed{"CreateFile ==INVALID_HANDLE_VALUE", "middleware/DTM/providers/bot_tsp.cpp"};
inline constexpr LibraryLine kBotWriteRetried{
    "SendCmd_BotU(WRITEBUF_FLG) continue >>>>>>>>>>>>>>>>>>>>>>>>>>>loop=%d,dwLastError=0x%x,dwRet=%d",
    "middleware/DTM/providers/bot_tsp.cpp"};
inline constexpr LibraryLine kBotReadRetried{
    "SendCmd_BotU(READBUF_FLG) continue >>>>>>>>>>>>>>>>>>>>>>>>>>>loop=%d,dwLastError=0x%x,dwRet=%d,nResp=%d",
    "middleware/DTM/providers/bot_tsp.cpp"};
inline constexpr LibraryLine kNoStatusWord{"XSendAPDU err,%s,%d,n=%d", "middleware/DTM/tsp_base.cpp"};
inline constexpr LibraryLine kBeginIn{"BeginTransaction In", "middleware/DTM/transaction.cpp"};
inline constexpr LibraryLine kBeginOut{"BeginTransaction Out", "middleware/DTM/transaction.cpp"};
inline constexpr LibraryLine kBeginFailed{"BeginTransaction err,%s,%d", "middleware/DTM/transaction.cpp"};
inline constexpr LibraryLine kRelockFailed{"BeginTransaction err,%s,%d,ulRet=0x%x", "middleware/DTM/transaction.cpp"};
inline constexpr LibraryLine kLockFailed{"DBM_BeginTransaction err,%s,%d,ulRet=0x%x", "middleware/DTM/transaction.cpp"};
inline constexpr LibraryLine kEndOut{"EndTransaction out", "middleware/DTM/transaction.cpp"};
inline constexpr LibraryLine kCommand{"szCommand:%s", "middleware/DTM/exchange.cpp"};
inline constexpr LibraryLine kExchangeFailed{"SW:0x%x,iRet=%d", "middleware/DTM/exchange.cpp"};
inline constexpr LibraryLine kReplyWithData{"SW:0x%x,szReply[0x%x]:%s", "middleware/DTM/exchange.cpp"};
inline constexpr LibraryLine kReplyStatus{"SW:0x%x", "middleware/DTM/exchange.cpp"};
inline constexpr LibraryLine kCommandError{"DBM Error:%s,%d,ret=0x%X,%s", "api/Velmora/dbm.cpp"};
inline constexpr LibraryLine kNameCompared{"g_szFilter:%s,szInfo:%s", "api/Velmora/key_check.cpp"};

// Every line above, for the table test.
inline constexpr LibraryLine kAll[] = {
    kHidOpenBegins, kHidCreateFailed, kHidCapsFailed, kHidReportLength, kHidReplyTooLong, kHidWriteFailed,
    kHidReadFailed, kFrameTooLong,    kSetFeatureFailed, kGetFeatureFailed, kWriteFileFailed, kReadFileFailed,
    kBotCreateFailed, kBotWriteRetried, kBotReadRetried, kNoStatusWord,  kBeginIn,        kBeginOut,
    kBeginFailed,   kRelockFailed,    kLockFailed,    kEndOut,          kCommand,         kExchangeFailed,
    kReplyWithData, kReplyStatus,     kCommandError,  kNameCompared};

}  // namespace library_line

// The fields of body (a line's text without prefix and indentation) when it
// is a line of line's format, one per conversion (%d, %x, %X, %s with their
// flags and widths), in order; none when it is not. A %s takes everything up
// to the format's next fixed text, or to the end.
std::optional<std::vector<std::string_view>> MatchLine(const LibraryLine& line, std::string_view body);
