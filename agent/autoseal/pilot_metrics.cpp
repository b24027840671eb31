#include "agent/autoseal/pilot_metrics.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "agent/autoseal/activity.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace fs = std::filesystem;
namespace {

std::size_t event_index(std::string_view event) {
  for (std::size_t i = 0; i < EVENTS.size(); ++i) {
    if (EVENTS[i] == event) return i;
  }
  throw UnknownMetricError("unknown metric");
}

// "12", "+12", " 12 ", "1_000": the forms of a whole number people (and other tools) write.
std::optional<std::int64_t> parse_whole_text(std::string_view text) {
  std::string digits;
  const std::string trimmed = util::trim_space(text);
  std::string_view rest = trimmed;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  char previous = '_';
  for (char ch : rest) {
    if (ch == '_' && previous != '_') {
      previous = ch;
      continue;
    }
    if (ch < '0' || ch > '9') return std::nullopt;
    digits += ch;
    previous = ch;
  }
  if (digits.empty() || previous == '_') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

// A stored counter as a whole number; nothing when it cannot be one. Missing, empty and zero
// values read as 0.
std::optional<std::int64_t> counter_value(const util::Json& value) {
  switch (value.type()) {
    case util::Json::value_t::null:
      return 0;
    case util::Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case util::Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case util::Json::value_t::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(n);
    }
    case util::Json::value_t::number_float: {
      const double d = std::trunc(value.get<double>());
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case util::Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (text.empty()) return 0;
      return parse_whole_text(text);
    }
    case util::Json::value_t::array:
    case util::Json::value_t::object:
      if (value.empty()) return 0;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The counters in a file's text, or the reason it is not a counters file.
struct Parsed {
  PilotMetrics metrics;
  std::string broken;  // empty when the text is sound
};

Parsed parse_metrics(std::string_view text) {
  Parsed parsed;
  util::Json data;
  try {
    data = util::parse_json(text);
  } catch (const std::exception& e) {
    parsed.broken = std::string("not JSON: ") + e.what();
    return parsed;
  }
  if (!data.is_object()) {
    parsed.broken = "not a JSON object";
    return parsed;
  }
  for (std::size_t i = 0; i < EVENTS.size(); ++i) {
    const auto it = data.find(std::string(EVENTS[i]));
    if (it == data.end()) continue;
    const auto value = counter_value(*it);
    if (!value) {
      parsed.broken = std::string(EVENTS[i]) + " is not a whole number";
      parsed.metrics = {};
      return parsed;
    }
    parsed.metrics.counts[i] = *value;
  }
  return parsed;
}

// Reads the stored counters. `broken` tells why the file cannot be used; absent is not broken.
Parsed read_metrics(const fs::path& path) {
  util::StateText text = util::read_state(path);
  switch (text.status) {
    case util::StateText::Status::missing:
      return {};
    case util::StateText::Status::read:
      return parse_metrics(text.bytes);
    case util::StateText::Status::damaged:
    case util::StateText::Status::unreadable:
      break;
  }
  return Parsed{{}, "Cannot read " + path.string() + ": " + text.reason};
}

// Moves a damaged counters file out of the way under a name that keeps it for a person to look
// at, and says so in the event log.
void set_aside(const fs::path& path, const std::string& why, const fs::path& state_dir,
               const util::Clock& clock) {
  util::set_aside_state(
      path, why,
      {.mark = "broken", .event = "metrics-reset", .log_dir = state_dir, .clock = &clock});
}

}  // namespace

std::int64_t PilotMetrics::operator[](std::string_view event) const {
  return counts[event_index(event)];
}

std::int64_t& PilotMetrics::operator[](std::string_view event) {
  return counts[event_index(event)];
}

util::Json PilotMetrics::to_json() const {
  util::Json out = util::Json::object();
  for (std::size_t i = 0; i < EVENTS.size(); ++i) out[std::string(EVENTS[i])] = counts[i];
  return out;
}

util::Json WeeklyHealth::to_json() const {
  util::Json out = util::Json::object();
  out["sealed_over_attempted"] =
      sealed_over_attempted ? util::Json(*sealed_over_attempted) : util::Json(nullptr);
  out["unsigned_overrides"] = unsigned_overrides;
  out["verifies_per_seal"] =
      verifies_per_seal ? util::Json(*verifies_per_seal) : util::Json(nullptr);
  out["must_seal_alerts"] = must_seal_alerts;
  out["fix_cta_first"] = fix_cta_first;
  return out;
}

fs::path metrics_path(const fs::path& state_dir) { return state_dir / METRICS_NAME; }

PilotMetrics load_metrics(const fs::path& state_dir) {
  const std::lock_guard<std::mutex> lock(send_records_mutex());
  return read_metrics(metrics_path(state_dir)).metrics;
}

PilotMetrics record_metric(const fs::path& state_dir, std::string_view event,
                           const util::Clock& clock) {
  const std::size_t index = event_index(event);
  const fs::path path = metrics_path(state_dir);
  // Read, add and rewrite as one step: two connections counting at once must not both start
  // from the same old figure, nor share the staging file.
  const std::lock_guard<std::mutex> lock(send_records_mutex());
  Parsed stored = read_metrics(path);
  if (!stored.broken.empty()) set_aside(path, stored.broken, state_dir, clock);
  PilotMetrics metrics = stored.metrics;
  ++metrics.counts[index];
  util::write_state(path, util::dump_indented(metrics.to_json()) + "\n");
  return metrics;
}

namespace {

#if defined(_WIN32)
int this_process() { return _getpid(); }
#else
int this_process() { return static_cast<int>(::getpid()); }
#endif

// Two threads kept for the flushes of the commit rounds: a round hands them the counters and
// the note while it appends the rows itself, so the three flushes overlap without two threads
// started (and their stacks mapped and released) for every round. The threads start with the
// first job. A process forked from this one without exec inherits the object but not its
// threads (nor a usable lock): it makes a set of its own.
class FlushThreads {
 public:
  static FlushThreads& mine() {
    struct Owned {
      FlushThreads* threads;
      int process;
    };
    // Never destroyed: a connection thread may still commit while the program exits.
    static std::atomic<Owned*> current{nullptr};
    Owned* seen = current.load();
    if (seen != nullptr && seen->process == this_process()) return *seen->threads;
    auto* fresh = new Owned{new FlushThreads, this_process()};
    if (current.compare_exchange_strong(seen, fresh)) return *fresh->threads;
    delete fresh->threads;  // another thread of this process was first; nothing started yet
    delete fresh;
    return *seen->threads;
  }

  std::future<void> run(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> done = task.get_future();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!started_) {
        for (int i = 0; i < 2; ++i) std::thread([this] { serve(); }).detach();
        started_ = true;
      }
      jobs_.push_back(std::move(task));
    }
    ready_.notify_one();
    return done;
  }

 private:
  [[noreturn]] void serve() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      std::packaged_task<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();  // its exception goes to its future
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<void()>> jobs_;
  bool started_ = false;
};

// The group commit of the send records. Connections add their records to the open round and
// wait; one of them at a time writes a whole round (everything added while the round before
// was being written) and wakes the others. Rounds are written strictly one after the other, so
// the counters, the rows and LAST-SEAL.txt always reflect a prefix of the commits.
class SendRecordsCommit {
 public:
  void commit(const fs::path& dir, SendRecords records, const util::Clock& clock) {
    std::array<std::int64_t, EVENTS.size()> counts{};
    for (const std::string_view event : records.metrics) ++counts[event_index(event)];
    std::string lines;
    for (const util::Json& row : records.activity) lines += activity_line(row, clock) + "\n";

    std::unique_lock<std::mutex> lock(mutex_);
    std::shared_ptr<Round> mine = open_;
    Part& part = mine->parts[dir];
    for (std::size_t i = 0; i < counts.size(); ++i) part.counts[i] += counts[i];
    part.lines += lines;
    if (records.last_seal) part.last_seal = std::move(records.last_seal);
    if (!part.clock) part.clock = &clock;
    while (!mine->done) {
      if (writing_) {
        written_.wait(lock);
        continue;
      }
      // Nobody is writing: this connection writes the open round (its own records among them).
      writing_ = true;
      std::shared_ptr<Round> round = std::move(open_);
      open_ = std::make_shared<Round>();
      lock.unlock();
      for (auto& [folder, some] : round->parts) {
        try {
          write(folder, some);
        } catch (...) {
          some.error = std::current_exception();
        }
      }
      lock.lock();
      round->done = true;
      writing_ = false;
      written_.notify_all();
    }
    if (part.error) std::rethrow_exception(part.error);
  }

