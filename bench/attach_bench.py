#!/usr/bin/env python3
"""A headless door with a caller on loopback TCP and a sysop's console attached to its
socket, each figure beside its peer, measured in one run:
  - a key from the console to its echo on the caller's line, beside the caller's own
    key to its echo (median, 99th percentile);
  - a caller's key: its echo on the console beside its echo on the caller's line;
  - CPU of the waiting door with a console attached, beside none attached;
  - keys per second the caller gets answered (one key, then its echo) with a stopped
    console attached, beside none attached.
Usage: bench/attach_bench.py [path/to/qrbpager]"""
import os
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from proc_figures import cpu_seconds

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "build", "qrbpager"))
HOSTFILE = os.path.join(os.path.dirname(BINARY), "hostfile")
PROMPT = b"\x1b[1D" * 36
SAMPLES = 300


def message(kind, payload=b""):
    return kind + struct.pack("<H", len(payload)) + payload


def key(ch, scan, shift=0):
    return message(b"K", bytes([ch, scan, shift, 0]))


class Console:
    """The attached console's side of the socket, read by the benchmark itself."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.sock.sendall(message(b"A", struct.pack("<HH", 25, 80)))
        self.buf = b""

    def screen_until(self, text, limit=5.0):
        end = time.perf_counter() + limit
        while time.perf_counter() < end:
            # Messages are taken by offset; the buffer is cut once per read, not per message.
            at = 0
            while len(self.buf) - at >= 3:
                n = struct.unpack_from("<H", self.buf, at + 1)[0]
                if len(self.buf) - at < 3 + n:
                    break
                kind = self.buf[at:at + 1]
                payload_at, at = at + 3, at + 3 + n
                if kind == b"S" and self.buf.find(text, payload_at, at) >= 0:
                    self.buf = self.buf[at:]
                    return time.perf_counter()
            self.buf = self.buf[at:]
            r, _, _ = select.select([self.sock], [], [], end - time.perf_counter())
            if r:
                data = self.sock.recv(65536)
                if not data:
                    break
                self.buf += data
        raise RuntimeError("the console did not show %r" % text)

    def drain(self):
        while select.select([self.sock], [], [], 0.05)[0]:
            if not self.sock.recv(65536):
                break
        self.buf = b""


class Caller:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def until(self, text, limit=5.0):
        end = time.perf_counter() + limit
        searched = 0
        while self.buf.find(text, searched) < 0:
            searched = max(0, len(self.buf) - len(text) + 1)
            left = end - time.perf_counter()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise RuntimeError("the caller did not get %r" % text)
            data = self.sock.recv(65536)
            if not data:
                raise RuntimeError("the door hung up")
            self.buf += data
        at = time.perf_counter()
        self.buf = self.buf[self.buf.index(text) + len(text):]
        return at


def start_door(work):
    env = dict(os.environ, PCEXPRESS=work, TAMRIX_COM1="listen:127.0.0.1:0",
               TAMRIX_CONSOLE="none", TAMRIX_SPEAKER="none",
               TAMRIX_ATTACH_DIR=os.path.join(work, "consoles"))
    env.pop("XDG_RUNTIME_DIR", None)
    door = subprocess.Popen([BINARY, "-N1"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    line = door.stderr.readline().decode()
    port = int(re.search(r":(\d+)\s*$", line).group(1))
    caller = Caller(port)
    caller.until(PROMPT)
    path = os.path.join(work, "consoles", "node1")
    for _ in range(500):
        if os.path.exists(path):
            break
        time.sleep(0.01)
    return door, caller, path


def typed(send, echo, samples):
    """Types x and backspace in turn (the field holds 36); times each x to its echo."""
    times = []
    for _ in range(samples):
        t0 = time.perf_counter()
        send(b"x")
        times.append(echo(b"x") - t0)
        send(b"\x08")
        echo(b"\x1b[1D \x1b[1D")
    return times


def figures(times):
    times = sorted(t * 1000 for t in times)
    return statistics.median(times), times[int(len(times) * 0.99) - 1]


def main():
    work = tempfile.mkdtemp(prefix="qrbattach")
    subprocess.run([HOSTFILE, "create", os.path.join(work, "PCEDOOR.DA1"), "drop",
                    "LocalFlag=0", "AnsiFlag=1", "TimeLeft=30", "CommPort=1",
                    "UserName=BENCH CALLER"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([HOSTFILE, "create", os.path.join(work, "EXPRESS.CF1"), "config",
                    "BoardName=Bench"], check=True, stdout=subprocess.DEVNULL)
    door, caller, path = start_door(work)
    try:
        console = Console(path)
        console.screen_until(b"Reason:")
        keys = {b"x": key(ord("x"), 0x2D), b"\x08": key(8, 0x0E)}
        from_console = typed(lambda k: console.sock.sendall(keys[k]), caller.until, SAMPLES)
        from_caller = typed(caller.sock.sendall, caller.until, SAMPLES)
        console.drain()
        print("key to the echo on the caller's line (ms)   median   99th")
        print("  from the attached console              %8.3f %6.3f" % figures(from_console))
        print("  from the caller (peer)                 %8.3f %6.3f" % figures(from_caller))

        # The caller's key: on the console beside on the caller's own line.
        on_console, on_line = [], []
        for _ in range(SAMPLES):
            t0 = time.perf_counter()
            caller.sock.sendall(b"x")
            on_line.append(caller.until(b"x") - t0)
            on_console.append(console.screen_until(b"x") - t0)
            caller.sock.sendall(b"\x08")
            caller.until(b"\x1b[1D \x1b[1D")
            console.screen_until(b" ")
        console.drain()
        late = [c - l for c, l in zip(on_console, on_line)]
        print("caller's key to its echo (ms)               median   99th")
        print("  on the attached console                %8.3f %6.3f" % figures(on_console))
        print("  on the caller's line (peer)            %8.3f %6.3f" % figures(on_line))
        print("  console after the line                 %8.3f %6.3f" % figures(late))

        # Idle CPU, attached beside not.
        def idle(seconds=10.0):
            c0, t0 = cpu_seconds(door.pid), time.perf_counter()
            time.sleep(seconds)
            return (cpu_seconds(door.pid) - c0) / (time.perf_counter() - t0) * 100
        attached = idle()
        console.sock.close()
        alone = idle()
        print("door's CPU while it waits (%% of a core)   attached %.2f   none %.2f"
              % (attached, alone))

        # A stopped console: one that never reads again.
        def rate(n=300):
            t0 = time.perf_counter()
            typed(caller.sock.sendall, caller.until, n // 2)
            return n / (time.perf_counter() - t0)
        free = rate()
        stopped = Console(path)
        stopped.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        held = rate()
        print("caller's keys answered per second          stopped console %.0f   none %.0f"
              "   ratio %.2f" % (held, free, held / free))
    finally:
        door.send_signal(signal.SIGTERM)
        door.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
