#!/usr/bin/env python3
"""A stand-in for a Linux BBS host that hands one caller to the door, the way one of
the README's recipes says.

usage: stand_in_host.py RECIPE NODE_DIR NODE DOOR [DOOR_ARGS...]

It listens on 127.0.0.1 at a free port and prints "port N", takes one caller,
writes the node's drop file into NODE_DIR, starts DOOR as the recipe says and hands
it the caller (its process id in NODE_DIR/door.pid), and prints "level N" (or
"signal N") when the door has ended.

Recipes (the line each one hands over):
  wwiv_chain   a chain in STDIO mode: TAMRIX_COM1=stdio,charset=auto, CHAIN.TXT and TAMRIX_NODE,
           the door run by bash -c on a cooked pty; DOOR32.SYS beside it says comm
           type 0 with the socket's number, and the time in seconds.
  wwiv_door32  the same chain with that DOOR32.SYS instead of CHAIN.TXT
           (wwiv_door32_paced: on a line paced at 2000 characters a second).
  wwiv_bare  that chain as a sysop who skipped the README writes it: DOOR32.SYS and
           no other setting, the pty the door's controlling terminal as forkpty
           makes it (wwiv_bare_local: CHAIN.TXT beside it says local).
  own_pty  DOOR.SYS on COM1 with TAMRIX_COM1=tty:PTY naming the door's own
           controlling terminal, the pty the caller's bytes are copied to.
  stdio    DOOR32.SYS with comm type 2 and handle -1; the door on a pty in cooked
           mode (TAMRIX_COM1=stdio,charset=auto), bytes copied both ways; a caller
           who hangs up gets the door SIGHUP.
  socket   DOOR32.SYS with comm type 2 and the caller's socket as descriptor 5.
  connect  DOOR32.SYS with handle -1; a TCP port opened for the session that the
           door connects back to (TAMRIX_COM1=tcp:127.0.0.1:PORT,charset=auto);
           bytes copied.
  doorsys  DOOR.SYS for a serial node on COM1: a pty pair stands in for the serial
           line and its modem (TAMRIX_COM1=tty:PTY); bytes copied to the pty.
  sbbs_chain   Synchronet's native door on the TCP/IP Socket method with its CHAIN.TXT
           (30 lines, CR LF, no speed of the COM port): the caller's socket as
           descriptor 5, raw (TAMRIX_COM1=fd:5,charset=auto), TAMRIX_NODE.
  sbbs_doorsys the same with its 52-line DOOR.SYS, line 36 the 8-character chat handle.
           Both keep the door's page log in NODE_DIR/pages.log.
  own      the door's own host: PCEDOOR.DAn and EXPRESS.CFn made with hostfile in
           its folder (PCEXPRESS), the caller's socket on COM1 (TAMRIX_COM1=fd:5,telnet).

With STAND_IN_BOARD set, that folder is the board's, shared by the nodes, and the
door runs in it (display files, CONFER.CFG, BBS.DAT); else the node's folder.
"""

import fcntl
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import termios
import tty

SOCKET_FD = 5


def door32(path, comm_type, handle, node, time_left=30):
    lines = [comm_type, handle, 38400, "Stand-in BBS", 7, "John Doe", "Johnny", 100, time_left,
             1, node]
    with open(path, "w", newline="\r\n") as f:
        f.write("".join(f"{v}\n" for v in lines))


def chain_txt(path, remote):
    """CHAIN.TXT as WWIV writes it: LF line ends but line 20's CR LF, seconds left
    with decimals, the speed or KB for a local caller."""
    lines = [7, "Johnny", "John Doe", "", 30, "M", 0, "12/24/26", 80, 25, 100, 0, 0, 1,
             1 if remote else 0, "    2940.00", "/bbs/gfiles/", "/bbs/data/", "log.txt",
             "38400\r" if remote else "KB\r", 1 if remote else 0, "Stand-in BBS",
             "Sam Sysop", 0, 0, 0, 0, 0, 0, "8N1", 38400, 0]
    with open(path, "w", newline="\n") as f:
        f.write("".join(f"{v}\n" for v in lines))


def door_sys(path, node):
    lines = ["COM1:", 38400, 8, node, 38400, "Y", "Y", "Y", "Y", "John Doe", "Springfield",
             "555-1234", "555-4321", "x", 100, 12, "12/24/2026", 1800, 30, "GR", 24, "Y", "1",
             1, "01/01/2099", 7, "Z", 0, 0, 0, 99999]
    with open(path, "w", newline="\r\n") as f:
        f.write("".join(f"{v}\n" for v in lines))


def sbbs_chain_txt(path):
    lines = [1, "John Caller", "John Caller", "", 30, "M", 0, "12/24/26", 80, 24, 50, 0, 0, 1, 1,
             "2940.00", "/sbbs/text/", "/sbbs/data/", "/sbbs/data/logs/node1.log", 38400, 1,
             "Stand-in BBS", "Sam Sysop", 1420000000, 0, 0, 0, 0, 0, "8N1"]
    with open(path, "w", newline="\r\n") as f:
        f.write("".join(f"{v}\n" for v in lines))