 private:
  struct Part {
    std::array<std::int64_t, EVENTS.size()> counts{};
    std::string lines;
    std::optional<std::string> last_seal;
    const util::Clock* clock = nullptr;
    std::exception_ptr error;
  };
  struct Round {
    std::map<fs::path, Part> parts;  // by state folder
    bool done = false;
  };

  static void write(const fs::path& dir, const Part& part) {
    const std::lock_guard<std::mutex> lock(send_records_mutex());
    bool counted = false;
    for (const std::int64_t n : part.counts) counted = counted || n != 0;
    // The files of a round are written and flushed at the same time: the file system commits
    // their flushes together, so a round waits about one flush instead of three in a row. The
    // last of them is written on this thread; a round with one file (the counts before a letter
    // leaves) hands nothing to another thread.
    std::vector<std::function<void()>> jobs;
    if (counted) {
      jobs.emplace_back([&] {
        const fs::path path = metrics_path(dir);
        Parsed stored = read_metrics(path);
        if (!stored.broken.empty()) set_aside(path, stored.broken, dir, *part.clock);
        PilotMetrics metrics = stored.metrics;
        for (std::size_t i = 0; i < part.counts.size(); ++i) metrics.counts[i] += part.counts[i];
        // Counters only grow, so their text never gets shorter: written over in place.
        util::rewrite_durable(path, util::dump_indented(metrics.to_json()) + "\n");
      });
    }
    if (part.last_seal) {
      jobs.emplace_back(
          [&] { util::rewrite_durable(dir / LAST_SEAL_NAME, *part.last_seal + "\n"); });
    }
    if (!part.lines.empty())
      jobs.emplace_back([&] { util::append_durable(activity_path(dir), part.lines); });
    std::vector<std::future<void>> elsewhere;
    for (std::size_t i = 0; i + 1 < jobs.size(); ++i)
      elsewhere.push_back(FlushThreads::mine().run(std::move(jobs[i])));
    std::exception_ptr error;
    try {
      if (!jobs.empty()) jobs.back()();
    } catch (...) {
      error = std::current_exception();
    }
    for (std::future<void>& done : elsewhere) {
      try {
        done.get();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
  }

  std::mutex mutex_;
  std::condition_variable written_;
  std::shared_ptr<Round> open_ = std::make_shared<Round>();
  bool writing_ = false;
};

}  // namespace

void commit_send_records(const fs::path& state_dir, SendRecords records, const util::Clock& clock) {
  // Never destroyed: a connection thread may still commit while the program exits.
  static SendRecordsCommit* const group = new SendRecordsCommit;
  group->commit(state_dir, std::move(records), clock);
}

WeeklyHealth weekly_health(const PilotMetrics& data) {
  const std::int64_t attempts = data["seal_attempt"];
  const std::int64_t seals = data["seal_ok"];
  const std::int64_t verifies = data["recipient_verify"];
  WeeklyHealth health;
  if (attempts != 0) health.sealed_over_attempted = static_cast<double>(seals) / attempts;
  health.unsigned_overrides = data["unsigned_override"];
  if (seals != 0) health.verifies_per_seal = static_cast<double>(verifies) / seals;
  health.must_seal_alerts = data["must_seal_alert"];
  health.fix_cta_first = seals > 0 && verifies < seals;
  return health;
}

}  // namespace orvane::agent
