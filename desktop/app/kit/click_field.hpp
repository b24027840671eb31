// A field whose value is never typed into the window (text entries don't paint reliably under
// the native macOS look): the value lives in memory, a painted face shows it, and a click opens
// the text prompt. A secret value is never shown, only its length, and never enters a dialog.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "desktop/app/kit/pill_canvas.hpp"

namespace orvane::desktop {

class ClickField : public QWidget {
  Q_OBJECT

 public:
  // Placed at once at the end of the parent's layout (one is made when the parent has none).
  ClickField(QWidget* parent, const QString& label, bool secret = false,
             const std::optional<QString>& placeholder = {},
             std::function<void(const QString&)> on_change = {},
             const std::optional<QString>& caption = {});

  QString get() const { return value_; }
  // A secret loses all whitespace, a plain value is trimmed; the change callback runs every time.
  void set(const QString& value);
  // Asks for a new value; a cancelled prompt changes nothing, an empty answer clears a plain
  // field (a secret keeps its value).
  void edit();
  void relabel(const QString& label, const QString& prompt,
               const std::optional<QString>& caption = {});
  // Opens the prompt, as a click does.
  void focus_set() { edit(); }
  // Runs when the user gave a value in the prompt, just before it is set (never for set() from
  // code), so the change step already knows the value is the user's.
  void set_on_edit(std::function<void()> on_edit) { on_edit_ = std::move(on_edit); }

  QString label() const { return label_; }
  QString prompt() const { return prompt_; }
  QString placeholder() const { return placeholder_; }
  bool secret() const { return secret_; }
  QWidget* frame() { return this; }
  QLabel* caption() const { return caption_; }
  QPushButton* widget() const { return twin_; }
  PillCanvas* face() const { return face_; }

 private:
  void refresh();

  QString label_;
  bool secret_;
  QString value_;
  std::function<void(const QString&)> on_change_;
  std::function<void()> on_edit_;
  bool caption_locked_;
  QString placeholder_;
  QString prompt_;
  QLabel* caption_;
  QPushButton* twin_;
  PillCanvas* face_;
};

// "Enter <label in lower case> for Orvane"
QString default_prompt(const QString& label);

}  // namespace orvane::desktop
