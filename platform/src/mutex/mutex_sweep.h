// What processes that died left in a machine root.
#pragma once

namespace standin {

// Removes the mutex files in the root rootFd that no process has open.
void SweepDeadObjects(int rootFd);

}  // namespace standin
