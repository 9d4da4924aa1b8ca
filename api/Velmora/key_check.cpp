#include "api/Velmora/key_check.h"

#include <array>
#include <cstring>

#include "api/Velmora/dbm.h"
#include "api/Velmora/result_codes.h"
#include "common/log.h"
#include "middleware/DTM/dtm.h"
#include "velmora/velmora.h"

namespace {

constexpr char kCspName[] = "KDXCSP_52_73_2G";
constexpr uint32_t kMatchTimeout = 300000;
constexpr uint16_t kDedicatedFile = 0xDF01;
constexpr uint16_t kIdentificationRecord = 0x0001;
constexpr int32_t kRecordLength = 76;
constexpr size_t kWorkSize = 1024;
constexpr size_t kNameLengthOffset = 4;
constexpr size_t kNameOffset = 5;
constexpr int kSiteEnumKeysArguments = 610;

// Only the letters a to z change, as _strupr does in the C locale.
void UpperCaseAscii(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

}  // namespace

bool DBM_MatchKey(const char* name) {
  uint8_t record[kWorkSize] = {};
  int32_t recordLength = kRecordLength;
  char storedName[kWorkSize] = {};
  char filter[kWorkSize] = {};
  uint32_t outcome = RT_FAILED;

  TDevice* device = DTM_OpenDevice(name);
  if (device == nullptr) return false;
  TDevice* transaction = DTM_BeginTransaction(device, kMatchTimeout);
  if (transaction == nullptr) {
    DTM_CloseDevice(device);
    return false;
  }
  // The selection's reply may fill the whole record buffer; it is not used.
  recordLength = static_cast<int32_t>(sizeof record);
  outcome = DBM_SelectDF(device, kDedicatedFile, record, &recordLength);
  if (outcome == RT_OK) outcome = DBM_SelectEF(device, kIdentificationRecord);
  if (outcome == RT_OK) {
    std::memset(record, 0, sizeof record);
    recordLength = kRecordLength;
    outcome = DBM_ReadBinary(device, 0, record, &recordLength);
  }
  DTM_EndTransaction(transaction);
  DTM_CloseDevice(device);
  if (outcome != RT_OK) return false;

  const uint8_t nameLength = record[kNameLengthOffset];
  if (nameLength == 0 || nameLength == 0xFF) return true;
  // At most 255 bytes from offset 5 stay inside the 1024-byte record; the
  // zero fill behind the data read ends a name that claims more.
  std::memcpy(storedName, record + kNameOffset, nameLength);
  std::memcpy(filter, kCspName, sizeof kCspName);
  DebugLog(2, "g_szFilter:%s,szInfo:%s", filter, storedName);
  UpperCaseAscii(storedName);
  return std::strstr(filter, storedName) != nullptr;
}

uint32_t DBM_EnumKeys(char* names, size_t capacity, uint32_t* count) {
  if (names == nullptr || count == nullptr) {
    return DBM_Fail(kSiteEnumKeysArguments, RT_INVALID_PARAMETER);
  }
  std::array<char, kDeviceListSize> list{};
  uint32_t matches = 0;
  const int32_t n = DTM_EnumDevices(list.data(), list.size());
  if (n <= 0) {
    *count = 0;
    return RT_OK;
  }
  size_t read = 0;
  size_t written = 0;
  for (int32_t i = 0; i < n && read < list.size(); ++i) {
    const char* name = list.data() + read;
    const size_t length = strnlen(name, list.size() - read);
    if (DBM_MatchKey(name)) {
      if (written <= capacity && capacity - written >= length + 1) {
        std::memcpy(names + written, name, length + 1);
        written += length + 1;
      }
      ++matches;
    }
    read += length + 1;
  }
  *count = matches;
  return RT_OK;
}

// No exception leaves the export: a failure on the way (memory running out)
// answers that no token was found, as any other failure does.
int32_t CheckKeyExist(void) {
  try {
    char names[kMatchListSize] = {};
    uint32_t count = 0;
    if (DBM_EnumKeys(names, sizeof names, &count) != RT_OK || count == 0) return 0;
    return 1;
  } catch (...) {
    return 0;
  }
}
