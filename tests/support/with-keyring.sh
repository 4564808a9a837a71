#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose Secret Service is a fresh,
# unlocked gnome-keyring, with HOME and the XDG folders in a scratch folder, so the
# credential-store tests never see the user's own keyring or settings. The tests
# know they run here by TESSARUNE_PRIVATE_SECRET_SERVICE=1.
#
#   tests/support/with-keyring.sh <program> [arguments...]
#
# Exits 77 (skipped) when dbus-run-session or gnome-keyring-daemon is missing.
set -euo pipefail

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-keyring: $tool is not installed (Debian packages dbus, gnome-keyring); skipped"
    exit 77
  fi
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tessarune-keyring-XXXXXX")"
# The keyring daemon may still be writing its files as the session ends: the removal
# tries again for a few seconds, and never changes the command's exit status.
remove_scratch() {
  local status=$? try
  for try in $(seq 50); do
    rm -rf "$scratch" 2>/dev/null && break
    sleep 0.1
  done
  exit "$status"
}
trap remove_scratch EXIT
mkdir -p "$scratch/home/.config" "$scratch/home/.local/share" "$scratch/home/.cache"
mkdir -m 700 "$scratch/runtime"

# Programs that tests run must not sit in a temporary folder (the command policy
# refuses them): the caller's cache folder stays known for them.
export TESSARUNE_OUTER_CACHE_HOME="${TESSARUNE_OUTER_CACHE_HOME:-${XDG_CACHE_HOME:-${HOME:-/}/.cache}}"
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export TESSARUNE_PRIVATE_SECRET_SERVICE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

# The keyring daemon ends with the session bus, which ends with the command.
dbus-run-session -- bash -c '
  echo -n tessarune-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"
' with-keyring "$@"
