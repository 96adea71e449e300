#!/usr/bin/env python3
"""The door as installed under PREFIX, used as a sysop would: --help, --version,
the manual pages, and a caller with Debian's telnet on an unpaced and on a paced
line, the intro coming from the installed screens and Alt-J's shell from the
installed COMMAND.COM. The sysop's console and the caller are real terminals
(panes of a private tmux server).

    tests/install/installed_door.py PREFIX [--man-from-path] [--units]

--man-from-path reads the pages with `man qrbpager` (an installed package)
instead of from PREFIX. --units also calls the door through the installed systemd
units, as systemd-socket-activate runs them, as their user in their folder. Prints what failed and exits 1 on any failure."""

import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
        if detail:
            print("     " + detail.replace("\n", "\n     "), flush=True)
    return ok


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, errors="replace", **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Tmux:
    """A private tmux server; one 80x25 session per terminal."""

    def __init__(self):
        self.socket = "qrb-install-%d" % os.getpid()

    def cmd(self, *args):
        return run(["tmux", "-u", "-L", self.socket] + list(args))

    def start(self, name, command, cwd):
        self.cmd("new-session", "-d", "-s", name, "-x", "80", "-y", "25", "-c", cwd, command)
        self.cmd("set-option", "-t", name, "remain-on-exit", "on")

    def screen(self, name):
        # With what has scrolled away (telnet's screen scrolls), wrapped rows joined.
        return self.cmd("capture-pane", "-p", "-J", "-S", "-100", "-t", name).stdout

    def wait_for(self, name, text, seconds=20):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if text in self.screen(name):
                return True
            time.sleep(0.05)
        return False

    def keys(self, name, *keys):
        self.cmd("send-keys", "-t", name, *keys)

    def literal(self, name, text):
        self.cmd("send-keys", "-t", name, "-l", text)

    def close(self):
        self.cmd("kill-server")


def program_info(bindir):
    door = bindir / "qrbpager"
    r = run([str(door), "--help"])
    check(r.returncode == 0 and "Usage: qrbpager" in r.stdout and "man qrbpager" in r.stdout,
          "qrbpager --help prints the usage, level 0", r.stdout + r.stderr)
    r = run([str(door), "--version"])
    check(r.returncode == 0 and r.stdout.startswith("qrbpager "),
          "qrbpager --version, level 0", r.stdout + r.stderr)
    version = r.stdout.split("\n")[0]
    # The kit's own help stays the kit's.
    r = run([str(door), "-?"], env={"PATH": "/usr/bin:/bin", "TAMRIX_CONSOLE": "none"})
    check(r.returncode == 0 and "Valid command line switches" in r.stdout,
          "qrbpager -? shows the kit's help", r.stdout + r.stderr)
    # The second door names itself, not the pager.
    r = run([str(bindir / "oneliners"), "--help"])
    check(r.returncode == 0 and r.stdout.startswith("Usage: oneliners") and "qrbpager" not in r.stdout,
          "oneliners --help names the door", r.stdout + r.stderr)
    r = run([str(bindir / "oneliners"), "--version"])
    check(r.returncode == 0 and r.stdout.startswith("oneliners "), "oneliners --version",
          r.stdout + r.stderr)
    for tool, arg in (("hostfile", "--help"), ("hostfile", "--version"),
                      ("comtest", "--help"), ("comtest", "--version")):
        r = run([str(bindir / tool), arg])
        check(r.returncode == 0 and r.stdout, "%s %s, level 0" % (tool, arg), r.stdout + r.stderr)
    return version


def manual_pages(prefix, from_path):
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0", LC_ALL="C.UTF-8")
    for page, heading in (("qrbpager", "QRBPAGER(1)"), ("oneliners", "ONELINERS(1)"),
                          ("hostfile", "HOSTFILE(1)"),
                          ("comtest", "COMTEST(1)")):
        if from_path:
            r = run(["man", page], env=env)
        else:
            r = run(["man", "-l", str(prefix / "share/man/man1" / (page + ".1.gz"))], env=env)
        text = re.sub(".\b", "", r.stdout)  # bold and underline by overstriking
        check(r.returncode == 0 and heading in text and "EXIT STATUS" in text,
              "man %s shows the page" % page, text[:400] + r.stderr)


