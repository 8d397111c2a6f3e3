#!/usr/bin/env bash
# Starts ibus with the Hangul engine in this (private) session and runs the WebKitGTK check.
set -euo pipefail
export GTK_IM_MODULE=ibus XMODIFIERS=@im=ibus
# ibus-hangul starts in Latin mode, and the Hangul toggle key is not on Xvfb's keymap (xdotool binds it
# to a spare keycode only around the press, which a busy client may read after it is unbound). So the
# engine starts in Hangul mode instead, set in a settings file private to this run: the keyfile backend
# is read in-process by the engine, which inherits this environment from ibus-daemon, and the user's
# own settings stay untouched.
config=$(mktemp -d)
trap 'ibus exit 2>/dev/null || true; rm -rf "$config"' EXIT
export XDG_CONFIG_HOME=$config GSETTINGS_BACKEND=keyfile
gsettings set org.freedesktop.ibus.engine.hangul initial-input-mode hangul
[ "$(gsettings get org.freedesktop.ibus.engine.hangul initial-input-mode)" = "'hangul'" ]
ibus-daemon -drx --panel=disable
# Waits (generously, for a busy machine) until the daemon answers and the engine is the Hangul one.
for _ in $(seq 300); do
  [ "$(ibus engine 2>/dev/null)" = hangul ] && break
  ibus engine hangul 2>/dev/null || true
  sleep 0.1
done
[ "$(ibus engine)" = hangul ] || { echo "ibus did not switch to the Hangul engine" >&2; exit 1; }
/usr/bin/python3 "$(dirname "$0")/hangul_ime.py" "$1"
