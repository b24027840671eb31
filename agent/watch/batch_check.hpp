// The checks of one source's batch within a watch pass. The seal service answers each message
// in a few milliseconds of its own but far more of network wait, so hosted checks run a few at a
// time on worker threads, started as soon as a message's bytes are known (while the rest of the
// batch is still being read, when the source tells), each followed at once by its sender-listing
// lookup. The pass still takes the answers one by one in the batch's order and does everything
// after the checks (filing, warnings, marks) in that order on its own thread, exactly as when
// the checks ran one after another.
//
// A check supplied by the caller (local mode, tests) may not be safe to call from two threads:
// it runs on the pass's thread, one message at a time, in order, when the pass asks for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agent/rules/alerts.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

// Raw message bytes in, the checker's result out.
using CheckFn = std::function<util::Json(std::string_view raw)>;

// The sender listing for a From header and a seal's public key; never throws.
using ListingLookup = std::function<util::Json(const std::string& sender, const std::string& key)>;

// Fills in the sender listing when the checker gave none. Returns the completed result; the
// checker's own result stays as it was.
util::Json complete_listing(const util::Json& result, const ListingLookup& lookup,
                            const std::string& sender);

// One lookup per sender and key in a pass, however many threads ask at once: fifty messages
// from one supplier ask once, and a second asker waits for the first one's answer.
class ListingCache {
 public:
  explicit ListingCache(ListingLookup lookup) : lookup_(std::move(lookup)) {}
  util::Json operator()(const std::string& sender, const std::string& key);

 private:
  ListingLookup lookup_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::shared_future<util::Json>> answers_;
};

// What the pass needs of a checked message: the result (with its listing, for a hosted check)
// and the message's text as the reader sees it.
struct CheckOutcome {
  util::Json completed;
  MailText text;
};

class BatchCheck {
 public:
  // At most this many hosted checks at a time, and at most this many bytes of messages among
  // them (a very large message goes alone), so a pass holds a bounded number of connections
  // and request bodies.
  static constexpr std::size_t MAX_PARALLEL = 4;
  static constexpr std::size_t MAX_PARALLEL_BYTES = 16u * 1024 * 1024;
  // Bytes of messages copied while the source is still reading (start_copy) that may wait for a
  // worker; past it a message waits for the pass to start it from the batch, without a copy.
  static constexpr std::size_t MAX_WAITING_COPIES = 8u * 1024 * 1024;

  // Hosted: `check` runs on worker threads and, when `listings` is given, a result without a
  // listing is completed through it. Not hosted: `check` runs in take(), on the caller's thread.
  BatchCheck(CheckFn check, bool hosted, ListingCache* listings = nullptr);
  // Starts no more checks and waits for those already running; their answers are let go.
  ~BatchCheck();
  BatchCheck(const BatchCheck&) = delete;
  BatchCheck& operator=(const BatchCheck&) = delete;

  // Hosted only: checks the message with this key ahead, from these bytes, which must stay
  // valid until take() for it or the end of this object. A key already started is left as it
  // is, so no message is checked twice in a pass.
  void start(const std::string& key, std::string_view raw);
  // The same from bytes that are valid only during the call: they are copied, within
  // MAX_WAITING_COPIES (beyond it nothing starts; take() checks the message then).
  void start_copy(const std::string& key, std::string_view raw);

  // The outcome for the message with this key and bytes: the answer of a check started ahead,
  // waited for, or else the message is checked now. Throws what the check threw.
  CheckOutcome take(const std::string& key, std::string_view raw);

  // Starts no more checks: what was started but is not running yet is dropped. Used once the
  // pass stops at a failure, so the messages after it are not sent in vain.
  void stop();

 private:
  struct Job {
    std::string key;
    std::string_view raw;
    std::shared_ptr<const std::string> copy;  // owns `raw` when the bytes were copied
    std::promise<CheckOutcome> promise;
  };

  CheckOutcome run(std::string_view raw) const;
  void enqueue(const std::string& key, std::string_view raw,
               std::shared_ptr<const std::string> copy);
  void work();

  CheckFn check_;
  bool hosted_;
  ListingCache* listings_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> queue_;
  // Started checks by key: their answers, and what the bytes they were started from hash to (a
  // message handed over with other bytes under the same key is checked from its own).
  struct Started {
    std::size_t size = 0;
    std::size_t hash = 0;
    std::future<CheckOutcome> answer;
  };
  std::map<std::string, Started> started_;
  std::size_t running_bytes_ = 0;
  std::size_t waiting_copies_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace orvane::agent
