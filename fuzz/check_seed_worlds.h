// The worlds whose recorded answers seed the end-to-end fuzz target
// (corpus/check_key_exist/): HID in both report modes and mass storage,
// line protection on and off, several devices in one run. The name says
// what CheckKeyExist answers.
#pragma once

#include <string>
#include <vector>

#include "fuzz/answer_recorder.h"

namespace fuzz {

struct SeedWorld {
  std::string name;
  std::vector<RecordedToken> tokens;
  int32_t answer;
};

inline sim::SimTokenConfig Protected(sim::SimTokenConfig config = {}) {
  config.lineProtection = true;
  config.keyInput = {0x5A, 0x3C, 0x9E, 0x11};
  return config;
}

inline sim::SimTokenConfig Named(const std::string& name) {
  sim::SimTokenConfig config;
  config.name = name;
  return config;
}

inline std::vector<SeedWorld> CheckSeedWorlds() {
  const CheckDevice hidReports{CheckDeviceKind::kHid, false, false, 129, 129, 0};
  const CheckDevice hidFeature{CheckDeviceKind::kHid, false, false, 0, 0, 129};
  const CheckDevice foreignHid{CheckDeviceKind::kHid, true, false, 129, 129, 0};
  const CheckDevice disk{CheckDeviceKind::kDisk};
  const CheckDevice cdrom{CheckDeviceKind::kCdRom};
  return {
      {"present-hid-reports-protected", {{hidReports, Protected()}}, 1},
      {"present-hid-feature", {{hidFeature, {}}}, 1},
      {"present-disk-protected", {{disk, Protected()}}, 1},
      {"present-cdrom-short-name", {{cdrom, Named("kdxcsp")}}, 1},
      {"present-three-devices", {{foreignHid, Named("ACME_TOKEN")}, {hidFeature, Protected()}, {cdrom, {}}}, 1},
      {"absent-foreign-name", {{hidReports, Named("ACME_TOKEN")}, {disk, Protected(Named("KDX-CSP"))}}, 0},
  };
}

}  // namespace fuzz
