// Windows: local sockets are named pipes in one machine-wide namespace, so the name is made from
// the state folder (which lies in the user's profile); the pipe's access list admits this user
// only (QLocalServer::UserAccessOption).
#include <QCryptographicHash>

#include "desktop/app/shell/shell_second_start.hpp"

namespace orvane::desktop {

QString second_start_address(const std::filesystem::path& state_dir) {
  const QByteArray folder = QString::fromStdWString(state_dir.wstring()).toLower().toUtf8();
  const QByteArray digest =
      QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(32);
  return QStringLiteral("orvane-desktop-") + QString::fromLatin1(digest);
}

}  // namespace orvane::desktop
