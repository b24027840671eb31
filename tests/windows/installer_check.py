#!/usr/bin/env python3
"""Installs and uninstalls the Windows installer under Wine and checks that it leaves nothing.

Usage: installer_check.py SETUP.exe DIST [WORK]

SETUP.exe is orvane-<version>-setup.exe, DIST the folder it was built from. Each case runs in a
Wine prefix of its own under WORK (default: a folder beside SETUP.exe), with HOME pointed into
WORK and Wine's menu builder off, so nothing outside WORK is written. A case:

  1. lists every file and folder of the prefix's drive C: and every registry key and value,
     twice, each after a restart of Wine: what differs between the two is Wine's own
     bookkeeping (a driver date it rewrites on every start) and is left out of every comparison,
     as are the display's device records, which Wine rewrites when a program opens the display;
  2. installs silently (/S), then checks that the installed folder holds exactly DIST's files,
     byte for byte, and the uninstaller; that the Start-menu entry and the uninstall entry
     (HKCU, with the version and the folder) are there; and that the installer and the programs
     carry the project's version in their version resources, with an icon;
  3. does what a user would have done meanwhile: turns on start at login (the Startup folder
     entry the program writes) and leaves state in %APPDATA%\\Orvane;
  4. uninstalls silently, restarts Wine (the uninstaller removes its own temporary copy at the
     next start, as on Windows), and compares the listing with the first one: only the user's
     state and, where the case put one, the user's own file in the chosen folder may remain.

One case first installs an earlier version that shipped a file and a folder more, and checks that
installing over it removes them (the rest of the case as above). One more case starts the
installed window (on a virtual screen) and checks that the uninstaller and the installer both
stop with exit code 3 and touch no installed file while it runs, and that the uninstaller removes
the folder once the window has ended.

Exits 0 when every case holds, and removes WORK then; prints each difference and exits 1 otherwise.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
STARTUP_NAME = "Orvane-Agent.cmd"
UNINSTALL_KEY = r"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane"

# (name, the /D folder relative to the user's profile or None for the default, a file of the
# user's own already in that folder, whether an earlier version that shipped more files is
# installed there first)
CASES = [
    ("default folder", None, None, False),
    ("chosen folder with spaces, holding a file of the user's", "My Programs\\Orvane Mail",
     "notes of mine.txt", False),
    ("chosen folder with a non-ASCII name", "Programm\u00e9-\u00fc\u00df\\Orvane-\u6f22", None, False),
    ("over an earlier version that shipped more files", None, None, True),
]

failures = []


def fail(case, text):
    failures.append(f"{case}: {text}")
    print(f"FAIL {case}: {text}")


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"^project\(orvane VERSION (\d+\.\d+\.\d+)", text, re.M)
    if not match:
        sys.exit("no project version in CMakeLists.txt")
    return match.group(1)


class Wine:
    def __init__(self, work):
        self.work = work
        self.prefix = work / "prefix"
        home = work / "home"
        shutil.rmtree(work, ignore_errors=True)
        home.mkdir(parents=True)
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                        XDG_DATA_HOME=str(home / ".local/share"),
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        self.run("wineboot", "-i")

    def run(self, *args):
        """Runs a Wine command and waits until every process of the prefix has ended."""
        result = subprocess.run(["wine", *args] if args[0] != "wineboot" else list(args),
                                env=self.env, capture_output=True, text=True,
                                encoding="utf-8", errors="replace")
        subprocess.run(["wineserver", "-w"], env=self.env, check=True)
        return result

    def expand(self, variable):
        out = self.run("cmd", "/c", f"echo %{variable}%").stdout.strip()
        if not out or "%" in out:
            sys.exit(f"Wine does not know %{variable}%")
        return out

    def unix(self, windows_path):
        out = subprocess.run(["winepath", "-u", windows_path], env=self.env,
                             capture_output=True, text=True, check=True).stdout.strip()
        return pathlib.Path(out).resolve()


def reg_text(value):
    """A string value as Wine's registry file writes it ("...", with \\, \\" and \\xNNNN)."""
    value = value.strip('"')
    return re.sub(r"\\x([0-9a-fA-F]{1,4})|\\(.)",
                  lambda m: chr(int(m.group(1), 16)) if m.group(1) else m.group(2), value)


