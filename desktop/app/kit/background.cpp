#include "desktop/app/kit/background.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QWidget>
#include <mutex>
#include <thread>

#include "agent/runtime/messages.hpp"
#include "agent/util/detached_work.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/kit/pill_canvas.hpp"

namespace orvane::desktop {

// Shared with the worker threads, which may outlive the window: the object results are posted
// to, nulled (under the lock) before that object goes.
struct JobsShared {
  std::mutex mutex;
  QObject* context = nullptr;
};

QString busy_label(const QString& label) { return label + " \u2026"; }

BackgroundJobs::BackgroundJobs(QObject* context) : shared_(std::make_shared<JobsShared>()) {
  shared_->context = context;
}

BackgroundJobs::~BackgroundJobs() {
  std::lock_guard lock(shared_->mutex);
  shared_->context = nullptr;
}

bool BackgroundJobs::start(const QString& key, BackgroundWork work) {
  if (running(key)) return false;
  running_.insert(key);
  ++started_[key];
  mark_buttons(key, true);
  std::shared_ptr<JobsShared> shared = shared_;
  const int generation = generation_[key];
  // The worker owns nothing of the window: the job's step reaches it only through the queued
  // call, which the toolkit drops when the context object is gone.
  std::thread([shared, key, generation, work = std::move(work), this] {
    const agent::util::DetachedWork running;
    GuiStep step;
    try {
      step = work();
    } catch (const std::exception& error) {
      const QString text = QString::fromStdString(agent::human_error(error));
      step = [text] { tell_user(text, true); };
    } catch (...) {
      step = [] { tell_user("Something went wrong.", true); };
    }
    std::lock_guard lock(shared->mutex);
    if (shared->context == nullptr) return;
    QMetaObject::invokeMethod(
        shared->context, [this, key, generation, step] { finish(key, generation, step); },
        Qt::QueuedConnection);
  }).detach();
  return true;
}

void BackgroundJobs::abandon(const QString& key) {
  if (!running(key)) return;
  ++generation_[key];
  running_.erase(key);
  mark_buttons(key, false);
}

void BackgroundJobs::finish(const QString& key, int generation, const GuiStep& step) {
  if (generation != generation_[key]) return;  // abandoned: a newer start or none owns the key
  running_.erase(key);
  mark_buttons(key, false);
  if (!step) return;
  try {
    step();
  } catch (const std::exception& error) {
    tell_user(QString::fromStdString(agent::human_error(error)), true);
  } catch (...) {
    tell_user("Something went wrong.", true);
  }
}

void BackgroundJobs::mark_buttons(const QString& key, bool busy) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (QPushButton* twin : top->findChildren<QPushButton*>()) {
      if (twin->text() != key) continue;
      twin->setEnabled(!busy);
      if (PillCanvas* face = face_of(twin)) {
        face->set_text(busy ? busy_label(key) : key);
        // A disabled face takes no clicks and leaves the focus order while it works.
        face->setEnabled(!busy);
        face->setCursor(busy ? Qt::BusyCursor : Qt::PointingHandCursor);
      }
    }
  }
}

void BackgroundJobs::refresh_busy_buttons() const {
  for (const QString& key : running_) mark_buttons(key, true);
}

}  // namespace orvane::desktop
