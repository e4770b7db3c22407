#!/usr/bin/env bash
# Installs every Debian package Tarnwick needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  # libraries
  libgit2-dev libcurl4-openssl-dev nlohmann-json3-dev libre2-dev libidn2-dev libsodium-dev
  libsecret-1-dev libglib2.0-dev libgdk-pixbuf-2.0-dev librsvg2-common libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev
  libgtest-dev libgmock-dev
  # page build
  nodejs
  # tests: window under Xvfb, WebDriver, keyring, signatures
  xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring libsecret-tools minisign
  # tests: the updater's HTTPS server on 127.0.0.1 and its certificate
  libssl-dev openssl
  fonts-dejavu-core
  # tests: git's own messages in Spanish and French (git ships the catalogues)
  locales
  # tests: filter drivers as git runs them (git-lfs; the tests' own filters are shell and Perl)
  git-lfs perl
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
# Debian's nodejs ships npm separately; a NodeSource build carries its own.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends npm
fi
# git speaks a language only where its locale exists: the tests read its Spanish and French.
for loc in es_ES fr_FR; do
  locale -a 2>/dev/null | grep -qix "${loc}.utf-\?8" || $SUDO localedef -i "$loc" -f UTF-8 "${loc}.UTF-8"
done