def sbbs_door_sys(path, node):
    lines = ["COM1:", 38400, 8, node, 38400, "Y", "Y", "Y", "Y", "John Caller", "Springfield",
             "555-1234", "555-4321", "", 50, 12, "12/24/26", 2940, 49, "GR", 24, "N", "", 0,
             "01/01/99", 1, "Y", 0, 0, 0, 0, "01/01/70", "/sbbs/node1/", "/sbbs/data/",
             "Sam Sysop", "John Cal", "00:00", "Y", "Y", "Y", 7, 0, "12/24/26", "22:10", "22:00",
             0, 0, 0, 0, "", 0, 0]
    with open(path, "w", newline="\r\n") as f:
        f.write("".join(f"{v}\n" for v in lines))


def hand_over(caller):
    """The caller's socket as descriptor 5 in the door; the host keeps no copy."""
    if caller.fileno() != SOCKET_FD:
        os.dup2(caller.fileno(), SOCKET_FD)
    os.set_inheritable(SOCKET_FD, True)


def let_go(caller):
    if caller.fileno() != SOCKET_FD:
        os.close(SOCKET_FD)
    caller.close()


def copy_both_ways(caller, door_fd, door_proc):
    """Bytes between the caller's socket and the door's side until either ends.
    Returns True when the caller hung up first."""
    while True:
        if door_proc.poll() is not None:
            return False
        ready, _, _ = select.select([caller, door_fd], [], [], 0.1)
        if caller in ready:
            try:
                data = caller.recv(4096)
            except ConnectionResetError:  # a caller who closes with output unread
                data = b""
            if not data:
                return True
            os.write(door_fd, data)
        if door_fd in ready:
            try:
                data = os.read(door_fd, 4096)
            except OSError:  # a pty whose last user has gone
                data = b""
            if not data:
                return False
            try:
                caller.sendall(data)
            except (ConnectionResetError, BrokenPipeError):
                return True


def run_door(node_dir, args, **how):
    """Starts the door; its process id goes to door.pid in the node's folder."""
    proc = subprocess.Popen(args, **how)
    with open(os.path.join(node_dir, "door.pid"), "w") as f:
        f.write(str(proc.pid))
    return proc


def finish(door_proc, also=""):
    status = door_proc.wait(timeout=30)
    said = f"level {status}" if status >= 0 else f"signal {-status}"
    print(said + also, flush=True)


def door_on_cooked_pty(caller, node_dir, argv, env, cwd, controlling=False, tty_line=False):
    """The door on a pty in cooked mode, as such hosts leave it, the caller's bytes
    copied both ways; a caller who hangs up gets the door SIGHUP. Says whether the
    door left the pty cooked. `controlling`: the pty is the door's controlling
    terminal, as forkpty makes it; `tty_line`: TAMRIX_COM1 names the pty's path."""
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] |= termios.ICANON | termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    if tty_line:
        env = dict(env, TAMRIX_COM1=f"tty:{os.ttyname(slave)}")
    take = (lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0)) if controlling else None
    proc = run_door(node_dir, argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
                    start_new_session=True, preexec_fn=take)
    os.close(slave)
    if copy_both_ways(caller, master, proc):
        proc.send_signal(signal.SIGHUP)
    caller.close()
    proc.wait(timeout=30)
    lflag = termios.tcgetattr(master)[3]
    cooked = lflag & termios.ICANON and lflag & termios.ECHO
    finish(proc, ", pty cooked" if cooked else ", pty left raw")
    os.close(master)


