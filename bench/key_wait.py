#!/usr/bin/env python3
"""The door waiting at a key prompt, as a whole process on a pseudo-terminal:
  - CPU time over a 10 s wait, beside a literal busy poll measured the same way;
  - time from a key arriving to the first screen update it causes (median, 99th);
  - characters per second for 10,000 characters pasted into the line editor;
  - peak resident memory at the reason prompt with each speaker binding, beside `none`.
Usage: bench/key_wait.py [path/to/qrbpager]"""
import fcntl
import os
import pty
import select
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "build", "qrbpager"))
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def drain(fd, quiet, limit=30.0):
    """Reads until nothing came for `quiet` seconds; returns the time of the last byte."""
    last = time.perf_counter()
    end = last + limit
    while time.perf_counter() < end:
        r, _, _ = select.select([fd], [], [], quiet)
        if not r:
            break
        try:
            if not os.read(fd, 65536):
                break
        except OSError:
            break
        last = time.perf_counter()
    return last


def start_door(speaker="none"):
    work = tempfile.mkdtemp(prefix="qrbbench")
    if speaker.startswith("wav:"):
        speaker = "wav:" + os.path.join(work, speaker[4:])
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        env = dict(os.environ, TAMRIX_CONSOLE="tty", TAMRIX_SPEAKER=speaker)
        env.pop("PCEXPRESS", None)
        try:
            os.execve(BINARY, [BINARY], env)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    drain(fd, 1.0)
    return pid, fd


def busy_poll_cpu(seconds):
    pid = os.fork()
    if pid == 0:
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            pass
        os._exit(0)
    _, _, usage = os.wait4(pid, 0)
    return usage.ru_utime + usage.ru_stime


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def memory_by_speaker():
    peaks = {}
    for speaker in ("none", "bell", "alsa", "wav:tone.wav"):
        pid, fd = start_door(speaker)  # returns once the reason prompt is drawn
        peaks[speaker] = peak_rss_kb(pid)
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        os.close(fd)
    base = peaks["none"]
    print("peak RSS at the reason prompt: " + ", ".join(
        f"{k.split(':')[0]} {v / 1024:.2f} MB ({v / base:.3f}x none)" for k, v in peaks.items()))


def main():
    memory_by_speaker()
    pid, fd = start_door()

    wait = 10.0
    before = cpu_seconds(pid)
    drain(fd, wait + 1, limit=wait)
    door_cpu = cpu_seconds(pid) - before
    poll_cpu = busy_poll_cpu(wait)
    print(f"idle wait {wait:.0f} s: door {100 * door_cpu / wait:.2f}% of a core, "
          f"busy poll {100 * poll_cpu / wait:.1f}%, ratio {door_cpu / poll_cpu:.4f}")

    latencies = []
    for i in range(400):
        key = b"a" if i % 2 == 0 else b"\x7f"
        t0 = time.perf_counter()
        os.write(fd, key)
        r, _, _ = select.select([fd], [], [], 2.0)
        t1 = time.perf_counter()
        if r:
            latencies.append((t1 - t0) * 1000)
        drain(fd, 0.02)
    latencies.sort()
    p99 = latencies[int(len(latencies) * 0.99) - 1]
    print(f"key to echo over {len(latencies)} keys: median {statistics.median(latencies):.3f} ms, "
          f"99th percentile {p99:.3f} ms")

    text = bytes((ord("a") + i % 26) for i in range(10000))
    t0 = time.perf_counter()
    view = memoryview(text)
    while view:
        _, w, _ = select.select([fd], [fd], [], 1.0)
        if fd in w:
            n = os.write(fd, view[:1024])
            view = view[n:]
        r, _, _ = select.select([fd], [], [], 0)
        if r:
            os.read(fd, 65536)
    last = drain(fd, 0.5)
    seconds = last - t0
    print(f"paste of {len(text)} characters into the line editor: {len(text) / seconds:.0f} "
          f"characters per second")

    os.kill(pid, signal.SIGTERM)
    os.waitpid(pid, 0)


if __name__ == "__main__":
    main()
