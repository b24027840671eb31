/*
 * Picks the font set at compile time and applies one look to the whole application. The style is
 * set first, then a palette built on that style's own, then the default font made from the chosen
 * set. A given root widget also gets the palette directly.
 */
#include "desktop/app/kit/theme.hpp"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace orvane::desktop {

const FontSet& desktop_fonts() {
#ifdef Q_OS_MACOS
  return MACOS_FONTS;
#else
  return OTHER_FONTS;
#endif
}

QFont to_font(const FontSpec& spec) {
  QFont font(QString::fromUtf8(spec.family), spec.point_size);
  font.setBold(spec.bold);
  return font;
}

void apply_desktop_theme(QWidget* root) {
  // Fusion draws every control itself from the palette, so the same colours appear on all three
  // systems; the native macOS style would paint grey over them.
  QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
  if (style == nullptr) return;
  QApplication::setStyle(style);

  // Starting from the style's own palette leaves the roles not set below with usable Fusion
  // colours.
  QPalette palette = style->standardPalette();
  // All three groups get the same colours, so these roles do not change when a window loses focus
  // or a control is disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, QColor(BG));
    palette.setColor(group, QPalette::WindowText, QColor(INK));
    palette.setColor(group, QPalette::Base, QColor(ENTRY_BG));
    palette.setColor(group, QPalette::AlternateBase, QColor(CARD));
    palette.setColor(group, QPalette::Text, QColor(ENTRY_FG));
    palette.setColor(group, QPalette::PlaceholderText, QColor(MUTED));
    palette.setColor(group, QPalette::Button, QColor(CARD));
    palette.setColor(group, QPalette::ButtonText, QColor(INK));
    palette.setColor(group, QPalette::Highlight, QColor(CYAN));
    palette.setColor(group, QPalette::HighlightedText, QColor(ON_ACCENT));
    palette.setColor(group, QPalette::ToolTipBase, QColor(CARD));
    palette.setColor(group, QPalette::ToolTipText, QColor(INK));
  }
  QApplication::setPalette(palette);
  QApplication::setFont(to_font(desktop_fonts().FONT));
  if (root != nullptr) {
    root->setPalette(palette);
    // Makes the root paint its Window colour, BG, behind its children.
    root->setAutoFillBackground(true);
  }
}

}  // namespace orvane::desktop
