/*
 * Runs a set of independent checks on one installation and turns them into lines that each carry a
 * state, a detail and, where something is wrong, a fix for the user. run_self_test copies the
 * settings, starts the checks together on detached threads, and gathers their lines in a fixed
 * order under one shared deadline. A check reports an expected trouble as a line of its own; an
 * exception that escapes it, or a missed deadline, becomes a "not run" line under the names
 * registered for that check. The overload that loads the settings also saves its result as JSON in
 * the state directory, from where load_self_test reads it back. The JSON words and the printed
 * marks come from the same table.
 */
#include "agent/diag/self_test.hpp"

#include <curl/curl.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "agent/autoseal/seal.hpp"
#include "agent/autoseal/submit_socket.hpp"
#include "agent/diag/port_owner.hpp"
#include "agent/oauth/stored_sign_in.hpp"
#include "agent/oauth/token_endpoint.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/detached_work.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "agent/util/socket.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"
#include "agent/util/tls.hpp"
#include "agent/watch/graph_source.hpp"
#include "agent/watch/imap_source.hpp"
#include "agent/watch/notify.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;
using util::Json;

namespace {

// Each network step of a check waits at most this long, so a check ends on its own before its
// time limit in all but the strangest cases.
constexpr std::chrono::seconds kStepLimit{10};

// A line built here has an empty fix, as there is nothing for the user to do.
CheckLine ok(const char* name, std::string detail) {
  return {name, CheckState::ok, std::move(detail), ""};
}
CheckLine red(const char* name, std::string detail, std::string fix) {
  return {name, CheckState::failed, std::move(detail), std::move(fix)};
}
// For a check that could not reach a verdict. red_lines counts this state beside the failures, so
// such a line also keeps the result from being all green, and its fix is printed.
CheckLine unrun(const char* name, std::string detail, std::string fix) {
  return {name, CheckState::not_run, std::move(detail), std::move(fix)};
}
// For a feature that is switched off. The line is listed but does not count in red_lines, so
// switching a feature off does not spoil the result.
CheckLine unused(const char* name, std::string detail) {
  return {name, CheckState::not_used, std::move(detail), ""};
}

// A host that contains a colon is taken for an IPv6 literal and put in brackets, so that its own
// colons cannot be confused with the one before the port: "::1" and 25 give "[::1]:25",
// "localhost" and 25 give "localhost:25".
std::string endpoint(const std::string& host, int port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

// ---- the helper's port

CheckLine helper_port_line(const AgentConfig& config, bool own_helper_running) {
  if (!config.outbound || !config.outbound->enabled)
    return unused(CHECK_HELPER_PORT, "auto-seal is off, so no helper needs a port");
  const std::string host = config.outbound->listen_host;
  const int port = config.outbound->listen_port;
  const std::string where = endpoint(host, port);
  PortUse use = port_use(port);
  // A default PortUse, as the Windows port_use returns, has known == false; only then does the
  // check open a connection itself. The probe can tell that someone listens but not who, so holder
  // stays empty.
  if (!use.known) {
    // No table to read here: a connection that is accepted means someone listens.
    try {
      // The connection is closed as soon as it is made, since being accepted is the whole answer.
      // The wait here is three seconds, shorter than kStepLimit.
      util::net::close_socket(
          util::net::connect_tcp(host, static_cast<std::uint16_t>(port), std::chrono::seconds(3)));
      use.listening = true;
    } catch (const util::StreamError&) {
      // A refusal and a time-out both arrive as StreamError and both count as "nobody listens".
      use.listening = false;
    }
  }
  // The tail of a longer sentence: it starts in lower case because the callers put it after "Quit
  // ..., ".
  const std::string change_port =
      "or choose another helper port in Settings and give the mail program the same port.";
  // A silent port has two meanings. If the caller says its own helper is running, the helper
  // should be listening, so silence is a failure; otherwise the port is simply available and the
  // line is ok.
  if (!use.listening) {
    if (own_helper_running)
      return red(CHECK_HELPER_PORT, "nothing listens on " + where + ": the helper is not running",
                 "Quit Orvane and open it again; if this stays red, save the settings again.");
    return ok(CHECK_HELPER_PORT, where + " is free for the helper");
  }
  // This must come before holder is dereferenced below: a listening port may have no named owner,
  // either because the probe found it or because the system's tables did not give one.
  if (!use.holder)
    return red(CHECK_HELPER_PORT,
               where + " is held by another program (this computer does not say which)",
               "Quit the other mail tool or relay that uses port " + std::to_string(port) + ", " +
                   change_port);
  const PortHolder& holder = *use.holder;
  const std::string who = holder.name + " (process " + std::to_string(holder.pid) + ")";
  // The process id is compared before the name, so a helper inside this very process is reported
  // as this Orvane's own, and the name test below is left to tell other Orvane processes from
  // foreign programs.
  if (holder.pid == current_process_id())
    return ok(CHECK_HELPER_PORT, where + " is held by this Orvane's helper");
  if (holder.name.starts_with("orvane"))
    return ok(CHECK_HELPER_PORT, where + " is held by Orvane's helper in " + who);
  return red(CHECK_HELPER_PORT, where + " is held by another program: " + who,
             "Quit " + who + ", " + change_port);
}

// ---- IPv6 loopback

CheckLine ipv6_line() {
  using agent::submit_net::accept_client;
  using agent::submit_net::open_listener;
  const std::string fix =
      "Turn IPv6 on for this computer's own loopback (::1); mail programs that say \"localhost\" "
      "may try it first.";
  // All three start as "no socket", so that close_all can run after a failure at any step and
  // closes just those that were opened.
  util::net::SocketHandle listener = util::net::kNoSocket;
  util::net::SocketHandle client = util::net::kNoSocket;
  util::net::SocketHandle accepted = util::net::kNoSocket;
  // The handles are not closed by a destructor, so both the normal path and the exception path
  // have to call this.
  const auto close_all = [&] {
    for (auto socket : {accepted, client, listener})
      if (socket != util::net::kNoSocket) util::net::close_socket(socket);
  };
  try {
    int port = 0;
    // Port 0 lets the system pick a free port, which comes back in `port`; the check therefore
    // does not collide with the helper's configured port.
    listener = open_listener("::1", 0, port);
    // One thread can play both sides: the system completes a TCP connection to a listening socket
    // before accept is called, so connecting first does not deadlock.
    client = util::net::connect_tcp("::1", static_cast<std::uint16_t>(port), kStepLimit);
    std::string peer;
    // The wait is bounded so that accept_client is not entered with nobody to accept. If it runs
    // out, `accepted` keeps its initial value, and that is what the test below looks for.
    if (util::net::wait_socket(listener, false, kStepLimit))
      accepted = accept_client(listener, peer);
    close_all();
    // close_all works on copies of the handles, so after it `accepted` still tells whether a
    // connection had arrived.
    if (accepted == util::net::kNoSocket)
      return red(CHECK_IPV6, "a connection to [::1] was not accepted", fix);
    return ok(CHECK_IPV6, "[::1] accepts connections");
  } catch (const std::exception& error) {
    close_all();
    return red(CHECK_IPV6, std::string("[::1] cannot be used: ") + error.what(), fix);
  }
}

// ---- desktop notifications

CheckLine notifications_line(const AgentConfig& config) {
  if (!config.desktop_notifications)
    return unused(CHECK_NOTIFICATIONS,
                  "popup warnings are off; warnings go to the history and LATEST-ALERT.txt only");
  // The conditions are tested from the cheapest to the most telling: popups switched on, a tool
  // present, a desktop session on Linux, and only then a real popup. Each early return names the
  // first thing that is missing.
  const PopupPlatform platform = popup_platform();
  const auto command =
      popup_command(platform, POPUP_PROBE_TITLE, POPUP_PROBE_BODY, util::find_program);
  const std::string fix_service =
      "Start the notification service of your desktop (or install one); until then warnings "
      "show only in the window, its History and LATEST-ALERT.txt.";
  if (!command)
    return red(CHECK_NOTIFICATIONS, "this computer has no tool to show a popup warning",
               platform == PopupPlatform::linux_os
                   ? "Install notify-send (the libnotify-bin package) so warnings can pop up."
                   : "Warnings cannot pop up here; open the History window to see them.");
  // Either variable is enough to go on, because a D-Bus client can take the session bus address
  // from the first or look for the bus socket in the directory named by the second. Only when both
  // are empty is there no session to reach.
  if (platform == PopupPlatform::linux_os &&
      util::get_env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty() &&
      util::get_env_or_empty("XDG_RUNTIME_DIR").empty())
    return red(CHECK_NOTIFICATIONS, "no desktop session to show popups in",
               "Run Orvane inside your desktop session, not from a remote shell or a service.");
  // Finding the tool proves nothing: without a notification service notify-send exits 1 and
  // nothing shows. A short, quiet test popup has to be shown for this line to be green.
  if (!command->wait)
    return unrun(CHECK_NOTIFICATIONS,
                 "popups are handed to " + command->method +
                     ", which does not say whether one "
                     "showed",
                 "Watch for the Orvane test popup when the self-test runs.");
  std::vector<std::string> argv = command->argv;
  // Only notify-send understands the quiet options, so the command of another method is run as
  // popup_command built it.
  if (command->method == METHOD_NOTIFY_SEND) argv = popup_probe_argv(argv);
  try {
    util::ProcessOptions options;
    options.environment = util::child_environment();
    options.capture_output = true;
    // Without a limit, a tool waiting for a notification service that does not answer would hold
    // this check until the deadline of the whole self-test.
    options.time_limit = POPUP_TIME_LIMIT;
    const util::ProcessResult result = util::run_process(argv, options);
    // Tested before the exit code, so that a tool that hung is reported as an unanswered service
    // and not by whatever exit code goes with a run that was cut off.
    if (result.timed_out)
      return red(CHECK_NOTIFICATIONS,
                 command->method + " did not finish within " +
                     std::to_string(POPUP_TIME_LIMIT.count()) +
                     " seconds: no notification service answers",
                 fix_service);
    if (result.exit_code != 0) {
      // Only the first line of the tool's error output is quoted, which keeps a long complaint
      // from spreading over the report. When the tool said nothing, the colon is left out too and
      // just the exit code appears.
      std::string said = util::trim_space(result.errors);
      if (const auto end = said.find('\n'); end != std::string::npos) said.resize(end);
      if (said.size() > 160) said = said.substr(0, 160) + "...";
      return red(CHECK_NOTIFICATIONS,
                 command->method + " could not show a popup (exit " +
                     std::to_string(result.exit_code) + (said.empty() ? "" : ": " + said) + ")",
                 fix_service);
    }
  } catch (const std::exception& error) {
    // Reached when the tool could not be run at all, as opposed to running and failing, which is
    // handled above by its exit code.
    return red(CHECK_NOTIFICATIONS,
               command->method + " could not be started: " + std::string(error.what()),
               fix_service);
  }
  return ok(CHECK_NOTIFICATIONS, "a test popup was shown with " + command->method);
}

// ---- secret store

CheckLine secrets_line(const AgentConfig& config) {
  // The read counts as a success whether or not a token is stored: its result is ignored, and only
  // an exception makes the line red. An installation without a token can therefore still have a
  // green line here.
  try {
    const std::string backend = secret_backend();
    // Reading one entry proves the store answers; the value itself is dropped at once.
    (void)get_secret(TOKEN_SECRET, config.state_dir);
    if (backend == "keyring") return ok(CHECK_SECRETS, "the system keyring answers");
    if (backend == "dpapi") return ok(CHECK_SECRETS, "the protected secrets file can be read");
    return ok(CHECK_SECRETS, "secrets are in an owner-only file (no system keyring here)");
  } catch (const std::exception& error) {
    // The advice depends on the backend: protected secrets that cannot be read have to be entered
    // again, while a keyring may only need unlocking.
    const bool dpapi = secret_backend() == "dpapi";
    return red(CHECK_SECRETS, std::string("the secret store cannot be read: ") + error.what(),
               dpapi ? "Enter the sender token and the mailbox passwords again in the settings and "
                       "save them: they are then protected for this Windows user on this computer."
                     : "Unlock the system keyring (sign out and in again), then save the settings "
                       "again.");
  }
}

// ---- seal service and clock

std::vector<CheckLine> service_lines(const AgentConfig& config, const util::Clock& clock) {
  // Each way out returns two lines, service first and clock second, in the order in which
  // run_self_test registers their names. Both come from a single request: the clock line uses the
  // Date header of the same answer, so without an answer there is no time to compare.
  const std::string base = services::strip_base_url(config.base_url);
  const std::string fix_service =
      "Check the internet connection and that a firewall or proxy lets Orvane reach " + base + ".";
  const char* clock_unknown = "the seal service did not answer, so its time is unknown";
  try {
    // Done before the request is built, so an address that is refused is not contacted. The
    // refusal ends in the last handler below, whose fix speaks of the address and not of the
    // connection.
    services::require_allowed_service_url(base, "base_url");
    util::HttpRequest request;
    request.url = services::join_url(base, "/");
    request.timeout = kStepLimit;
    request.connect_timeout = kStepLimit;
    // Only the status and the Date header are used; the limit of 1 MiB keeps an unexpectedly large
    // page from being read in full.
    request.max_response_bytes = 1024 * 1024;
    const util::HttpResponse response = util::http_request(request);
    // Read straight after the answer, to stay close to the moment the service stamped its Date.
    // What time passed in between is still part of the measured skew, which the tolerance in
    // clock_line absorbs.
    const util::TimePoint ours = clock.now();
    const bool tls = base.starts_with("https://");
    CheckLine service =
        ok(CHECK_SERVICE, tls ? base + " answers over TLS with a certificate we trust"
                              : base + " answers (plain HTTP, allowed on this computer only)");
    // An answer below 500, a 404 for instance, still proves that the service can be reached and
    // leaves the line ok. With 500 or above the line turns red, but the clock is still judged, as
    // the Date header may be there all the same.
    if (response.status >= 500)
      service = red(CHECK_SERVICE,
                    base + " answers with an error (HTTP " + std::to_string(response.status) + ")",
                    "The service has a problem of its own; try again later.");
    const auto date = response.header("Date");
    // A missing Date header and one that does not parse both become nullopt, which clock_line
    // reports as "not run" and not as a wrong clock.
    return {service, clock_line(ours, date ? parse_http_date(*date) : std::nullopt)};
  } catch (const util::HttpError& error) {
    // A certificate problem is split from the other transport failures because the cure differs:
    // something in between replaces the certificate, as against no connection at all.
    const bool insecure = error.failure == util::TransportFailure::insecure;
    CheckLine service =
        insecure
            ? red(CHECK_SERVICE, base + ": its certificate is not trusted (" + error.what() + ")",
                  "Something between this computer and the service replaces its "
                  "certificate (a proxy or security tool): let Orvane's connections through "
                  "unchanged.")
            : red(CHECK_SERVICE, base + " cannot be reached: " + error.what(), fix_service);
    return {service, unrun(CHECK_CLOCK, clock_unknown, "Fix the seal service line first.")};
  } catch (const std::exception& error) {
    return {red(CHECK_SERVICE, error.what(), "Correct the seal service address in the settings."),
            unrun(CHECK_CLOCK, clock_unknown, "Fix the seal service line first.")};
  }
}

// ---- mailbox login

// A sign-in that gave no token: lost (`lost` says so, `fix` tells how to sign in again), or
// failing for another reason, said in the user's words.
CheckLine sign_in_trouble_line(const AgentConfig& config, const oauth::OAuthError& error,
                               const std::string& lost, const std::string& fix) {
  // "invalid_grant" is the OAuth code for a grant that has expired or been revoked, so only a new
  // sign-in helps. Other codes go on below, where the user is told that the sign-in is kept.
  if (error.code() == "invalid_grant") return red(CHECK_MAILBOX, lost, fix);
  std::string name = "the sign-in service";
  try {
    // Looking up the provider's name may throw. The exception is dropped on purpose, because the
    // general name set above is good enough and the real error still has to be reported.
    if (config.sign_in) name = oauth::provider_for(*config.sign_in).display_name;
  } catch (const std::exception&) {
  }
  std::string words = oauth::user_message(error, name);
  while (!words.empty() && words.back() == '.') words.pop_back();
  return red(CHECK_MAILBOX, words,
             "The sign-in itself is kept; the watch tries again every minute (the app "
             "registration: docs/sign-in.md).");
}

// Each watched Microsoft 365 mailbox answers one light listing with the token the watch uses.
CheckLine graph_mailbox_line(const AgentConfig& config) {
  const GraphSettings& graph = *config.graph;
  const std::string fix_sign_in =
      "Sign in to Microsoft 365 again (Settings, Sign in), or paste a new Graph token.";
  // Entries that are blank after trimming are dropped, so { " sales ", "" } leaves just "sales".
  // If nothing is left, the list becomes "me", Graph's word for the signed-in user's own mailbox.
  std::vector<std::string> mailboxes;
  for (const std::string& mailbox : graph.mailboxes) {
    if (std::string user = util::trim_ascii(mailbox); !user.empty())
      mailboxes.push_back(std::move(user));
  }
  if (mailboxes.empty()) mailboxes.emplace_back("me");
  const auto named = [](const std::string& user) {
    return user == "me" ? std::string("the signed-in mailbox") : user;
  };
  // Declared outside the try block and updated in the loop, so that the handlers can name the
  // mailbox that was being checked. It starts with the first one, to have a name for a failure
  // that comes before the loop.
  std::string current = named(mailboxes.front());
  try {
    const auto tokens = oauth::shared_token_source(config);
    const bool signs_in = tokens && config.sign_in->use == "graph";
    // With a sign-in for Graph the fixed token stays empty and the source fetches its own from
    // `tokens`; otherwise the token stored with the settings is used.
    const std::string token = signs_in ? std::string() : graph.token(config.state_dir);
    for (const std::string& user : mailboxes) {
      current = named(user);
      GraphSource source(token, graph.folder, user);
      if (signs_in) source.use_token_source(tokens);
      // The first mailbox that fails throws and ends the loop, so the line names one mailbox even
      // if later ones have trouble too. The ok line below is reached only when all of them
      // answered.
      source.check_access();
    }
  } catch (const oauth::OAuthError& error) {
    return sign_in_trouble_line(config, error, "the Microsoft 365 sign-in is no longer valid",
                                fix_sign_in);
  } catch (const GraphHttpError& error) {
    // 401, 403 and 404 are separated because each has its own remedy: sign in again, have the
    // administrator grant access, or correct the address or folder. Another status is passed on as
    // Graph's own trouble.
    if (error.status == 401)
      return red(CHECK_MAILBOX, "Microsoft Graph refused the sign-in for " + current, fix_sign_in);
    if (error.status == 403)
      return red(CHECK_MAILBOX, "Microsoft Graph does not let this sign-in read " + current,
                 "Ask your Microsoft 365 administrator to grant Mail.Read on that mailbox.");
    if (error.status == 404)
      return red(CHECK_MAILBOX,
                 "Microsoft Graph has no folder \"" + graph.folder + "\" in " + current,
                 "Correct the mailbox address or folder in Settings.");
    return red(CHECK_MAILBOX,
               "Microsoft Graph answered " + std::string(error.what()) + " for " + current,
               "Try again later; if it stays, check Microsoft 365's service status.");
  } catch (const SettingsError& error) {
    return red(CHECK_MAILBOX, error.what(), fix_sign_in);
  } catch (const util::HttpError& error) {
    return red(CHECK_MAILBOX, "Microsoft Graph cannot be reached: " + std::string(error.what()),
               "Check the connection (and a proxy or security tool in the way).");
  } catch (const std::exception& error) {
    // The handlers are tried in order, so this general one has to stay last; placed earlier, it
    // would swallow the specific errors derived from std::exception along with their better
    // advice.
    return red(CHECK_MAILBOX, current + ": " + error.what(), "Check the Microsoft 365 settings.");
  }
  return ok(CHECK_MAILBOX, mailboxes.size() == 1
                               ? named(mailboxes.front()) + " can be read through Microsoft Graph"
                               : std::to_string(mailboxes.size()) +
                                     " mailboxes can be read through Microsoft Graph");
}

// Only one kind of mailbox is checked, in the order IMAP, Graph, watched folder. Each path through
// the IMAP block returns, so a failing IMAP login does not fall through to the Graph settings.
CheckLine mailbox_line(const AgentConfig& config) {
  if (config.imap) {
    const ImapSettings& imap = *config.imap;
    const std::string where = endpoint(imap.host, imap.port);
    const bool signs_in = config.sign_in && config.sign_in->use == "mail";
    const std::string fix_password =
        signs_in ? "Sign the mailbox in again (Settings, Sign in)."
                 : "Enter the mailbox password again in Settings and save (for Gmail or "
                   "Microsoft 365 with two-step sign-in, an app password).";
    try {
      // Connecting and each command get their own limit of ten seconds. A session of several slow
      // steps can add up to more than one step's limit, and the deadline in run_self_test covers
      // that case.
      ImapLimits limits;
      limits.connect = kStepLimit;
      limits.command = kStepLimit;
      auto client =
          ImapClient::connect(imap.host, imap.port, imap.ssl, util::real_stream_factory(), limits);
      if (signs_in) {
        const auto tokens = oauth::shared_token_source(config);
        // A sign-in is configured here, so a missing token source is an inner contradiction. The
        // general handler below turns the exception into a red line, where using the null pointer
        // would crash.
        if (!tokens) throw std::logic_error("a sign-in without a token source");
        client->authenticate_bearer(imap.user, imap.host, imap.port, tokens->access_token());
      } else {
        client->login(imap.user, imap.password());
      }
      client->logout();
      return ok(CHECK_MAILBOX, imap.user + " logs in at " + where);
    } catch (const oauth::OAuthError& error) {
      // An expired sign-in and a sign-in service that cannot be reached are told apart in
      // sign_in_trouble_line; the text about the lost sign-in is used only for the first.
      return sign_in_trouble_line(
          config, error, "the sign-in of " + imap.user + " is no longer valid", fix_password);
    } catch (const ImapLoginRefused&) {
      return red(CHECK_MAILBOX, where + " refused the login of " + imap.user, fix_password);
    } catch (const ImapTokenRejected&) {
      return red(CHECK_MAILBOX, where + " refused the sign-in of " + imap.user, fix_password);
    } catch (const SettingsError& error) {
      return red(CHECK_MAILBOX, error.what(), fix_password);
    } catch (const util::StreamError& error) {
      return red(CHECK_MAILBOX, where + " cannot be reached: " + error.what(),
                 "Check the mailbox server name and port in Settings, and the connection.");
    } catch (const std::exception& error) {
      return red(CHECK_MAILBOX, where + ": " + error.what(),
                 "Check the mailbox server name, port and security in Settings.");
    }
  }
  if (config.graph) return graph_mailbox_line(config);
  if (config.folder) {
    std::error_code error;
    // The overload with an error code does not throw, so a folder that is absent, cannot be looked
    // at or is not a directory gives the same red line.
    if (fs::is_directory(config.folder->inbox, error))
      return ok(CHECK_MAILBOX, "the watched folder is there (no login needed)");
    return red(CHECK_MAILBOX,
               "the watched folder " + path_to_text(config.folder->inbox) + " is missing",
               "Choose the folder again in Settings.");
  }
  return red(CHECK_MAILBOX, "no company mailbox is set up", "Name the company inbox in Settings.");
}

// ---- upstream SMTP login

struct CurlHandle {
  // May be null when libcurl cannot create a handle, so the user of this struct tests it first.
  // The destructor ends the session on each way out of smtp_line, exceptions included.
  CURL* handle = curl_easy_init();
  ~CurlHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

CheckLine smtp_line(const AgentConfig& config) {
  if (!config.outbound || !config.outbound->enabled)
    return unused(CHECK_SMTP, "auto-seal is off, so nothing is forwarded");
  const OutboundSettings& out = *config.outbound;
  const bool graph = config.sign_in && config.sign_in->use == "graph";
  // Mail sent through Graph has no SMTP session to try, so this returns before the SMTP settings
  // are looked at; an empty server name is no failure in that case.
  if (graph)
    return unrun(CHECK_SMTP, "sealed mail leaves through Microsoft Graph; there is no SMTP login",
                 "Use First consequential send to try the whole way out.");
  if (out.smtp_host.empty())
    return red(CHECK_SMTP, "no SMTP server is set for auto-seal",
               "Enter the SMTP server of your mail provider in Settings.");
  const std::string where = endpoint(out.smtp_host, out.smtp_port);
  const bool signs_in = config.sign_in && config.sign_in->use == "mail";
  // A configured SMTP user wins. The account of the sign-in fills in only when that user is empty
  // and the mail sign-in is in use; with neither, the name stays empty and a good answer is
  // reported as "no login set".
  const std::string user =
      !out.smtp_user.empty() || !signs_in ? out.smtp_user : config.sign_in->account;
  try {
    util::curl_global_setup();
    CurlHandle curl;
    if (!curl.handle) throw std::runtime_error("cannot create an SMTP connection");
    CURL* h = curl.handle;
    std::string bearer;
    if (signs_in) {
      const auto tokens = oauth::shared_token_source(config);
      if (tokens) bearer = tokens->access_token();
    }
    const std::string password = out.password();
    const std::string url = "smtp://" + where;
    const std::string ca_file = ca_bundle_path().string();
    const long limit = static_cast<long>(kStepLimit.count());
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Limits libcurl to SMTP for this handle, so the URL built from the settings cannot lead it to
    // another protocol.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    // Keeps libcurl from using signals for its time-outs, which would be unsound here because the
    // check runs on a thread beside others. It also stops libcurl from ignoring SIGPIPE itself,
    // hence the SigpipeGuard around the transfer.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limit);
    // The whole session, login included, may take 20 seconds, of which connecting may use 10.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 2 * limit);
    set_upstream_security(h, out.starttls, ca_file, user, password, bearer);
    // No message: after the greeting, STARTTLS and the login, one NOOP ends the session.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    CURLcode rc;
    {
      // The inner block confines the guard to the transfer, so SIGPIPE is handled differently only
      // while libcurl may write to a connection that the server has closed.
      util::net::SigpipeGuard no_sigpipe;
      rc = curl_easy_perform(h);
    }
    // libcurl fills the buffer only when it has something particular to say. The buffer starts
    // zeroed, so an empty one means falling back to the general text for the code.
    const std::string text = error_text[0] ? error_text : curl_easy_strerror(rc);
    switch (rc) {
      case CURLE_OK:
        return ok(CHECK_SMTP,
                  user.empty() ? where + " answers (no login set)" : user + " logs in at " + where);
      case CURLE_LOGIN_DENIED:
        return red(CHECK_SMTP, where + " refused the login of " + user,
                   signs_in ? "Sign the mailbox in again (Settings, Sign in)."
                            : "Enter the SMTP password again in Settings and save (for Gmail or "
                              "Microsoft 365 with two-step sign-in, an app password).");
      // The three ways to end without usable TLS: the certificate does not verify, the handshake
      // fails, or the required encryption cannot be had from the server. They share one fix, as a
      // wrong port or a bare address is a common cause.
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_USE_SSL_FAILED:
        return red(CHECK_SMTP, where + ": no trusted TLS (" + text + ")",
                   "Use the SMTP port that offers STARTTLS (usually 587) and the server's own "
                   "name, not an address.");
      default:
        return red(CHECK_SMTP, where + " cannot be reached: " + text,
                   "Check the SMTP server name and port in Settings, and the connection.");
    }
  } catch (const oauth::OAuthError&) {
    return red(CHECK_SMTP, "the sign-in of " + user + " is no longer valid",
               "Sign the mailbox in again (Settings, Sign in).");
  } catch (const std::exception& error) {
    return red(CHECK_SMTP, where + ": " + error.what(),
               "Check the SMTP settings of auto-seal and save them again.");
  }
}

// ---- running them

struct Check {
  // These have to match the names that `run` puts in its lines, in the same order; otherwise a
  // check that times out would show up under other names than when it succeeds.
  std::vector<const char*> names;  // the lines it gives, for a check that runs out of time
  std::function<std::vector<CheckLine>()> run;
};

// Each state's word in self-test.json and its mark in the printed report.
struct StateText {
  // One row per state. Saving and loading both use `word`, so changing a word makes results saved
  // with the old one unreadable: load_self_test rejects a word it does not know.
  CheckState state;
  const char* word;
  const char* mark;
};
constexpr StateText kStateTexts[] = {{CheckState::ok, "ok", "[ OK ]"},
                                     {CheckState::failed, "failed", "[FAIL]"},
                                     {CheckState::not_run, "not_run", "[ ?? ]"},
                                     {CheckState::not_used, "not_used", "[ -- ]"}};

const StateText& text_of(CheckState state) {
  for (const StateText& text : kStateTexts)
    if (text.state == state) return text;
  // Index 2 is the not_run row, so the order of the table matters here.
  return kStateTexts[2];  // not run: never green by accident
}

// The reverse of text_of for loaded files. An unknown word gives nullopt rather than a default
// state, which leaves the decision to the caller.
std::optional<CheckState> state_from(const std::string& word) {
  for (const StateText& text : kStateTexts)
    if (word == text.word) return text.state;
  return std::nullopt;
}

}  // namespace

// Keeps the program and the arguments that do not begin with "--", and puts five options of its
// own between them. For example { "notify-send", "--urgency=critical", "T", "B" } becomes
// "notify-send", the five options, "T", "B". An empty command is returned as it came.
std::vector<std::string> popup_probe_argv(const std::vector<std::string>& argv) {
  if (argv.empty()) return argv;
  // The warning's own options give way to a quiet, short-lived popup that leaves nothing in the
  // notification list; title and body stay last.
  std::vector<std::string> out{
      argv.front(),        "--urgency=low",         "--expire-time=4000",
      "--app-name=Orvane", "--icon=orvane-desktop", "--hint=int:transient:1"};
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].rfind("--", 0) != 0) out.push_back(argv[i]);
  }
  return out;
}

