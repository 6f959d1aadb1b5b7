# Makes sure the Debian packages a step needs are installed: installs the
# missing ones when it can (as root, or through sudo without a password) and
# otherwise names them with the one line that installs them.
#   . scripts/deps.sh; need_packages cmake g++ ...
# On a system without dpkg nothing is checked: CMake names what it misses.

need_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local as=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      as=(sudo)
    else
      echo "missing packages: ${missing[*]}" >&2
      echo "install them with:  sudo apt-get install ${missing[*]}" >&2
      return 1
    fi
  fi
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as[@]}" apt-get update -qq >/dev/null || true
  if ! "${as[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    echo "could not install: ${missing[*]} (try: sudo apt-get install ${missing[*]})" >&2
    return 1
  fi
}

# What each step needs.
KTIC_BUILD_PACKAGES=(cmake make g++)
KTIC_TEST_PACKAGES=("${KTIC_BUILD_PACKAGES[@]}" gcc pkg-config libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libcsv-dev libsqlite3-dev libpcsclite-dev pcscd pcsc-tools python3-pyscard python3-pytest python3-venv python3-pip python3-setuptools python3-wheel dpkg-dev postgresql libpq-dev
  qt6-base-dev qt6-translations-l10n libfmt-dev xvfb xauth fonts-wqy-microhei)
