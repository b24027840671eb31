#!/usr/bin/env python3
"""Sends letters with the real Thunderbird, through its own compose window and SMTP code.

Starts a private Xvfb and Thunderbird on a throw-away profile (written here: one identity, one
outgoing server at 127.0.0.1:<port> with a normal password and no TLS, no update checks, no
first-run wizard, no telemetry, every web service pointed at a closed loopback port), drives it
over Marionette (a small client of its own below), opens a compose window with the given fields
and presses Send, once for each --to in turn (one letter to each). Prints a JSON line for each:
{"done": <Thunderbird's result code of the send, 0 when sent>, "sent": <whether it said the
message was sent>, "alerts": [<texts of the alerts it showed>], "prompts": [<texts of the other
questions it asked, each answered Cancel>]}. Exits 0 when Thunderbird was driven to an answer
for every letter, 2 when it could not be.

Usage: thunderbird_send.py --workdir DIR --port PORT --user USER --password PASSWORD
         --from-name NAME --from-email EMAIL [--to A]... [--cc B] [--bcc C] --subject S
         [--html] [--attach FILE]... < BODY
"""
import argparse
import json
import os
import select
import signal
import socket
import subprocess
import sys
import threading

# A guard for one answer, well inside the test's own limit for the whole run (120 s), so a stuck
# Thunderbird is reported with its output rather than killed unexplained.
ANSWER_LIMIT_S = 90

DEAD_URL = "http://127.0.0.1:1/"


def profile_prefs(args):
    """The profile's user.js: the account, and nothing that reaches beyond loopback."""
    prefs = {
        # One Local Folders account holding the sender's identity.
        "mail.accountmanager.accounts": "account1",
        "mail.accountmanager.defaultaccount": "account1",
        "mail.accountmanager.localfoldersserver": "server1",
        "mail.account.account1.server": "server1",
        "mail.account.account1.identities": "id1",
        "mail.server.server1.type": "none",
        "mail.server.server1.hostname": "Local Folders",
        "mail.server.server1.name": "Local Folders",
        "mail.server.server1.userName": "nobody",
        "mail.identity.id1.fullName": args.from_name,
        "mail.identity.id1.useremail": args.from_email,
        "mail.identity.id1.smtpServer": "smtp1",
        "mail.identity.id1.compose_html": False,
        "mail.identity.id1.fcc": False,
        "mail.identity.id1.valid": True,
        # The outgoing server: the local helper, plain SMTP on loopback with a normal password.
        "mail.smtpservers": "smtp1",
        "mail.smtp.defaultserver": "smtp1",
        "mail.smtpserver.smtp1.type": "smtp",
        "mail.smtpserver.smtp1.hostname": "127.0.0.1",
        "mail.smtpserver.smtp1.port": args.port,
        "mail.smtpserver.smtp1.authMethod": 3,  # normal password (PLAIN or LOGIN)
        "mail.smtpserver.smtp1.try_ssl": 0,  # no TLS
        "mail.smtpserver.smtp1.username": args.user,
        "mailnews.sendInBackground": False,
        "mail.compose.autosave": False,
        "mail.SpellCheckBeforeSend": False,
        "mail.compose.attachment_reminder": False,
        # Separate dialog windows, so this driver sees each one and reads its text.
        "prompts.windowPromptSubDialog": False,
        "prompts.contentPromptSubDialog": False,
        # No first run, no default-client question, no start page, no rights bar.
        "mail.shell.checkDefaultClient": False,
        "mail.provider.enabled": False,
        "mail.startup.enabledMailCheckOnce": True,
        "mailnews.start_page.enabled": False,
        "mailnews.start_page.url": "about:blank",
        "mail.rights.override": True,
        "mail.inappnotifications.enabled": False,
        "mail.inappnotifications.url": DEAD_URL,
        "mail.cloud_files.enabled": False,
        "mail.biff.show_alert": False,
        "mailnews.auto_config.fetchFromISP.enabled": False,
        # No updates, no telemetry, no studies, no remote settings.
        "app.update.disabledForTesting": True,
        "app.update.auto": False,
        "app.update.url": DEAD_URL,
        "app.normandy.enabled": False,
        "app.shield.optoutstudies.enabled": False,
        "datareporting.policy.dataSubmissionEnabled": False,
        "datareporting.healthreport.uploadEnabled": False,
        "toolkit.telemetry.enabled": False,
        "toolkit.telemetry.unified": False,
        "toolkit.telemetry.server": DEAD_URL,
        "extensions.update.enabled": False,
        "extensions.getAddons.cache.enabled": False,
        "extensions.systemAddon.update.enabled": False,
        "services.settings.server": DEAD_URL,
        "browser.safebrowsing.malware.enabled": False,
        "browser.safebrowsing.phishing.enabled": False,
        "media.gmp-manager.url": DEAD_URL,
        "network.captive-portal-service.enabled": False,
        "network.connectivity-service.enabled": False,
        "network.trr.mode": 5,
        "network.dns.disableIPv6": True,
        "geo.enabled": False,
        "browser.region.network.url": DEAD_URL,
        "browser.region.update.enabled": False,
        # Every web request goes to a closed loopback port; mail protocols use no proxy.
        "network.proxy.type": 1,
        "network.proxy.http": "127.0.0.1",
        "network.proxy.http_port": 1,
        "network.proxy.ssl": "127.0.0.1",
        "network.proxy.ssl_port": 1,
        "network.proxy.share_proxy_settings": False,
        "network.proxy.no_proxies_on": "",
        "network.proxy.allow_hijacking_localhost": True,
        # Marionette on a port of the kernel's choice, which it names in its log.
        "marionette.port": 0,
        "marionette.log.level": "Info",
        "toolkit.startup.max_resumed_crashes": -1,
        "browser.shell.checkDefaultBrowser": False,
        "calendar.timezone.local": "UTC",
        "calendar.timezone.useSystemTimezone": False,
    }
    lines = []
    for name, value in prefs.items():
        lines.append("user_pref(%s, %s);" % (json.dumps(name), json.dumps(value)))
    return "\n".join(lines) + "\n"


