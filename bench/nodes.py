#!/usr/bin/env python3
"""Many nodes at once: N doors, each with its own caller on loopback TCP (raw), beside
N socat processes doing the same work, measured side by side in one run. For each N:
  - all N callers connect together and each receives a 1 MB display file (the intro,
    DEMO, shown without More prompts; for socat the same file through OPEN:): total
    MB/s, the slowest call against the median, CPU seconds per MB, every byte checked;
  - then, every caller connected and nothing happening (the door at its reason prompt,
    socat between two idle ends): CPU per door over 20 s, wake-ups per second per door
    (voluntary context switches: every sleep that ends is one), PSS per door, beside
    as many bench/idle_anchor processes measured in the same seconds: each does nothing
    but wake four times a second in ppoll, the machine's own price of such a wake-up.
With --kinds it first measures one idle door per kind of line instead: local (no
caller), listen: raw and telnet, stdio behind socat (inetd style, telnet), and a tty
(one end of a socat pty pair, picocom's end held open by the script).
Usage: bench/nodes.py [--build DIR] [--idle SECONDS] [--kinds] [N ...]   (N: 1 10 100)"""
import argparse
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD_DEFAULT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build")
FILE_SIZE = 1 << 20
BEGIN, END = b"<<FILE BEGINS>>", b"<<FILE ENDS>>"
PROMPT = b" " * 36 + b"\x1b[1D" * 36


