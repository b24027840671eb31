// The toolkit side of the dialogs: message boxes, the in-window prompt, the yes/no box, the
// save-file dialog and the system's openers.
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "desktop/app/kit/controls.hpp"
#include "desktop/app/kit/dialogs.hpp"
#include "desktop/app/kit/pill_canvas.hpp"
#include "desktop/app/kit/theme.hpp"

namespace orvane::desktop {
namespace {

// A button just wide enough for its text, so the pair sits at the left of the row.
QWidget* prompt_button(QWidget* parent, const QString& text, std::function<void()> command,
                       ButtonOptions options) {
  options.radius = RADIUS_CONTROL;
  options.height = 40;
  options.width = QFontMetrics(to_font(options.font)).horizontalAdvance(text) + 2 * 22;
  return rounded_button(parent, text, std::move(command), options).holder;
}

QString entry_style() {
  return QString(
             "QLineEdit { background: %1; color: %2; border: 1px solid %3; padding: 8px 6px; "
             "selection-background-color: %4; selection-color: %5; lineedit-password-character: "
             "42; }"
             "QLineEdit:focus { border: 1px solid %4; }")
      .arg(ENTRY_BG, ENTRY_FG, LINE, CYAN, ON_ACCENT);
}

}  // namespace

void DeskDialogs::tell(const QString& message, bool error) {
  QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, "Orvane", message,
                  QMessageBox::Ok, main_window());
  box.exec();
}

void DeskDialogs::tell_copyable(const QString& message, const QString& copy_text) {
  // A message box closes on any of its buttons; Copy must leave the text on screen, so this is
  // a small dialog of its own.
  QDialog box(main_window());
  box.setWindowTitle("Orvane");
  auto* layout = new QVBoxLayout(&box);
  // Room on every side, the buttons' row included, and the dialog as tall as its text asks:
  // nothing is clipped at its lower edge.
  layout->setContentsMargins(18, 18, 18, 18);
  layout->setSpacing(14);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  box.setMinimumWidth(440);
  auto* text = new QLabel(message, &box);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(&box);
  QPushButton* copy = buttons->addButton("Copy", QDialogButtonBox::ActionRole);
  copy->setObjectName("copy");
  QPushButton* done = buttons->addButton(QDialogButtonBox::Ok);
  done->setDefault(true);
  QObject::connect(copy, &QPushButton::clicked, &box, [copy, copy_text] {
    QGuiApplication::clipboard()->setText(copy_text);
    copy->setText("Copied");
  });
  QObject::connect(done, &QPushButton::clicked, &box, &QDialog::accept);
  layout->addWidget(buttons);
  box.exec();
}

std::optional<QString> DeskDialogs::ask(const QString& title, const QString& prompt, bool secret,
                                        const QString& default_answer) {
  return desk_ask(title, prompt, secret, default_answer);
}

bool DeskDialogs::ask_yes_no(const QString& title, const QString& message) {
  QMessageBox box(QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No,
                  main_window());
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> DeskDialogs::save_file(const SaveFileRequest& request) {
  QFileDialog dialog(main_window(), request.title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(request.type_name + " (" + request.pattern + ")");
  QString suffix = request.default_extension;
  if (suffix.startsWith('.')) suffix.remove(0, 1);
  dialog.setDefaultSuffix(suffix);
  dialog.setDirectory(save_folder());
  if (!request.suggested_name.isEmpty()) dialog.selectFile(request.suggested_name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString path = dialog.selectedFiles().front();
  if (path.isEmpty()) return std::nullopt;
  return with_default_extension(path, request.default_extension);
}

void DeskDialogs::open_url(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }

void DeskDialogs::open_file(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

std::optional<QString> desk_ask(const QString& title, const QString& prompt, bool secret,
                                const QString& default_answer) {
  QWidget* owner = main_window();
  if (owner == nullptr) return default_answer.trimmed();

  // A child dialog of the main window stays above it; application-modal takes all input and
  // exec() waits here, with the watch and submit threads running on, until it closes.
  QDialog dialog(owner);
  dialog.setObjectName("_desk_ask");
  dialog.setWindowTitle(title);
  dialog.setWindowModality(Qt::ApplicationModal);
  QPalette palette = dialog.palette();
  palette.setColor(QPalette::Window, QColor(BG));
  dialog.setPalette(palette);
  dialog.setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
  layout->addWidget(static_text(&dialog, title, {.fg = INK, .font = desktop_fonts().FONT_H}));
  layout->addSpacing(8);
  layout->addWidget(static_text(&dialog, prompt,
                                {.fg = MUTED, .font = desktop_fonts().FONT_S, .wraplength = 420}));
  layout->addSpacing(8);

  auto* entry = new QLineEdit(default_answer, &dialog);
  entry->setObjectName("answer");
  entry->setFont(to_font(desktop_fonts().FONT));
  entry->setStyleSheet(entry_style());
  entry->setFrame(false);
  if (secret) entry->setEchoMode(QLineEdit::Password);
  layout->addWidget(entry);
  layout->addSpacing(14);

  std::optional<QString> answer;
  auto save = [&] {
    answer = entry->text().trimmed();
    dialog.accept();
  };
  auto* row = new QWidget(&dialog);
  auto* buttons = new QHBoxLayout(row);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  buttons->addWidget(prompt_button(
      row, "Save", save,
      {.bg = GOLD, .fg = ON_ACCENT, .font = desktop_fonts().FONT_H, .hover = GOLD_HOVER}));
  buttons->addWidget(prompt_button(row, "Cancel", [&] { dialog.reject(); },
                                   {.bg = CARD, .fg = INK, .hover = NAV_HOVER, .outline = LINE}));
  buttons->addStretch(1);
  layout->addWidget(row);
  QObject::connect(entry, &QLineEdit::returnPressed, &dialog, save);

  entry->setFocus();
  dialog.exec();  // Escape and the close button reject, leaving no answer
  return answer;
}

}  // namespace orvane::desktop