class Marionette:
    """A Marionette client: length-prefixed JSON ("<n>:<json>") over TCP."""

    def __init__(self, port):
        self._sock = socket.create_connection(("127.0.0.1", port), timeout=ANSWER_LIMIT_S)
        self._buffer = b""
        self._id = 0
        hello = self._read()
        if hello.get("marionetteProtocol") != 3:
            raise RuntimeError("unexpected Marionette hello: %r" % hello)

    def _read(self):
        while b":" not in self._buffer:
            self._fill()
        length, _, rest = self._buffer.partition(b":")
        if not length.isdigit():
            raise RuntimeError("Marionette framing broken: %r" % self._buffer[:40])
        size = int(length)
        self._buffer = rest
        while len(self._buffer) < size:
            self._fill()
        body, self._buffer = self._buffer[:size], self._buffer[size:]
        return json.loads(body)

    def _fill(self):
        chunk = self._sock.recv(65536)
        if not chunk:
            raise RuntimeError("Marionette closed the connection")
        self._buffer += chunk

    def call(self, name, params=None):
        self._id += 1
        body = json.dumps([0, self._id, name, params or {}]).encode()
        self._sock.sendall(str(len(body)).encode() + b":" + body)
        while True:
            answer = self._read()
            if not isinstance(answer, list) or len(answer) != 4 or answer[0] != 1:
                raise RuntimeError("unexpected Marionette message: %r" % answer)
            if answer[1] != self._id:
                continue
            if answer[2]:
                raise RuntimeError("%s failed: %r" % (name, answer[2]))
            return answer[3]