// These three make single checks callable from outside the anonymous namespace. They run on the
// caller's own thread without the deadline of run_self_test, so the caller waits until the check's
// own time-outs end it.
CheckLine popups_line(const AgentConfig& config) { return notifications_line(config); }
CheckLine mailbox_login_line(const AgentConfig& config) { return mailbox_line(config); }
CheckLine smtp_login_line(const AgentConfig& config) { return smtp_line(config); }

// Features that are not used do not count against it, but a check that could not run does. A
// result without lines also counts as green.
bool SelfTestResult::all_green() const { return red_lines().empty(); }

std::vector<CheckLine> SelfTestResult::red_lines() const {
  std::vector<CheckLine> red;
  for (const CheckLine& line : lines)
    if (line.state == CheckState::failed || line.state == CheckState::not_run) red.push_back(line);
  return red;
}

// The difference is ours minus the service's time, so a positive value means that this computer is
// ahead. The tolerance is inclusive: a skew of exactly that many minutes is still ok.
CheckLine clock_line(util::TimePoint ours, std::optional<util::TimePoint> service,
                     std::chrono::minutes tolerance) {
  if (!service)
    return unrun(CHECK_CLOCK, "the seal service did not say its time",
                 "Nothing to do now; the next self-test tries again.");
  // The service states whole seconds; rounding keeps a true hour from reading as 59 minutes.
  const auto skew = std::chrono::round<std::chrono::seconds>(ours - *service);
  const long long seconds = skew.count() < 0 ? -skew.count() : skew.count();
  // Below two minutes the amount is given in seconds, above that in minutes rounded to the
  // nearest: 90 gives "90 seconds", 149 gives (149 + 30) / 60 = "2 minutes", and 150 gives "3
  // minutes".
  const std::string amount = seconds < 120 ? std::to_string(seconds) + " seconds"
                                           : std::to_string((seconds + 30) / 60) + " minutes";
  if (std::chrono::seconds(seconds) <= tolerance)
    return ok(CHECK_CLOCK, "within " + amount + " of the seal service");
  return red(CHECK_CLOCK,
             "this computer's clock is " + amount + (skew.count() > 0 ? " ahead of" : " behind") +
                 " the seal service",
             "Set the date and time to update automatically (the system's Date & Time settings); "
             "seals from a wrong clock look stale or from the future.");
}

