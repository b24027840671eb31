/*
 * Builds the osascript command lines that show a message or ask for text. Both pass their texts
 * through applescript_literal, so a quote or backslash in them cannot end the string literal
 * early. The message is a single script line, while the prompt is a list of lines that
 * osascript_command turns into arguments.
 */
#include <QStringList>

#include "desktop/app/kit/dialogs.hpp"

namespace orvane::desktop {

// Plain and escaped characters gather in run until one needs a character id or the text ends;
// close_run then quotes what has gathered. For example, Hi é gives the parts "Hi " and (character
// id 233), returned as ("Hi " & (character id 233)).
QString applescript_literal(const QString& text) {
  QStringList parts;
  QString run;
  bool in_run = false;
  auto close_run = [&] {
    if (in_run) parts << "\"" + run + "\"";
    run.clear();
    in_run = false;
  };
  // UTF-32 gives a character beyond the 16-bit range one id instead of two surrogates.
  for (char32_t c : text.toUcs4()) {
    QString piece;
    switch (c) {
      case U'"':
        piece = "\\\"";
        break;
      case U'\\':
        piece = "\\\\";
        break;
      case U'\n':
        piece = "\\n";
        break;
      case U'\r':
        piece = "\\r";
        break;
      case U'\t':
        piece = "\\t";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) piece = QChar(static_cast<char16_t>(c));
    }
    if (piece.isEmpty()) {
      close_run();
      parts << QString("(character id %1)").arg(static_cast<unsigned>(c));
    } else {
      run += piece;
      in_run = true;
    }
  }
  close_run();
  // Empty text yields no parts, but the script still needs an expression here.
  if (parts.isEmpty()) return "\"\"";
  if (parts.size() == 1) return parts.front();
  return "(" + parts.join(" & ") + ")";
}

std::vector<std::string> osascript_tell_command(const QString& message, bool error) {
  const QString script = "display dialog " + applescript_literal(message) +
                         " buttons {\"OK\"} default button \"OK\" with icon " +
                         (error ? "stop" : "note");
  return {"osascript", "-e", script.toStdString()};
}

std::vector<std::string> osascript_ask_command(const QString& prompt, const QString& default_answer,
                                               bool secret) {
  // Cancel makes display dialog fail, which the error branch turns into an empty answer.
  const QStringList lines{
      "try",
      "set orvaneReply to display dialog " + applescript_literal(prompt) + " default answer " +
          applescript_literal(default_answer) +
          " buttons {\"Cancel\", \"OK\"} default button \"OK\"" +
          (secret ? " with hidden answer" : ""),
      "return text returned of orvaneReply",
      "on error",
      "return \"\"",
      "end try",
  };
  return osascript_command(lines);
}

// osascript reads repeated -e arguments as the lines of one script, which the prompt's try block
// needs.
std::vector<std::string> osascript_command(const QStringList& lines) {
  std::vector<std::string> command{"osascript"};
  for (const QString& line : lines) {
    command.push_back("-e");
    command.push_back(line.toStdString());
  }
  return command;
}

}  // namespace orvane::desktop
