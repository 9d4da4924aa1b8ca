// Opening and closing a named mutex's file. A process that closes the mutex
// keeps the file open (mutex_file_cache.h), so that a later open or create
// of the name touches only the page.
#pragma once

#include "mutex_request.h"

namespace standin {

// Opens the named mutex, or with mayCreate makes it.
MutexOpened OpenMutexFile(const MutexRequest& request);

// This process's last handle has gone: it leaves the mutex and keeps the
// file for a later open.
void CloseMutexFile(MutexFile& file);

}  // namespace standin
