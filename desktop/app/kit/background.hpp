// Work that waits on the network or the disk runs here, off the GUI thread, so the window keeps
// answering clicks while a pass, an update check or an export takes its time.
//
// Each job has a key (the label of the button that started it). While a job of a key runs, a
// second start of the same key is refused, and every button with that label shows that it is
// busy and takes no clicks. The job's result comes back as a step that runs on the GUI thread;
// when the window has gone by then, the step is dropped.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace orvane::desktop {

// What a job hands back: run on the GUI thread once the job is done.
using GuiStep = std::function<void()>;
// The job itself, run on a worker thread. It must not touch a widget; anything it throws is
// turned into an error box (its human_error line).
using BackgroundWork = std::function<GuiStep()>;

struct JobsShared;  // background.cpp

class BackgroundJobs {
 public:
  // Results are delivered through `context` (the main window); none arrive after it is gone.
  explicit BackgroundJobs(QObject* context);
  ~BackgroundJobs();
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  // Starts the job unless one of the same key runs; false when it was refused.
  bool start(const QString& key, BackgroundWork work);
  bool running(const QString& key) const { return running_.count(key) != 0; }
  // Stops waiting for the job of this key: its buttons are ready again at once and its result,
  // when it comes, is dropped. The work itself runs to its end on its thread.
  void abandon(const QString& key);
  bool idle() const { return running_.empty(); }
  // How many jobs of the key have been started so far.
  int started(const QString& key) const {
    const auto found = started_.find(key);
    return found == started_.end() ? 0 : found->second;
  }

  // Marks every button labelled `key` busy or ready again (also buttons of windows opened while
  // the job runs, through refresh_busy_buttons).
  static void mark_buttons(const QString& key, bool busy);
  void refresh_busy_buttons() const;

 private:
  void finish(const QString& key, int generation, const GuiStep& step);

  std::shared_ptr<JobsShared> shared_;
  std::set<QString> running_;
  std::map<QString, int> started_;
  // Bumped by abandon: a result of an earlier start of the key is not delivered.
  std::map<QString, int> generation_;
};

// The text a busy button shows in place of its label.
QString busy_label(const QString& label);

}  // namespace orvane::desktop
