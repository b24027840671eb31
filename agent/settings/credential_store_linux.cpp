// Linux credential store: a Secret Service (gnome-keyring, KeePassXC, KWallet's bridge) on the
// user's session bus, spoken to through libsecret.
//
// Nothing is kept here between calls (the secret store remembers detect()'s answer per
// session). Whether a Secret Service answers is asked over a private, time-limited connection; the
// operations themselves use a service proxy opened for the call and dropped after it. libsecret's
// shared default service (secret_service_get) is avoided: it would pin the session bus connection
// for the life of the process and keep talking to a bus that an environment change (a new login
// session, a test's bus) replaced.
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "agent/settings/credential_store.hpp"
#include "agent/settings/error.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/env.hpp"

namespace orvane::agent::credential_store {
namespace {

constexpr const char* SECRETS_BUS_NAME = "org.freedesktop.secrets";
constexpr const char* SECRETS_PATH = "/org/freedesktop/secrets";
// Long enough for the bus to start an activatable keyring daemon, short enough that a hung
// peer does not freeze the window.
constexpr guint CONNECT_TIMEOUT_MS = 3000;
constexpr int PING_TIMEOUT_MS = 5000;
// How long detect() waits for a Secret Service that is registered but not yet answering (a
// keyring still unlocking at login) before it gives up on the wait, and the pause between tries.
constexpr gint64 PRESENT_WAIT_US = 15 * G_USEC_PER_SEC;
constexpr gulong RETRY_PAUSE_US = 250 * 1000;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string message() const { return error != nullptr ? error->message : "unknown error"; }
};

// The session bus address as GLib itself would find it, minus autolaunch: a desktop agent must
// not spawn a bus (or an X11 helper) just to learn that there is no keyring.
std::optional<std::string> session_bus_address() {
  const std::string explicit_address = util::get_env_or_empty("DBUS_SESSION_BUS_ADDRESS");
  if (!explicit_address.empty()) return explicit_address;
  const std::string runtime_dir = util::get_env_or_empty("XDG_RUNTIME_DIR");
  if (runtime_dir.empty()) return std::nullopt;
  const std::string socket_path = runtime_dir + "/bus";
  struct stat st {};
  if (::stat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socket_path.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

struct ConnectWait {
  GDBusConnection* connection = nullptr;
  GError* error = nullptr;
  bool done = false;
};

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<ConnectWait*>(data);
  wait->connection = g_dbus_connection_new_for_address_finish(result, &wait->error);
  wait->done = true;
}

gboolean on_connect_timeout(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

// Connects and authenticates within CONNECT_TIMEOUT_MS. On failure returns null and, when
// `why` is given, the reason.
GRef<GDBusConnection> connect_bus(const std::string& address, std::string* why) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  ConnectWait wait;
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, on_connected, &wait);
  GSource* timer = g_timeout_source_new(CONNECT_TIMEOUT_MS);
  g_source_set_callback(timer, on_connect_timeout, cancellable, nullptr);
  g_source_attach(timer, context);
  while (!wait.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (wait.error != nullptr) {
    if (why != nullptr) *why = wait.error->message;
    g_error_free(wait.error);
  }
  return GRef<GDBusConnection>(wait.connection);
}

void close_bus(GDBusConnection* connection) {
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
}

bool ping_secret_service(GDBusConnection* connection, int timeout_ms, std::string* why) {
  ErrorHolder error;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, SECRETS_BUS_NAME, SECRETS_PATH, "org.freedesktop.DBus.Peer", "Ping", nullptr,
      nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error.error);
  if (reply == nullptr) {
    if (why != nullptr) *why = error.message();
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// A private connection to the session bus on which a Secret Service answers, or null.
GRef<GDBusConnection> open_secret_service_bus(std::string* why) {
  const auto address = session_bus_address();
  if (!address) {
    if (why != nullptr) *why = "no D-Bus session bus";
    return nullptr;
  }
  GRef<GDBusConnection> connection = connect_bus(*address, why);
  if (!connection) return nullptr;
  if (!ping_secret_service(connection.get(), PING_TIMEOUT_MS, why)) {
    close_bus(connection.get());
    return nullptr;
  }
  return connection;
}

// Asks the bus daemon itself (which always answers) whether the Secret Service name has an owner
// now or can be started on demand; the service need not answer for that.
bool secret_service_registered(GDBusConnection* connection) {
  auto ask = [&](const char* method, GVariant* args, const char* reply_type) -> GVariant* {
    return g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                       PING_TIMEOUT_MS, nullptr, nullptr);
  };
  if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", SECRETS_BUS_NAME), "(b)")) {
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (has_owner) return true;
  }
  GVariant* names = ask("ListActivatableNames", nullptr, "(as)");
  if (names == nullptr) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(names, "(as)", &iter);
  bool activatable = false;
  const gchar* name = nullptr;
  while (!activatable && g_variant_iter_loop(iter, "&s", &name)) {
    activatable = g_strcmp0(name, SECRETS_BUS_NAME) == 0;
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return activatable;
}

bool available_now(std::string* why) {
  GRef<GDBusConnection> connection = open_secret_service_bus(why);
  if (!connection) return false;
  close_bus(connection.get());
  return true;
}

// One store or look-up. libsecret's service proxy always runs over GLib's shared session-bus
// connection, so that connection is taken first and told not to end the process when the bus
// goes away (a logout, a restarted keyring session). Both are released when the operation
// ends, so the next call connects afresh to whatever session the environment names then.
struct ServiceCall {
  GRef<GDBusConnection> bus;
  GRef<SecretService> service;

  ServiceCall() {
    std::string why;
    if (!available_now(&why)) throw SettingsError("The Secret Service does not answer: " + why);
    ErrorHolder error;
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error));
    if (!bus) throw SettingsError(error.message());
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE,
                                           nullptr, &error.error));
    if (!service) throw SettingsError(error.message());
  }
  ServiceCall(const ServiceCall&) = delete;
  ServiceCall& operator=(const ServiceCall&) = delete;
};

