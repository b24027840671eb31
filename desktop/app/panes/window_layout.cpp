// The main window's layout: header with the Help menu, navigation column, the three panes, the
// footer, the Mail app window and the rule that sizes a window to its content.
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "agent/runtime/stats.hpp"
#include "agent/settings/config.hpp"
#include "desktop/app/actions/actions.hpp"
#include "desktop/app/kit/controls.hpp"
#include "desktop/app/kit/layout.hpp"
#include "desktop/app/kit/rounded_photo.hpp"
#include "desktop/app/kit/theme.hpp"
#include "desktop/app/panes/mailbox_setup.hpp"
#include "desktop/app/panes/window.hpp"
#include "desktop/app/shell/shell_icons.hpp"

#if __has_include("desktop/core/recipes.hpp")
#include "desktop/core/recipes.hpp"
// Set only when the recipe header is found at build time. build_help tests it: with it the Mail
// app window shows recipe_text(), without it an empty text, so the window builds either way.
#define ORVANE_HAS_RECIPES 1
#endif

namespace orvane::desktop {

namespace {

// One navigation entry. The key names the same pane in panes_, pane_scrolls_ and nav_; the label
// is just the text on the button and can change freely.
struct NavEntry {
  const char* key;
  const char* label;
};
// The order here is the order of the buttons from top to bottom. The keys are written out again in
// build() and open_pane(), so rename them there too: panes_["work"] on a key that is not listed
// here would quietly add a null pane and hand it to build_setup.
constexpr NavEntry kNav[] = {{"work", "Company Inbox"}, {"check", "Check"}, {"more", "Settings"}};

}  // namespace

// Builds from the outside in: header, footer, an empty stage with three empty panes, the
// navigation buttons, and only then what each pane holds. setup_ must exist before this runs,
// because build_setup and build_more call it at once, while actions_ is first used when a button
// is clicked. header_icon_ must be loaded by then as well, since build_header draws it into a
// pixmap.
void OrvaneDesktop::build() {
  auto* root = column(this);

  auto* header = new QWidget(this);
  fill(header, HEADER);
  build_header(header);
  root->addWidget(header);

  auto* content = new QWidget(this);
  auto* footer = new QWidget(this);
  fill(content, BG);
  fill(footer, BG);
  build_footer(footer);
  // The content gives way first: the footer keeps its height however short the window gets, and
  // a pane taller than what is left scrolls.
  footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  root->addWidget(content, 1);
  root->addWidget(footer);

  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* nav = new QWidget(content);
  fill(nav, HEADER);
  nav->setFixedWidth(208);
  stage_ = new QWidget(content);
  fill(stage_, BG);
  row->addWidget(nav);
  row->addWidget(stage_, 1);
  // All panes share this one layout, so two shown together would split the height between them;
  // open_pane keeps it to one at a time. The margins are counted again in `chrome` below.
  auto* stage_layout = column(stage_, 24, 16, 24, 16);

  for (const NavEntry& entry : kNav) {
    // Each pane scrolls on its own: its controls keep the size they ask for on any screen.
    QScrollArea* scroll = scrolling(stage_);
    // Made without a parent because setWidget hands the pane to its scroll area, which then owns
    // and deletes it.
    auto* pane = new QWidget();
    fill(pane, BG);
    // The pane gets its layout before anything is put in it; the stretch added through vbox_of
    // further down relies on it.
    column(pane);
    scroll->setWidget(pane);
    scroll->hide();
    stage_layout->addWidget(scroll);
    panes_[entry.key] = pane;
    pane_scrolls_[entry.key] = scroll;
  }

  auto* nav_layout = column(nav, 0, 6, 0, 6);
  for (const NavEntry& entry : kNav) {
    ButtonOptions options;
    options.bg = HEADER;
    options.fg = INK;
    options.hover = QString(NAV_HOVER);
    options.outline = QString(HEADER);
    options.radius = RADIUS_CONTROL;
    options.height = 44;
    options.anchor = Anchor::west;
    // Captured by value, so each click handler carries its own key after the loop variable is
    // gone.
    const QString key = entry.key;
    RoundedButton item = rounded_button(
        nav, entry.label, [this, key] { open_pane(key); }, options);
    auto* holder_row = new QHBoxLayout();
    holder_row->setContentsMargins(12, 6, 12, 6);
    holder_row->addWidget(item.holder);
    nav_layout->addLayout(holder_row);
    nav_[key] = item;
  }
  nav_layout->addStretch(1);

  // The Settings pane is filled last on purpose: build_more ends with the setup's second pass,
  // which loads stored values into fields and so needs those of the inbox pane to exist already.
  build_setup(panes_["work"]);
  build_status_rail(panes_["check"]);
  build_more(panes_["more"]);
  // The scroll area stretches a short pane to the full height of its viewport. The stretch at the
  // end takes up that spare height, so the cards stay at the top with their own size.
  for (auto& [key, pane] : panes_) vbox_of(pane)->addStretch(1);
  // Comes after the loops above because open_pane hides every pane and recolours every navigation
  // button it finds in the maps.
  open_pane("work");
  // The window asks for room for its tallest pane; the screen caps that, and the panes scroll.
  QSize panes;
  // Width and height are taken separately: panes of 600 x 900 and 700 x 500 give 700 x 900. The
  // default QSize is invalid (-1 x -1), so the first hint replaces it. Hidden panes count too,
  // since the hint comes from their layout.
  for (auto& [key, pane] : panes_) panes = panes.expandedTo(pane->sizeHint());
  // What surrounds a pane: 208 is the fixed width of the navigation column, 48 the left and right
  // margins of the stage (24 + 24) and 32 its top and bottom margins (16 + 16). Change those above
  // and these must follow.
  const QSize chrome(208 + 48 + 24, header->sizeHint().height() + footer->sizeHint().height() + 32);
  // The wanted size is passed in because a QScrollArea limits its own size hint, so the hint of
  // the window's layout would not tell how tall the tallest pane is.
  size_to_content(this, 960, 640, panes + chrome);
}

// The icon is drawn by the free function, written desktop::header_mark because the member
// header_mark() would hide the plain name inside this class. The label is kept in header_mark_ so
// that the picture can be reached after the build.
void OrvaneDesktop::build_header(QWidget* header) {
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(20, 12, 20, 12);
  row->setSpacing(0);

  // The header icon loaded at start with "OV" over it, else the gold disc.
  const QImage image = desktop::header_mark(header_icon_);
  auto* mark = new QLabel(header);
  mark->setFixedSize(image.size());
  mark->setPixmap(QPixmap::fromImage(image));
  header_mark_ = mark;
  row->addWidget(mark);
  row->addSpacing(12);

  auto* titles = new QWidget(header);
  fill(titles, HEADER);
  auto* stack = column(titles);
  stack->addWidget(text(titles, "Orvane", INK, HEADER, desktop_fonts().FONT_TITLE));
  stack->addWidget(text(titles, "Desktop", MUTED, HEADER, desktop_fonts().FONT_S));
  row->addWidget(titles);
  row->addStretch(1);

  ButtonOptions options;
  options.bg = ENTRY_BG;
  options.fg = INK;
  options.hover = QString(NAV_HOVER);
  options.outline = QString(LINE);
  options.radius = RADIUS_PILL;
  options.width = 88;
  options.height = 36;
  RoundedButton help = rounded_button(
      header, "Help", [this] { post_help_menu(); }, options);
  // Kept so that post_help_menu can open the menu right under the button.
  help_shell_ = help.holder;
  row->addWidget(help.holder, 0, Qt::AlignVCenter);

  // Built once and owned by the window; each click on Help opens this same menu again.
  help_menu_ = new QMenu(this);
  help_menu_->setTearOffEnabled(false);
  help_menu_->addAction("Mail app", [this] { show_help(); });
  help_menu_->addAction("Send feedback", [this] { actions_->show_feedback(); });
  // Quit has a place in the window itself: without a tray there would be none.
  help_menu_->addSeparator();
  // Goes through ask_quit and not quit(), so the user is told that protection stops before
  // anything ends.
  help_menu_->addAction("Quit Orvane", [this] { ask_quit(); });
}

void OrvaneDesktop::build_footer(QWidget* footer) {
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(24, 0, 24, 16);
  row->setSpacing(0);
  live_dot_ = new LiveDot(footer);
  // The dot sits in a column of its own, aligned to the top, so it stays beside the start of the
  // text when the footer line grows taller.
  auto* dot_column = new QVBoxLayout();
  dot_column->setContentsMargins(0, 2, 8, 2);
  dot_column->addWidget(live_dot_, 0, Qt::AlignTop);
  row->addLayout(dot_column);
  footer_line_ = text(footer, last_, MUTED, BG, desktop_fonts().FONT_S, 640);
  row->addWidget(footer_line_, 1);
}

// The inner container already has its layout when it is returned, so callers can place widgets
// into it straight away. Content belongs in that container and not in the shell around it.
QWidget* OrvaneDesktop::card(QWidget* parent) {
  auto* shell = new RoundedShell(parent, CARD, LINE, RADIUS_CARD, 20, 18);
  place(parent, shell);
  column(shell->inner());
  return shell->inner();
}

// Takes its background from the parent, so the same call fits a card and a bare pane. The capitals
// are made here: callers pass "Check" and the label reads "CHECK".
QLabel* OrvaneDesktop::section(QWidget* parent, const QString& title, int above, int below) {
  QLabel* heading =
      text(parent, title.toUpper(), MUTED, parent_bg(parent).name(), desktop_fonts().FONT_S);
  place(parent, heading, above, below);
  return heading;
}

void OrvaneDesktop::build_setup(QWidget* pane) { setup_->build_setup(pane); }

// Creates the labels and buttons of the Check pane and ends with refresh_status_rail, which needs
// status_line_ and status_meta_ to exist and fills both. Until that call the first shows the raw
// last_ and the second is empty.
void OrvaneDesktop::build_status_rail(QWidget* pane) {
  QWidget* inner = card(pane);
  section(inner, "Check");
  // "Quiet is normal" belongs to the totals line, and only while there has been no alert.
  place(inner,
        text(inner,
             "Recipients still use the website check. This computer only names the company "
             "inbox.",
             MUTED, CARD, desktop_fonts().FONT_S, 560),
        0, 8);
  status_line_ = text(inner, last_, INK, CARD, desktop_fonts().FONT_S, 520);
  status_line_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  place(inner, status_line_, 4, 8);
  status_meta_ = text(inner, "", MUTED, CARD, desktop_fonts().FONT_S, 520);
  place(inner, status_meta_, 0, 12);

  struct Row {
    const char* label;
    const char* fg;
    int above;
    int below;
  };
  // Paired with `commands` by position: the first row runs the first command, and so on. Insert or
  // move an entry in both lists at the same place.
  const Row rows[] = {{CHECK_NOW, INK, 0, 8},
                      {"Open last warning", AMBER, 0, 8},
                      {"History", INK, 0, 0},
                      {CHECK_FOR_UPDATE, INK, 8, 0},
                      {SELF_TEST, INK, 8, 0}};
  const std::function<void()> commands[] = {
      [this] { check_now(); }, [this] { actions_->open_alert(); },
      [this] { actions_->show_history(); }, [this] { actions_->check_for_update(); },
      [this] { actions_->self_test(); }};
  // Catches a row without a command or the reverse, but not two entries in the wrong order.
  static_assert(std::size(rows) == std::size(commands));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const std::function<void()>& command = commands[i];
    RoundedButton button =
        rounded_button(inner, row.label, command, card_button(row.fg, desktop_fonts().FONT_S, 36));
    place(inner, button.holder, row.above, row.below);
    // The visible label is the key that check_button() looks up, so labels must differ: a second
    // row with the same text would replace the first in the map.
    check_buttons_[row.label] = button;
    // The string_view makes this compare the text; two plain const char* would compare addresses.
    // Placing the group inside the loop puts it directly below the "Check now" button and above
    // "Open last warning".
    if (row.label == std::string_view(CHECK_NOW)) {
      // While "Check now" runs: for how long, and a way to stop waiting for it. One group, so
      // that while hidden it leaves no gap.
      check_running_ = new QWidget(inner);
      fill(check_running_, CARD);
      column(check_running_, 0, 0, 0, 8);
      check_progress_ = text(check_running_, "", INK, CARD, desktop_fonts().FONT_S, 520);
      check_progress_->setAccessibleName("Check now progress");
      place(check_running_, check_progress_, 0, 4);
      cancel_check_ = rounded_button(
          check_running_, STOP_CHECK, [this] { cancel_check(); },
          card_button(INK, desktop_fonts().FONT_S, 36));
      place(check_running_, cancel_check_.holder);
      check_running_->hide();
      place(inner, check_running_);
    }
  }
  self_test_notice_ = text(inner, "", AMBER, CARD, desktop_fonts().FONT_S, 520);
  self_test_notice_->hide();
  place(inner, self_test_notice_, 6, 0);
  popup_notice_ = text(inner, "", AMBER, CARD, desktop_fonts().FONT_S, 520);
  popup_notice_->setAccessibleName("Warnings that did not pop up");
  popup_notice_->hide();
  place(inner, popup_notice_, 6, 0);
  refresh_status_rail();
}

