#include "sim/transport/plugin_tokens.h"

namespace sim {

void PluginTokenRegistry::Register(const std::string& path, std::shared_ptr<Token> token) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& [registered, served] : tokens_) {
    if (registered == path) {
      served = std::move(token);
      return;
    }
  }
  tokens_.emplace_back(path, std::move(token));
}

void PluginTokenRegistry::Unregister(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(tokens_, [&](const auto& entry) { return entry.first == path; });
}

void PluginTokenRegistry::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  tokens_.clear();
  calls_.Clear();
}

std::vector<std::string> PluginTokenRegistry::Paths() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> paths;
  for (const auto& entry : tokens_) paths.push_back(entry.first);
  return paths;
}

std::shared_ptr<Token> PluginTokenRegistry::Find(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& entry : tokens_)
    if (entry.first == path) return entry.second;
  return nullptr;
}

void PluginTokenRegistry::RecordCall(std::string call) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.Push(std::move(call));
}

std::vector<std::string> PluginTokenRegistry::Calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_.Entries();
}

PluginTokenRegistry& PluginTokens() {
  static PluginTokenRegistry* registry = new PluginTokenRegistry;  // usable from static destructors
  return *registry;
}

}  // namespace sim