// Generic passwords keyed by service and account. DONT_MATCH_NAME lets other tools find and
// edit the entries by those two attributes alone (secret-tool lookup service orvane-agent
// account imap.password).
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

struct Attributes {
  GHashTable* table;
  explicit Attributes(const std::string& account)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(KEYRING_SERVICE));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

}  // namespace

Presence detect() {
  Presence presence;
  const auto address = session_bus_address();
  if (!address) {
    presence.why = "no D-Bus session bus";
    return presence;
  }
  GRef<GDBusConnection> connection = connect_bus(*address, &presence.why);
  if (!connection) {
    presence.why = "the D-Bus session bus does not answer: " + presence.why;
    return presence;
  }
  presence.present = secret_service_registered(connection.get());
  if (!presence.present) {
    presence.why = "no Secret Service on the D-Bus session bus";
  } else {
    // Registered but perhaps still starting: try again until it answers or the wait is over.
    const gint64 deadline = g_get_monotonic_time() + PRESENT_WAIT_US;
    for (;;) {
      const gint64 left_ms = (deadline - g_get_monotonic_time()) / 1000;
      if (left_ms <= 0) break;
      const int timeout_ms = static_cast<int>(std::min<gint64>(left_ms, PING_TIMEOUT_MS));
      if (ping_secret_service(connection.get(), timeout_ms, &presence.why)) {
        presence.answering = true;
        presence.why.clear();
        break;
      }
      g_usleep(RETRY_PAUSE_US);
    }
  }
  close_bus(connection.get());
  return presence;
}

std::string session_id() { return session_bus_address().value_or(""); }

bool available() { return available_now(nullptr); }

std::string component_name() { return "gnome-keyring (or another Secret Service)"; }

void put(const std::string& account, const std::string& value) {
  ServiceCall session;
  Attributes attributes(account);
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  const std::string label = std::string(KEYRING_SERVICE) + " " + account;
  ErrorHolder error;
  // No collection given: the user's default keyring. Items with the same attributes are
  // replaced, so a second store wins.
  const gboolean stored =
      secret_service_store_sync(session.service.get(), schema(), attributes.table, nullptr,
                                label.c_str(), secret, nullptr, &error.error);
  secret_value_unref(secret);
  if (!stored) throw SettingsError(error.message());
}

std::optional<std::string> get(const std::string& account) {
  ServiceCall session;
  Attributes attributes(account);
  ErrorHolder error;
  SecretValue* secret = secret_service_lookup_sync(session.service.get(), schema(),
                                                   attributes.table, nullptr, &error.error);
  if (secret == nullptr) {
    if (error.error != nullptr) throw SettingsError(error.message());
    return std::nullopt;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  std::string text(bytes, length);
  secret_value_unref(secret);
  return text;
}

}  // namespace orvane::agent::credential_store
