// The PC/SC stack side by side with the token server: one SCardTransmit to
// a virtual reader (pcscd with vpcd, over loopback) and a connect, the key
// check's four APDUs and a disconnect. The card behind the reader is the
// same simulated token the server serves, answered in this process: the
// figures are the stack's own cost. Needs a running pcscd with vpcd's
// reader (scripts/bench-pcsc.sh starts one); skipped otherwise.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <PCSC/winscard.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sim/card/sim_token.h"

namespace {

constexpr uint16_t kVpcdPort = 35963;  // vpcd's default reader channel
const std::vector<uint8_t> kAtr = {0x3B, 0x00};

// The four APDUs of the key check, as the library sends them in the clear.
const std::vector<std::vector<uint8_t>> kCheckApdus = {
    {0x80, 0x32, 0x00, 0x02, 0x00, 0x00, 0x20},
    {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0xDF, 0x01},
    {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01},
    {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x4C},
};

// vpcd writes a message's length and its bytes apart, and the second write
// waits for the first's acknowledgement: acknowledge at once, not after the
// kernel's delayed-ACK time.
bool ReadAll(int fd, uint8_t* bytes, size_t length) {
  const int on = 1;
  while (length > 0) {
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    const ssize_t got = recv(fd, bytes, length, 0);
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

// The card in vpcd's reader: vpcd sends a 16-bit big-endian length and the
// bytes; one byte is a control code (0 power off, 1 on, 2 reset, 4 the ATR),
// anything longer an APDU. The ATR and the replies go back the same way.
class VirtualCard {
 public:
  VirtualCard() {
    const char* port = std::getenv("VELMORA_VPCD_PORT");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port != nullptr ? static_cast<uint16_t>(std::atoi(port)) : kVpcdPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~VirtualCard() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  bool Inserted() const { return fd_ >= 0; }

 private:
  void Serve() {
    for (;;) {
      uint8_t header[2];
      if (!ReadAll(fd_, header, sizeof header)) return;
      std::vector<uint8_t> message(static_cast<size_t>(header[0] << 8 | header[1]));
      if (!ReadAll(fd_, message.data(), message.size())) return;
      std::vector<uint8_t> reply;
      if (message.size() == 1) {
        if (message[0] != 4) continue;  // power and reset need no answer
        reply = kAtr;
      } else {
        reply = token_.Transmit(message);
      }
      std::vector<uint8_t> out = {static_cast<uint8_t>(reply.size() >> 8), static_cast<uint8_t>(reply.size())};
      out.insert(out.end(), reply.begin(), reply.end());
      if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return;
    }
  }

  sim::SimToken token_;
  int fd_ = -1;
  std::thread thread_;
};

// A context with the virtual reader's card in it, or an error text.
class PcscReader {
 public:
  PcscReader() {
    if (!card_.Inserted()) {
      error_ = "no vpcd reader on loopback (start pcscd with vpcd: scripts/bench-pcsc.sh)";
      return;
    }
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) != SCARD_S_SUCCESS) {
      error_ = "no PC/SC service";
      return;
    }
    char names[1024];
    DWORD length = sizeof names;
    if (SCardListReaders(context_, nullptr, names, &length) != SCARD_S_SUCCESS) {
      error_ = "no PC/SC reader";
      return;
    }
    reader_ = names;
    SCARD_READERSTATE state{};
    state.szReader = reader_.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    for (int round = 0; round < 50 && !(state.dwEventState & SCARD_STATE_PRESENT); ++round) {
      state.dwCurrentState = state.dwEventState;
      SCardGetStatusChange(context_, 200, &state, 1);
    }
    if (!(state.dwEventState & SCARD_STATE_PRESENT)) error_ = "the virtual card did not come into the reader";
  }
  ~PcscReader() {
    if (context_ != 0) SCardReleaseContext(context_);
  }
  const std::string& Error() const { return error_; }

  bool Connect(SCARDHANDLE& card, const SCARD_IO_REQUEST*& pci) const {
    DWORD protocol = 0;
    if (SCardConnect(context_, reader_.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                     &protocol) != SCARD_S_SUCCESS)
      return false;
    pci = protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    return true;
  }

 private:
  VirtualCard card_;
  SCARDCONTEXT context_ = 0;
  std::string reader_;
  std::string error_;
};

bool Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* pci, const std::vector<uint8_t>& apdu) {
  uint8_t reply[512];
  DWORD length = sizeof reply;
  return SCardTransmit(card, pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, reply, &length) ==
             SCARD_S_SUCCESS &&
         length >= 2;
}

// One card for the process: vpcd's reader takes one card connection, and
// a new one is seen only after pcscd's next poll.
const PcscReader& Reader() {
  static const PcscReader reader;
  return reader;
}

void BM_PcscTransmit(benchmark::State& state) {
  const PcscReader& reader = Reader();
  SCARDHANDLE card = 0;
  const SCARD_IO_REQUEST* pci = nullptr;
  if (!reader.Error().empty() || !reader.Connect(card, pci)) {
    state.SkipWithError(reader.Error().empty() ? "SCardConnect failed" : reader.Error().c_str());
    return;
  }
  for (auto _ : state) {
    if (!Transmit(card, pci, kCheckApdus[1])) {
      state.SkipWithError("SCardTransmit failed");
      break;
    }
  }
  SCardDisconnect(card, SCARD_LEAVE_CARD);
}

void BM_PcscConnectFourApdusDisconnect(benchmark::State& state) {
  const PcscReader& reader = Reader();
  if (!reader.Error().empty()) {
    state.SkipWithError(reader.Error().c_str());
    return;
  }
  for (auto _ : state) {
    SCARDHANDLE card = 0;
    const SCARD_IO_REQUEST* pci = nullptr;
    bool done = reader.Connect(card, pci);
    for (const std::vector<uint8_t>& apdu : kCheckApdus) done = done && Transmit(card, pci, apdu);
    if (card != 0) SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (!done) {
      state.SkipWithError("the exchange failed");
      break;
    }
  }
}

BENCHMARK(BM_PcscTransmit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PcscConnectFourApdusDisconnect)->Unit(benchmark::kMicrosecond);

}  // namespace