std::optional<util::TimePoint> parse_http_date(const std::string& text) {
  // curl_getdate returns -1 for text it cannot read as a date. Times before 1970 are negative as
  // well and are turned away by the same test.
  const time_t seconds = curl_getdate(text.c_str(), nullptr);
  if (seconds < 0) return std::nullopt;
  return util::from_unix_seconds(static_cast<long long>(seconds));
}

// Failures of load_config pass to the caller, since there is nothing to check without settings.
// Later failures, in reading the secrets or saving the result, do not stop the test.
SelfTestResult run_self_test(const SelfTestOptions& options) {
  // The secrets are read apart from the settings: a store that cannot be read is the secret
  // store's line, and every other check still runs.
  AgentConfig config = load_config(options.config_path, StoredSecrets::later);
  try {
    // Must come before the checks start, because they work on a copy of these settings taken in
    // the other overload.
    apply_stored_secrets(config);
  } catch (const std::exception&) {
    // The secret store's own line says what is wrong; the other checks run without its values.
  }
  SelfTestResult result = run_self_test(config, options);
  try {
    save_self_test(result, config.state_dir);
  } catch (const std::exception& error) {
    // The result is still returned when it cannot be saved. Only the kept copy is missing, and the
    // event log says why.
    log_event("self-test-not-kept", {{"error", error.what()}},
              LogTarget{config.state_dir, nullptr});
  }
  return result;
}

