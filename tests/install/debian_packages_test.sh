#!/usr/bin/env bash
# Makes the Debian packages of the build (cpack -G DEB), installs them with
# dpkg into an empty root (dpkg --root: no container, nothing touches the
# system) and runs what they installed from there: the tool's version, the
# Python package's import. Checks each package's name, what it holds and
# the Debian packages it says it needs.
#   usage: debian_packages_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "Skipped: $tool is not installed (Debian: dpkg-dev, cmake)"; exit 77; }
done
if [ "$(id -u)" != 0 ]; then
  echo "Skipped: dpkg installs files owned by root: run as root"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
ls "$work/debs"/*.deb

# Each package, and what it must say it needs.
field() { dpkg-deb -f "$(ls "$work/debs/$1"_*.deb)" "$2"; }
expect_depends() {  # PACKAGE WORD...
  local package=$1 depends
  shift
  depends=$(field "$package" Depends)
  for word in "$@"; do
    case ", $depends," in
      *", $word"[\ ,]*) ;;
      *) echo "$package does not depend on $word: $depends"; exit 1 ;;
    esac
  done
}
expect_depends libktic1 libc6 libstdc++6
expect_depends libktic-dev libktic1
expect_depends ktic libktic1 libc6
expect_depends libifd-ktic pcscd
expect_depends python3-ktic python3 libktic1
[ "$(field python3-ktic Architecture)" = all ] || { echo "python3-ktic is not Architecture: all"; exit 1; }
# The libraries the tool was built with, as Debian packages.
# ldd's output is taken whole first: grep -q leaving early would cut ldd
# off (SIGPIPE), which pipefail counts as a failure.
tool_libs=$(ldd "$build/tools/ktic/ktic")
case "$tool_libs" in *libsqlite3*) expect_depends ktic libsqlite3-0 ;; esac
case "$tool_libs" in *libpq*) expect_depends ktic libpq5 ;; esac
if ls "$work/debs"/ktic-demo_*.deb >/dev/null 2>&1; then
  expect_depends ktic-demo libqt6widgets6
fi

echo "== dpkg --root into an empty root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The root has no libc, no python3 and no pcscd: the packages' own needs
# are the host's, so they are not asked of the root.
dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless -i "$work/debs"/*.deb \
  >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
dpkg --root="$root" -l | grep '^ii' | awk '{print $2}' | sort | tr '\n' ' '
echo
[ -d "$root/usr/lib/python3/dist-packages/ktic/__pycache__" ] || { echo "python3-ktic left its modules uncompiled"; exit 1; }

for f in usr/bin/ktic usr/bin/ktic-sim usr/include/ktic.h usr/include/ktic_reader.h \
         usr/share/man/man1/ktic.1 usr/share/man/man1/ktic-sim.1 usr/share/bash-completion/completions/ktic \
         usr/share/doc/ktic/call-text.md usr/share/doc/ktic/issuing.md usr/share/doc/ktic/python.md \
         usr/share/doc/ktic/pcsc/ktic.conf.example usr/lib/python3/dist-packages/ktic/__init__.py \
         usr/lib/python3/dist-packages/ktic/VERSION; do
  [ -s "$root/$f" ] || { echo "not installed: /$f"; exit 1; }
done
# The library in /usr/lib, or in Debian's multiarch folder under it.
lib=$(cd "$root" && find usr/lib -maxdepth 2 -name libktic.so.1 | head -1)
[ -n "$lib" ] || { echo "libktic.so.1 not installed"; exit 1; }
[ -s "$root/$(dirname "$lib")/pkgconfig/ktic.pc" ] || { echo "ktic.pc not installed beside $lib"; exit 1; }
[ -s "$root/usr/lib/pcsc/drivers/serial/libifd_ktic.so" ] || { echo "the pcscd driver is not installed"; exit 1; }
# The Python package loads the library its package installed (at /usr in
# a real system; here under the root).
[ "$(cat "$root/usr/lib/python3/dist-packages/ktic/installed-library.txt")" = "/$lib" ] ||
  { echo "the Python package points at $(cat "$root/usr/lib/python3/dist-packages/ktic/installed-library.txt")"; exit 1; }

echo "== run from the root"
version=$(sed -n 1p "$(dirname "$0")/../../VERSION")
out=$("$root/usr/bin/ktic" --version)
echo "$out"
case "$out" in "ktic $version (libktic "*) ;; *) echo "unexpected: $out"; exit 1 ;; esac
# ktic finds the library beside it; ldd names the root's.
root_libs=$(ldd "$root/usr/bin/ktic")
case "$root_libs" in *"libktic.so.1 => $root/"*) ;; *) echo "$root_libs"; exit 1 ;; esac
out=$(cd "$work" && env -u PYTHONPATH -u KTIC_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" \
  /usr/bin/python3 -c "import ktic; print(ktic.__version__, ktic.__file__)")
echo "$out"
[ "$out" = "$version $root/usr/lib/python3/dist-packages/ktic/__init__.py" ] || { echo "unexpected: $out"; exit 1; }
out=$(cd "$work" && env -u PYTHONPATH KTIC_LIBRARY="$root/$lib" PYTHONPATH="$root/usr/lib/python3/dist-packages" \
  /usr/bin/python3 -c "import ktic; print(len(ktic.card_names()))")
[ "$out" -gt 20 ] || { echo "the library's card names: $out"; exit 1; }
echo "debian packages test passed"
