// Result codes of the token command layer and their texts.
//
// 0 is success, 0x80000000 to 0x80000011 are the generic failures, and a card
// status word SW other than 9000 is reported as 0x80000000 | SW.
#pragma once

#include <cstdint>

// Generic results.
inline constexpr uint32_t RT_OK = 0x00000000;
inline constexpr uint32_t RT_FAILED = 0x80000000;
inline constexpr uint32_t RT_UNKNOW_ERROR = 0x80000001;       // the command exchange failed
inline constexpr uint32_t RT_INVALID_PARAMETER = 0x80000002;  // an argument was rejected
inline constexpr uint32_t RT_NOT_SUPORT = 0x80000003;         // function not supported
inline constexpr uint32_t RT_BUFFER_SMALL = 0x80000004;
inline constexpr uint32_t RT_RANGE_OVERFLOW = 0x80000005;
inline constexpr uint32_t RT_NOT_INITIALIZE = 0x80000006;
inline constexpr uint32_t RT_MUTEX_ERROR = 0x80000007;
inline constexpr uint32_t RT_CONTAINER_NOT_EXISTED = 0x80000008;
inline constexpr uint32_t RT_CONTAINER_EXISTED = 0x80000009;
inline constexpr uint32_t RT_PRIVATE_KEY_SIZE_ERR = 0x8000000A;
inline constexpr uint32_t RT_CONTAINER_IS_FULL = 0x8000000B;
inline constexpr uint32_t RT_TOKEN_NOT_EXIST = 0x8000000C;  // also the exchange's transport-failure status 12
inline constexpr uint32_t RT_INVALID_HANDLE = 0x8000000D;
inline constexpr uint32_t RT_CONTAINER_NOT_INITIALIZE = 0x8000000E;
inline constexpr uint32_t RT_OBJECT_IS_FULL = 0x8000000F;
inline constexpr uint32_t RT_KEY_NOT_FOUND = 0x80000010;
inline constexpr uint32_t RT_NOT_SUPPORT = 0x80000011;  // a code of its own, not RT_NOT_SUPORT

// Card status words. RT_ASP_OK is the bare success word; it is never reported
// as 0x80009000.
inline constexpr uint32_t RT_ASP_OK = 0x00009000;
inline constexpr uint32_t RT_RESPONSE_LEN = 0x80006100;
inline constexpr uint32_t RT_DATA_LEN_INCORRECT = 0x80006700;
inline constexpr uint32_t RT_CLA_LINE_PROTECT_NO_MATCH = 0x80006900;
inline constexpr uint32_t RT_STATE_MACHINE_INVALID = 0x80006901;
inline constexpr uint32_t RT_FILE_TYPE_NO_MATCH = 0x80006981;
inline constexpr uint32_t RT_SAFELY_STATE_NO_ENOUGH = 0x80006982;
inline constexpr uint32_t RT_PIN_LOCKED = 0x80006983;
inline constexpr uint32_t RT_DATA_INVALID = 0x80006984;
inline constexpr uint32_t RT_USE_STATE_NOT_ENOUGH = 0x80006985;
inline constexpr uint32_t RT_EF_NO_SELECTED = 0x80006986;
inline constexpr uint32_t RT_LINE_PROTECT_INVALID = 0x80006988;
inline constexpr uint32_t RT_DATA_FIELD_INVALID = 0x80006A80;
inline constexpr uint32_t RT_NO_MF_OR_CARD_LOCKED = 0x80006A81;
inline constexpr uint32_t RT_FILE_NOT_FOUND = 0x80006A82;
inline constexpr uint32_t RT_KEY_LOCK = 0x80006A83;  // record not found
inline constexpr uint32_t RT_SPACE_NOT_ENOUGH = 0x80006A84;
inline constexpr uint32_t RT_PARA_INVALID = 0x80006A86;
inline constexpr uint32_t RT_FILE_EXIST = 0x80006A89;
inline constexpr uint32_t RT_KEY_STRUCTURE_NOT_BUILDED = 0x80006A8B;
inline constexpr uint32_t RT_OFFSET_RANGE_OVERFLOW = 0x80006B00;
inline constexpr uint32_t RT_INS_NOT_SUPPORT = 0x80006D00;
inline constexpr uint32_t RT_CLA_NOT_SUPPORT = 0x80006E00;
inline constexpr uint32_t RT_NOT_RESPONSE_DATA = 0x80006F00;
inline constexpr uint32_t RT_TIMEOUT_MAC_INVALID = 0x80009302;
inline constexpr uint32_t RT_FUND_NOT_ENOUGH = 0x80009401;
inline constexpr uint32_t RT_KEY_INDEX_NOT_SUPPORT = 0x80009403;
inline constexpr uint32_t RT_MAC_TAC_INVALID = 0x80009406;

// Families whose low byte (6Cxx: the length to ask for) or low nibble (63Cx:
// tries left) carries a number that the text prints.
inline constexpr uint32_t RT_RESPONSE_LEN_INVALID = 0x80006C00;
inline constexpr uint32_t RT_PIN_INVALID = 0x800063C0;

// Returns the GBK text of a result code or bare status word: name column,
// "//" and comment; "not find error code!!" for a code without a text. The
// texts of the 6Cxx and 63Cx families are formatted into a buffer of the
// calling thread that stays valid until that thread's next formatted lookup;
// every other text is a constant. The caller must not change or free it.
const char* DBM_GetErrorText(uint32_t code);
