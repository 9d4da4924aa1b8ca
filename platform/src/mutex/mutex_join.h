// A process, with its slot in a mutex file, counts itself in: the mutex
// exists while a living process's bit is set, and a create that finds none
// makes it anew in place.
#pragma once

#include "mutex_request.h"

namespace standin {

enum class Joined { kJoined, kCreated, kNotFound, kError };

Joined Join(MutexFile& file, const MutexRequest& request);

}  // namespace standin