# Windows' records of the display adapters and monitors, which Wine rewrites whenever a program
# opens the display (the installer does): never written by an installer, left out of the listing.
DEVICE_RECORDS = r"System\\CurrentControlSet\\Control\\Class\\"


def registry(prefix):
    """{(file, key): {value name: value}} from Wine's registry files; continuation lines joined."""
    keys = {}
    for reg in sorted(prefix.glob("*.reg")):
        current = None
        text = reg.read_text(encoding="utf-8", errors="replace").replace("\\\n  ", "")
        for line in text.splitlines():
            if line.startswith("[") and "]" in line:
                current = keys.setdefault((reg.name, line[1:line.rindex("]")]), {})
            elif current is not None and line and not line.startswith("#"):
                name, _, value = line.partition("=")
                current[name] = value
    return keys


def listing(wine):
    """Every entry as a text: "file <path>", "dir <path>", "key <key>", "value <key> <name>=<value>"."""
    entries = set()
    drive = wine.prefix / "drive_c"
    for path in drive.rglob("*"):
        kind = "dir" if path.is_dir() and not path.is_symlink() else "file"
        entries.add(f"{kind} {path.relative_to(drive)}")
    for (reg, key), values in registry(wine.prefix).items():
        if key.startswith(DEVICE_RECORDS):
            continue
        entries.add(f"key {reg} {key}")
        for name, value in values.items():
            entries.add(f"value {reg} {key} {name}={value}")
    return entries


def volatile_names(first, second):
    """The registry values (file, key and name) whose value changed with nothing run."""
    def names(entries):
        return {e.split("=", 1)[0] for e in entries if e.startswith("value ")}
    return names(first ^ second)


def stable(entries, volatile):
    return {e for e in entries if not (e.startswith("value ") and e.split("=", 1)[0] in volatile)}


def version_resource(exe):
    """The version numbers and the icon count windres reads from a program's resources."""
    out = subprocess.run(["x86_64-w64-mingw32-windres", "-i", str(exe), "-O", "rc"],
                         capture_output=True, text=True, errors="replace")
    if out.returncode != 0:
        return None
    fixed = re.search(r"FILEVERSION (\d+), ?(\d+), ?(\d+), ?(\d+)", out.stdout)
    product = re.search(r'VALUE "ProductVersion", "([^"]*)"', out.stdout)
    icons = len(re.findall(r"^\S+ (?:ICON |3 /\* RT_ICON \*/)", out.stdout, re.M))
    return (fixed.groups() if fixed else None, product.group(1) if product else None, icons)


def check_versions(case, setup, installed, version):
    want_fixed = tuple(version.split(".")) + ("0",)
    programs = [setup] + sorted(installed.glob("orvane-*.exe"))
    if len(programs) < 2:
        fail(case, "no orvane-*.exe installed")
    for exe in programs:
        found = version_resource(exe)
        if found is None:
            fail(case, f"{exe.name} has no resources windres can read")
            continue
        fixed, product, icons = found
        if fixed != want_fixed or product != version:
            fail(case, f"{exe.name} carries version {fixed} / {product!r}, not {version}")
        if icons == 0:
            fail(case, f"{exe.name} carries no icon")


