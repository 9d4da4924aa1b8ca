// The far end of the relay pipe for tests of velmora_bot.sys: it takes each
// connection's one request message, a token server's SCSI pass-through
// request, and sends back the reply message its answer gives, so that a test
// decides every byte the driver reads.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "key_check_card.h"
#include "sim/wine/relay/relay.h"

namespace testing_support::bot {

struct ScsiRequest {
  uint16_t device = 0;
  uint8_t target = 0;
  bool dataIn = false;
  uint32_t length = 0;
  uint32_t timeoutSeconds = 0;
  std::vector<uint8_t> cdb;
  std::vector<uint8_t> dataOut;
};

// The reply message: its type byte, then its body.
using ScsiAnswer = std::function<std::vector<uint8_t>(const ScsiRequest&)>;

// A well-formed SCSI reply message.
std::vector<uint8_t> ScsiReply(uint32_t result, uint8_t scsiStatus, uint32_t moved, const std::vector<uint8_t>& sense,
                               const std::vector<uint8_t>& dataIn);

// A mass-storage token of the key check (KeyCheckAnswer): FA 3A
// takes a command frame, FA 08 reads the reply frame, anything else ends with
// CHECK CONDITION and ILLEGAL REQUEST sense data.
class KeyCheckScsiToken {
 public:
  explicit KeyCheckScsiToken(KeyCheckCardConfig config) : config_(std::move(config)) {}
  std::vector<uint8_t> Answer(const ScsiRequest& request);

 private:
  KeyCheckCardConfig config_;
  std::vector<uint8_t> replyFrame_;
};

class ScsiAnswerer {
 public:
  static std::unique_ptr<ScsiAnswerer> Start(std::string& error);
  ~ScsiAnswerer();

  void SetAnswer(ScsiAnswer answer);
  // The requests so far, oldest first.
  std::vector<ScsiRequest> Requests() const;

 private:
  ScsiAnswerer() = default;
  void Accept();
  void Serve(HANDLE pipe);
  std::vector<uint8_t> Reply(const std::vector<uint8_t>& message);

  std::atomic<bool> stopping_{false};
  HANDLE listening_ = INVALID_HANDLE_VALUE;
  std::thread acceptor_;
  mutable std::mutex lock_;
  ScsiAnswer answer_;
  std::vector<ScsiRequest> requests_;
};

}  // namespace testing_support::bot
