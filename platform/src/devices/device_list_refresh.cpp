// The refresh of devices that live outside the process. It is called
// without the bus's lock, so that it may attach and detach devices.
#include <mutex>

#include "standin/device_bus.h"

namespace standin {
namespace {

struct Refresh {
  std::mutex lock;
  std::shared_ptr<std::function<void()>> run;
};

Refresh& Current() {
  static Refresh* refresh = new Refresh;  // lives with the process, as the bus does
  return *refresh;
}

}  // namespace

void SetDeviceListRefresh(std::function<void()> refresh) {
  Refresh& current = Current();
  std::lock_guard<std::mutex> guard(current.lock);
  current.run = refresh ? std::make_shared<std::function<void()>>(std::move(refresh)) : nullptr;
}

void RefreshDeviceList() {
  std::shared_ptr<std::function<void()>> run;
  {
    Refresh& current = Current();
    std::lock_guard<std::mutex> guard(current.lock);
    run = current.run;
  }
  if (run) (*run)();
}

}  // namespace standin