def main():
    recipe, node_dir, node, door = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(f"port {listener.getsockname()[1]}", flush=True)
    caller, _ = listener.accept()
    listener.close()
    caller.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    env = dict(os.environ)
    for name in list(env):
        if name.startswith("TAMRIX_") or name == "PCEXPRESS":
            del env[name]
    env["TAMRIX_SPEAKER"] = "none"
    # The board's folder (display files, CONFER.CFG) shared by the nodes, when given.
    board = os.environ.pop("STAND_IN_BOARD", "")
    env.pop("STAND_IN_BOARD", None)
    if board:
        env["PCEXPRESS"] = board
    here = board or node_dir

    if recipe in ("wwiv_chain", "wwiv_door32", "wwiv_door32_paced"):
        # A chain in STDIO mode: every drop file in the node's folder, DOOR32.SYS
        # saying "local" with the socket's number and the time in seconds; the
        # door on a cooked pty, the caller's socket not the door's.
        path = os.path.join(node_dir, "door32.sys")
        door32(path, 0, caller.fileno(), node, time_left=2940)
        chain = os.path.join(node_dir, "chain.txt")
        chain_txt(chain, remote=True)
        if recipe == "wwiv_chain":
            env.update(TAMRIX_DROPFILE=f"chain:{chain}", TAMRIX_NODE=str(node))
        else:
            env.update(TAMRIX_DROPFILE=f"door32:{path}")
        env.update(TERM="xterm", TAMRIX_CONSOLE="none",
                   TAMRIX_COM1="stdio,cps=2000,charset=auto" if recipe.endswith("_paced")
                   else "stdio,charset=auto")
        door_on_cooked_pty(caller, node_dir, ["/bin/bash", "-c", " ".join(door)], env,
                           node_dir)
    elif recipe in ("wwiv_bare", "wwiv_bare_local"):
        path = os.path.join(node_dir, "door32.sys")
        door32(path, 0, caller.fileno(), node, time_left=2940)
        chain_txt(os.path.join(node_dir, "chain.txt"), remote=recipe == "wwiv_bare")
        env.update(TERM="xterm", TAMRIX_DROPFILE=f"door32:{path}")
        door_on_cooked_pty(caller, node_dir, ["/bin/bash", "-c", " ".join(door)], env,
                           node_dir, controlling=True)
    elif recipe == "own_pty":
        path = os.path.join(node_dir, "DOOR.SYS")
        door_sys(path, node)
        env.update(TERM="xterm", TAMRIX_DROPFILE=f"doorsys:{path}")
        door_on_cooked_pty(caller, node_dir, door, env, here, controlling=True, tty_line=True)
    elif recipe == "stdio":
        path = os.path.join(node_dir, "door32.sys")
        door32(path, 2, -1, node)
        # The recipe asks the caller's terminal what it speaks (this caller is silent).
        env.update(TERM="xterm", TAMRIX_DROPFILE=f"door32:{path}",
                   TAMRIX_COM1="stdio,charset=auto")
        door_on_cooked_pty(caller, node_dir, door, env, here)
    elif recipe == "socket":
        path = os.path.join(node_dir, "door32.sys")
        door32(path, 2, SOCKET_FD, node)
        env["TAMRIX_DROPFILE"] = f"door32:{path}"
        hand_over(caller)
        proc = run_door(node_dir, door, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, env=env, cwd=here,
                        pass_fds=(SOCKET_FD,))
        let_go(caller)
        finish(proc)
    elif recipe == "connect":
        path = os.path.join(node_dir, "door32.sys")
        door32(path, 2, -1, node)
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        env.update(TAMRIX_DROPFILE=f"door32:{path}",
                   TAMRIX_COM1=f"tcp:127.0.0.1:{server.getsockname()[1]},charset=auto")
        proc = run_door(node_dir, door, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, env=env, cwd=here)
        door_side = None
        while door_side is None and proc.poll() is None:
            if select.select([server], [], [], 0.1)[0]:
                door_side, _ = server.accept()
        server.close()
        if door_side:
            copy_both_ways(caller, door_side.fileno(), proc)
            door_side.close()
        caller.close()
        finish(proc)
    elif recipe == "doorsys":
        path = os.path.join(node_dir, "DOOR.SYS")
        door_sys(path, node)
        master, slave = pty.openpty()
        tty.setraw(slave)
        env.update(TAMRIX_DROPFILE=f"doorsys:{path}", TAMRIX_COM1=f"tty:{os.ttyname(slave)}")
        proc = run_door(node_dir, door, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, env=env, cwd=here)
        # The host keeps its end of the device open, as a modem stays on the line.
        if copy_both_ways(caller, master, proc):
            os.close(master)  # the modem hangs up: the line goes away under the door
            master = -1
        caller.close()
        finish(proc)
        os.close(slave)
        if master >= 0:
            os.close(master)
    elif recipe in ("sbbs_chain", "sbbs_doorsys"):
        if recipe == "sbbs_chain":
            path = os.path.join(node_dir, "CHAIN.TXT")
            sbbs_chain_txt(path)
            env.update(TAMRIX_DROPFILE=f"chain:{path}", TAMRIX_NODE=str(node))
        else:
            path = os.path.join(node_dir, "DOOR.SYS")
            sbbs_door_sys(path, node)
            env.update(TAMRIX_DROPFILE=f"doorsys:{path}")
        env.update(TAMRIX_COM1=f"fd:{SOCKET_FD},charset=auto",
                   TAMRIX_PAGE_LOG=os.path.join(node_dir, "pages.log"))
        hand_over(caller)
        proc = run_door(node_dir, door, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, env=env, cwd=here,
                        pass_fds=(SOCKET_FD,))
        let_go(caller)
        finish(proc)
    elif recipe == "own":
        hostfile = os.path.join(os.path.dirname(door[0]), "hostfile")
        subprocess.run([hostfile, "create", os.path.join(here, f"PCEDOOR.DA{node}"), "drop",
                        "UserName=JOHNNY", "LocalFlag=0", "AnsiFlag=1", "TimeLeft=30",
                        "CommPort=1", "BaudRate=38400", "SecurityLevel=100",
                        f"HostNode={node}"], check=True)
        subprocess.run([hostfile, "create", os.path.join(here, f"EXPRESS.CF{node}"),
                        "config", "BoardName=Stand-in BBS"], check=True)
        env.update(PCEXPRESS=here, TAMRIX_COM1=f"fd:{SOCKET_FD},telnet")
        hand_over(caller)
        proc = run_door(node_dir, door + [f"-N{node}"], stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, env=env, cwd=here,
                        pass_fds=(SOCKET_FD,))
        let_go(caller)
        finish(proc)
    else:
        sys.exit(f"unknown recipe {recipe}")


if __name__ == "__main__":
    main()
