#!/usr/bin/env bash
# Starts xbsim on a free loopback port and runs soak against it.
#   tools/soak/soak.sh BUILD_DIR [SECONDS] [CONNECTIONS]     defaults: 60 s, 20 connections
set -euo pipefail
build=${1:?usage: soak.sh BUILD_DIR [SECONDS] [CONNECTIONS]}
seconds=${2:-60}
connections=${3:-20}
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
coproc SIM { XBSIM_PASSWORD=$password exec "$build/tools/xbsim/xbsim" --port 0 --quiet; }
trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
read -r line <&"${SIM[0]}"
port=${line##*:}
XB_PASSWORD=$password "$build/tools/soak/soak" --port "$port" --seconds "$seconds" --connections "$connections"
