#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Drelvan need:
# no option for building and running, --package also for its Debian package, --test for all.
# Only what is missing is installed; run as root (or with sudo available).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins shared-mime-info
  libssl-dev libasound2-dev nlohmann-json3-dev qt6-translations-l10n libsecret-1-dev
  libxcb1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)
if [[ "${1:-}" == "--package" || "${1:-}" == "--test" ]]; then
  # The Debian package: CPack finds the programs with file, dpkg-shlibdeps names their libraries.
  packages+=(dpkg-dev file)
fi
if [[ "${1:-}" == "--test" ]]; then
  # Real POP3 server for the integration tests, clang for the fuzz harnesses,
  # GMime for the comparison benchmark; Xvfb, dbus-daemon and trayer for screenshots and for
  # the tray and notification tests on a private desktop; the menu entry's validator; xdotool
  # and x11-utils to close the demo's window in the idle memory benchmark; gnome-keyring and
  # secret-tool for the keyring tests on a private session bus.
  packages+=(dovecot-core dovecot-pop3d openssl clang libclang-rt-14-dev libgmime-3.0-dev xvfb dbus-daemon trayer
             desktop-file-utils xdotool x11-utils gnome-keyring libsecret-tools)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