# Runs in Thunderbird's main window (chrome). Stores the password in the login manager as a
# user who ticked "remember" would, opens a compose window with the fields, presses Send once it
# is ready, answers every dialog (keeping its text) and resolves with the send's result code.
SEND_SCRIPT = r"""
const [fields, resolve] = [arguments[0], arguments[arguments.length - 1]];
const { MailServices } = ChromeUtils.importESModule("resource:///modules/MailServices.sys.mjs");
const alerts = [], prompts = [];
let sent = false;
const dialogs = {
  observe(subject, topic) {
    if (topic == "common-dialog-loaded") {
      const win = subject.ownerGlobal || subject;
      const doc = win.document;
      const dialog = doc.getElementById("commonDialog");
      const text = ((doc.getElementById("infoTitle")?.textContent || "") + "\n" +
                    (doc.getElementById("infoBody")?.textContent || "")).trim();
      // An alert is taken note of; any other question (retry a login, give a password) is
      // answered Cancel, as a user who gives up would.
      const alert = dialog.getAttribute("windowtype") == "prompt:alert";
      (alert ? alerts : prompts).push(text);
      win.setTimeout(() => alert ? dialog.acceptDialog() : dialog.cancelDialog(), 0);
    } else if (topic == "mail:composeSendSucceeded") {
      sent = true;
    }
  },
};
Services.obs.addObserver(dialogs, "common-dialog-loaded");
Services.obs.addObserver(dialogs, "mail:composeSendSucceeded");
const finish = (result) => {
  Services.obs.removeObserver(dialogs, "common-dialog-loaded");
  Services.obs.removeObserver(dialogs, "mail:composeSendSucceeded");
  resolve(result);
};
(async () => {
  if (fields.storeLogin) {
    const origin = "smtp://127.0.0.1";
    const login = Cc["@mozilla.org/login-manager/loginInfo;1"].createInstance(Ci.nsILoginInfo);
    login.init(origin, null, origin, fields.user, fields.password, "", "");
    await Services.logins.addLoginAsync(login);
  }

  const composeReady = new Promise((ready) => {
    const windows = {
      observe(win, topic) {
        if (topic != "domwindowopened") return;
        win.addEventListener("compose-window-init", () => {
          Services.ww.unregisterNotification(windows);
          let bodyReady = false, startupDone = false;
          const maybe = () => { if (bodyReady && startupDone) ready(win); };
          win.gMsgCompose.RegisterStateListener({
            NotifyComposeFieldsReady() {},
            NotifyComposeBodyReady() { bodyReady = true; win.setTimeout(maybe, 0); },
            ComposeProcessDone(result) {
              // The window stays open when the send failed; its dialogs come first.
              win.setTimeout(() => finish({ done: result, alerts, prompts, sent }), 0);
            },
            SaveInFolderDone() {},
          });
          win.addEventListener("compose-startup-done", () => {
            startupDone = true; win.setTimeout(maybe, 0);
          }, { once: true });
        }, { capture: true, once: true });  // sent to the compose window's root, not bubbling
      },
    };
    Services.ww.registerNotification(windows);
  });

  const compFields = Cc["@mozilla.org/messengercompose/composefields;1"]
                       .createInstance(Ci.nsIMsgCompFields);
  compFields.to = fields.to;
  compFields.cc = fields.cc;
  compFields.bcc = fields.bcc;
  compFields.subject = fields.subject;
  compFields.body = fields.body;
  for (const path of fields.attachments) {
    const file = Cc["@mozilla.org/file/local;1"].createInstance(Ci.nsIFile);
    file.initWithPath(path);
    const attachment = Cc["@mozilla.org/messengercompose/attachment;1"]
                         .createInstance(Ci.nsIMsgAttachment);
    attachment.url = Services.io.newFileURI(file).spec;
    attachment.name = file.leafName;
    compFields.addAttachment(attachment);
  }
  const params = Cc["@mozilla.org/messengercompose/composeparams;1"]
                   .createInstance(Ci.nsIMsgComposeParams);
  params.type = Ci.nsIMsgCompType.New;
  params.format = fields.html ? Ci.nsIMsgCompFormat.HTML : Ci.nsIMsgCompFormat.PlainText;
  params.identity = MailServices.accounts.getIdentity("id1");
  params.composeFields = compFields;
  MailServices.compose.OpenComposeWindowWithParams(null, params);
  const win = await composeReady;
  if (!win.document.getElementById("cmd_sendNow") ||
      !win.defaultController.isCommandEnabled("cmd_sendNow")) {
    finish({ error: "Send is not enabled in the compose window", alerts });
    return;
  }
  win.goDoCommand("cmd_sendNow");
})().catch((e) => finish({ error: String(e) + "\n" + (e.stack || ""), alerts }));
"""