// Runs the checks on the given settings and saves nothing; keeping the result is left to the other
// overload.
SelfTestResult run_self_test(const AgentConfig& config, const SelfTestOptions& options) {
  const util::Clock& clock = options.clock ? *options.clock : util::system_clock();
  // A shared copy, because a check that overruns goes on after this function has returned, when
  // the caller's `config` may be gone. Each thread holds its own reference through its lambda.
  const auto shared = std::make_shared<const AgentConfig>(config);
  const bool own_helper = options.own_helper_running;
  const util::Clock* clock_ptr = &clock;
  const std::vector<Check> checks = {
      {{CHECK_HELPER_PORT},
       [shared, own_helper] { return std::vector{helper_port_line(*shared, own_helper)}; }},
      {{CHECK_IPV6}, [] { return std::vector{ipv6_line()}; }},
      {{CHECK_NOTIFICATIONS}, [shared] { return std::vector{notifications_line(*shared)}; }},
      {{CHECK_SECRETS}, [shared] { return std::vector{secrets_line(*shared)}; }},
      {{CHECK_SERVICE, CHECK_CLOCK},
       [shared, clock_ptr] { return service_lines(*shared, *clock_ptr); }},
      {{CHECK_MAILBOX}, [shared] { return std::vector{mailbox_line(*shared)}; }},
      {{CHECK_SMTP}, [shared] { return std::vector{smtp_line(*shared)}; }},
  };
  // All at once, each on a thread of its own: a slow server holds only its own line. A check
  // still running at its limit is left to end by its own time-outs (it owns everything it uses).
  std::vector<std::future<std::vector<CheckLine>>> results;
  for (const Check& check : checks) {
    // The task copies check.run, so a thread does not depend on the local `checks` vector. The
    // thread's lambda holds the task by shared pointer, which keeps it alive after this function
    // returns.
    auto task = std::make_shared<std::packaged_task<std::vector<CheckLine>()>>(check.run);
    // Taken before the thread starts. A future from a packaged_task does not wait in its
    // destructor, unlike one from std::async, so leaving an unfinished check behind does not block
    // the return.
    results.push_back(task->get_future());
    std::thread([task] {
      const util::DetachedWork running;
      (*task)();
    }).detach();
  }
  // One deadline for all the checks together, and not a limit per check: waiting for the first
  // uses up time that the later ones no longer have, so the gathering as a whole waits about
  // time_limit at most. The steady clock keeps it right when the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  SelfTestResult result;
  result.at = util::format_utc_z(clock.now());
  const std::string seconds =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.time_limit).count());
  // Goes by the order of `checks` and not by who finishes first, so the lines come in the same
  // order in each run.
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (results[i].wait_until(deadline) == std::future_status::ready) {
      try {
        // get() hands over the lines, or throws again here what escaped from the check on its
        // thread. That exception then costs only this check's lines.
        for (CheckLine& line : results[i].get()) result.lines.push_back(std::move(line));
        continue;
      } catch (const std::exception& error) {
        for (const char* name : checks[i].names)
          result.lines.push_back(
              unrun(name, std::string("the check failed: ") + error.what(),
                    "Run the self-test again; if it stays so, send diagnostics."));
        continue;
      }
    }
    // A check with two names gives two lines here, so the service check that runs out of time is
    // still listed under both service and clock.
    for (const char* name : checks[i].names)
      result.lines.push_back(unrun(name, "no answer within " + seconds + " seconds",
                                   "Run the self-test again; a server that stays silent this "
                                   "long is down or blocked."));
  }
  return result;
}

