#!/bin/sh
# Runs a command with a syslog of its own: in a private mount namespace (unshare -m),
# /dev is a small tmpfs with the usual devices bound in and /dev/log a socket that
# socat appends every datagram to LOG. Exits 77 when the namespace cannot be made.
# usage: private_syslog.sh LOG COMMAND...
log=$1
shift
work=$(mktemp -d) || exit 77
mkdir "$work/dev" && mount --bind /dev "$work/dev" && mount -t tmpfs tmpfs /dev || exit 77
for n in null zero full random urandom tty ptmx; do
  if [ -e "$work/dev/$n" ]; then : > "/dev/$n" && mount --bind "$work/dev/$n" "/dev/$n"; fi
done
mkdir /dev/pts /dev/shm && mount --bind "$work/dev/pts" /dev/pts
ln -s /proc/self/fd /dev/fd
socat -u UNIX-RECV:/dev/log "OPEN:$log,creat,append" &
syslogd=$!
while [ ! -S /dev/log ]; do sleep 0.01; done
"$@"
level=$?
sleep 0.2
kill "$syslogd"
umount "$work/dev" 2>/dev/null
rmdir "$work/dev" "$work" 2>/dev/null
exit $level