def make_file(path):
    line = b"." * 78 + b"\r\n"
    body = BEGIN + b"\r\n" + line * ((FILE_SIZE - 64) // len(line))
    body += b"." * (FILE_SIZE - len(body) - len(END)) + END
    with open(path, "wb") as f:
        f.write(body)
    return body


def tasks(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []


def cpu_ns(pid):
    """CPU time of all the process's threads, in nanoseconds (schedstat, not ticks)."""
    total = 0
    for t in tasks(pid):
        try:
            with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def wakeups(pid):
    """Voluntary context switches of all threads: each is a sleep."""
    total = 0
    for t in tasks(pid):
        try:
            with open(f"/proc/{pid}/task/{t}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Call:
    def __init__(self, sock, want_prompt):
        self.sock = sock
        self.data = bytearray()
        self.searched = 0
        self.begin = self.end = None
        self.want_prompt = want_prompt
        self.prompt = False
        self.closed = False

    def feed(self, chunk, now):
        if not chunk:
            self.closed = True
            return
        self.data += chunk
        if self.begin is None and self.data.find(BEGIN, max(0, self.searched - len(BEGIN))) >= 0:
            self.begin = now
        if self.begin is not None and self.end is None:
            if self.data.find(END, max(0, self.searched - len(END))) >= 0:
                self.end = now
        if self.end is not None and self.want_prompt and not self.prompt:
            self.prompt = self.data.find(PROMPT, max(0, self.searched - len(PROMPT))) >= 0
        self.searched = len(self.data)

    def done(self):
        return self.closed or (self.end is not None and (self.prompt or not self.want_prompt))


def connect_all(ports):
    socks = []
    for port in ports:
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setblocking(False)
        socks.append(s)
    return socks


def receive_all(calls, seconds=300):
    sel = selectors.DefaultSelector()
    for c in calls:
        sel.register(c.sock, selectors.EVENT_READ, c)
    end = time.monotonic() + seconds
    left = sum(not c.done() for c in calls)
    while left and time.monotonic() < end:
        for key, _ in sel.select(1.0):
            c = key.data
            was = c.done()
            try:
                chunk = c.sock.recv(1 << 16)
            except BlockingIOError:
                continue
            c.feed(chunk, time.perf_counter())
            if chunk == b"":
                sel.unregister(c.sock)
            if c.done() and not was:
                left -= 1
    sel.close()


def checked(calls, body):
    bad = 0
    for c in calls:
        at = c.data.find(BEGIN)
        if at < 0 or c.data[at:at + len(body)] != body:
            bad += 1
    return bad


def transfer_figures(calls, cpu):
    times = [c.end - c.begin for c in calls if c.begin is not None and c.end is not None]
    if len(times) < len(calls):
        return None
    first = min(c.begin for c in calls)
    last = max(c.end for c in calls)
    mb = len(calls) * FILE_SIZE / 1e6
    return {"rate": mb / (last - first), "slowest": max(times) / statistics.median(times),
            "cpu_per_mb": cpu / mb}


def idle_figures_of(groups, seconds):
    """Idle figures for each group of pids, all measured over the same seconds."""
    every = [p for g in groups for p in g]
    cpu0 = {p: cpu_ns(p) for p in every}
    wake0 = {p: wakeups(p) for p in every}
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    figures = []
    for pids in groups:
        if not pids:
            figures.append(None)
            continue
        cpu = [(cpu_ns(p) - cpu0[p]) / 1e9 / elapsed for p in pids]
        wake = [(wakeups(p) - wake0[p]) / elapsed for p in pids]
        pss = [pss_kb(p) for p in pids]
        figures.append({"cpu": statistics.mean(cpu), "cpu_max": max(cpu),
                        "wake": statistics.mean(wake), "wake_max": max(wake),
                        "pss": statistics.mean(pss) / 1024})
    return figures


def idle_figures(pids, seconds):
    return idle_figures_of([pids], seconds)[0]


def start_anchors(build, n):
    """N bare 4-a-second wakers, or none where the benchmarks were not built."""
    anchor = os.path.join(build, "bench", "idle_anchor")
    if not os.access(anchor, os.X_OK):
        return []
    return [subprocess.Popen([anchor], stdin=subprocess.PIPE) for _ in range(n)]


def stop_anchors(anchors):
    for a in anchors:
        a.stdin.close()
    for a in anchors:
        a.wait(10)


def idle_beside_anchors(build, pids, seconds):
    """The idle figures of `pids` and of as many anchors over the same seconds."""
    anchors = start_anchors(build, len(pids))
    time.sleep(1.0 if anchors else 0)
    both = idle_figures_of([pids, [a.pid for a in anchors]], seconds)
    stop_anchors(anchors)
    return both[0], (both[1] if anchors else None)


def run_doors(build, work, body, n, idle):
    doors = []
    for i in range(n):
        node = os.path.join(work, f"node{i}")
        env = dict(os.environ, PCEXPRESS=node, TAMRIX_COM1="listen:127.0.0.1:0",
                   TAMRIX_CONSOLE="none", TAMRIX_SPEAKER="none",
                   TAMRIX_ATTACH_DIR=os.path.join(node, "consoles"))
        doors.append(subprocess.Popen([os.path.join(build, "qrbpager"), "-N1"], cwd=node, env=env,
                                      stdin=subprocess.PIPE, stderr=subprocess.PIPE))
    ports = [int(d.stderr.readline().decode().rsplit(":", 1)[1]) for d in doors]
    pids = [d.pid for d in doors]
    cpu0 = sum(cpu_ns(p) for p in pids)
    calls = [Call(s, True) for s in connect_all(ports)]
    receive_all(calls)
    transfer = transfer_figures(calls, (sum(cpu_ns(p) for p in pids) - cpu0) / 1e9)
    bad = checked(calls, body)
    time.sleep(1.5)  # past the second after which an idle door sleeps longer
    quiet, anchor = idle_beside_anchors(build, pids, idle)
    for d in doors:
        d.stdin.write(b"\x1bh")  # Alt-H
        d.stdin.flush()
    levels = [d.wait(30) for d in doors]
    for c in calls:
        c.sock.close()
    return transfer, bad, quiet, anchor, levels


def free_ports(n):
    held, ports = [], []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        held.append(s)
        ports.append(s.getsockname()[1])
    for s in held:
        s.close()
    return ports


def run_socat(work, body, n, idle):
    ports = free_ports(n)
    procs = [subprocess.Popen(["socat", f"TCP-LISTEN:{p},bind=127.0.0.1,reuseaddr",
                               "OPEN:DEMO,rdonly"], cwd=work) for p in ports]
    wait_listening(ports)
    pids = [p.pid for p in procs]
    cpu0 = sum(cpu_ns(p) for p in pids)
    calls = [Call(s, False) for s in connect_all(ports)]
    receive_all(calls)
    transfer = transfer_figures(calls, (sum(cpu_ns(p) for p in pids) - cpu0) / 1e9)
    bad = checked(calls, body)
    for p in procs:
        p.wait(30)
    for c in calls:
        c.sock.close()
    # Idle: each socat holding a connected caller with nothing to move.
    ports = free_ports(n)
    procs = [subprocess.Popen(["socat", f"TCP-LISTEN:{p},bind=127.0.0.1,reuseaddr", "PIPE"])
             for p in ports]
    wait_listening(ports)
    socks = connect_all(ports)
    time.sleep(1.5)
    quiet = idle_figures([p.pid for p in procs], idle)
    for s in socks:
        s.close()
    for p in procs:
        p.wait(30)
    return transfer, bad, quiet


def wait_listening(ports):
    """Until each port listens, looked at without connecting (a connection would be
    the one socat serves)."""
    want = {p for p in ports}
    for _ in range(1000):
        listening = set()
        for name in ("/proc/net/tcp",):
            with open(name) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A":  # LISTEN
                        listening.add(int(fields[1].split(":")[1], 16))
        if want <= listening:
            return
        time.sleep(0.01)
    raise RuntimeError("socat did not listen")


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def find_door(parent, seconds=10):
    """The qrbpager below `parent` (socat's child for a stdio line)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for c in children(parent):
            try:
                with open(f"/proc/{c}/comm") as f:
                    if f.read().strip() == "qrbpager":
                        return c
            except OSError:
                pass
        time.sleep(0.02)
    raise RuntimeError("no door started")


def wait_for(sock_or_fd, mark, seconds=30):
    data = bytearray()
    end = time.monotonic() + seconds
    import select
    while data.find(mark) < 0 and time.monotonic() < end:
        r, _, _ = select.select([sock_or_fd], [], [], 1.0)
        if r:
            chunk = sock_or_fd.recv(1 << 16) if hasattr(sock_or_fd, "recv") else os.read(sock_or_fd, 1 << 16)
            if not chunk:
                break
            data += chunk
    return data.find(mark) >= 0


def idle_kinds(build, work, idle):
    """One idle door per kind of line, each at its reason prompt."""
    qrb = os.path.join(build, "qrbpager")
    node = os.path.join(work, "node0")
    base = dict(os.environ, PCEXPRESS=node, TAMRIX_CONSOLE="none", TAMRIX_SPEAKER="none",
                TAMRIX_ATTACH_DIR=os.path.join(node, "consoles"))
    results = []
    # Local: a drop file of its own says local; keys come from the script's pipe.
    local = os.path.join(work, "local")
    os.makedirs(local, exist_ok=True)
    subprocess.run([os.path.join(build, "hostfile"), "create", os.path.join(local, "PCEDOOR.DA1"),
                    "drop", "LocalFlag=1", "TimeLeft=60"], check=True)
    door = subprocess.Popen([qrb, "-N1"], cwd=local, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL,
                            env=dict(base, PCEXPRESS=local,
                                     TAMRIX_ATTACH_DIR=os.path.join(local, "consoles")))
    time.sleep(2.5)
    results.append(("local, no caller", *idle_beside_anchors(build, [door.pid], idle)))
    door.stdin.write(b"\x1bh")
    door.stdin.flush()
    door.wait(10)
    for name, opts in (("listen: raw", ""), ("listen: telnet", ",telnet")):
        door = subprocess.Popen([qrb, "-N1"], cwd=node, stdin=subprocess.PIPE,
                                stderr=subprocess.PIPE,
                                env=dict(base, TAMRIX_COM1="listen:127.0.0.1:0" + opts))
        port = int(door.stderr.readline().decode().rsplit(":", 1)[1])
        with socket.create_connection(("127.0.0.1", port)) as s:
            wait_for(s, PROMPT)
            time.sleep(1.5)
            results.append((name, *idle_beside_anchors(build, [door.pid], idle)))
            door.stdin.write(b"\x1bh")
            door.stdin.flush()
            door.wait(10)
    # stdio behind socat, as inetd runs it.
    port = free_ports(1)[0]
    env = dict(base, TAMRIX_COM1="stdio,telnet")
    sc = subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr",
                           f"EXEC:{qrb} -N1,stderr"], cwd=node, env=env,
                          stderr=subprocess.DEVNULL)  # the door's carrier level at the end
    wait_listening([port])
    with socket.create_connection(("127.0.0.1", port)) as s:
        pid = find_door(sc.pid)
        wait_for(s, PROMPT)
        time.sleep(1.5)
        results.append(("stdio (socat EXEC, telnet)", *idle_beside_anchors(build, [pid], idle)))
    sc.wait(10)
    # A tty: one end of a pty pair for the door, the other held by the script.
    a, b = os.path.join(work, "ttyA"), os.path.join(work, "ttyB")
    pair = subprocess.Popen(["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"])
    for _ in range(500):
        if os.path.exists(a) and os.path.exists(b):
            break
        time.sleep(0.01)
    fd = os.open(b, os.O_RDWR | os.O_NOCTTY)
    door = subprocess.Popen([qrb, "-N1"], cwd=node, stdin=subprocess.PIPE,
                            env=dict(base, TAMRIX_COM1=f"tty:{a}"))
    wait_for(fd, PROMPT)
    time.sleep(1.5)
    results.append(("tty (socat pty pair)", *idle_beside_anchors(build, [door.pid], idle)))
    door.stdin.write(b"\x1bh")
    door.stdin.flush()
    door.wait(10)
    os.close(fd)
    pair.terminate()
    pair.wait(10)
    for name, q, a in results:
        beside = (f"; an anchor beside it {100 * a['cpu']:.4f}%, {a['wake']:.2f} wake-ups/s"
                  if a else "")
        print(f"  {name}: {100 * q['cpu']:.4f}% of a core, {q['wake']:.2f} wake-ups/s, "
              f"PSS {q['pss']:.2f} MB{beside}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=BUILD_DEFAULT)
    ap.add_argument("--idle", type=float, default=20.0)
    ap.add_argument("--kinds", action="store_true")
    ap.add_argument("counts", nargs="*", type=int, default=[1, 10, 100])
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="qrbnodes")
    body = make_file(os.path.join(work, "DEMO"))
    hostfile = os.path.join(build, "hostfile")
    top = max(args.counts)
    for i in range(top):
        node = os.path.join(work, f"node{i}")
        os.mkdir(node)
        os.link(os.path.join(work, "DEMO"), os.path.join(node, "DEMO"))
        subprocess.run([hostfile, "create", os.path.join(node, "PCEDOOR.DA1"), "drop",
                        "LocalFlag=0", "AnsiFlag=1", "TimeLeft=60", "CommPort=1",
                        "ScreenLength=0"], check=True)
        subprocess.run([hostfile, "create", os.path.join(node, "EXPRESS.CF1"), "config"],
                       check=True)
    print(f"load average at start: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    if args.kinds:
        print(f"one idle door per kind of line, over {args.idle:.0f} s:")
        idle_kinds(build, work, args.idle)
    for n in args.counts:
        d_transfer, d_bad, d_idle, a_idle, levels = run_doors(build, work, body, n, args.idle)
        s_transfer, s_bad, s_idle = run_socat(work, body, n, args.idle)
        print(f"N = {n} (load average {os.getloadavg()[0]:.1f})")
        for name, t, bad in (("doors", d_transfer, d_bad), ("socat", s_transfer, s_bad)):
            if t is None:
                print(f"  {name}: not every call received the file")
                continue
            print(f"  {name}: 1 MB to each caller at once: {t['rate']:.1f} MB/s in all, slowest "
                  f"call {t['slowest']:.2f}x the median, {t['cpu_per_mb']:.4f} CPU s per MB, "
                  f"{len(levels) if name == 'doors' else n} calls, {bad} with bytes wrong")
        idles = [("doors", d_idle), ("socat", s_idle)]
        if a_idle:
            idles.append(("anchors", a_idle))
        for name, q in idles:
            print(f"  {name}: idle over {args.idle:.0f} s: {100 * q['cpu']:.4f}% of a core each "
                  f"(most {100 * q['cpu_max']:.4f}%), {q['wake']:.2f} wake-ups/s each "
                  f"(most {q['wake_max']:.2f}), PSS {q['pss']:.2f} MB each")
        if d_transfer and s_transfer:
            print(f"  ratios doors/socat: rate {d_transfer['rate'] / s_transfer['rate']:.3f}, "
                  f"CPU per MB {d_transfer['cpu_per_mb'] / max(s_transfer['cpu_per_mb'], 1e-9):.1f}, "
                  f"PSS {d_idle['pss'] / max(s_idle['pss'], 1e-9):.2f}")
        if a_idle:
            print(f"  idle CPU doors/anchors: {d_idle['cpu'] / max(a_idle['cpu'], 1e-12):.2f}")
        else:
            print("  (no bench/idle_anchor in the build: configure with -DQRB_BENCH=ON)")
        print(f"  door exit levels after Alt-H: {sorted(set(levels))}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
