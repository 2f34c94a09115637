#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
BUILD=${VELARO_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug ${VELARO_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
if grep -q '^VELARO_SANITIZE:BOOL=ON$' "$BUILD/CMakeCache.txt"; then
  # Leaks inside system libraries (fontconfig) are not ours to fix.
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
# The database tests start their own PostgreSQL server; here its absence is a failure, not a skip.
export VELARO_REQUIRE_PG=${VELARO_REQUIRE_PG:-1}
# Every test process starts its own server from a copy of one cluster made for this run.
VELARO_PG_CLUSTER_CACHE=$(mktemp -d "${TMPDIR:-/tmp}/velaro-pg-cluster.XXXXXX")
export VELARO_PG_CLUSTER_CACHE
trap 'rm -rf "$VELARO_PG_CLUSTER_CACHE"' EXIT
cd "$BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300 "$@"
