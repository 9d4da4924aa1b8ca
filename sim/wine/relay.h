// The user-mode side of the simulated tokens in a Windows system: the token
// drivers hand each command frame to a relay over a named pipe, and the
// relay answers it through a FrameBackend (tokens of its own here; the
// Linux token server later). One connection carries one exchange:
//   request  01 KK TT TT LL LL frame   (version, kind: 1 HID, 2 mass storage; token number, frame length)
//   reply    LL LL frame
// all numbers big-endian.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wine_tokens {

inline constexpr char kRelayPipe[] = "\\\\.\\pipe\\velmora-token-relay";
inline constexpr uint8_t kRelayVersion = 1;
inline constexpr uint8_t kHidFrame = 1;
inline constexpr size_t kFrameArea = 1024;

// Answers the command frame ('C', L, APDU) of a token with its reply frame
// ('R', L, reply and status word).
class FrameBackend {
 public:
  virtual ~FrameBackend() = default;
  virtual std::vector<uint8_t> Exchange(uint16_t token, const std::vector<uint8_t>& commandFrame) = 0;
};

// A token that answers the commands of the key check: SELECT of DF01 and of
// 0001, READ BINARY of the 76-byte identification record (byte 4 the name's
// length, the name from byte 5) and the information command 80 32 (a block
// without line protection, 6Cxx for a wrong Le).
struct KeyCheckTokenConfig {
  std::string name = "KDXCSP_52_73_2G";
  uint16_t selectStatus = 0x9000;  // the answer to SELECT DF01
};

std::vector<uint8_t> KeyCheckAnswer(const KeyCheckTokenConfig& config, const std::vector<uint8_t>& apdu);

// The relay's own tokens, by number, with a trace of every exchange.
class LocalTokens : public FrameBackend {
 public:
  struct Exchanged {
    uint16_t token;
    std::vector<uint8_t> command;  // the APDU
    std::vector<uint8_t> reply;
  };
  void Set(uint16_t token, KeyCheckTokenConfig config);
  std::vector<uint8_t> Exchange(uint16_t token, const std::vector<uint8_t>& commandFrame) override;
  std::vector<Exchanged> Trace() const;

 private:
  mutable std::mutex lock_;
  std::map<uint16_t, KeyCheckTokenConfig> tokens_;
  std::vector<Exchanged> trace_;
};

// Serves the relay pipe on threads of its own until Stop or destruction.
class PipeRelay {
 public:
  static std::unique_ptr<PipeRelay> Start(FrameBackend& backend, std::string& error);
  ~PipeRelay();
  void Stop();

 private:
  explicit PipeRelay(FrameBackend& backend) : backend_(backend) {}
  void Accept();
  void Serve(HANDLE pipe);

  FrameBackend& backend_;
  std::atomic<bool> stopping_{false};
  HANDLE listening_ = INVALID_HANDLE_VALUE;
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> connections_;
};

}  // namespace wine_tokens