def check_installed(case, wine, setup, dist, installed, own_file, version):
    want = {p.relative_to(dist) for p in dist.rglob("*") if p.is_file()}
    have = {p.relative_to(installed) for p in installed.rglob("*") if p.is_file()}
    for missing in sorted(want - have):
        fail(case, f"not installed: {missing}")
    ours = {pathlib.Path("uninstall.exe"), pathlib.Path("orvane-files.txt"), pathlib.Path(own_file or "")}
    for extra in sorted(have - want - ours):
        fail(case, f"installed but not in the program folder: {extra}")
    if pathlib.Path("uninstall.exe") not in have:
        fail(case, "no uninstall.exe")
    for rel in sorted(want & have):
        if (dist / rel).read_bytes() != (installed / rel).read_bytes():
            fail(case, f"installed {rel} differs from the program folder's")
    start_menu = wine.unix(wine.expand("APPDATA")) / "Microsoft/Windows/Start Menu/Programs"
    link = start_menu / "Orvane.lnk"
    if not link.is_file():
        fail(case, "no Start-menu entry Orvane.lnk")
    elif not any(name in link.read_bytes() for name in
                 (b"orvane-desktop.exe", "orvane-desktop.exe".encode("utf-16-le"))):
        fail(case, "the Start-menu entry does not start orvane-desktop.exe")
    entry = registry(wine.prefix).get(("user.reg", UNINSTALL_KEY))
    if entry is None:
        fail(case, "no uninstall entry under HKCU")
    else:
        shown = entry.get('"DisplayVersion"')
        if shown != f'"{version}"':
            fail(case, f"uninstall entry has version {shown}")
        location = entry.get('"InstallLocation"', "")
        if wine.unix(reg_text(location)) != installed:
            fail(case, f"uninstall entry names the folder {location}")
        if "uninstall.exe" not in entry.get('"QuietUninstallString"', ""):
            fail(case, "uninstall entry has no quiet uninstall command")
    check_versions(case, setup, installed, version)


def setup_windows(wine, setup):
    out = subprocess.run(["winepath", "-w", str(setup)], env=wine.env, capture_output=True,
                         text=True, check=True).stdout.strip()
    if " " in out:
        sys.exit(f"the installer's path may not hold a space: {out}")
    return out


def earlier_setup(dist, work):
    """An installer built from DIST plus files and a folder a later version no longer ships."""
    earlier = work / "earlier-dist"
    shutil.copytree(dist, earlier)
    (earlier / "retired").mkdir()
    (earlier / "retired" / "old plugin.dll").write_bytes(b"MZ retired")
    (earlier / "retired-\u00e9.dll").write_bytes(b"MZ retired")
    out = subprocess.run([str(ROOT / "scripts/windows-installer"), str(earlier), str(work / "earlier")],
                         capture_output=True, text=True, check=True).stdout.strip().splitlines()[-1]
    return pathlib.Path(out)


def install(wine, setup, folder, target):
    # The installer takes /D= unquoted, spaces and all, at the end of its command line, and Wine
    # quotes an argument with a space: such a command line goes through cmd, which passes it on
    # as written (but in the console's code page, so a non-ASCII name goes as an argument).
    line = f"{setup_windows(wine, setup)} /S" + (f" /D={target}" if folder else "")
    return wine.run("cmd", "/c", line) if " " in line else wine.run(*line.split(" "))


def run_case(name, folder, own_file, earlier, setup, dist, work, version):
    wine = Wine(work)
    profile = wine.expand("USERPROFILE")
    local = wine.expand("LOCALAPPDATA")
    appdata = wine.expand("APPDATA")
    target = f"{profile}\\{folder}" if folder else f"{local}\\Programs\\Orvane"
    installed = wine.unix(target)
    if own_file:
        installed.mkdir(parents=True)
        (installed / own_file).write_text("the user's own file\n")
    # Windows makes every profile with a Startup folder; a new Wine prefix has none yet.
    startup = wine.unix(appdata) / "Microsoft/Windows/Start Menu/Programs/Startup"
    startup.mkdir(parents=True, exist_ok=True)
    wine.run("wineboot", "-r")
    first = listing(wine)
    wine.run("wineboot", "-r")
    second = listing(wine)
    volatile = volatile_names(first, second)
    before = stable(second, volatile)
    changing = first ^ second
    before -= changing

    if earlier:
        if install(wine, earlier_setup(dist, work), folder, target).returncode != 0:
            fail(name, "the earlier version's installer failed")
    result = install(wine, setup, folder, target)
    if result.returncode != 0:
        fail(name, f"the installer ended with {result.returncode}")
        return
    check_installed(name, wine, setup, dist, installed, own_file, version)

    (startup / STARTUP_NAME).write_text(f'@start "" "{target}\\orvane-desktop.exe"\r\n')
    state = wine.unix(appdata) / "Orvane"
    state.mkdir(parents=True)
    (state / "agent.json").write_text("{}\n")

    result = wine.run(f"{target}\\uninstall.exe", "/S")
    if result.returncode != 0:
        fail(name, f"the uninstaller ended with {result.returncode}")
    wine.run("wineboot", "-r")
    after = stable(listing(wine), volatile) - changing

    drive = wine.prefix / "drive_c"
    kept = {f"dir {state.relative_to(drive)}", f"file {(state / 'agent.json').relative_to(drive)}"}
    for entry in sorted(kept - after):
        fail(name, f"the user's state was removed: {entry}")
    if (startup / STARTUP_NAME).exists():
        fail(name, "start at login still points at the removed program")
    for entry in sorted(after - before - kept):
        fail(name, f"left behind: {entry}")
    for entry in sorted(before - after):
        fail(name, f"removed what was there before: {entry}")


