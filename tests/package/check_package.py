#!/usr/bin/env python3
"""Checks the Debian package as a user's machine would get it.

    tests/package/check_package.py ORVANE_DEB --standin PATH/orvane-standin

Unpacks the package (dpkg-deb -x) into a temporary folder whose name holds a space, then:
  * its control fields: name, the project's version, section, maintainer, and dependencies
    found from the shared libraries;
  * every file it installs, nothing more, with owner root and the expected modes;
  * the menu entry: Exec names a program of the package, Icon has the hicolor sizes, and
    StartupWMClass is the class the started window really carries (read with xprop from the
    unpacked orvane-desktop on a virtual X display);
  * the scalable icon is a square SVG drawing, the AppStream entry passes appstreamcli validate
    and names the menu entry and its icon, each program has a manual page that man formats
    without a warning, and the two systemd user units start the window and the watch
    without a window (orvane-agent --watch);
  * orvane-agent and orvane-desktop --version from the unpacked tree print the project version;
  * orvane-agent --diagnostics names the CA bundle of the unpacked tree (found relative to the
    program, not in a build folder), and orvane-agent --once checks five sample messages of a
    folder mailbox against the stand-in;
  * lintian reports no error and no warning, nor a note about manual pages, AppStream, menu
    entries, icons or systemd units.
Nothing is installed into the machine. Exits 1 with the list of failures.
"""
import argparse
import gzip
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

ROOT = pathlib.Path(__file__).resolve().parents[2]
APP_ID = "orvane-desktop"
COMPONENT_ID = "com.orvane.desktop"
PROGRAMS = ("orvane-agent", "orvane-desktop")
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
ASSETS = ("menubar-ov.png", "orvane-header.png", "orvane.icns", "orvane.ico", "orvane.png")

