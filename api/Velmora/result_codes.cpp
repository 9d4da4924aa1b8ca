/*
 * Turns a result code into a text for the log. A lookup first tests the two families whose low
 * bits carry a number and formats that number into a per-thread buffer; the remaining codes are
 * searched in a constant table, and a code found nowhere gets a fixed fallback. Since every path
 * returns a string, DBM_Fail can pass the result straight to a %s. Table texts and the fallback
 * have static lifetime, while a formatted text lasts only until the same thread formats another
 * one.
 */
#include "api/Velmora/result_codes.h"

#include "win32/user32.h"

namespace {

// Pairs a code with its finished text. The pointer refers to a string literal and is handed to
// callers as it is, so a new entry must also point to storage that lives as long as the library.
struct CodeText {
  // Compared as a whole, including the 0x80000000 bit that DBM_Fail's callers put on a status
  // word.
  uint32_t code;
  const char* text;
};

// The texts are GBK (code page 936) bytes, written as escapes so that the
// source stays plain ASCII: the name padded to 29 characters, "//", and the
// comment padded with spaces to 18 bytes (RT_TIMEOUT_MAC_INVALID and
// RT_USE_STATE_NOT_ENOUGH have longer comments, left unpadded).
constexpr CodeText kTexts[] = {
    {RT_OK, "RT_OK                        //\xB3\xC9\xB9\xA6              "},
    {RT_FAILED, "RT_FAILED                    //\xCA\xA7\xB0\xDC              "},
    {RT_UNKNOW_ERROR, "RT_UNKNOW_ERROR              //\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3          "},
    {RT_INVALID_PARAMETER, "RT_INVALID_PARAMETER         //\xCE\xDE\xD0\xA7\xB2\xCE\xCA\xFD          "},
    {RT_NOT_SUPORT, "RT_NOT_SUPORT                //\xBA\xAF\xCA\xFD\xB2\xBB\xD6\xA7\xB3\xD6        "},
    {RT_BUFFER_SMALL, "RT_BUFFER_SMALL              //\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3          "},
    {RT_RANGE_OVERFLOW, "RT_RANGE_OVERFLOW            //\xC6\xAB\xD2\xC6\xB3\xAC\xB3\xF6\xB7\xB6\xCE\xA7      "},
    {RT_NOT_INITIALIZE, "RT_NOT_INITIALIZE            //\xC3\xBB\xD3\xD0\xB3\xF5\xCA\xBC\xBB\xAF\xC8\xDD\xC6\xF7\xC1\xD0  "},
    {RT_MUTEX_ERROR, "RT_MUTEX_ERROR               //\xBB\xA5\xB3\xE2\xCB\xF8\xB4\xED\xCE\xF3        "},
    {RT_CONTAINER_NOT_EXISTED, "RT_CONTAINER_NOT_EXISTED     //\xC8\xDD\xC6\xF7\xB2\xBB\xB4\xE6\xD4\xDA        "},
    {RT_CONTAINER_EXISTED, "RT_CONTAINER_EXISTED         //\xC8\xDD\xC6\xF7\xD2\xD1\xB4\xE6\xD4\xDA        "},
    {RT_PRIVATE_KEY_SIZE_ERR, "RT_PRIVATE_KEY_SIZE_ERR      //\xCB\xBD\xD4\xBF\xCE\xC4\xBC\xFE\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3  "},
    {RT_CONTAINER_IS_FULL, "RT_CONTAINER_IS_FULL         //\xC8\xDD\xC6\xF7\xD2\xD1\xC2\xFA          "},
    {RT_TOKEN_NOT_EXIST, "RT_TOKEN_NOT_EXIST           //\xC9\xE8\xB1\xB8\xB2\xBB\xB4\xE6\xD4\xDA        "},
    {RT_INVALID_HANDLE, "RT_INVALID_HANDLE            //\xCE\xDE\xD0\xA7\xB5\xC4\xBE\xE4\xB1\xFA        "},
    {RT_CONTAINER_NOT_INITIALIZE, "RT_CONTAINER_NOT_INITIALIZE  //\xC3\xBB\xD3\xD0\xB3\xF5\xCA\xBC\xBB\xAF\xC8\xDD\xC6\xF7\xC1\xD0  "},
    {RT_OBJECT_IS_FULL, "RT_OBJECT_IS_FULL            //\xB6\xD4\xCF\xF3\xD2\xD1\xC2\xFA          "},
    {RT_KEY_NOT_FOUND, "RT_KEY_NOT_FOUND             //\xC3\xDC\xD4\xBF\xC3\xBB\xD5\xD2\xB5\xBD        "},
    {RT_NOT_SUPPORT, "RT_NOT_SUPPORT               //\xC3\xDC\xD4\xBF\xC3\xBB\xD5\xD2\xB5\xBD        "},
    {RT_ASP_OK, "RT_ASP_OK                    //\xD6\xB8\xC1\xEE\xB3\xC9\xB9\xA6          "},
    {RT_RESPONSE_LEN, "RT_RESPONSE_LEN              //\xC8\xA1\xCF\xEC\xD3\xA6\xA3\xACXX\xCE\xAA\xB7\xB5\xBB\xD8? "},
    {RT_DATA_LEN_INCORRECT, "RT_DATA_LEN_INCORRECT        //\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3          "},
    {RT_CLA_LINE_PROTECT_NO_MATCH, "RT_CLA_LINE_PROTECT_NO_MATCH //CLA\xD3\xEB\xCF\xDF\xC2\xB7\xB1\xA3\xBB\xA4\xCA\xF4\xD0\xD4 "},
    {RT_STATE_MACHINE_INVALID, "RT_STATE_MACHINE_INVALID     //\xD7\xB4\xCC\xAC\xBB\xFA\xB2\xBB\xC2\xFA\xD7\xE3      "},
    {RT_FILE_TYPE_NO_MATCH, "RT_FILE_TYPE_NO_MATCH        //\xCE\xC4\xBC\xFE\xC0\xE0\xD0\xCD\xB2\xBB\xC6\xA5\xC5\xE4    "},
    {RT_SAFELY_STATE_NO_ENOUGH, "RT_SAFELY_STATE_NO_ENOUGH    //\xB0\xB2\xC8\xAB\xD7\xB4\xCC\xAC\xB2\xBB\xC2\xFA\xD7\xE3    "},
    {RT_PIN_LOCKED, "RT_PIN_LOCKED                //\xC3\xDC\xD4\xBF\xCB\xF8\xB6\xA8          "},
    {RT_DATA_INVALID, "RT_DATA_INVALID              //\xD2\xFD\xD3\xC3\xCA\xFD\xBE\xDD\xCE\xDE\xD0\xA7      "},
    {RT_USE_STATE_NOT_ENOUGH, "RT_USE_STATE_NOT_ENOUGH      //\xD3\xC3\xBB\xA7\xC8\xA1\xCF\xFB\xBB\xF2\xD5\xDF\xCA\xB9\xD3\xC3\xCC\xF5\xBC\xFE\xB2\xBB\xC2\xFA\xD7\xE3"},
    {RT_EF_NO_SELECTED, "RT_EF_NO_SELECTED            //\xC3\xBB\xD3\xD0" "EF\xB1\xBB\xD1\xA1\xD4\xF1      "},
    {RT_LINE_PROTECT_INVALID, "RT_LINE_PROTECT_INVALID      //\xCF\xDF\xC2\xB7\xB1\xA3\xBB\xA4\xB4\xED\xCE\xF3      "},
    {RT_DATA_FIELD_INVALID, "RT_DATA_FIELD_INVALID        //\xCA\xFD\xBE\xDD\xD3\xF2\xD3\xD0\xB4\xED\xCE\xF3      "},
    {RT_NO_MF_OR_CARD_LOCKED, "RT_NO_MF_OR_CARD_LOCKED      //\xCE\xDEMF\xBB\xF2\xD5\xDF\xBF\xA8\xC6\xAC\xCB\xF8\xB6\xA8  "},
    {RT_FILE_NOT_FOUND, "RT_FILE_NOT_FOUND            //\xCE\xC4\xBC\xFE\xCE\xB4\xD5\xD2\xB5\xBD        "},
    {RT_KEY_LOCK, "RT_KEY_LOCK                  //\xBC\xC7\xC2\xBC\xCE\xB4\xD5\xD2\xB5\xBD        "},
    {RT_SPACE_NOT_ENOUGH, "RT_SPACE_NOT_ENOUGH          //\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3          "},
    {RT_PARA_INVALID, "RT_PARA_INVALID              //\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3          "},
    {RT_FILE_EXIST, "RT_FILE_EXIST                //\xCE\xC4\xBC\xFE\xD2\xD1\xBE\xAD\xB4\xE6\xD4\xDA(FID? "},
    {RT_KEY_STRUCTURE_NOT_BUILDED, "RT_KEY_STRUCTURE_NOT_BUILDED //KEY\xCE\xC4\xBC\xFE\xC3\xBB\xD3\xD0\xBD\xA8\xC1\xA2   "},
    {RT_OFFSET_RANGE_OVERFLOW, "RT_OFFSET_RANGE_OVERFLOW     //\xC6\xAB\xD2\xC6\xB3\xAC\xB3\xF6\xB7\xB6\xCE\xA7      "},
    {RT_INS_NOT_SUPPORT, "RT_INS_NOT_SUPPORT           //INS\xB2\xBB\xD6\xA7\xB3\xD6\xBB\xF2\xB4\xED\xCE\xF3   "},
    {RT_CLA_NOT_SUPPORT, "RT_CLA_NOT_SUPPORT           //CLA\xB2\xBB\xD6\xA7\xB3\xD6\xBB\xF2\xB4\xED\xCE\xF3   "},
    {RT_NOT_RESPONSE_DATA, "RT_NOT_RESPONSE_DATA         //\xCE\xDE\xCF\xEC\xD3\xA6\xCA\xFD\xBE\xDD        "},
    {RT_TIMEOUT_MAC_INVALID, "RT_TIMEOUT_MAC_INVALID       //\xD3\xC3\xBB\xA7\xB3\xAC\xCA\xB1\xBB\xF2\xD5\xDFMAC\xCE\xDE\xD0\xA7"},
    {RT_FUND_NOT_ENOUGH, "RT_FUND_NOT_ENOUGH           //\xD7\xCA\xBD\xF0\xB2\xBB\xD7\xE3          "},
    {RT_KEY_INDEX_NOT_SUPPORT, "RT_KEY_INDEX_NOT_SUPPORT     //\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xC3\xDC\xD4\xBF\xCB\xF7\xD2\xFD  "},
    {RT_MAC_TAC_INVALID, "RT_MAC_TAC_INVALID           //\xCB\xF9\xD0\xE8MAC\xBA\xCDTAC\xB2\xBB\xBF\xC9  "},
};

// The comment is a format: the low byte of the code for both "%d" and "%x".
constexpr char kResponseLenInvalidFormat[] =
    "RT_RESPONSE_LEN_INVALID      //\xB5\xC8\xB4\xFD\xD3\xC3\xBB\xA7\xB0\xB4\xBC\xFC\xA3\xAC\xB5\xC8\xB4\xFD\xCA\xA3"
    "\xD3\xE0\xCA\xB1\xBA\xF2\xCE\xAA%d\xC3\xEB\xA3\xBB\xBB\xF2\xD5\xDFLC\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3\xA3\xACLC"
    "\xD3\xA6\xB8\xC3\xCE\xAA" "0x%x\xA1\xA3";
// The comment is a format for the low nibble, followed by one space.
constexpr char kPinInvalidFormat[] =
    "RT_PIN_INVALID               //\xD1\xE9\xD6\xA4\xCA\xA7\xB0\xDC\xA3\xAC\xBB\xB9\xCA\xA3\xCF\xC2%d\xB4\xCE\xB3\xA2"
    "\xCA\xD4\xBB\xFA\xBB\xE1 ";

// Also the answer for near misses: 0x80006110 ends here, because the table holds only the exact
// 0x80006100.
constexpr char kUnknownCode[] = "not find error code!!";

// wsprintfA writes into a buffer of this size. One per thread, so that
// concurrent formatted lookups never overwrite each other's text.
constexpr int kFormatBufferSize = 1025;
// The numbers put in are at most 255 and ff, so both formatted texts stay far below the buffer's
// size. It has to outlive the call because its address is returned.
thread_local char tFormatted[kFormatBufferSize];

}  // namespace