def files_of(folder):
    return {p.relative_to(folder): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


def run_while_running(setup, work):
    """Neither the uninstaller nor the installer touches a program that runs from the folder."""
    name = "while the window runs"
    wine = Wine(work)
    target = f"{wine.expand('LOCALAPPDATA')}\\Programs\\Orvane"
    installed = wine.unix(target)
    if wine.run(str(setup), "/S").returncode != 0:
        fail(name, "the installer failed")
        return
    before = files_of(installed)
    program = subprocess.Popen(["xvfb-run", "-a", "wine", f"{target}\\orvane-desktop.exe"],
                               env=wine.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, errors="replace")
    try:
        # The window says where it runs from once it has started.
        started = any("Orvane desktop" in line for line in program.stdout)
        if not started:
            fail(name, "the window did not start")
            return
        # In place (_?=), so that the exit code is the uninstaller's own and not that of the copy
        # it would start; not waiting for the prefix's end, which the running window holds.
        tries = [("the uninstaller", [f"{target}\\uninstall.exe", "/S", f"_?={target}"]),
                 ("the installer", [str(setup), "/S"])]
        for what, command in tries:
            result = subprocess.run(["wine", *command], env=wine.env, capture_output=True)
            if result.returncode != 3:
                fail(name, f"{what} ended with {result.returncode}, not 3 (Orvane is running)")
            if files_of(installed) != before:
                fail(name, f"{what} changed the installed files while the window ran")
    finally:
        subprocess.run(["wineserver", "-k"], env=wine.env)
        program.wait()
    wine.run(f"{target}\\uninstall.exe", "/S")
    wine.run("wineboot", "-r")
    if installed.exists():
        fail(name, f"the program folder is still there once the window has ended: {sorted(files_of(installed))}")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    setup = pathlib.Path(sys.argv[1]).resolve()
    dist = pathlib.Path(sys.argv[2]).resolve()
    work = pathlib.Path(sys.argv[3]).resolve() if len(sys.argv) == 4 else setup.parent / "installer-check"
    version = project_version()
    if setup.name != f"orvane-{version}-setup.exe":
        fail("name", f"{setup.name} is not orvane-{version}-setup.exe")
    for index, (name, folder, own_file, earlier) in enumerate(CASES):
        before = len(failures)
        run_case(name, folder, own_file, earlier, setup, dist, work / f"case-{index}", version)
        print(f"{'ok  ' if len(failures) == before else 'FAIL'} {name}")
    before = len(failures)
    run_while_running(setup, work / "running")
    print(f"{'ok  ' if len(failures) == before else 'FAIL'} while the window runs")
    if failures:
        print(f"{len(failures)} difference(s)")
        return 1
    # The Wine prefixes are large: kept to look into after a failure, removed once all is well.
    shutil.rmtree(work, ignore_errors=True)
    print(f"installer check: {len(CASES) + 1} cases hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
