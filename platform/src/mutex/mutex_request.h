// An open or create of a named mutex's file, and what it gave.
#pragma once

#include <optional>

#include "machine_root.h"
#include "mutex_file.h"
#include "mutex_name.h"
#include "win32/types.h"

namespace standin {

struct MutexRequest {
  const MachineRoot& root;
  const ObjectName& object;
  bool mayCreate = false;     // else only an existing mutex is opened
  DWORD access = 0;           // what the descriptor of a mutex made here grants
  bool initialOwner = false;  // a mutex made here is owned already
};

struct MutexOpened {
  std::optional<MutexFile> file;  // none on error
  bool created = false;
  DWORD error = 0;  // ERROR_SUCCESS with a file
};

}  // namespace standin
