// The Feedback and History side windows. Each lives in its slot of the main window and is
// destroyed, never hidden, when it goes (hidden controls still paint on macOS).
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "agent/hosted/feedback.hpp"
#include "agent/rules/alerts.hpp"
#include "agent/rules/false_alarm.hpp"
#include "agent/runtime/messages.hpp"
#include "agent/settings/config.hpp"
#include "agent/watch/false_alarms.hpp"
#include "agent/watch/notify.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/actions/window_host.hpp"
#include "desktop/app/kit/background.hpp"
#include "desktop/app/kit/controls.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/kit/layout.hpp"

namespace orvane::desktop {
namespace {

constexpr const char* kNoWarning = "No warning yet. Ordinary mail stays quiet.";

// A multi-line text box that asks for a given number of characters and lines of its font, with
// 10 px inner margins across and 8 px down, so a window sized to its content fits it exactly.
class SizedTextBox : public QPlainTextEdit {
 public:
  SizedTextBox(QWidget* parent, int columns, int lines, const QFont& font)
      : QPlainTextEdit(parent), columns_(columns), lines_(lines) {
    setFont(font);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(0);
  }

  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    const int border = 2;  // the 1 px border on both sides
    return {columns_ * metrics.horizontalAdvance('0') + 2 * 10 + border,
            lines_ * metrics.lineSpacing() + 2 * 8 + border};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  int columns_;
  int lines_;
};

// A text box on ENTRY_BG; with the focus its border turns to the accent colour, two pixels
// wide (the padding gives one back, so the text does not move).
QString box_style(const QString& fg) {
  return QString(
             "QPlainTextEdit { background: %1; color: %2; border: 1px solid %1; padding: 8px 10px; "
             "selection-background-color: %3; selection-color: %4; }"
             "QPlainTextEdit:focus { border: 2px solid %3; padding: 7px 9px; }")
      .arg(ENTRY_BG, fg, CYAN, ON_ACCENT);
}

// A new top-level side window in BG that destroys itself when closed, emptying its slot.
QWidget* side_window(const QString& title) {
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(title);
  fill(window, BG);
  return window;
}

QString history_text(const std::vector<agent::WarningRow>& rows) {
  if (rows.empty()) return kNoWarning;
  QStringList blocks;
  for (const agent::WarningRow& row : rows) {
    QString label = history_label(row.to_json());
    if (row.quiet) label += "  [quiet]";
    if (row.not_fraud) label += "  [marked not fraud]";
    blocks << label + "\n" + QString::fromStdString(row.body);
  }
  return blocks.join("\n\n");
}

// What "Why?" shows for one row: its title, the sender and the evidence kept with it.
QString why_text(const agent::WarningRow& row) {
  QStringList lines{QString("Row %1: %2").arg(row.id).arg(QString::fromStdString(row.title))};
  if (!row.sender.empty()) lines << "From: " + QString::fromStdString(row.sender);
  if (row.reasons.empty()) lines << "No reasons were kept for this warning.";
  for (const auto& reason : row.reasons) lines << "\u2022 " + QString::fromStdString(reason);
  if (row.quiet) lines << "Shown quietly, without a popup.";
  return lines.join("\n");
}

bool can_be_not_fraud(const agent::WarningRow& row) {
  return row.rule == agent::RULE_PAYMENT_LANGUAGE && !row.sender.empty();
}

}  // namespace

QString history_label(const agent::util::Json& row) {
  QString at;
  if (const auto found = row.find("at"); found != row.end() && !found->is_null()) {
    at = found->is_string() ? QString::fromStdString(found->get<std::string>())
                            : QString::fromStdString(found->dump());
  }
  if (at.endsWith('Z')) {
    at.chop(1);
    if (const qsizetype t = at.indexOf('T'); t >= 0) at[t] = ' ';
  } else if (const qsizetype t = at.indexOf('T'); t >= 0) {
    at[t] = ' ';
  }
  QString title;
  if (const auto found = row.find("title"); found != row.end() && found->is_string()) {
    title = QString::fromStdString(found->get<std::string>());
  }
  return at.isEmpty() ? title : at + "  " + title;
}

// ---- Feedback
// ------------------------------------------------------------------------------------

void DesktopActions::show_feedback() {
  window_.close_extra_windows();
  QWidget* window = side_window("Orvane Feedback");
  window->setObjectName("feedback_window");
  window_.feedback_slot() = window;

  const FontSet& fonts = desktop_fonts();
  QVBoxLayout* layout = column(window, 24, 20, 24, 20);
  layout->addWidget(text(window, "Type a note. Press Send. No mail app.", MUTED, BG, fonts.FONT_S));

  auto* kinds = new QWidget(window);
  fill(kinds, BG);
  auto* kinds_row = new QHBoxLayout(kinds);
  kinds_row->setContentsMargins(0, 0, 0, 0);
  kinds_row->setSpacing(12);
  auto* group = new QButtonGroup(kinds);
  for (const FeedbackKind& kind : FEEDBACK_KINDS) {
    auto* choice = new QRadioButton(kind.label, kinds);
    choice->setProperty("kind", kind.value);
    choice->setFont(to_font(fonts.FONT_S));
    // The indicator is drawn here: the style's own is dark on this dark background when not
    // chosen.
    choice->setStyleSheet(
        QString("QRadioButton { background: %1; color: %2; spacing: 8px; }"
                " QRadioButton::indicator { width: 12px; height: 12px; border-radius: 8px;"
                " border: 2px solid %3; background: %4; }"
                " QRadioButton::indicator:checked { background: %5; border: 2px solid %5; }"
                " QRadioButton:focus { text-decoration: underline; }")
            .arg(BG, INK, MUTED, ENTRY_BG, CYAN));
    choice->setChecked(QString(kind.value) == "feedback");
    group->addButton(choice);
    kinds_row->addWidget(choice);
  }
  kinds_row->addStretch(1);
  layout->addSpacing(12);
  layout->addWidget(kinds);
  layout->addSpacing(8);

  auto* card = new RoundedShell(window, ENTRY_BG, LINE, RADIUS_CONTROL);
  auto* note = new SizedTextBox(card->inner(), 48, 8, to_font(fonts.FONT));
  note->setObjectName("note");
  note->setStyleSheet(box_style(ENTRY_FG));
  column(card->inner())->addWidget(note);
  layout->addWidget(card, 1);
  layout->addSpacing(8);

  QLabel* status = text(window, "", MUTED, BG, fonts.FONT_S);
  status->setObjectName("status");
  layout->addWidget(status);

  ButtonOptions send;
  send.bg = CYAN;
  send.fg = ON_ACCENT;
  send.hover = QString(CYAN_HOVER);
  send.padx = 20;
  send.width = QFontMetrics(to_font(send.font)).horizontalAdvance("Send") + 2 * 20;
  RoundedButton button = rounded_button(
      window, SEND_FEEDBACK, [this, window] { send_note(window); }, send);
  auto* send_row = new QHBoxLayout();
  send_row->addWidget(button.holder);
  send_row->addStretch(1);
  layout->addSpacing(8);
  layout->addLayout(send_row);

  window_.size_to_content(window, 520, 360, std::nullopt);
  window->show();
  window_.jobs().refresh_busy_buttons();
}

void DesktopActions::send_note(QWidget* window) {
  auto* note = window->findChild<QPlainTextEdit*>("note");
  auto* status = window->findChild<QLabel*>("status");
  if (note == nullptr || status == nullptr) return;
  const QString content = note->toPlainText().trimmed();
  if (content.isEmpty()) {
    status->setText("Write a few words first.");
    return;
  }
  QString kind = "feedback";
  for (QRadioButton* choice : window->findChildren<QRadioButton*>()) {
    if (choice->isChecked()) kind = choice->property("kind").toString();
  }
  status->setText("Sending\u2026");
  // The note goes off the GUI thread; the answer lands in this window if it is still open.
  QPointer<QWidget> target = window;
  window_.jobs().start(SEND_FEEDBACK, [kind, content, target]() -> GuiStep {
    const agent::util::Json answer =
        agent::send_feedback(kind.toStdString(), content.toStdString());
    const auto flag = [&](const char* key) {
      const auto found = answer.find(key);
      return found != answer.end() && found->is_boolean() && found->get<bool>();
    };
    const bool accepted = flag("accepted");
    QString line = flag("mailed") ? "Sent. Thank you." : "Received. Thank you.";
    if (!accepted) {
      line = QString(agent::FEEDBACK_FAILED);
      if (const auto found = answer.find("error"); found != answer.end() && found->is_string()) {
        line = QString::fromStdString(found->get<std::string>());
      }
    }
    return [target, accepted, line] {
      if (!target) return;
      if (auto* shown = target->findChild<QLabel*>("status")) shown->setText(line);
      if (accepted) {
        if (auto* box = target->findChild<QPlainTextEdit*>("note")) box->clear();
      }
    };
  });
}

// ---- History
// -------------------------------------------------------------------------------------

bool DesktopActions::history_exists() const {
  // The slot empties itself when the window is destroyed, closed by the user included.
  return !window_.history_slot().isNull();
}

void DesktopActions::show_history() {
  run_guarded([this] { open_history(); });
}

void DesktopActions::refresh_history() {
  if (!history_exists()) return;
  refill_history(window_.history_slot());
}

void DesktopActions::refill_history(QWidget* window) {
  // Refilled in place: the window keeps its place on screen and no second one appears.
  for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    delete child;
  delete window->layout();
  fill_history(window);
}

void DesktopActions::open_history() {
  window_.dismiss_extra(window_.help_slot());
  window_.dismiss_extra(window_.feedback_slot());
  QWidget* window = window_.history_slot();
  if (history_exists()) {
    refill_history(window);
  } else {
    window = side_window("Orvane History");
    window->setObjectName("history_window");
    window_.history_slot() = window;
    fill_history(window);
  }
  window_.forget_missed_popups();
  window->show();
  window->raise();
  window->activateWindow();
}

void DesktopActions::open_why(long long row_id) {
  open_history();
  QWidget* window = window_.history_slot();
  if (window == nullptr || row_id <= 0) return;
  auto* choice = window->findChild<QComboBox*>("history_rows");
  auto* why = window->findChild<QPushButton*>("why");
  const int index = choice != nullptr ? choice->findData(QVariant::fromValue(row_id)) : -1;
  if (index < 0 || why == nullptr) {
    if (auto* status = window->findChild<QLabel*>("history_status")) {
      status->setText(
          QString("Row %1 is no longer in the History: it keeps the newest %2 warnings.")
              .arg(row_id)
              .arg(agent::HISTORY_LIMIT));
    } else if (auto* box = window->findChild<QPlainTextEdit*>("history")) {
      box->appendPlainText(QString("\nRow %1 is no longer in the History.").arg(row_id));
    }
    return;
  }
  choice->setCurrentIndex(index);
  why->click();
  choice->setFocus();
}

void DesktopActions::fill_history(QWidget* window) {
  fill(window, BG);
  QVBoxLayout* layout = column(window, 24, 16, 24, 16);
  const FontSet& fonts = desktop_fonts();
  QLabel* intro =
      text(window, "Warnings only. Quiet checks stay off this list.", MUTED, BG, fonts.FONT_S);
  layout->addWidget(intro);

  const std::vector<agent::WarningRow> rows =
      agent::load_warning_history(agent::load_config().state_dir);
  auto* box = new SizedTextBox(window, 52, rows.empty() ? 6 : 16, to_font(fonts.FONT_S));
  box->setObjectName("history");
  box->setStyleSheet(box_style(INK));
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setPlainText(history_text(rows));
  // Selectable and copyable, never editable: typing goes nowhere.
  box->setReadOnly(true);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addSpacing(12);
  layout->addWidget(box, 1);
  if (!rows.empty()) add_row_actions(window, layout, rows);

  window_.size_to_content(window, 520, rows.empty() ? 200 : 280, std::nullopt);
}

void DesktopActions::add_row_actions(QWidget* window, QVBoxLayout* layout,
                                     const std::vector<agent::WarningRow>& rows) {
  const FontSet& fonts = desktop_fonts();
  auto* choice = new QComboBox(window);
  choice->setObjectName("history_rows");
  // The closed picker gives way to the window's width; its list is as wide as its longest
  // title, and the whole title of the chosen row is its tooltip.
  choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  choice->setMinimumContentsLength(24);
  for (const agent::WarningRow& row : rows) {
    if (row.id <= 0) continue;
    choice->addItem(QString("Row %1  ").arg(row.id) + history_label(row.to_json()),
                    QVariant::fromValue(row.id));
  }
  auto* why = new QPushButton("Why?", window);
  why->setObjectName("why");
  auto* not_fraud = new QPushButton(NOT_FRAUD, window);
  not_fraud->setObjectName("not_fraud");
  choice->view()->setMinimumWidth(choice->view()->sizeHintForColumn(0) + 24);
  const auto tip = [choice] { choice->setToolTip(choice->currentText()); };
  tip();
  QObject::connect(choice, &QComboBox::currentIndexChanged, choice, tip);
  // The picker has a row of its own, the buttons the next: the titles are not squeezed beside
  // them.
  auto* actions = new QVBoxLayout();
  actions->setSpacing(6);
  actions->addWidget(choice);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(why);
  buttons->addWidget(not_fraud);
  buttons->addStretch(1);
  actions->addLayout(buttons);
  QLabel* reasons = text(window, "", INK, BG, fonts.FONT_S);
  reasons->setObjectName("why_text");
  reasons->setWordWrap(true);
  reasons->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QLabel* status = text(window, "", MUTED, BG, fonts.FONT_S);
  status->setObjectName("history_status");
  status->setWordWrap(true);
  layout->addSpacing(8);
  layout->addLayout(actions);
  layout->addWidget(reasons);
  layout->addWidget(status);

  const auto selected = [rows, choice]() -> std::optional<agent::WarningRow> {
    const long long id = choice->currentData().toLongLong();
    for (const auto& row : rows)
      if (row.id == id && id > 0) return row;
    return std::nullopt;
  };
  // Only a payment-language row can be marked; a marked one offers the undo.
  const auto update = [selected, not_fraud] {
    const auto row = selected();
    not_fraud->setEnabled(row && can_be_not_fraud(*row));
    not_fraud->setText(row && row->not_fraud ? UNDO_NOT_FRAUD : NOT_FRAUD);
  };
  update();
  QObject::connect(choice, &QComboBox::currentIndexChanged, window, [update, reasons] {
    reasons->clear();
    update();
  });
  QObject::connect(why, &QPushButton::clicked, window, [selected, reasons] {
    if (const auto row = selected()) reasons->setText(why_text(*row));
  });
  QObject::connect(not_fraud, &QPushButton::clicked, window, [this, selected, status] {
    const auto row = selected();
    if (!row) return;
    // Quieting a sender's payment and bank-detail warnings is asked once, by name: one stray
    // click must not silence the next real change of account.
    if (!row->not_fraud &&
        !ask_yes_no("Not fraud?",
                    "Mark this warning as not fraud? Payment and account-change warnings from " +
                        QString::fromStdString(row->sender) +
                        " will then stay in the History without a popup while that sender "
                        "stays unsealed and unlisted. You can undo it here."))
      return;
    judge_row(row->id, !row->not_fraud, status);
  });
}

void DesktopActions::judge_row(long long id, bool mark, QLabel* status) {
  status->setText("Saving\u2026");
  QPointer<QLabel> target = status;
  // The history is shared with the watch pass: the change waits its turn off the GUI thread.
  window_.jobs().start(NOT_FRAUD, [this, id, mark, target]() -> GuiStep {
    QString line;
    bool done = false;
    try {
      const agent::AgentConfig config = agent::load_config();
      if (mark) {
        const agent::WarningRow row = agent::mark_not_fraud(config.state_dir, id);
        line = "Marked as not fraud. Payment-language warnings from " +
               QString::fromStdString(row.sender) +
               " now stay in this list without a popup while that sender stays unsealed and "
               "unlisted.";
        if (config.share_false_alarms) {
          const agent::util::Json answer =
              agent::send_false_alarm_feedback(row.rule, agent::address_domain(row.sender));
          if (!answer.value("accepted", false))
            line += " It could not be sent to Orvane; it is kept on this computer.";
        }
      } else {
        agent::undo_not_fraud(config.state_dir, id);
        line = "No longer marked as not fraud.";
      }
      done = true;
    } catch (const agent::FalseAlarmError& error) {
      line = QString::fromStdString(error.what());
    } catch (const std::exception& error) {
      line = QString::fromStdString(agent::human_error(error));
    }
    return [this, target, line, done] {
      if (done && history_exists()) {
        open_history();  // refilled with the new marks
        if (QWidget* window = window_.history_slot()) {
          if (auto* shown = window->findChild<QLabel*>("history_status")) shown->setText(line);
        }
      } else if (target) {
        target->setText(line);
      }
    };
  });
}

}  // namespace orvane::desktop