// The families are tested before the table, which has no entries for them. Both masks ignore the
// upper 16 bits, so 0x6C10 and 0x80006C10 give the same text. The generic codes cannot be caught
// by mistake, as their low 16 bits go no higher than 0x0011.
const char* DBM_GetErrorText(uint32_t code) {
  if ((code & 0xFF00) == 0x6C00) {
    // For 0x80006C1A this is 0x1A, printed as 26 by the %d and as 1a by the %x.
    const int length = static_cast<int>(code & 0xFF);
    // The value is passed twice because the format has two conversions; their order and types must
    // match the arguments, since a variadic call does not convert them. The GBK bytes cannot
    // disturb the format: the second byte of a character is 0x40 or higher, never the percent sign
    // 0x25.
    wsprintfA(tFormatted, kResponseLenInvalidFormat, length, static_cast<unsigned>(length));
    return tFormatted;
  }
  // The mask keeps the C nibble, so 0x800063C2 matches and prints 2, while 0x80006300 does not
  // match and goes on to the table. The number printed ranges from 0 to 15.
  if ((code & 0xFFF0) == 0x63C0) {
    wsprintfA(tFormatted, kPinInvalidFormat, static_cast<int>(code & 0x0F));
    return tFormatted;
  }
  // A linear search is enough, as the layer looks up a text only when it logs a failure. The codes
  // in the table are all different, so the order of the entries does not affect the result; a
  // duplicate added later would be hidden by the earlier entry.
  for (const CodeText& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  return kUnknownCode;
}