def host_files(bindir, folder, line):
    """Node 1's drop file (a remote caller on COM1) and configuration, made with hostfile."""
    for args in (["PCEDOOR.DA1", "drop", "LocalFlag=0", "CommPort=1", "AnsiFlag=1",
                  "TimeLeft=30", "ScreenLength=25", "UserName=JOHN CALLER"],
                 ["EXPRESS.CF1", "config", "BoardName=My Board"]):
        r = run([str(bindir / "hostfile"), "create"] + args, cwd=folder)
        if not check(r.returncode == 0, "hostfile create %s (%s)" % (args[0], line), r.stderr):
            return False
    return True


def remote_call(prefix, tmux, cps):
    line = "unpaced" if cps is None else "paced at cps=%d" % cps
    bindir = prefix / "bin"
    folder = pathlib.Path(tempfile.mkdtemp(prefix="qrb-install-"))
    try:
        if not host_files(bindir, folder, line):
            return
        port = free_port()
        binding = "listen:127.0.0.1:%d,telnet,utf8" % port + ("" if cps is None else ",cps=%d" % cps)
        env = ["PATH=/usr/bin:/bin", "HOME=" + str(folder), "SHELL=/bin/sh", "TERM=xterm",
               "LANG=C.UTF-8", "TAMRIX_SPEAKER=none", "TAMRIX_COM1=" + binding, "PCEXPRESS=."]
        command = "env -i %s %s -N1; echo EXIT=$? >level" % (
            " ".join("'%s'" % e for e in env), bindir / "qrbpager")
        tmux.start("sysop", command, str(folder))
        if not check(tmux.wait_for("sysop", "listening on"), "the door listens (%s)" % line,
                     tmux.screen("sysop")):
            return
        tmux.start("caller", "telnet 127.0.0.1 %d" % port, str(folder))
        check(tmux.wait_for("caller", "the sysop pager for pc-express boards"),
              "the caller sees the installed intro screen (%s)" % line, tmux.screen("caller"))
        if not check(tmux.wait_for("caller", "Reason:"), "the caller sees the pager (%s)" % line,
                     tmux.screen("caller")):
            return
        tmux.keys("sysop", "M-j")
        check(tmux.wait_for("sysop", 'Type "EXIT" to return to TAMRIX Version 2.67'),
              "Alt-J runs the installed COMMAND.COM (%s)" % line, tmux.screen("sysop"))
        # Whole while the shell runs, on a paced line too: what the UART held has left.
        check(tmux.wait_for("caller", "SysOp has left the building..."),
              "the caller is told the sysop left (%s)" % line, tmux.screen("caller"))
        tmux.literal("sysop", "EXIT")
        tmux.keys("sysop", "Enter")
        check(tmux.wait_for("caller", "SysOp has left the building...Thnx for waiting."),
              "the door comes back from the shell (%s)" % line, tmux.screen("caller"))
        # What the caller types while the door drops the input that arrived during
        # the shell would be lost: type once the line has been quiet a while.
        time.sleep(1)
        # Short: the messages leave the cursor near the end of the row.
        tmux.literal("caller", "Hi")
        tmux.keys("caller", "Enter")
        check(tmux.wait_for("sysop", "Thnx for waiting.Hi"), "the sysop sees the reason (%s)" % line,
              tmux.screen("sysop"))
        check(tmux.wait_for("caller", "QRB bRiNGS yOU tHiS eXCELLENT pAGER!", 40),
              "the caller sees the credits (%s)" % line, tmux.screen("caller"))
        check(tmux.wait_for("caller", "Connection closed by foreign host."),
              "the call ends (%s)" % line, tmux.screen("caller"))
        end = time.monotonic() + 20
        while not (folder / "level").exists() and time.monotonic() < end:
            time.sleep(0.05)
        level = (folder / "level").read_text().strip() if (folder / "level").exists() else "none"
        check(level == "EXIT=0", "the door ends with level 0 (%s)" % line,
              level + "\n" + tmux.screen("sysop"))
    finally:
        tmux.cmd("kill-session", "-t", "caller")
        tmux.cmd("kill-session", "-t", "sysop")
        shutil.rmtree(folder, ignore_errors=True)


