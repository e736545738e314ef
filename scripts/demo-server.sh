# Sourced by scripts/run and scripts/screenshot: starts `xbsim --demo` on loopback in the
# background and stops it when the calling script exits.
# Exports XB_HOST and XB_PORT (read by the browser) and XB_PASSWORD (a fresh one for
# this run unless one is set).

start_demo_server() {
  local build_dir=$1
  local sim=$build_dir/tools/xbsim/xbsim
  if [[ ! -x $sim ]]; then
    echo "demo: $sim is missing" >&2
    exit 1
  fi
  if [[ -z ${XB_PASSWORD:-} ]]; then
    XB_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  fi
  export XB_PASSWORD
  demo_out=$(mktemp)
  XBSIM_PASSWORD=$XB_PASSWORD "$sim" --host 127.0.0.1 --port 0 --demo --quiet >"$demo_out" &
  demo_pid=$!
  trap 'kill "$demo_pid" 2>/dev/null || true; wait "$demo_pid" 2>/dev/null || true; rm -f "$demo_out"' EXIT
  trap 'exit 130' INT TERM
  local line=""
  for _ in $(seq 100); do
    line=$(head -n 1 "$demo_out")
    [[ $line == "listening on "* ]] && break
    if ! kill -0 "$demo_pid" 2>/dev/null; then
      echo "demo: xbsim did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [[ $line != "listening on "* ]]; then
    echo "demo: xbsim did not report its port" >&2
    exit 1
  fi
  export XB_HOST=127.0.0.1
  export XB_PORT=${line##*:}
}
