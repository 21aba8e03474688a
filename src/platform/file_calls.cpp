#include "platform/file_calls.h"

#include <atomic>

#include "platform/platform.h"

namespace lumvera::platform {
namespace {

std::atomic<FileCallObserver> observer{nullptr};

}  // namespace

void observeFileCalls(FileCallObserver newObserver) { observer.store(newObserver); }

void noteFileCall(std::string_view path) {
  if (const auto current = observer.load(std::memory_order_relaxed)) current(path);
}

}  // namespace lumvera::platform