def oneliners_call(prefix, tmux, cps):
    line = "unpaced" if cps is None else "paced at cps=%d" % cps
    bindir = prefix / "bin"
    folder = pathlib.Path(tempfile.mkdtemp(prefix="qrb-install-"))
    try:
        (folder / "ONELINER.TXT").write_bytes(b"SAM: the first line\r\n")
        if not host_files(bindir, folder, line):
            return
        port = free_port()
        binding = "listen:127.0.0.1:%d,telnet" % port + ("" if cps is None else ",cps=%d" % cps)
        env = ["PATH=/usr/bin:/bin", "HOME=" + str(folder), "TERM=xterm", "LANG=C.UTF-8",
               "TAMRIX_SPEAKER=none", "TAMRIX_COM1=" + binding, "PCEXPRESS=."]
        command = "env -i %s %s -N1; echo EXIT=$? >level" % (
            " ".join("'%s'" % e for e in env), bindir / "oneliners")
        tmux.start("sysop", command, str(folder))
        if not check(tmux.wait_for("sysop", "listening on"), "oneliners listens (%s)" % line,
                     tmux.screen("sysop")):
            return
        tmux.start("caller", "telnet 127.0.0.1 %d" % port, str(folder))
        # The wall, then the menu: Enter takes its default, adding a line.
        if not check(tmux.wait_for("caller", "(Enter: add)"),
                     "the caller sees the menu (%s)" % line, tmux.screen("caller")):
            return
        tmux.keys("caller", "Enter")
        if not check(tmux.wait_for("caller", "Your line (Enter for none):"),
                     "the caller sees the wall's prompt (%s)" % line, tmux.screen("caller")):
            return
        check("SAM: the first line" in tmux.screen("caller"), "the caller sees the wall (%s)" % line,
              tmux.screen("caller"))
        tmux.literal("caller", "over telnet")
        tmux.keys("caller", "Enter")
        check(tmux.wait_for("caller", "Connection closed by foreign host."),
              "the call ends (oneliners, %s)" % line, tmux.screen("caller"))
        end = time.monotonic() + 20
        while not (folder / "level").exists() and time.monotonic() < end:
            time.sleep(0.05)
        level = (folder / "level").read_text().strip() if (folder / "level").exists() else "none"
        check(level == "EXIT=0", "oneliners ends with level 0 (%s)" % line, level)
        wall = (folder / "ONELINER.TXT").read_bytes()
        check(wall == b"SAM: the first line\r\nJOHN CALLER: over telnet\r\n",
              "the caller's line is on the wall (%s)" % line, repr(wall))
    finally:
        tmux.cmd("kill-session", "-t", "caller")
        tmux.cmd("kill-session", "-t", "sysop")
        shutil.rmtree(folder, ignore_errors=True)


def unit_settings(path):
    """The [Service] lines of a unit, as (key, value) pairs."""
    pairs = []
    for line in pathlib.Path(path).read_text().splitlines():
        if line and line[0] not in "#[" and "=" in line:
            key, value = line.split("=", 1)
            pairs.append((key, value))
    return pairs


