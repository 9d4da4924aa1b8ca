// One CheckKeyExist through the loaded library with its debug-output lines
// captured: each line is read per device (CheckLineReader), handed to an echo
// as it comes, and watched for a long wait on a device lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "device_examination.h"

struct KeyCheckRun {
  int answer = -1;  // CheckKeyExist's 1 or 0; -1 when the library could not be had (error says why)
  std::string error;
  std::string captureError;  // why the lines could not be captured, if so
  std::vector<std::string> lines;
  std::vector<DeviceExamination> examinations;
};

// paths: the devices that the library examines, in its order, to name the
// one whose lock it waits for. echo, if set, gets each line as it comes.
KeyCheckRun RunKeyCheck(const std::vector<std::string>& paths, const std::function<void(std::string_view)>& echo);
