#!/usr/bin/env bash
# Starts ibus with the Hangul engine in this (private) session and runs the WebKitGTK check.
set -euo pipefail
export GTK_IM_MODULE=ibus XMODIFIERS=@im=ibus
ibus-daemon -drx --panel=disable
for _ in $(seq 50); do ibus engine hangul 2>/dev/null && break; sleep 0.1; done
/usr/bin/python3 "$(dirname "$0")/hangul_ime.py" "$1"
ibus exit 2>/dev/null || true
