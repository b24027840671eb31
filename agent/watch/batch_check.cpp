#include "agent/watch/batch_check.hpp"

#include <algorithm>
#include <functional>

namespace orvane::agent {
namespace {

using util::Json;

// A result member counts when it is there and not empty, zero or false.
bool has_value(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return !it->empty();
}

std::string text_of(const Json& object, const char* key) {
  if (!has_value(object, key)) return {};
  const Json& value = object.at(key);
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::size_t hash_of(std::string_view raw) { return std::hash<std::string_view>{}(raw); }

}  // namespace

Json complete_listing(const Json& result, const ListingLookup& lookup, const std::string& sender) {
  if (!result.is_object() || has_value(result, "listing_code")) return result;
  const Json answer = lookup(sender, text_of(result, "public_key_b64"));
  if (!answer.is_object()) return result;
  const std::string code = text_of(answer, "code");
  const std::string label = text_of(answer, "label");
  if (code.empty() && label.empty()) return result;
  Json completed = result;
  if (!code.empty()) completed["listing_code"] = code;
  if (!label.empty()) completed["listing_label"] = label;
  return completed;
}

Json ListingCache::operator()(const std::string& sender, const std::string& key) {
  std::promise<Json> mine;
  std::shared_future<Json> answer;
  {
    const std::lock_guard lock(mutex_);
    auto [it, fresh] = answers_.try_emplace({sender, key});
    if (!fresh) {
      answer = it->second;
    } else {
      it->second = mine.get_future().share();
    }
  }
  if (answer.valid()) return answer.get();
  // The lookup never throws; should it anyway, the waiters get no listing rather than an error.
  Json found = Json::object();
  try {
    found = lookup_(sender, key);
  } catch (...) {
  }
  mine.set_value(found);
  return found;
}

BatchCheck::BatchCheck(CheckFn check, bool hosted, ListingCache* listings)
    : check_(std::move(check)), hosted_(hosted), listings_(listings) {}

BatchCheck::~BatchCheck() {
  stop();
  for (std::thread& worker : workers_) worker.join();
}

void BatchCheck::stop() {
  std::deque<std::unique_ptr<Job>> dropped;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    waiting_copies_ = 0;
  }
  wake_.notify_all();
}

CheckOutcome BatchCheck::run(std::string_view raw) const {
  CheckOutcome outcome;
  Json result = check_(raw);
  outcome.text = read_mail_text(raw);
  // The costliest reading of the pass (every phrase over the whole text), here beside the
  // other checks rather than one message after another on the pass's thread.
  if (result.is_object()) outcome.text.payment_language = payment_signals_of(outcome.text);
  outcome.completed = hosted_ && listings_ != nullptr
                          ? complete_listing(result, std::ref(*listings_), outcome.text.sender)
                          : std::move(result);
  return outcome;
}

void BatchCheck::start(const std::string& key, std::string_view raw) { enqueue(key, raw, nullptr); }

void BatchCheck::start_copy(const std::string& key, std::string_view raw) {
  {
    const std::lock_guard lock(mutex_);
    if (!hosted_ || stopping_ || started_.contains(key)) return;
    if (waiting_copies_ + raw.size() > MAX_WAITING_COPIES) return;
    waiting_copies_ += raw.size();
  }
  auto copy = std::make_shared<const std::string>(raw);
  const std::string_view bytes = *copy;
  enqueue(key, bytes, std::move(copy));
}

void BatchCheck::enqueue(const std::string& key, std::string_view raw,
                         std::shared_ptr<const std::string> copy) {
  {
    const std::lock_guard lock(mutex_);
    if (!hosted_ || stopping_) return;
    if (started_.contains(key)) {
      if (copy) waiting_copies_ -= std::min(waiting_copies_, raw.size());
      return;
    }
    // The workers start with the first check of the batch; a batch with nothing to check
    // starts none. Without a single one nothing is started (take() would wait for ever): the
    // failure goes to the caller.
    try {
      while (workers_.size() < MAX_PARALLEL) workers_.emplace_back([this] { work(); });
    } catch (...) {
      if (workers_.empty()) {
        if (copy) waiting_copies_ -= std::min(waiting_copies_, raw.size());
        throw;
      }
    }
    auto job = std::make_unique<Job>();
    job->key = key;
    job->raw = raw;
    job->copy = std::move(copy);
    started_[key] = Started{raw.size(), hash_of(raw), job->promise.get_future()};
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void BatchCheck::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // In the batch's order; a message goes when the bytes already out leave room for it (or
    // nothing else is out).
    wake_.wait(lock, [this] {
      return stopping_ || (!queue_.empty() &&
                           (running_bytes_ == 0 ||
                            running_bytes_ + queue_.front()->raw.size() <= MAX_PARALLEL_BYTES));
    });
    if (stopping_) return;
    std::unique_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    const std::size_t bytes = job->raw.size();
    running_bytes_ += bytes;
    if (job->copy) waiting_copies_ -= std::min(waiting_copies_, bytes);
    lock.unlock();
    try {
      job->promise.set_value(run(job->raw));
    } catch (...) {
      job->promise.set_exception(std::current_exception());
    }
    job.reset();  // a copy of the bytes goes now, not when the pass takes the answer
    lock.lock();
    running_bytes_ -= bytes;
    wake_.notify_all();
  }
}

CheckOutcome BatchCheck::take(const std::string& key, std::string_view raw) {
  std::future<CheckOutcome> answer;
  {
    const std::lock_guard lock(mutex_);
    if (const auto it = started_.find(key); it != started_.end()) {
      if (it->second.size == raw.size() && it->second.hash == hash_of(raw))
        answer = std::move(it->second.answer);
      started_.erase(it);
    }
  }
  if (answer.valid()) return answer.get();
  if (!hosted_) return run(raw);
  // Not started ahead (or from other bytes): checked now, on a worker like the others, so a
  // hosted check never runs on the pass's thread and the bounds hold.
  start(key, raw);
  {
    const std::lock_guard lock(mutex_);
    if (const auto it = started_.find(key); it != started_.end()) {
      answer = std::move(it->second.answer);
      started_.erase(it);
    }
  }
  if (answer.valid()) return answer.get();
  return run(raw);  // stopped meanwhile: the pass is ending anyway
}

}  // namespace orvane::agent