// The fix is indented by seven columns, the width of a mark and the space after it, so it lines up
// under the check's name. The summary at the end has no line break after it.
std::string self_test_report(const SelfTestResult& result) {
  std::string text;
  for (const CheckLine& line : result.lines) {
    text += std::string(text_of(line.state).mark) + " " + line.name + ": " + line.detail + "\n";
    // The same two states as in red_lines, so the number of lines with a problem agrees with the
    // count in the summary.
    if (!line.fix.empty() &&
        (line.state == CheckState::failed || line.state == CheckState::not_run))
      text += "       Fix: " + line.fix + "\n";
  }
  const std::size_t red = result.red_lines().size();
  text += red == 0 ? "All checks passed." : std::to_string(red) + " of the checks need attention.";
  return text;
}

void save_self_test(const SelfTestResult& result, const fs::path& state_dir) {
  Json lines = Json::array();
  for (const CheckLine& line : result.lines)
    lines.push_back({{"name", line.name},
                     {"state", text_of(line.state).word},
                     {"detail", line.detail},
                     {"fix", line.fix}});
  const Json document = {{"at", result.at}, {"lines", lines}};
  util::write_state(state_dir / SELF_TEST_NAME, util::dump_indented(document));
}

// A missing file and a damaged one both give nullopt, so the caller simply has no earlier result
// to show. Missing keys and values of the wrong type throw in the JSON access and end in the
// handler below.
std::optional<SelfTestResult> load_self_test(const fs::path& state_dir) {
  try {
    const auto text = util::read_state_if_exists(state_dir / SELF_TEST_NAME);
    if (!text) return std::nullopt;
    const Json document = util::parse_json(*text);
    SelfTestResult result;
    result.at = document.at("at").get<std::string>();
    for (const Json& row : document.at("lines")) {
      const auto state = state_from(row.at("state").get<std::string>());
      // One unknown state discards the whole result: dropping just that row could make the rest
      // look greener than the test had been.
      if (!state) return std::nullopt;
      result.lines.push_back({row.at("name").get<std::string>(), *state,
                              row.at("detail").get<std::string>(),
                              row.at("fix").get<std::string>()});
    }
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orvane::agent
