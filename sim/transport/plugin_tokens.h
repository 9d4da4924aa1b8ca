// The tokens that the sample plug-in TSP_sim.dll serves, and a trace of the
// calls its exports received. Process-wide: a test or the world registers
// tokens here, and the plug-in, loaded by whoever loads it, finds them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/card/record_ring.h"
#include "sim/card/token.h"

namespace sim {

class PluginTokenRegistry {
 public:
  // Serves token under path; a path registered before gets the new token.
  void Register(const std::string& path, std::shared_ptr<Token> token);
  void Unregister(const std::string& path);
  // Forgets every token and the trace.
  void Clear();
  // The registered paths, in the order they were first registered.
  std::vector<std::string> Paths() const;
  // The token under path, or null.
  std::shared_ptr<Token> Find(const std::string& path) const;

  // The trace: one entry per export call, "<plug-in>.<export>(<argument>)",
  // for instance "sim.TSP_OpenDevice(token1)".
  void RecordCall(std::string call);
  // The last kRecordCapacity calls, oldest first.
  std::vector<std::string> Calls() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::shared_ptr<Token>>> tokens_;
  RecordRing<std::string> calls_;
};

PluginTokenRegistry& PluginTokens();

}  // namespace sim