# Every regular file of the package and its mode. Anything else (static libraries, the stand-in,
# the macOS-only kickstart) must not be there.
EXPECTED_FILES = {
    "usr/bin/orvane-agent": 0o755,
    "usr/bin/orvane-desktop": 0o755,
    "usr/share/orvane/cacert.pem": 0o644,
    # The sign-in guide the window links to when the build has no app registration.
    "usr/share/orvane/sign-in.md": 0o644,
    f"usr/share/applications/{APP_ID}.desktop": 0o644,
    "usr/lib/systemd/user/orvane-agent.service": 0o644,
    "usr/lib/systemd/user/orvane-watch.service": 0o644,
    f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg": 0o644,
    f"usr/share/metainfo/{COMPONENT_ID}.metainfo.xml": 0o644,
    **{f"usr/share/man/man1/{program}.1.gz": 0o644 for program in PROGRAMS},
    "usr/share/doc/orvane/copyright": 0o644,
    "usr/share/doc/orvane/changelog.gz": 0o644,
    **{f"usr/share/orvane/assets/{name}": 0o644 for name in ASSETS},
    **{f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png": 0o644 for n in ICON_SIZES},
}

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def run(argv, env=None, timeout=120):
    return subprocess.run(argv, env=env, timeout=timeout, capture_output=True, text=True)


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(orvane VERSION ([0-9.]+)", text).group(1)


def png_size(path):
    head = path.read_bytes()[:24]
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    fields = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            fields[key.strip()] = value.strip()
    return fields


def check_control(deb, version):
    fields = {}
    for name in ("Package", "Version", "Section", "Maintainer", "Depends", "Architecture"):
        fields[name] = run(["dpkg-deb", "-f", str(deb), name]).stdout.strip()
    check(fields["Package"] == "orvane", f"package name orvane ({fields['Package']!r})")
    check(fields["Version"] == version, f"package version is the project's {version} ({fields['Version']!r})")
    check(fields["Section"] == "mail", f"section mail ({fields['Section']!r})")
    check("@" in fields["Maintainer"], f"maintainer with an address ({fields['Maintainer']!r})")
    depends = fields["Depends"]
    for library in ("libqt6widgets6", "libcurl4", "libgmime-3.0-0", "libssl3", "libc6",
                    "libicu72", "libpoppler-cpp0v5", "libtesseract5"):
        check(library in depends, f"Depends names {library} (from the shared libraries)")
    for data in ("tesseract-ocr-eng", "tesseract-ocr-deu", "tesseract-ocr-jpn"):
        check(data in depends, f"Depends names {data} (OCR language data)")


def check_files(deb, tree):
    listing = run(["dpkg-deb", "-c", str(deb)]).stdout.splitlines()
    owners = {line.split()[1] for line in listing if line.strip()}
    check(owners == {"root/root"}, f"every entry owned by root/root ({sorted(owners)})")
    found = {}
    wide_or_narrow = []
    for path in tree.rglob("*"):
        relative = path.relative_to(tree).as_posix()
        mode = path.lstat().st_mode & 0o7777
        if path.is_dir():
            if mode != 0o755:
                wide_or_narrow.append(f"{relative} {mode:o}")
        else:
            found[relative] = mode
    check(not wide_or_narrow, f"every folder is 0755 {wide_or_narrow}")
    missing = sorted(set(EXPECTED_FILES) - set(found))
    extra = sorted(set(found) - set(EXPECTED_FILES))
    check(not missing, f"no listed file missing {missing}")
    check(not extra, f"no file beyond the list {extra}")
    for relative, mode in sorted(EXPECTED_FILES.items()):
        if relative in found:
            check(found[relative] == mode, f"{relative} is {mode:o} ({found[relative]:o})")
    for n in ICON_SIZES:
        icon = tree / f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"
        if icon.exists():
            check(png_size(icon) == (n, n), f"hicolor {n}x{n} icon is a {n}x{n} PNG ({png_size(icon)})")


def isolated_env(home, extra=None):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(home / "config"),
        "XDG_STATE_HOME": str(home / "state"),
        "XDG_RUNTIME_DIR": str(home / "runtime"),
        "ORVANE_SECRET_BACKEND": "file",
        "LANG": "C.UTF-8",
    }
    (home / "runtime").mkdir(parents=True, exist_ok=True, mode=0o700)
    env.update(extra or {})
    return env


class Standin:
    # Its data lives in `data` (never this user's own state folder), and `state` is written there
    # first: the enrolments that let a token seal for its senders, as the hosted service has them.
    def __init__(self, program, data, state):
        data.mkdir(parents=True, exist_ok=True)
        (data / "state.json").write_text(json.dumps(state) + "\n")
        os.chmod(data / "state.json", 0o600)
        self.process = subprocess.Popen([str(program), "--port", "0", "--data", str(data)],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"listening on (\S+)", line)
        if not match:
            self.stop()
            raise RuntimeError(f"orvane-standin did not start: {line!r}")
        self.url = match.group(1)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def check_programs(tree, version, standin_program, work):
    agent = tree / "usr/bin/orvane-agent"
    desktop = tree / "usr/bin/orvane-desktop"
    home = work / "home"
    env = isolated_env(home)
    answer = run([str(agent), "--version"], env=env)
    check(answer.returncode == 0 and answer.stdout == f"orvane-agent {version}\n",
          f"unpacked orvane-agent --version prints {version} ({answer.stdout!r} {answer.stderr!r})")
    # No display on purpose: --version must not need one.
    answer = run([str(desktop), "--version"], env=env)
    check(answer.returncode == 0 and answer.stdout == f"orvane-desktop {version}\n",
          f"unpacked orvane-desktop --version prints {version} ({answer.stdout!r} {answer.stderr!r})")

    token = "package-test-token"
    # The sample supplier that seals (scripts/demo-mail) is enrolled for its own domain.
    standin = Standin(standin_program, work / "standin",
                      {"enrolments": [{"token": token, "senders": ["@northwind-parts.example"]}]})
    try:
        services = {name: standin.url for name in ("ORVANE_SEAL_URL", "ORVANE_ACCOUNT_URL", "ORVANE_FEEDBACK_URL",
                                                    "ORVANE_VERIFY_URL", "ORVANE_DOWNLOAD_URL")}
        vendor = "billing@acme-supplies.example"
        mailbox = work / "mailbox"
        made = run([sys.executable, str(ROOT / "scripts/demo-mail"), "--seal-url", standin.url, "--token", token,
                    "--vendor", vendor, "--out", str(mailbox / "inbox")])
        if not check(made.returncode == 0, f"sample messages written ({made.stderr.strip()})"):
            return
        config = work / "agent.json"
        config.write_text(
            '{"base_url": "%s", "folder": {"inbox": "%s", "reports": "%s"}, "expected_senders": ["%s"],'
            ' "desktop_notifications": false, "state_dir": "%s"}\n'
            % (standin.url, mailbox / "inbox", mailbox / "reports", vendor, work / "agent-state"),
            encoding="utf-8")
        env = isolated_env(home, {**services, "ORVANE_API_TOKEN": token})

        report = run([str(agent), "--diagnostics", "--config", str(config)], env=env)
        # "Saved a redacted diagnostics file. ... Path: <file>"
        report_path = pathlib.Path(report.stdout.strip().split("Path: ")[-1]) if "Path: " in report.stdout else None
        text = report_path.read_text(encoding="utf-8") if report_path and report_path.is_file() else ""
        ca_line = next((line for line in text.splitlines() if line.startswith("ca_bundle")), "")
        shipped = tree / "usr/share/orvane/cacert.pem"
        check(report.returncode == 0 and str(shipped) in ca_line,
              f"the unpacked agent trusts its own CA bundle ({ca_line!r}, {report.stderr.strip()!r})")
        check("frozen: True" in text, "the unpacked agent knows it runs as an installation (frozen: True)")

        once = run([str(agent), "--once", "--config", str(config)], env=env)
        # Of the five samples, the altered seal, the unsealed payment request and the vendor
        # that must seal but did not are the three warnings (scripts/demo-mail).
        check(once.returncode == 0 and "This pass: 5 new, 3 alerts." in once.stdout,
              f"unpacked orvane-agent --once checks the 5 sample messages ({once.stdout.strip()!r} {once.stderr.strip()!r})")
        history = work / "agent-state" / "warning-history.json"
        check(history.is_file() and "Orvane" in history.read_text(encoding="utf-8"),
              "the pass wrote its warnings to the history")
    finally:
        standin.stop()


def free_display():
    for number in range(90, 140):
        if not pathlib.Path(f"/tmp/.X11-unix/X{number}").exists() and not pathlib.Path(f"/tmp/.X{number}-lock").exists():
            return number
    raise RuntimeError("no free X display number")


def window_class(display_env, title, deadline):
    while time.monotonic() < deadline:
        tree = run(["xwininfo", "-root", "-tree"], env=display_env, timeout=20).stdout
        for line in tree.splitlines():
            match = re.match(r"\s*(0x[0-9a-f]+) \"%s\"" % re.escape(title), line)
            if match:
                props = run(["xprop", "-id", match.group(1), "WM_CLASS"], env=display_env, timeout=20).stdout
                found = re.findall(r'"([^"]*)"', props)
                if found:
                    return found
        time.sleep(0.3)
    return None


def check_window_class(tree, work):
    entry = desktop_entry(tree / f"usr/share/applications/{APP_ID}.desktop")
    check(entry.get("Exec") == "/usr/bin/orvane-desktop" and (tree / entry["Exec"].lstrip("/")).is_file(),
          f"menu entry Exec is the packaged program ({entry.get('Exec')!r})")
    check(entry.get("Icon") == APP_ID, f"menu entry Icon is {APP_ID} ({entry.get('Icon')!r})")
    check(entry.get("StartupWMClass") == APP_ID, f"menu entry StartupWMClass is {APP_ID} ({entry.get('StartupWMClass')!r})")
    if not shutil.which("Xvfb") or not shutil.which("xprop") or not shutil.which("xwininfo"):
        check(False, "Xvfb, xprop and xwininfo are installed (scripts/install-deps)")
        return
    number = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = None
    try:
        display_env = isolated_env(work / "desktop-home", {"DISPLAY": f":{number}", "QT_QPA_PLATFORM": "xcb",
                                                         "ORVANE_DOWNLOAD_URL": "http://127.0.0.1:9"})
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not pathlib.Path(f"/tmp/.X11-unix/X{number}").exists():
            time.sleep(0.1)
        window = subprocess.Popen([str(tree / "usr/bin/orvane-desktop")], env=display_env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        found = window_class(display_env, "Orvane", deadline)
        check(found is not None and found[-1] == entry.get("StartupWMClass"),
              f"the started window's class is the entry's StartupWMClass (WM_CLASS {found})")
    finally:
        if window is not None:
            window.send_signal(signal.SIGTERM)
            try:
                window.wait(timeout=15)
            except subprocess.TimeoutExpired:
                window.kill()
        xvfb.terminate()
        xvfb.wait(timeout=15)


def unit_fields(path):
    fields = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        if "=" in line and not line.startswith(("#", ";")):
            key, value = line.split("=", 1)
            fields.setdefault(key.strip(), []).append(value.strip())
    return fields


def check_units(tree):
    # The unit of start at login starts the window; the other one the watch without a window.
    wanted = {"orvane-agent.service": ["/usr/bin/orvane-desktop"],
              "orvane-watch.service": ["/usr/bin/orvane-agent", "--watch"]}
    for name, command in wanted.items():
        unit = tree / "usr/lib/systemd/user" / name
        if not unit.is_file():
            continue
        fields = unit_fields(unit)
        starts = fields.get("ExecStart", [])
        check(len(starts) == 1 and starts[0].split() == command and (tree / command[0].lstrip("/")).is_file(),
              f"{name} starts {' '.join(command)} of the package ({starts})")
        check(fields.get("WantedBy") and fields.get("Restart") == ["on-failure"],
              f"{name} can be enabled and restarts after a failure ({fields.get('WantedBy')}, {fields.get('Restart')})")
    if shutil.which("systemd-analyze"):
        # The copies name the unpacked programs through a link without the tree's space (an
        # ExecStart path may hold none).
        with tempfile.TemporaryDirectory(prefix="orvane-units-") as folder:
            os.symlink(tree / "usr", pathlib.Path(folder) / "usr")
            copies = []
            for name in wanted:
                unit = tree / "usr/lib/systemd/user" / name
                if unit.is_file():
                    copy = pathlib.Path(folder) / name
                    copy.write_text(unit.read_text(encoding="utf-8").replace("=/usr/", f"={folder}/usr/"),
                                    encoding="utf-8")
                    copies.append(str(copy))
            answer = run(["systemd-analyze", "verify", "--man=no", *copies])
            said = [line for line in (answer.stdout + answer.stderr).splitlines()
                    if any(name in line for name in wanted)]
            check(answer.returncode == 0 and not said, f"systemd-analyze verify finds nothing in the units {said}")


def check_icon_and_metainfo(tree):
    svg = tree / f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"
    if svg.is_file():
        try:
            root = ElementTree.parse(svg).getroot()
        except ElementTree.ParseError as error:
            root = None
            check(False, f"the scalable icon is well-formed XML ({error})")
        if root is not None:
            box = root.get("viewBox", "").split()
            square = len(box) == 4 and float(box[2]) == float(box[3]) > 0
            texts = [element for element in root.iter() if element.tag.endswith("}text")]
            check(root.tag == "{http://www.w3.org/2000/svg}svg" and square and not texts,
                  f"the scalable icon is a square SVG drawing without font text ({root.tag}, viewBox {box})")
    metainfo = tree / f"usr/share/metainfo/{COMPONENT_ID}.metainfo.xml"
    if not metainfo.is_file():
        return
    if not shutil.which("appstreamcli"):
        check(False, "appstreamcli is installed (scripts/install-deps)")
    else:
        answer = run(["appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo)])
        check(answer.returncode == 0, f"appstreamcli validate passes the AppStream entry ({answer.stdout.strip()!r})")
    root = ElementTree.parse(metainfo).getroot()
    launchable = root.findtext("launchable")
    check(root.findtext("id") == COMPONENT_ID and launchable == f"{APP_ID}.desktop"
          and (tree / "usr/share/applications" / launchable).is_file(),
          f"the AppStream entry is {COMPONENT_ID} and starts the packaged menu entry ({launchable!r})")
    check(root.findtext("icon") == APP_ID, f"the AppStream entry's icon is {APP_ID} ({root.findtext('icon')!r})")
    release = root.find("releases/release")
    check(release is not None and release.get("version") == project_version(),
          f"the AppStream entry's release is the project's version ({None if release is None else release.attrib})")


def check_manual_pages(tree, version):
    for program in PROGRAMS:
        page = tree / f"usr/share/man/man1/{program}.1.gz"
        if not page.is_file():
            continue
        text = gzip.decompress(page.read_bytes()).decode("utf-8")
        head = next((line for line in text.splitlines() if line.startswith(".TH ")), "")
        check(head.split()[1:3] == [program.upper(), "1"] and version in head,
              f"the manual page of {program} is its own, of section 1, with version {version} ({head!r})")
        check(f"\\-\\-help" in text and ".SH SEE ALSO" in text, f"the manual page of {program} names its options and the other program")
        # man's own check: groff warnings (a broken macro, a line too wide) are printed on stderr.
        answer = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", str(page)],
                     env={**os.environ, "LC_ALL": "C.UTF-8", "MANWIDTH": "80"})
        check(answer.returncode == 0 and not answer.stderr.strip(),
              f"man formats the page of {program} without a warning ({answer.stderr.strip()!r})")
        if program == "orvane-agent":
            usage = run([str(tree / "usr/bin" / program), "--help"], env=isolated_env(tree.parent / "help-home"))
            options = sorted(set(re.findall(r"(?<![\\w-])--[a-z][a-z-]+", usage.stdout)))
            missing = [option for option in options if option.replace("-", "\\-") not in text]
            check(options and not missing, f"the manual page of {program} names every option of --help {missing}")


# Tags of what the package's manual pages, AppStream entry, menu entry, icons and units would
# get wrong; lintian gives some of them only as notes (I:).
WATCHED_TAGS = re.compile(r"^(no-manual-page|manpage-|groff-message|bad-whatis-entry|appstream-|"
                          r"desktop-entry-|icon-|systemd-|executable-in-usr-lib)")


def check_lintian(deb):
    if not shutil.which("lintian"):
        check(False, "lintian is installed (scripts/install-deps)")
        return
    result = run(["lintian", "--display-info", "--tag-display-limit", "0", str(deb)], timeout=600)
    for line in result.stdout.splitlines():
        print("      " + line)
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWI]: ", line)]
    errors = [line for line in tags if line.startswith("E:")]
    warnings = [line for line in tags if line.startswith("W:")]
    check(not errors and result.returncode == 0, f"lintian reports no error ({len(errors)} errors)")
    check(not warnings, f"lintian reports no warning {warnings}")
    watched = [line for line in tags if WATCHED_TAGS.match(line.split(": ", 2)[-1])]
    check(not watched, f"lintian has no note about manual pages, AppStream, the menu entry, icons or units {watched}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("deb", type=pathlib.Path)
    parser.add_argument("--standin", type=pathlib.Path, required=True, help="the orvane-standin program")
    args = parser.parse_args()
    version = project_version()
    with tempfile.TemporaryDirectory(prefix="orvane-package-") as temp:
        work = pathlib.Path(temp) / "unpacked here"
        tree = work / "root"
        tree.mkdir(parents=True)
        unpacked = run(["dpkg-deb", "-x", str(args.deb), str(tree)])
        if not check(unpacked.returncode == 0, f"dpkg-deb -x {args.deb.name} ({unpacked.stderr.strip()})"):
            return 1
        check_control(args.deb, version)
        check_files(args.deb, tree)
        check_programs(tree, version, args.standin, work)
        check_window_class(tree, work)
        check_units(tree)
        check_icon_and_metainfo(tree)
        check_manual_pages(tree, version)
    check_lintian(args.deb)
    if failures:
        print(f"\n{len(failures)} package check(s) failed:")
        for failure in failures:
            print("  " + failure)
        return 1
    print("\nThe package passed every check.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
