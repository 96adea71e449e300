#!/usr/bin/env python3
"""A caller on a loopback TCP line (TAMRIX_COM1=listen:, raw, at 38400 and at 115200
baud), each figure beside a peer measured the same way in the same run:
  - a 1 MB intro file (DEMO, shown without More prompts) arriving at the caller,
    beside `cat` of the same file through socat on the same kind of connection;
  - key to echo at the reason prompt (median, 99th percentile), beside a socat echo;
  - CPU of the connected door idling at the reason prompt over 10 s;
  - the door's peak resident memory.
Usage: bench/remote_call.py [build directory]"""
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from proc_figures import cpu_seconds, peak_rss_kb

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "build"))
FILE_SIZE = 1 << 20
BEGIN, END = b"<<FILE BEGINS>>", b"<<FILE ENDS>>"
PROMPT = b" " * 36 + b"\x1b[1D" * 36


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, seconds=10.0):
    end = time.monotonic() + seconds
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return s
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.01)


def read_until(sock, data, mark, seconds=60.0):
    """Reads into `data` until `mark` is in it; returns the time it arrived. Only the
    bytes new since the last look are searched, so the reader keeps up with a fast line."""
    end = time.monotonic() + seconds
    searched = 0
    while data.find(mark, searched) < 0:
        searched = max(0, len(data) - len(mark) + 1)
        if time.monotonic() > end:
            raise TimeoutError(mark)
        r, _, _ = select.select([sock], [], [], 1.0)
        if r:
            chunk = sock.recv(1 << 16)
            if not chunk:
                raise EOFError(mark)
            data += chunk
    return time.perf_counter()


def transfer_rate(sock):
    """MB/s from the file's first marker to its last, as the caller receives it."""
    data = bytearray()
    t0 = read_until(sock, data, BEGIN)
    t1 = read_until(sock, data, END)
    return FILE_SIZE / (t1 - t0) / 1e6, data


def key_echo(sock, data, key, rubout, rounds=400):
    latencies = []
    for _ in range(rounds):
        start = len(data)
        t0 = time.perf_counter()
        sock.sendall(key)
        searched = start
        while data.find(key, searched) < 0:
            searched = max(start, len(data) - len(key) + 1)
            r, _, _ = select.select([sock], [], [], 2.0)
            if not r:
                break
            data += sock.recv(1 << 16)
        latencies.append((time.perf_counter() - t0) * 1000)
        if rubout:
            mark = len(data)
            sock.sendall(rubout[0])
            read_until(sock, data, rubout[1]) if data.find(rubout[1], mark) < 0 else None
    latencies.sort()
    return statistics.median(latencies), latencies[int(len(latencies) * 0.99) - 1]


def make_file(path):
    line = b"." * 78 + b"\r\n"
    body = BEGIN + b"\r\n" + line * ((FILE_SIZE - 64) // len(line))
    body += b"." * (FILE_SIZE - len(body) - len(END)) + END
    with open(path, "wb") as f:
        f.write(body)


def main():
    work = tempfile.mkdtemp(prefix="qrbbench")
    make_file(os.path.join(work, "DEMO"))
    hostfile = os.path.join(BUILD, "hostfile")
    subprocess.run([hostfile, "create", os.path.join(work, "PCEDOOR.DA1"), "drop", "LocalFlag=0",
                    "AnsiFlag=1", "TimeLeft=60", "CommPort=1", "ScreenLength=0"], check=True)
    subprocess.run([hostfile, "create", os.path.join(work, "EXPRESS.CF1"), "config"], check=True)

    # The peers first: cat of the file and an echo, each behind socat on loopback TCP.
    port = free_port()
    cat = subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr",
                            "SYSTEM:cat DEMO"], cwd=work)
    with connect(port) as s:
        cat_rate, _ = transfer_rate(s)
    cat.wait()
    port = free_port()
    echo = subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr", "PIPE"])
    with connect(port) as s:
        echo_median, echo_p99 = key_echo(s, bytearray(), b"a", None)
    echo.terminate()
    echo.wait()

    print(f"peers: cat of the file through socat {cat_rate:.2f} MB/s; socat echo median "
          f"{echo_median:.3f} ms, 99th {echo_p99:.3f} ms")
    # The line's speed sets the UART FIFO's character timeout (4 characters), which a
    # single key waits out before its receive interrupt.
    for baud in (38400, 115200):
        env = dict(os.environ, PCEXPRESS=work, TAMRIX_COM1=f"listen:127.0.0.1:0,baud={baud}",
                   TAMRIX_CONSOLE="none", TAMRIX_SPEAKER="none")
        door = subprocess.Popen([os.path.join(BUILD, "qrbpager"), "-N1"], cwd=work, env=env,
                                stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        announce = door.stderr.readline().decode()
        port = int(announce.rsplit(":", 1)[1])
        with connect(port) as s:
            door_rate, data = transfer_rate(s)
            read_until(s, data, PROMPT)
            door_median, door_p99 = key_echo(s, data, b"a", (b"\b", b"\x1b[1D \x1b[1D"))
            wait = 10.0
            before = cpu_seconds(door.pid)
            time.sleep(wait)
            door_cpu = cpu_seconds(door.pid) - before
            rss = peak_rss_kb(door.pid)
            door.stdin.write(b"\x1bh")
            door.stdin.flush()
            level = door.wait(10)
        print(f"line at {baud} baud:")
        print(f"  1 MB file to the caller: {door_rate:.2f} MB/s, ratio to cat "
              f"{door_rate / cat_rate:.4f}")
        print(f"  key to echo: median {door_median:.3f} ms, 99th {door_p99:.3f} ms; "
              f"median ratio to the socat echo {door_median / echo_median:.1f}")
        print(f"  idle at the reason prompt for {wait:.0f} s: {100 * door_cpu / wait:.2f}% of a core")
        print(f"  peak resident memory: {rss} kB; exit level after Alt-H {level}")


if __name__ == "__main__":
    main()