// The check boxes start from the window's fields and write each click back to them. The last two
// calls depend on order: the SMTP group must be built before finish_settings_pass fills in the
// stored values.
void OrvaneDesktop::build_more(QWidget* pane) {
  QWidget* inner = card(pane);
  place(inner, text(inner, "Settings on this computer", INK, CARD, desktop_fonts().FONT_TITLE));
  place(
      inner,
      text(inner,
           "Popup warnings, start at login, and auto-seal stay here. Name the company inbox first.",
           MUTED, CARD, desktop_fonts().FONT_S, 560),
      8, 8);
  login_box_ = themed_checkbutton(inner, "Start Orvane when I sign in on this computer", login_,
                                  [this](bool on) { login_ = on; });
  place(inner, login_box_, 8, 4);
  suppress_box_ = themed_checkbutton(inner, "Suppress popup warnings", suppress_popups_,
                                     [this](bool on) { suppress_popups_ = on; });
  place(inner, suppress_box_, 0, 4);
  share_box_ = themed_checkbutton(
      inner, "Tell Orvane about my \"Not fraud\" marks (the rule and the sender's domain only)",
      share_false_alarms_, [this](bool on) { share_false_alarms_ = on; });
  place(inner, share_box_, 0, 4);
  section(inner, "Outgoing", 18, 8);
  // Unlike the three boxes above, this one also changes the pane at once. The flag is stored
  // before the call because toggle_auto_seal_section takes no argument that could carry the new
  // state.
  auto_seal_box_ =
      themed_checkbutton(inner, "Auto-seal outgoing mail", auto_seal_, [this](bool on) {
        auto_seal_ = on;
        setup_->toggle_auto_seal_section();
      });
  place(inner, auto_seal_box_, 0, 2);
  struct Action {
    const char* label;
    void (DesktopActions::*run)();
  };
  const Action actions[] = {{FIRST_SEND, &DesktopActions::first_send},
                            {"Send unsigned once (must say why)", &DesktopActions::unsigned_once},
                            {"Connect with someone you email", &DesktopActions::connect_with},
                            {EXPORT_RECORDS, &DesktopActions::export_vault},
                            {"Must-seal last alert sender", &DesktopActions::must_seal_last}};
  for (const Action& action : actions) {
    ButtonOptions options = card_button(INK, desktop_fonts().FONT, 42);
    options.radius = RADIUS_PILL;
    // The handler keeps its own copy of the member pointer and looks up actions_ at the time of
    // the click. The get() is needed because unique_ptr has no ->* operator.
    auto run = action.run;
    RoundedButton button = rounded_button(
        inner, action.label, [this, run] { (actions_.get()->*run)(); }, options);
    place(inner, button.holder, 8, 0);
  }
  // The SMTP group sits below the buttons while auto-seal is on; then the setup's second pass
  // loads the stored values now that every field exists.
  setup_->build_smtp_group(inner);
  setup_->finish_settings_pass();
}

