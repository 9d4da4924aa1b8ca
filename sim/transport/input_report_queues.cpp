#include "sim/transport/input_report_queues.h"

namespace sim {

uint32_t InputReportQueues::Open() {
  if (next_ == 0) ++next_;  // after a wrap: 0 is no handle
  while (queues_.count(next_) != 0) ++next_;
  const uint32_t handle = next_++;
  queues_.emplace(handle, Queue{});
  return handle;
}

void InputReportQueues::Close(uint32_t handle) { queues_.erase(handle); }

void InputReportQueues::Trim(Queue& queue) {
  while (queue.reports.size() > queue.depth) queue.reports.pop_front();
}

void InputReportQueues::Send(const std::vector<uint8_t>& report) {
  for (auto& [handle, queue] : queues_) {
    queue.reports.push_back(report);
    Trim(queue);
  }
}

bool InputReportQueues::Take(uint32_t handle, std::vector<uint8_t>& report) {
  const auto found = queues_.find(handle);
  if (found == queues_.end() || found->second.reports.empty()) return false;
  report = std::move(found->second.reports.front());
  found->second.reports.pop_front();
  return true;
}

DWORD InputReportQueues::Flush(uint32_t handle) {
  const auto found = queues_.find(handle);
  if (found == queues_.end()) return ERROR_INVALID_HANDLE;
  found->second.reports.clear();
  return ERROR_SUCCESS;
}

DWORD InputReportQueues::Depth(uint32_t handle, ULONG* depth) const {
  const auto found = queues_.find(handle);
  if (found == queues_.end()) return ERROR_INVALID_HANDLE;
  *depth = found->second.depth;
  return ERROR_SUCCESS;
}

DWORD InputReportQueues::SetDepth(uint32_t handle, ULONG depth) {
  const auto found = queues_.find(handle);
  if (found == queues_.end()) return ERROR_INVALID_HANDLE;
  if (depth < kMinDepth || depth > kMaxDepth) return ERROR_INVALID_PARAMETER;
  found->second.depth = depth;
  Trim(found->second);
  return ERROR_SUCCESS;
}

}  // namespace sim