def socket_unit_call(prefix, tmux):
    """A telnet caller through the installed units: the socket's port and Accept=yes,
    the service's command, environment, folder and user, under systemd-socket-activate."""
    units = prefix / "lib/systemd/system"
    socket_unit = dict(unit_settings(units / "qrbpager.socket"))
    service = unit_settings(units / "qrbpager@.service")
    settings = dict(service)
    check(socket_unit.get("Accept") == "yes" and socket_unit.get("ListenStream") == "2323",
          "the socket unit listens on 2323 with Accept=yes", str(socket_unit))
    user, folder = settings.get("User", ""), pathlib.Path(settings.get("WorkingDirectory", "/"))
    # The service as an instance, as a connection starts it: its command must exist.
    r = run(["systemd-analyze", "verify", str(units / "qrbpager.socket"), "qrbpager@1.service"])
    check(r.returncode == 0 and not r.stderr.strip(),
          "systemd-analyze verify qrbpager.socket qrbpager@1.service", r.stdout + r.stderr)
    r = run(["getent", "passwd", user])
    if not check(r.returncode == 0 and r.stdout.split(":")[5] == str(folder),
                 "the package made the user %s, at home in %s" % (user, folder), r.stdout):
        return
    check(folder.is_dir() and folder.owner() == user, "%s is the user's" % folder)
    as_user = ["setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups"]
    for args in (["PCEDOOR.DA1", "drop", "LocalFlag=0", "CommPort=1", "AnsiFlag=1",
                  "TimeLeft=30", "UserName=JOHN CALLER"],
                 ["EXPRESS.CF1", "config", "BoardName=My Board"]):
        r = run(as_user + [str(prefix / "bin/hostfile"), "create", str(folder / args[0])] + args[1:])
        if not check(r.returncode == 0, "hostfile create %s as %s" % (args[0], user), r.stderr):
            return
    # The listening socket handed over as systemd hands it (LISTEN_FDS, descriptor 3),
    # bound before the caller dials.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    argv = ["sh", "-c", 'exec 3<&%d; LISTEN_FDS=1 LISTEN_PID=$$ exec "$@"' % listener.fileno(),
            "sh", "systemd-socket-activate", "--accept"]
    for key, value in service:
        if key == "Environment":
            argv += ["--setenv=" + word for word in value.split()]
    argv += as_user + settings["ExecStart"].split()
    log = open(folder / "activate.log", "w")
    activator = subprocess.Popen(argv, cwd=folder, stdout=log, stderr=log,
                                 env={"PATH": "/usr/bin:/bin"}, pass_fds=(listener.fileno(),))
    listener.close()
    try:
        tmux.start("caller", "telnet 127.0.0.1 %d" % port, str(folder))
        if check(tmux.wait_for("caller", "Reason:"), "a telnet caller reaches the pager (units)",
                 tmux.screen("caller") + (folder / "activate.log").read_text()):
            tmux.literal("caller", "Hi")
            tmux.keys("caller", "Enter")
            check(tmux.wait_for("caller", "QRB bRiNGS yOU tHiS eXCELLENT pAGER!", 40),
                  "the caller sees the credits (units)", tmux.screen("caller"))
            check(tmux.wait_for("caller", "Connection closed by foreign host."),
                  "the call ends (units)", tmux.screen("caller"))
            r = run([str(prefix / "bin/hostfile"), "get", str(folder / "PCEDOOR.DA1"), "TimeLeft"])
            check(r.stdout.strip() in ("30", "29"), "PCEDOOR.DA1 holds the time left after the call (units)",
                  r.stdout + r.stderr + (folder / "activate.log").read_text())
    finally:
        activator.terminate()
        activator.wait()
        log.close()
        tmux.cmd("kill-session", "-t", "caller")
        for name in ("PCEDOOR.DA1", "EXPRESS.CF1", "activate.log"):
            (folder / name).unlink(missing_ok=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    prefix = pathlib.Path(sys.argv[1])
    from_path = "--man-from-path" in sys.argv[2:]
    version = program_info(prefix / "bin")
    print("     " + version)
    manual_pages(prefix, from_path)
    tmux = Tmux()
    try:
        for cps in (None, 960):
            remote_call(prefix, tmux, cps)
            oneliners_call(prefix, tmux, cps)
        if "--units" in sys.argv[2:]:
            socket_unit_call(prefix, tmux)
    finally:
        tmux.close()
    if failures:
        print("%d failed: %s" % (len(failures), "; ".join(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