// Uses find, since operator[] would add a null entry for an unknown key and cannot be called in a
// const method. An unknown key gives nullptr, which open_pane relies on.
QWidget* OrvaneDesktop::pane(const QString& key) const {
  const auto found = panes_.find(key);
  return found == panes_.end() ? nullptr : found->second;
}

// The pointer leads into the map itself. It stays valid while other entries are added, as std::map
// does not move its nodes, but not after its own entry is erased.
const RoundedButton* OrvaneDesktop::nav_item(const QString& key) const {
  const auto found = nav_.find(key);
  return found == nav_.end() ? nullptr : &found->second;
}

// Looked up by the button's full visible text, such as "Check now", and not by a short key as in
// nav_item.
const RoundedButton* OrvaneDesktop::check_button(const QString& label) const {
  const auto found = check_buttons_.find(label);
  return found == check_buttons_.end() ? nullptr : &found->second;
}

// The caller still has to hand over the content with setWidget. The parent's background must be
// set before this call, because it is read once here. In the style sheet %1 is that background, %2
// (MUTED) the handle and %3 (INK) the handle under the mouse.
QScrollArea* scrolling(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the content grow with the viewport. Bars appear once the viewport is smaller than the
  // content's minimum size.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Not a Tab stop of its own (a nameless "filler" to a screen reader): the controls inside take
  // the focus, and the area scrolls to the one that has it.
  scroll->setFocusPolicy(Qt::NoFocus);
  const QString back = parent_bg(parent).name();
  fill(scroll, back);
  // The viewport is a widget of its own lying over the area, so it needs the colour as well.
  fill(scroll->viewport(), back);
  // The bars in the theme's own colours: the style's default draws them dark on dark in the
  // side windows.
  scroll->setStyleSheet(
      QString("QScrollBar:vertical { background: %1; width: 12px; margin: 0; }"
              " QScrollBar:horizontal { background: %1; height: 12px; margin: 0; }"
              " QScrollBar::handle { background: %2; border-radius: 5px; margin: 2px; }"
              " QScrollBar::handle:vertical { min-height: 32px; }"
              " QScrollBar::handle:horizontal { min-width: 32px; }"
              " QScrollBar::handle:hover { background: %3; }"
              " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
              " QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
          .arg(back, MUTED, INK));
  return scroll;
}

QScrollArea* OrvaneDesktop::pane_scroll(const QString& key) const {
  const auto found = pane_scrolls_.find(key);
  return found == pane_scrolls_.end() ? nullptr : found->second;
}

// Hides everything first and then shows the one pane asked for, so the outcome does not depend on
// what was open before. An unknown key leaves the stage empty, current_pane_ empty and no
// navigation button lit.
void OrvaneDesktop::open_pane(const QString& key) {
  for (auto& [name, pane] : panes_) {
    pane->hide();
    // The scroll area is what takes up room in the stage; hiding the pane alone would leave an
    // empty area there.
    pane_scrolls_[name]->hide();
  }
  if (QWidget* chosen = pane(key)) {
    chosen->show();
    pane_scrolls_[key]->show();
  }
  current_pane_ = panes_.count(key) ? key : QString();
  for (auto& [name, item] : nav_) {
    const bool on = name == key;
    // A button without a canvas skips the repaint, but its twin still gets the matching palette
    // below, so both carry the same state.
    if (PillCanvas* face = face_of(item.twin)) {
      face->set_palette(on ? CYAN : HEADER, on ? ON_ACCENT : INK, QString(NAV_HOVER),
                        QString(HEADER));
    }
    QPalette palette = item.twin->palette();
    palette.setColor(QPalette::Button, QColor(on ? CYAN : HEADER));
    palette.setColor(QPalette::ButtonText, QColor(on ? ON_ACCENT : INK));
    item.twin->setPalette(palette);
  }
  // The rail is built from the settings file and the stored totals, so it is read again on opening
  // to show what changed while another pane was in front.
  if (key == "check") refresh_status_rail();
}

// Rebuilds both texts of the Check pane from the window's fields and a fresh read of the settings.
// It does nothing until build_status_rail has made the labels. The reads that can fail come before
// the first setText, so a failure there leaves both labels with their old text and not half
// renewed.
void OrvaneDesktop::refresh_status_rail() {
  if (status_line_ == nullptr || status_meta_ == nullptr) return;
  try {
    const agent::AgentConfig config = agent::load_config();
    const QDateTime now = QDateTime::currentDateTime();
    QString line;
    // A failed last pass comes first, so that an older good line cannot hide it. Otherwise the
    // watch's own line is shown, and the stored totals are read only when last_ holds other news.
    if (failure_) {
      line = not_connected_line();
    } else {
      line = last_is_pass_ ? last_ : totals_line(agent::load_stats(config.state_dir));
    }
    if (pass_since_.isValid())
      line += " A check is running (" + elapsed_text(pass_since_, now) + ").";
    // Other news (the helper's listening line, an update) stands under the watch's own line.
    if (!last_is_pass_ && last_ != START_STATUS && !last_.isEmpty()) line += "\n" + last_;
    status_line_->setText(line);
    QString expected;
    // Joins the names with commas: A and B give "A, B", and an empty list reads "none named"
    // below.
    for (const std::string& sender : config.expected_senders) {
      if (!expected.isEmpty()) expected += ", ";
      expected += QString::fromStdString(sender);
    }
    QString meta =
        "Company inbox: " +
        (config.imap ? QString::fromStdString(config.imap->user) : QString("not named yet")) +
        ". Expected to seal: " + (expected.isEmpty() ? QString("none named") : expected) + ".";
    // A check from today shows only the time, such as 14:05:09; an older one shows the date with
    // hours and minutes. With no success so far, the sentence about it appears only once a mail
    // source is set, so a computer still without one is not told that its checks do not work.
    if (last_ok_at_.isValid()) {
      meta +=
          " Last successful check: " +
          last_ok_at_.toString(last_ok_at_.date() == now.date() ? "HH:mm:ss" : "yyyy-MM-dd HH:mm") +
          ".";
    } else if (config.sources_configured()) {
      meta += " No check has worked yet.";
    }
    status_meta_->setText(meta);
  } catch (...) {
    // An unreadable settings file leaves the rail as it was; the next status change tries again.
  }
}

// Example: wanted 1400 x 1000, minimum 960 x 640, screen area 1280 x 800. The first step gives
// 1400 x 1024, the caps are 1240 and 720, and the result is 1240 x 720. An empty `available`, as
// when no screen is known, skips both caps.
QSize fitted_size(QSize wanted, int min_width, int min_height, QSize available) {
  int width = std::max(min_width, wanted.width());
  int height = std::max(min_height, wanted.height() + 24);
  // The frame the window manager adds sits outside the size asked for: leave room for it. The
  // screen wins over the minimum: what does not fit scrolls.
  if (available.width() > 240) width = std::min(width, available.width() - 40);
  if (available.height() > 240) height = std::min(height, available.height() - 80);
  return {width, height};
}

// Example: in an area of 1280 x 800 at (0, 0) the room runs from (8, 40) to (1271, 791). A 600 x
// 400 window at (900, 500) would end at (1499, 899), so it moves to (672, 392) and keeps its size.
QRect on_screen(const QRect& window, const QRect& available) {
  // Room for the frame the window manager adds: the title bar above, the borders around.
  const QRect room = available.adjusted(FRAME_SIDE, FRAME_TOP, -FRAME_SIDE, -FRAME_SIDE);
  QRect placed = window;
  // The size is cut before any move. A window no larger than the room can be pushed in from the
  // right or bottom without then sticking out on the left or top.
  placed.setSize(window.size().boundedTo(room.size()));
  if (placed.right() > room.right()) placed.moveRight(room.right());
  if (placed.bottom() > room.bottom()) placed.moveBottom(room.bottom());
  if (placed.left() < room.left()) placed.moveLeft(room.left());
  if (placed.top() < room.top()) placed.moveTop(room.top());
  return placed;
}

void OrvaneDesktop::size_to_content(QWidget* window, int min_width, int min_height,
                                    std::optional<QSize> wanted) {
  // Without a layout there is no size hint to work from, so the window is left alone.
  if (window == nullptr || window->layout() == nullptr) return;
  // Makes the layout take in widgets added just now; otherwise the hint read below could be out of
  // date.
  window->layout()->activate();
  // The main window's screen comes first, also for side windows, so that they open on the screen
  // the user is working on.
  const QScreen* screen = this->screen() != nullptr     ? this->screen()
                          : window->screen() != nullptr ? window->screen()
                                                        : QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect();
  const QSize size = fitted_size(wanted.value_or(window->layout()->sizeHint()), min_width,
                                 min_height, available.size());
  // On a small screen the fitted size can be below the minimum, and a larger minimum would force
  // the window back up. Example: 960 x 640 asked for in an area of 900 x 600 gives a size, and so
  // a minimum, of at most 860 x 520.
  window->setMinimumSize(std::min(min_width, size.width()), std::min(min_height, size.height()));
  window->resize(size);
  // A window already open keeps its place (the History window is refilled in place).
  if (window == this || window->isVisible() || available.width() <= 240 ||
      available.height() <= 240)
    return;
  // A side window opens over the main window, wholly on its screen's available area.
  QRect placed(QPoint(0, 0), size);
  // With the main window hidden there is nothing to open over, so the middle of the screen area is
  // used.
  placed.moveCenter(isVisible() ? geometry().center() : available.center());
  window->setGeometry(on_screen(placed, available));
}

// Opens at the lower left corner of the Help button, turned into screen coordinates as popup()
// expects. popup() returns at once and does not wait for a choice.
void OrvaneDesktop::post_help_menu() {
  if (help_shell_ == nullptr || help_menu_ == nullptr) return;
  help_menu_->popup(help_shell_->mapToGlobal(QPoint(0, help_shell_->height())));
}

// deleteLater waits for the event loop, so this may be called from a handler of the very window
// being dismissed. The slot is emptied right away, so it reads as closed even before the window is
// destroyed.
void OrvaneDesktop::dismiss_extra(QPointer<QWidget>& slot) {
  if (slot) slot->deleteLater();
  slot = nullptr;
}

// Each new side window with a slot of its own must be added here, or it stays open when the others
// are closed.
void OrvaneDesktop::close_extra_windows() {
  dismiss_extra(help_win_);
  dismiss_extra(feedback_win_);
  dismiss_extra(history_win_);
}

// Choosing the entry again closes the old window and builds a new one, so there are never two. The
// window has no parent: it goes when the user closes it or when dismiss_extra removes it.
void OrvaneDesktop::show_help() {
  close_extra_windows();
  auto* window = new QWidget(nullptr, Qt::Window);
  // Destroyed on close, never merely hidden: the slot empties itself through the QPointer.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle("Orvane Mail app");
  fill(window, BG);
  help_win_ = window;
  auto* outer = column(window);
  // The recipe is long: on a short screen it scrolls instead of being cut off.
  QScrollArea* scroll = scrolling(window);
  auto* content = new QWidget();
  fill(content, BG);
  column(content, 24, 12, 24, 12);
  build_help(content);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  // Called before show(), because size_to_content leaves the place of a visible window alone. The
  // content's own hint is passed in, as the scroll area would report a limited one.
  size_to_content(window, 540, 520, content->sizeHint() + QSize(24, 0));
  window->show();
  // Comes last because the buttons of this window did not exist at any earlier refresh.
  jobs_->refresh_busy_buttons();
}

void OrvaneDesktop::build_help(QWidget* parent) {
#ifdef ORVANE_HAS_RECIPES
  const QString recipe = QString::fromStdString(recipe_text());
#else
  const QString recipe;
#endif
  QLabel* body = text(parent, recipe.trimmed(), INK, BG, desktop_fonts().FONT_S, 500);
  body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  body->setContentsMargins(4, 4, 4, 4);
  // Lets the recipe text take the spare height of a tall window, so the notes and buttons below it
  // stay together.
  body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  place(parent, body, 0, 8);
  place(parent,
        text(parent,
             "Diagnostics stay on this computer. They omit passwords, tokens, and mail. Email to "
             "Orvane is optional and "
             "only happens when you click it.",
             MUTED, BG, desktop_fonts().FONT_S, 500),
        0, 8);
  ButtonOptions copy;
  copy.bg = CYAN;
  copy.fg = ON_ACCENT;
  copy.hover = QString(CYAN_HOVER);
  place(parent,
        rounded_button(
            parent, "Copy host and port", [this] { actions_->copy_smtp(); }, copy)
            .holder,
        0, 8);
  place(parent,
        rounded_button(
            parent, "Copy helper password", [this] { actions_->copy_helper_password(); }, copy)
            .holder,
        0, 8);
  struct Action {
    const char* label;
    void (DesktopActions::*run)();
  };
  const Action diagnostics[] = {{SAVE_DIAGNOSTICS, &DesktopActions::save_diagnostics},
                                {COPY_DIAGNOSTICS, &DesktopActions::copy_diagnostics},
                                {SEND_DIAGNOSTICS, &DesktopActions::send_diagnostics}};
  // The 3 and the `i < 2` both follow from the length of `diagnostics`: the first two buttons get
  // 8 px below them, the last none. A fourth entry needs both numbers changed, or it is not shown.
  for (int i = 0; i < 3; ++i) {
    ButtonOptions options = card_button(INK, desktop_fonts().FONT, 42);
    options.radius = RADIUS_PILL;
    auto run = diagnostics[i].run;
    place(parent,
          rounded_button(
              parent, diagnostics[i].label, [this, run] { (actions_.get()->*run)(); }, options)
              .holder,
          0, i < 2 ? 8 : 0);
  }
}

}  // namespace orvane::desktop
