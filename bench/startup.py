#!/usr/bin/env python3
"""A caller's wait for the door to start, inetd-style: socat starts a door per
connection (EXEC:qrbpager, TAMRIX_COM1=stdio,telnet) and the caller times from its
connect to the complete pager screen (the reason prompt), beside socat starting
`cat` of the very bytes the door sent (EXEC:cat). Turns alternate; medians count.
Usage: bench/startup.py [build directory] [rounds]"""
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 30
PROMPT = b" " * 36 + b"\x1b[1D" * 36


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port):
    for _ in range(1000):
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                    return
        time.sleep(0.01)
    raise RuntimeError("socat did not listen")


def call(port, done):
    """Seconds from connect to `done(data)`, and the bytes."""
    data = bytearray()
    t0 = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    searched = 0
    while not done(data, searched):
        searched = len(data)
        r, _, _ = select.select([s], [], [], 10.0)
        if not r:
            raise TimeoutError("nothing more came")
        chunk = s.recv(1 << 16)
        if not chunk:
            break
        data += chunk
    t1 = time.perf_counter()
    s.close()
    return t1 - t0, bytes(data)


def main():
    work = tempfile.mkdtemp(prefix="qrbstart")
    demo = os.path.join(HERE, "..", "demo")
    for name in ("DEMO.ANS", "DEMO.ASC"):
        with open(os.path.join(demo, name), "rb") as src, open(os.path.join(work, name), "wb") as dst:
            dst.write(src.read())
    hostfile = os.path.join(BUILD, "hostfile")
    subprocess.run([hostfile, "create", os.path.join(work, "PCEDOOR.DA1"), "drop", "LocalFlag=0",
                    "AnsiFlag=1", "TimeLeft=60", "CommPort=1"], check=True)
    subprocess.run([hostfile, "create", os.path.join(work, "EXPRESS.CF1"), "config"], check=True)
    env = dict(os.environ, PCEXPRESS=work, TAMRIX_COM1="stdio,telnet", TAMRIX_CONSOLE="none",
               TAMRIX_SPEAKER="none", TAMRIX_ATTACH_DIR=os.path.join(work, "consoles"))
    door_port, cat_port = free_port(), free_port()
    door = subprocess.Popen(["socat", f"TCP-LISTEN:{door_port},bind=127.0.0.1,reuseaddr,fork",
                             f"EXEC:{os.path.join(BUILD, 'qrbpager')} -N1"], cwd=work, env=env,
                            stderr=subprocess.DEVNULL)
    wait_listening(door_port)
    at_prompt = lambda d, searched: d.find(PROMPT, max(0, searched - len(PROMPT))) >= 0
    _, screen = call(door_port, at_prompt)  # the bytes a caller gets, for cat to send
    with open(os.path.join(work, "SCREEN"), "wb") as f:
        f.write(screen)
    cat = subprocess.Popen(["socat", f"TCP-LISTEN:{cat_port},bind=127.0.0.1,reuseaddr,fork",
                            "EXEC:cat SCREEN"], cwd=work, stderr=subprocess.DEVNULL)
    wait_listening(cat_port)
    whole = lambda d, searched: len(d) >= len(screen)
    door_times, cat_times = [], []
    for _ in range(ROUNDS):
        t, got = call(door_port, at_prompt)
        door_times.append(t)
        t, got = call(cat_port, whole)
        if got != screen:
            raise RuntimeError("cat sent other bytes")
        cat_times.append(t)
        time.sleep(0.05)  # the last door ends (its caller gone) before the next turn
    door.terminate()
    cat.terminate()
    door.wait(10)
    cat.wait(10)
    d, c = statistics.median(door_times), statistics.median(cat_times)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; {ROUNDS} turns each; "
          f"{len(screen)} bytes to the complete screen")
    print(f"connect to complete screen: door {d * 1000:.2f} ms, cat {c * 1000:.2f} ms (medians), "
          f"ratio {d / c:.2f}; best {min(door_times) * 1000:.2f} ms and "
          f"{min(cat_times) * 1000:.2f} ms, ratio {min(door_times) / min(cat_times):.2f}")


if __name__ == "__main__":
    main()
