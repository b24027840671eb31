// The desktop's look: one dark palette, two font sets (macOS and everything else), and the
// constants the window and the setup share. Colours are "#rrggbb" texts so they can key the
// image cache and go straight into QColor.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <array>
#include <string_view>
#include <utility>

class QWidget;

namespace orvane::desktop {

// ---- palette (equal values are still distinct roles) ------------------------------------------
inline constexpr const char* BG = "#071428";
inline constexpr const char* HEADER = "#0b1520";
inline constexpr const char* CARD = "#152433";
inline constexpr const char* NAV_HOVER = "#102448";
inline constexpr const char* INK = "#eef4f8";
inline constexpr const char* MUTED = "#9bb8c9";
inline constexpr const char* LINE = "#1e3a52";
inline constexpr const char* CYAN = "#4298b4";
inline constexpr const char* CYAN_HOVER = "#5aadc4";
inline constexpr const char* GOLD = "#e4ae3a";
inline constexpr const char* GOLD_HOVER = "#f0c25a";
inline constexpr const char* ON_ACCENT = "#071428";
inline constexpr const char* AMBER = "#e4ae3a";
inline constexpr const char* LIVE = "#8fd4a8";
inline constexpr const char* ENTRY_BG = "#102448";
inline constexpr const char* ENTRY_FG = "#eef4f8";
inline constexpr const char* ENTRY_HOVER = "#173554";

// ---- radii in pixels ----------------------------------------------------------------------------
inline constexpr int RADIUS_CARD = 12;
inline constexpr int RADIUS_CONTROL = 8;
inline constexpr int RADIUS_PILL = 8;

// ---- fonts
// ----------------------------------------------------------------------------------------
struct FontSpec {
  const char* family;
  int point_size;
  bool bold;
};

struct FontSet {
  FontSpec FONT;        // body text, field values, most buttons
  FontSpec FONT_TITLE;  // pane titles, the product name in the header
  FontSpec FONT_H;      // prompt titles, primary buttons
  FontSpec FONT_S;      // secondary text, captions, the status rail
  FontSpec FONT_MARK;   // letters drawn over the header icon
};

inline constexpr FontSet MACOS_FONTS{{"Helvetica", 13, false},
                                     {"Helvetica", 18, true},
                                     {"Helvetica", 13, true},
                                     {"Helvetica", 11, false},
                                     {"Helvetica", 18, true}};
inline constexpr FontSet OTHER_FONTS{{"Segoe UI", 10, false},
                                     {"Segoe UI", 16, true},
                                     {"Segoe UI", 10, true},
                                     {"Segoe UI", 9, false},
                                     {"Segoe UI", 16, true}};

// The set of the system this build runs on.
const FontSet& desktop_fonts();
QFont to_font(const FontSpec& spec);

// ---- shared constants
// ------------------------------------------------------------------------------
inline constexpr const char* UI_VERSION = "setup-v29";
inline const QStringList PROVIDERS{"Microsoft 365 / Outlook", "Gmail", "iCloud", "Other IMAP"};
inline const QStringList HOW_MODES{"Hosted", "This computer", "Folder on this computer"};
inline constexpr std::array<std::pair<const char*, const char*>, 3> HOW_MODE_KEYS{
    {{"hosted", "Hosted"}, {"local", "This computer"}, {"hold-folder", "Folder on this computer"}}};

// Selects the style under which our own colours paint on every system (Fusion) and makes plain
// containers BG and plain labels INK on BG in FONT. When the style is missing, the platform
// defaults stay. Called once, when the main window is created.
void apply_desktop_theme(QWidget* root);

// UTF-8 text from the engine as a QString.
inline QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace orvane::desktop
