#!/bin/sh
# Runs a command on a private session bus with a Secret Service of its own:
# gnome-keyring with a fresh login keyring, unlocked by a throw-away password.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run" "$scratch/data" "$scratch/config"
HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
export HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR
dbus-run-session -- sh -c '
  printf %s test-password | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  # The bus would start a locked keyring of its own for an early caller: wait for ours.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then echo "with_keyring: gnome-keyring did not start" >&2; kill "$daemon"; exit 1; fi
    sleep 0.1
  done
  status=0
  "$@" || status=$?
  kill "$daemon" 2>/dev/null || true
  exit "$status"' keyring "$@"
