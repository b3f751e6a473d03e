#!/bin/sh
# Serves a simulated board on a COM port of the Wine prefix for the COM port
# tests: the Linux kespsim's pty becomes dosdevices/<port>.
#   com_port.sh start <kespsim> <port> <state-dir>
#   com_port.sh stop <port> <state-dir>
set -eu
dosdevices="${WINEPREFIX:-$HOME/.wine}/dosdevices"
case "$1" in
start)
  kespsim=$2 port=$3 state=$4
  mkdir -p "$state"
  "$kespsim" </dev/null >"$state/kespsim.out" 2>&1 &
  echo $! >"$state/kespsim.pid"
  # kespsim prints its pty's path first.
  tries=0
  while ! head -n 1 "$state/kespsim.out" | grep -q '^/dev/'; do
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || { echo "kespsim did not start" >&2; cat "$state/kespsim.out" >&2; exit 1; }
    sleep 0.05
  done
  ln -sfn "$(head -n 1 "$state/kespsim.out")" "$dosdevices/$port"
  ;;
stop)
  port=$2 state=$3
  [ -f "$state/kespsim.pid" ] && kill "$(cat "$state/kespsim.pid")" 2>/dev/null || true
  rm -f "$dosdevices/$port" "$state/kespsim.pid"
  ;;
esac
