// What the actions ask of the main window: its background jobs, the slots of its side windows,
// the status line and notices, and the Expected senders field. The main window (panes/window.hpp)
// is one; the actions see only this face of it, so they sit below the panes that hold their
// buttons.
#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>

namespace orvane::desktop {

class BackgroundJobs;
class ClickField;

class WindowHost {
 public:
  virtual BackgroundJobs& jobs() = 0;
  virtual QPointer<QWidget>& help_slot() = 0;
  virtual QPointer<QWidget>& feedback_slot() = 0;
  virtual QPointer<QWidget>& history_slot() = 0;
  // Sizes a side window to its content and places it over the main window.
  virtual void size_to_content(QWidget* window, int min_width, int min_height,
                               std::optional<QSize> wanted) = 0;
  virtual void dismiss_extra(QPointer<QWidget>& slot) = 0;
  virtual void close_extra_windows() = 0;
  virtual void set_status(const QString& text) = 0;
  virtual bool submit_running() const = 0;
  virtual void show_self_test_notice(const QString& text) = 0;
  virtual void note_popup_check(bool shown, const QString& reason) = 0;
  virtual void forget_missed_popups() = 0;
  // The mailbox setup's Expected senders field; null while the setup shows none.
  virtual ClickField* expected_senders_field() = 0;

 protected:
  ~WindowHost() = default;
};

}  // namespace orvane::desktop