def start_xvfb(env):
    """A private Xvfb that names its display on a pipe once it is ready for clients."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
         "1280x1024x24"],
        pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    os.close(write_end)
    display = b""
    while not display.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], ANSWER_LIMIT_S)
        chunk = os.read(read_end, 64) if ready else b""
        if not chunk:
            raise RuntimeError("Xvfb did not name its display")
        display += chunk
    os.close(read_end)
    return xvfb, ":" + display.decode().strip()


def marionette_port(thunderbird, log):
    """Reads Thunderbird's output until Marionette says where it listens; keeps the lines."""
    stream = thunderbird.stdout
    while True:
        ready, _, _ = select.select([stream], [], [], ANSWER_LIMIT_S)
        line = stream.readline() if ready else b""
        if not line:
            raise RuntimeError("Thunderbird ended or went quiet before Marionette listened")
        log.append(line.decode(errors="replace"))
        text = line.decode(errors="replace")
        if "Marionette" in text and "Listening on port " in text:
            return int(text.rsplit("Listening on port ", 1)[1].split()[0])


def stop(process):
    if process and process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def main():
    parser = argparse.ArgumentParser()
    for name in ("workdir", "port", "user", "password", "from-name", "from-email", "subject"):
        parser.add_argument("--" + name, required=True)
    for name in ("cc", "bcc"):
        parser.add_argument("--" + name, default="")
    parser.add_argument("--to", action="append", default=[],
                        help="one letter to each, in order, in one Thunderbird session")
    parser.add_argument("--html", action="store_true", help="the body is HTML")
    parser.add_argument("--attach", action="append", default=[], help="a file to attach")
    args = parser.parse_args()
    args.body = sys.stdin.read()

    profile = os.path.join(args.workdir, "profile")
    home = os.path.join(args.workdir, "home")
    os.makedirs(profile, exist_ok=True)
    os.makedirs(home, exist_ok=True)
    args.port = int(args.port)
    with open(os.path.join(profile, "user.js"), "w") as f:
        f.write(profile_prefs(args))

    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "TMPDIR": args.workdir,
        "LANG": "C.UTF-8",
        "TZ": "UTC",
        "MOZ_CRASHREPORTER_DISABLE": "1",
        "MOZ_DISABLE_AUTO_SAFE_MODE": "1",
        "MOZ_SKIP_UPDATE_CHECK": "1",
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(args.workdir, "no-bus"),
        "NO_AT_BRIDGE": "1",
    }
    xvfb = thunderbird = None
    log = []
    try:
        xvfb, display = start_xvfb(env)
        env["DISPLAY"] = display
        thunderbird = subprocess.Popen(
            ["thunderbird", "--marionette", "--remote-allow-system-access", "--no-remote", "--profile", profile],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
            start_new_session=True)
        port = marionette_port(thunderbird, log)
        # Keep reading its output so Thunderbird never blocks on a full pipe.
        drain = threading.Thread(
            target=lambda: log.extend(l.decode(errors="replace") for l in thunderbird.stdout),
            daemon=True)
        drain.start()
        client = Marionette(port)
        client.call("WebDriver:NewSession", {"capabilities": {}})
        client.call("WebDriver:SetTimeouts", {"script": ANSWER_LIMIT_S * 1000})
        client.call("Marionette:SetContext", {"value": "chrome"})
        results = []
        for number, to in enumerate(args.to):
            answer = client.call("WebDriver:ExecuteAsyncScript", {
                "script": SEND_SCRIPT,
                "args": [{"user": args.user, "password": args.password,
                          "storeLogin": number == 0, "to": to, "cc": args.cc, "bcc": args.bcc,
                          "subject": args.subject, "body": args.body, "html": args.html,
                          "attachments": [os.path.abspath(p) for p in args.attach]}],
            })
            result = answer.get("value") if isinstance(answer, dict) else answer
            if not isinstance(result, dict) or "error" in result:
                raise RuntimeError("the send script failed: %r" % (result,))
            results.append(result)
        try:
            client.call("Marionette:Quit", {"flags": ["eForceQuit"]})
        except (RuntimeError, OSError):
            pass
        for result in results:
            print(json.dumps(result))
        return 0
    except (RuntimeError, OSError) as e:
        sys.stderr.write("thunderbird_send: %s\n--- Thunderbird's output ---\n%s" %
                         (e, "".join(log[-200:])))
        return 2
    finally:
        stop(thunderbird)
        stop(xvfb)


if __name__ == "__main__":
    sys.exit(main())
