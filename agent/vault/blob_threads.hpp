// Running a filing's work on several threads: the records' digests and tokens on the cores,
// and the waits for the disk's flushes side by side.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::agent::vault_files {

// work(0) ... work(n - 1) on `threads` threads, this one among them. The first failure keeps
// the others from starting more and is thrown here once all of them have stopped.
template <typename Work>
void for_each_on_threads(std::size_t n, std::size_t threads, const Work& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::exception_ptr failure;
  const auto run = [&] {
    try {
      for (std::size_t i = 0; !stop && (i = next++) < n;) work(i);
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
    run();
  }
  if (failure) std::rethrow_exception(failure);
}

// How many threads wait for blobs' flushes at once in a filing.
inline constexpr std::size_t kFlushThreads = 8;

// place(i) for every record on `threads` threads (this one among them) while other threads
// have each placed blob on disk with flush(i): the disk works on the first blobs while the later
// ones are still being encrypted, and a worker holds one token at a time. Once every blob is
// placed, this thread runs all_placed() (the folder's flush) while the last blobs are still
// being flushed: the two waits for the disk overlap instead of following each other. Returns
// once all of that is done; otherwise throws the first failure once no thread is left that
// could still place a blob (so the caller can remove them all).
template <typename Place, typename Flush, typename AllPlaced>
void place_and_flush(std::size_t n, std::size_t threads, const Place& place, const Flush& flush,
                     const AllPlaced& all_placed) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::size_t> placed;  // waiting for their flush
  std::size_t placing = 1;         // threads still placing (this one, and each helper started)
  std::exception_ptr failure;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const auto fail = [&](std::exception_ptr error) {
    const std::lock_guard lock(mutex);
    if (!failure) failure = std::move(error);
    stop = true;
    changed.notify_all();
  };
  const auto make = [&] {
    try {
      for (std::size_t i = 0; !stop && (i = next++) < n;) {
        place(i);
        const std::lock_guard lock(mutex);
        placed.push_back(i);
        changed.notify_all();
      }
    } catch (...) {
      fail(std::current_exception());
    }
    const std::lock_guard lock(mutex);
    --placing;
    changed.notify_all();
  };
  const auto flusher = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || !placed.empty() || placing == 0; });
      if (stop || placed.empty()) return;
      const std::size_t i = placed.front();
      placed.pop_front();
      lock.unlock();
      try {
        flush(i);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      lock.lock();
    }
  };
  std::vector<std::thread> started;
  try {
    // Flushes of several files at once share the disk's cache flushes instead of queueing for
    // one each.
    for (std::size_t f = 0; f < std::min(n, kFlushThreads); ++f) started.emplace_back(flusher);
    for (std::size_t t = 1; t < threads; ++t) {
      {
        const std::lock_guard lock(mutex);
        ++placing;
      }
      try {
        started.emplace_back(make);
      } catch (...) {
        const std::lock_guard lock(mutex);
        --placing;
        throw;
      }
    }
  } catch (...) {
    fail(std::current_exception());
  }
  make();
  bool placed_all = false;
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop || placing == 0; });
    placed_all = !stop;
  }
  if (placed_all) {
    try {
      all_placed();
    } catch (...) {
      fail(std::current_exception());
    }
  }
  for (std::thread& t : started) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace orvane::agent::vault_files
