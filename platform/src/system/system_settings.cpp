#include "system_settings.h"

#include <atomic>
#include <mutex>

#include "standin/modules.h"

namespace standin {
namespace {

std::mutex g_lock;
SystemSettings g_settings;
std::atomic<DWORD> g_sessionId{SystemSettings{}.processSessionId};  // g_settings' own, read without the lock
thread_local std::optional<DWORD> t_impersonated;

template <class Change>
void Update(Change change) {
  std::lock_guard<std::mutex> guard(g_lock);
  change(g_settings);
  g_sessionId.store(g_settings.processSessionId, std::memory_order_release);
}

}  // namespace

SystemSettings CurrentSystemSettings() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_settings;
}

DWORD ProcessSessionId() { return g_sessionId.load(std::memory_order_acquire); }

std::optional<DWORD> ImpersonatedSession() { return t_impersonated; }

void SetVersionExAnswer(const VersionAnswer& answer, bool extendedForm) {
  Update([&](SystemSettings& s) {
    s.versionExFails = false;
    s.versionExExtended = extendedForm;
    s.versionEx = answer;
  });
}

void SetVersionExFails() {
  Update([](SystemSettings& s) { s.versionExFails = true; });
}

void SetNtVersionNumbers(DWORD major, DWORD minor, DWORD build) {
  Update([&](SystemSettings& s) {
    s.ntMajor = major;
    s.ntMinor = minor;
    s.ntBuild = build;
  });
}

void SetNtdllPresent(bool present) { SetBuiltinModuleHidden("ntdll.dll", !present); }

void SetNtVersionNumbersExported(bool exported) {
  Update([&](SystemSettings& s) { s.ntVersionExported = exported; });
}

void SetProcessSessionId(DWORD sessionId) {
  Update([&](SystemSettings& s) { s.processSessionId = sessionId; });
}

void SetProcessTokenOpenable(bool openable) {
  Update([&](SystemSettings& s) { s.processTokenOpenable = openable; });
}

void ImpersonateSession(DWORD sessionId) { t_impersonated = sessionId; }

void StopImpersonating() { t_impersonated.reset(); }

void ResetSystem() {
  Update([](SystemSettings& s) { s = SystemSettings{}; });
  SetNtdllPresent(true);
  StopImpersonating();
}

}  // namespace standin
