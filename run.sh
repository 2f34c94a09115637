#!/usr/bin/env bash
# Installs what is missing, builds, starts the provider simulator (when built), its FTP server and
# the client.
# Without a display it runs everything on a virtual one.
# VELARO_DB=postgres: the client keeps the demo customer's data on a local PostgreSQL server
# (scripts/pg-local.sh) instead of the SQLite file, with its own home folder.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
BUILD=${VELARO_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja ${VELARO_CMAKE_ARGS:-} >/dev/null
# Only what runs: the client and the simulator (the tests are ./test.sh's).
cmake --build "$BUILD" -j"$(nproc)" --target velaro velaro-provider

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  # The first free display number from 99 up; a stale lock of a dead server does not count.
  n=99
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
    n=$((n + 1))
  done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  PIDS+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.05
  done
fi

if [ "${VELARO_DB:-sqlite}" = postgres ]; then
  PG_PORT=$(./scripts/pg-local.sh start)
  # The simulator's demo account logs in as customer 10001.
  ./scripts/pg-local.sh createdb VLRO_10001
  export VELARO_HOME=${VELARO_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/velaro-team-demo}
  mkdir -p "$VELARO_HOME"
  chmod 0700 "$VELARO_HOME"
  printf '[10001]\nDBType=1\nDBSource=127.0.0.1:%s\nDBuser=velaro\nDBPassword=\n' "$PG_PORT" >"$VELARO_HOME/DBConfig.ini"
  chmod 0600 "$VELARO_HOME/DBConfig.ini"
  echo "Customer 10001 uses PostgreSQL on 127.0.0.1:$PG_PORT (database VLRO_10001, home $VELARO_HOME);" \
    "scripts/pg-local.sh stop ends the server." >&2
elif [ "${VELARO_DB:-sqlite}" != sqlite ]; then
  echo "VELARO_DB is sqlite (the default) or postgres" >&2
  exit 2
fi

PROVIDER="$BUILD/provider/velaro-provider"
if [ -x "$PROVIDER" ]; then
  "$PROVIDER" --config provider/velaro-provider.conf &
  PIDS+=($!)
  # The client starts only once the gateway listens.
  for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/6666) 2>/dev/null && break; sleep 0.05; done
fi

# The provider's file server for card backups, on the port the client expects by default.
if ! (exec 3<>/dev/tcp/127.0.0.1/2121) 2>/dev/null; then
  FTP_DIR=${XDG_DATA_HOME:-$HOME/.local/share}/velaro-demo-ftp
  mkdir -p "$FTP_DIR"
  /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p 2121 -w -d "$FTP_DIR" -u velaro -P velaro >/dev/null 2>&1 &
  PIDS+=($!)
fi

# In the background, so that a signal to this script reaches its trap at once and ends them all.
"$BUILD/velaro" "$@" &
CLIENT=$!
PIDS+=("$CLIENT")
set +e
wait "$CLIENT"
rc=$?
set -e
exit "$rc"
