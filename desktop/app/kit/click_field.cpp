/*
 * Shows a stored value on a painted face and changes it through the text prompt. A click on the
 * face or on the hidden button runs edit, which asks through dialogs(), calls on_edit_ and hands
 * the answer to set. From there set cleans and stores the value, refresh updates the face and the
 * hidden button's label, and on_change_ runs last. Code that calls set directly takes the same
 * path without on_edit_.
 */
#include "desktop/app/kit/click_field.hpp"

#include <QBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop/app/kit/controls.hpp"
#include "desktop/app/kit/dialogs.hpp"

namespace orvane::desktop {
namespace {

constexpr int MAX_DOTS = 12;

QString without_whitespace(QString text) {
  text.removeIf([](QChar c) { return c.isSpace(); });
  return text;
}

}  // namespace

QString default_prompt(const QString& label) { return "Enter " + label.toLower() + " for Orvane"; }

ClickField::ClickField(QWidget* parent, const QString& label, bool secret,
                       const std::optional<QString>& placeholder,
                       std::function<void(const QString&)> on_change,
                       const std::optional<QString>& caption)
    : QWidget(parent),
      label_(label),
      secret_(secret),
      on_change_(std::move(on_change)),
      caption_locked_(caption.has_value()),
      placeholder_(placeholder.value_or("click to set")),
      prompt_(default_prompt(label)) {
  // The field and its caption take the colour behind the parent, so no differing box shows around
  // them.
  const QColor back = parent_bg(parent);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, back);
  setPalette(palette);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  caption_ = static_text(this, caption.value_or(label),
                         {.fg = MUTED, .bg = back.name(), .font = desktop_fonts().FONT_S});
  layout->addSpacing(8);
  layout->addWidget(caption_);
  layout->addSpacing(3);

  // Stays hidden and out of the focus order, yet its clicked signal opens the same prompt as the
  // face.
  twin_ = new QPushButton(this);
  twin_->hide();
  twin_->setFocusPolicy(Qt::NoFocus);
  connect(twin_, &QPushButton::clicked, this, [this] { edit(); });

  PillOptions face_options;
  face_options.fill = ENTRY_BG;
  face_options.fg = ENTRY_FG;
  face_options.outline = QString(LINE);
  face_options.hover = QString(ENTRY_HOVER);
  face_options.anchor = Anchor::west;
  face_options.height = 32;
  face_options.padx = 10;
  face_options.radius = RADIUS_CONTROL;
  face_ = new PillCanvas(
      this, QString(), [this] { edit(); }, face_options);
  twin_->setProperty("orvane_face", QVariant::fromValue(static_cast<QObject*>(face_)));
  layout->addWidget(face_);

  // Without a parent the field joins no layout, and placing it is left to the caller.
  if (parent != nullptr) {
    QLayout* outer = parent->layout();
    if (outer == nullptr) outer = new QVBoxLayout(parent);
    if (auto* box = qobject_cast<QBoxLayout*>(outer))
      box->addWidget(this);
    else
      outer->addWidget(this);
  }
  // Shows the placeholder for the initial empty value; on_change_ is not called for it.
  refresh();
}

void ClickField::refresh() {
  QString text;
  QString colour = ENTRY_FG;
  QString twin_label;
  if (value_.isEmpty()) {
    text = placeholder_;
    colour = MUTED;
    twin_label = label_ + ": " + placeholder_;
  } else if (secret_) {
    const int n = static_cast<int>(value_.size());
    // A secret of 30 characters shows 12 dots here, and the twin's label adds "(30 characters)".
    text = QString(std::min(n, MAX_DOTS), QChar(0x2022));
    twin_label = label_ + ": " + text + " (" + QString::number(n) + " characters)";
  } else {
    text = value_;
    twin_label = label_ + ": " + value_;
  }
  face_->set_palette(ENTRY_BG, colour, QString(ENTRY_HOVER), QString(LINE));
  face_->set_text(text);
  set_twin_label(twin_, twin_label);
}

void ClickField::set(const QString& value) {
  // The input " ab cd " is stored as "abcd" in a secret field and as "ab cd" in a plain one.
  value_ = secret_ ? without_whitespace(value) : value.trimmed();
  refresh();
  // Runs after value_ is stored, so get() inside the callback returns the new value. It also runs
  // when the value has not changed.
  if (on_change_) on_change_(value_);
}

void ClickField::edit() {
  // A stored secret is never offered back as the default answer.
  // Cancel changes nothing. A plain field offers its value to edit, so an answer saved empty
  // clears it; a secret is never offered back, so an empty answer there means nothing typed.
  const std::optional<QString> answer =
      dialogs().ask(label_, prompt_, secret_, secret_ ? QString() : value_);
  if (!answer || (secret_ && answer->isEmpty())) return;
  if (on_edit_) on_edit_();
  set(*answer);
}

void ClickField::relabel(const QString& label, const QString& prompt,
                         const std::optional<QString>& caption) {
  label_ = label;
  prompt_ = prompt;
  // A caption passed here replaces even a locked one. Without it, the label becomes the caption
  // unless the constructor was given its own.
  if (caption)
    caption_->setText(*caption);
  else if (!caption_locked_)
    caption_->setText(label);
  // The twin's label starts with label_, so it has to be rebuilt.
  refresh();
}

}  // namespace orvane::desktop
