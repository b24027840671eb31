// A second start brings the running window back (Windows and Linux). The copy holding the
// instance lock listens on a local socket beside desktop.lock, reachable by this user only; a
// second copy, refused the lock, connects and writes "open" before it exits.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>

class QLocalServer;

namespace orvane::desktop {

inline constexpr const char* OPEN_REQUEST = "open";

// The socket's name for the state folder: a file in it (Unix) or a per-user pipe name (Windows).
QString second_start_address(const std::filesystem::path& state_dir);

class SecondStartServer : public QObject {
 public:
  explicit SecondStartServer(std::function<void()> on_open);
  ~SecondStartServer() override;

  // Only the holder of the instance lock may call this: a socket left by a copy that crashed is
  // replaced, which would otherwise take the address from a live copy. False when it cannot listen.
  bool listen(const std::filesystem::path& state_dir);
  bool listening() const;
  void close();

 private:
  void accept();

  std::function<void()> on_open_;
  QLocalServer* server_ = nullptr;
};

// The second copy's side: asks the running copy to show its window. True when the request was
// written; a copy that does not answer within a second is left alone.
bool ask_running_copy_to_open(const std::filesystem::path& state_dir);

}  // namespace orvane::desktop
