#!/usr/bin/env bash
# A PostgreSQL server of this machine's own for trying the team setup, kept between runs.
#   scripts/pg-local.sh start           starts it (made on first use) and prints its port
#   scripts/pg-local.sh createdb NAME   creates database NAME when missing
#   scripts/pg-local.sh stop            stops it
#   scripts/pg-local.sh status          prints the port when it runs, fails otherwise
# It listens on 127.0.0.1 only and trusts the local role "velaro" without a password: a demo,
# not a production server (see README, "A shared database for a team").
# Folder: $VELARO_PG_DIR, else /var/lib/velaro-pg as root, else ~/.local/share/velaro-pg.
set -euo pipefail

if [ "$(id -u)" -eq 0 ]; then
  DIR=${VELARO_PG_DIR:-/var/lib/velaro-pg}
  # The server refuses to run as root.
  AS=(runuser -u postgres --)
else
  DIR=${VELARO_PG_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/velaro-pg}
  AS=()
fi
ROLE=velaro

bin_dir() {
  if [ -n "${VELARO_PG_BIN:-}" ]; then echo "$VELARO_PG_BIN"; return; fi
  local v
  for v in $(ls /usr/lib/postgresql 2>/dev/null | sort -rn); do
    if [ -x "/usr/lib/postgresql/$v/bin/pg_ctl" ]; then echo "/usr/lib/postgresql/$v/bin"; return; fi
  done
  local p
  p=$(command -v pg_ctl || true)
  [ -n "$p" ] && dirname "$p" && return
  echo "pg-local: no PostgreSQL server binaries; run scripts/deps.sh" >&2
  exit 1
}
BIN=$(bin_dir)

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

running() {
  [ -d "$DIR/data" ] && "${AS[@]}" "$BIN/pg_ctl" -D "$DIR/data" status >/dev/null 2>&1
}

psql_admin() {
  "$BIN/psql" -X -q -h 127.0.0.1 -p "$(cat "$DIR/port")" -U "$ROLE" -d postgres -v ON_ERROR_STOP=1 "$@"
}

case "${1:-}" in
  start)
    if [ ! -d "$DIR/data" ]; then
      mkdir -p "$DIR"
      chmod 0700 "$DIR"
      [ ${#AS[@]} -gt 0 ] && chown postgres: "$DIR"
      "${AS[@]}" "$BIN/initdb" -D "$DIR/data" -U "$ROLE" -A trust -E UTF8 --locale=C --no-instructions >"$DIR/initdb.log" 2>&1 ||
        { cat "$DIR/initdb.log" >&2; exit 1; }
      free_port >"$DIR/port"
    fi
    PORT=$(cat "$DIR/port")
    if ! running; then
      "${AS[@]}" "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -w -t 60 \
        -o "-p $PORT -k $DIR -h 127.0.0.1" start >/dev/null ||
        { tail -n 20 "$DIR/server.log" >&2; exit 1; }
    fi
    echo "$PORT"
    ;;
  createdb)
    NAME=${2:?database name}
    running || { echo "pg-local: the server is not running; start it first" >&2; exit 1; }
    # Through standard input, where psql puts the name in as a quoted literal and identifier.
    if [ "$(echo "select 1 from pg_database where datname = :'n'" | psql_admin -At -v n="$NAME")" != 1 ]; then
      echo "CREATE DATABASE :\"n\"" | psql_admin -v n="$NAME"
    fi
    ;;
  stop)
    if running; then "${AS[@]}" "$BIN/pg_ctl" -D "$DIR/data" -m fast -w stop >/dev/null; fi
    ;;
  status)
    running && cat "$DIR/port"
    ;;
  *)
    echo "usage: $0 start|createdb NAME|stop|status" >&2
    exit 2
    ;;
esac
