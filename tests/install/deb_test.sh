#!/usr/bin/env bash
# Installs the Debian package with apt-get as a sysop would, uses the door from
# /usr (manual pages through `man`), and removes the package again. Needs root or
# sudo; leaves a qrbpager package that was installed before it alone, and waits
# for another run of itself on this machine.
#   tests/install/deb_test.sh qrbpager_VERSION_ARCH.deb
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
deb="$(realpath "$1")"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! sudo -n true 2>/dev/null; then
    echo "deb_test: skipped: installing a package needs root or sudo"
    exit 0
  fi
  sudo="sudo -n"
fi
exec 9>/tmp/qrbpager-deb-test.lock
flock 9
if dpkg-query -W -f='${Status}' qrbpager 2>/dev/null | grep -q "ok installed"; then
  echo "deb_test: skipped: a qrbpager package is installed already and stays as it is"
  exit 0
fi
had_user="$(getent passwd qrbpager || true)"
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq)
remove() { $sudo "${apt[@]}" purge qrbpager >/dev/null 2>&1 || true; }
trap remove EXIT
status=0
echo "$(dpkg-deb -f "$deb" Package Version Depends Recommends | tr '\n' ' ')"
if ! $sudo "${apt[@]}" install "$deb" >/tmp/qrbpager-deb-test.log 2>&1; then
  cat /tmp/qrbpager-deb-test.log
  echo "FAIL apt-get install $deb"
  exit 1
fi
echo "ok   apt-get install $(basename "$deb")"
for f in /usr/bin/qrbpager /usr/bin/hostfile /usr/bin/comtest /usr/lib/qrbpager/COMMAND.COM \
  /usr/share/qrbpager/DEMO.ANS /usr/share/qrbpager/DEMO.ASC \
  /usr/share/man/man1/qrbpager.1.gz /usr/share/man/man1/hostfile.1.gz \
  /usr/share/man/man1/comtest.1.gz /usr/share/doc/qrbpager/copyright \
  /usr/share/doc/qrbpager/changelog.gz /usr/lib/systemd/system/qrbpager.socket \
  /usr/lib/systemd/system/qrbpager@.service; do
  dpkg -L qrbpager | grep -qx "$f" || { echo "FAIL the package has no $f"; status=1; }
done
# Errors fail; warnings and the rest are shown.
if lintian --fail-on error "$deb" \
    >/tmp/qrbpager-lintian.log 2>&1; then
  echo "ok   lintian finds no error"
else
  echo "FAIL lintian"
  status=1
fi
grep -v "^running with root" /tmp/qrbpager-lintian.log | sed 's/^/     /' || true
"$here/installed_door.py" /usr --man-from-path --units || status=1
remove
trap - EXIT
if [ -e /usr/bin/qrbpager ] || dpkg-query -W -f='${Status}' qrbpager 2>/dev/null | grep -q "ok installed"; then
  echo "FAIL the package did not go away"
  status=1
elif [ -e /var/lib/qrbpager ]; then
  echo "FAIL purging left /var/lib/qrbpager"
  status=1
else
  echo "ok   the package is removed"
fi
# The system user stays after a purge, as Debian keeps them; one this test made goes.
if [ -z "$had_user" ] && getent passwd qrbpager >/dev/null; then
  $sudo deluser --system --quiet qrbpager >/dev/null 2>&1 || true
fi
exit $status
