// The Windows releases a world may name, with what each one's GetVersionExA
// and RtlGetNtVersionNumbers answer. From Windows 8.1 on, GetVersionExA
// answers 6.2 to programs without a compatibility manifest; only ntdll tells
// the truth. NT sets the top four bits of ntdll's build number.
#include <array>

#include "sim/world/world_config.h"

namespace sim {

namespace {

constexpr DWORD kNtBuildTopBits = 0xF0000000;

struct Preset {
  std::string_view name;
  WindowsConfig windows;
};

// The 9x family knows only the 148-byte record and has no NT ntdll; its
// build number carries the version in the high word.
constexpr WindowsConfig Windows9x(DWORD minor, DWORD build) {
  WindowsConfig w;
  w.versionEx = {1, 4, minor, 0x04000000 | minor << 16 | build};
  w.extendedForm = false;
  w.ntMajor = 4;
  w.ntMinor = minor;
  w.ntBuild = build;
  w.ntdllPresent = false;
  w.ntVersionExported = false;
  return w;
}

constexpr WindowsConfig WindowsNt(DWORD major, DWORD minor, DWORD build) {
  WindowsConfig w;
  w.versionEx = {2, major, minor, build};
  w.ntMajor = major;
  w.ntMinor = minor;
  w.ntBuild = kNtBuildTopBits | build;
  return w;
}

// A release that GetVersionExA reports as Windows 8.
constexpr WindowsConfig WindowsBehind8(DWORD major, DWORD minor, DWORD build) {
  WindowsConfig w = WindowsNt(6, 2, 9200);
  w.ntMajor = major;
  w.ntMinor = minor;
  w.ntBuild = kNtBuildTopBits | build;
  return w;
}

constexpr WindowsConfig WindowsNt4() {
  WindowsConfig w = WindowsNt(4, 0, 1381);
  w.extendedForm = false;
  w.ntVersionExported = false;
  return w;
}

constexpr std::array kPresets = {
    Preset{"95", Windows9x(0, 950)},
    Preset{"98", Windows9x(10, 1998)},
    Preset{"me", Windows9x(90, 3000)},
    Preset{"nt4", WindowsNt4()},
    Preset{"2000", WindowsNt(5, 0, 2195)},
    Preset{"xp", WindowsNt(5, 1, 2600)},
    Preset{"2003", WindowsNt(5, 2, 3790)},
    Preset{"vista", WindowsNt(6, 0, 6002)},
    Preset{"7", WindowsNt(6, 1, 7601)},
    Preset{"8", WindowsNt(6, 2, 9200)},
    Preset{"8.1", WindowsBehind8(6, 3, 9600)},
    Preset{"10", WindowsBehind8(10, 0, 19045)},
    Preset{"11", WindowsBehind8(10, 0, 22631)},
};

}  // namespace

std::optional<WindowsConfig> WindowsPreset(std::string_view name) {
  for (const Preset& preset : kPresets) {
    if (preset.name == name) return preset.windows;
  }
  return std::nullopt;
}

std::vector<std::string_view> WindowsPresetNames() {
  std::vector<std::string_view> names;
  for (const Preset& preset : kPresets) names.push_back(preset.name);
  return names;
}

}  // namespace sim
