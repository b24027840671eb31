#include "agent/util/detached_work.hpp"

#include <atomic>

namespace orvane::agent::util {
namespace {

// Trivially destructible, so it is still there for threads that outlive main().
std::atomic<int> running{0};

}  // namespace

DetachedWork::DetachedWork() { running.fetch_add(1); }

DetachedWork::~DetachedWork() { running.fetch_sub(1); }

bool DetachedWork::any_running() { return running.load() > 0; }

}  // namespace orvane::agent::util
