// Token replies are outside input: a provider that answers each exchange
// with the next piece of the fuzzer's bytes drives the device check's
// commands (the information block with the line-protection set-up, both
// selects and the record read) through the exchange and the framing.
// Input: pieces of [length byte][that many reply bytes], one per exchange.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/Velmora/dbm.h"
#include "middleware/DTM/tsp_base.h"
#include "middleware/DTM/exchange.h"

namespace {

class ReplayProvider : public TBaseTSP {
 public:
  ReplayProvider(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Init() override { return true; }
  void Uninit() override {}
  int32_t EnumDevice(char*, size_t) override { return 0; }
  void* OpenDevice(const char*) override { return this; }
  void CloseDevice(void*) override {}
  int32_t SendData(void*, const uint8_t*, uint32_t, uint8_t* reply, uint32_t capacity) override {
    if (position_ >= size_) return -1;
    const size_t announced = data_[position_++];
    const size_t length = std::min(announced, size_ - position_);
    if (length > capacity) return -1;
    std::memcpy(reply, data_ + position_, length);
    position_ += length;
    return static_cast<int32_t>(length);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReplayProvider provider(data, size);
  TDevice device;
  device.pTSP = &provider;
  device.hDevice = &provider;
  std::strcpy(device.szName, "fuzz");

  uint8_t info[kInfoAreaSize] = {};
  int32_t infoLength = sizeof info;
  if (DBM_GetInfo(&device, 2, info, &infoLength) == 0 && info[17] == 0x13) DeriveSessionKey(&device, info);

  std::vector<uint8_t> record(1024);
  int32_t length = static_cast<int32_t>(record.size());
  DBM_SelectDF(&device, 0xDF01, record.data(), &length);
  DBM_SelectEF(&device, 0x0001);
  length = 76;
  DBM_ReadBinary(&device, 0, record.data(), &length);
  return 0;
}
