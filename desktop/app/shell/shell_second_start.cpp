/*
 * Carries the one-line "open" request between two copies of the program over a local socket. The
 * running copy's server accepts peers from the event loop and calls on_open_ for a matching line;
 * the second copy uses blocking waits instead, so it needs no event loop. Both derive the address
 * from the same state folder, which is how they meet.
 */
#include "desktop/app/shell/shell_second_start.hpp"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace orvane::desktop {
namespace {

constexpr int kWaitMs = 1000;
// A request is one short line; anything longer is not ours and is dropped.
constexpr qint64 kMaxRequest = 64;

}  // namespace

SecondStartServer::SecondStartServer(std::function<void()> on_open)
    : on_open_(std::move(on_open)) {}

SecondStartServer::~SecondStartServer() { close(); }

bool SecondStartServer::listen(const std::filesystem::path& state_dir) {
  close();
  std::error_code error;
  // The error code only keeps this from throwing; the result is judged by whether listen()
  // succeeds.
  std::filesystem::create_directories(state_dir, error);
  const QString address = second_start_address(state_dir);
  server_ = new QLocalServer(this);
  // Must be set before listen(), which applies the access rights as it creates the socket.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
  if (!server_->listen(address)) {
    // We hold the lock, so whatever is at the address belongs to a copy that is gone.
    QLocalServer::removeServer(address);
    if (!server_->listen(address)) {
      delete server_;
      server_ = nullptr;
      return false;
    }
  }
  return true;
}

bool SecondStartServer::listening() const { return server_ != nullptr && server_->isListening(); }

void SecondStartServer::close() {
  if (server_ == nullptr) return;
  server_->close();
  delete server_;
  server_ = nullptr;
}

void SecondStartServer::accept() {
  // One newConnection signal may stand for several waiting peers, so the queue is drained.
  while (server_ != nullptr && server_->hasPendingConnections()) {
    QLocalSocket* peer = server_->nextPendingConnection();
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    // A peer that connects and says nothing is not left holding a connection.
    QTimer::singleShot(5000, peer, [peer] { peer->abort(); });
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
      if (peer->bytesAvailable() > kMaxRequest) {
        peer->abort();
        return;
      }
      // A line may arrive in pieces: wait for the next readyRead while the peer is connected, but
      // take what is there once it has left.
      if (!peer->canReadLine() && peer->state() == QLocalSocket::ConnectedState) return;
      const QByteArray line = peer->readLine(kMaxRequest + 1).trimmed();
      peer->disconnectFromServer();
      if (line == OPEN_REQUEST && on_open_) on_open_();
    });
  }
}

// Each wait has its own limit of kWaitMs, so the call can block for about three seconds in all.
// True says nothing about whether the window was shown.
bool ask_running_copy_to_open(const std::filesystem::path& state_dir) {
  QLocalSocket socket;
  socket.connectToServer(second_start_address(state_dir));
  if (!socket.waitForConnected(kWaitMs)) return false;
  socket.write(QByteArray(OPEN_REQUEST) + '\n');
  const bool written = socket.waitForBytesWritten(kWaitMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWaitMs);
  return written;
}

}  // namespace orvane::desktop
