#!/usr/bin/env bash
# The example host (examples/) built with find_package(Listerra) against the
# staged installation alone, then run offscreen against the staged
# nolvar-server on loopback until the server accepts its log-on.
set -euo pipefail
root="$STAGE$PREFIX"

# The receiver will not log on from a loopback address: it needs an IPv4
# address of a network interface, which it reports to the server.
if ! hostname -I 2>/dev/null | tr ' ' '\n' | grep -Eq '^[0-9]+(\.[0-9]+){3}$'; then
  echo "SKIP: no IPv4 address but loopback on this machine; the receiver cannot log on"
  exit 77
fi

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Build: only the staged prefix is searched for Listerra; the tree's own build
# is not on any path. Sanitized like the library when the library is.
flags="-Wall -Wextra -Werror"
link_flags=""
if [ "$SANITIZE" = 1 ]; then
  flags="$flags -fsanitize=address,undefined -fno-omit-frame-pointer"
  link_flags="-fsanitize=address,undefined"
fi
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
"$CMAKE" -S "$SOURCE_DIR/examples" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_PREFIX_PATH="$root" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_CXX_COMPILER="$CXX" "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" > "$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
grep -q "Listerra_DIR:PATH=$root/" "$work/build/CMakeCache.txt" ||
  { echo "FAIL: Listerra was not found in the staged installation"; grep Listerra_DIR "$work/build/CMakeCache.txt"; exit 1; }
"$CMAKE" --build "$work/build" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
host="$work/build/host/listerra-example-host"
[[ "$(ldd "$host")" == *"libListerra.so.1 => $root/"* ]] ||
  { echo "FAIL: the example does not use the staged library"; ldd "$host" | grep -i listerra; exit 1; }

# The server, seeded with the demo organisation, on a free loopback port.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
mkdir -p "$work/tmp" "$work/config" "$work/app" "$work/runtime"
chmod 700 "$work/runtime" "$work/config"
TMPDIR="$work/tmp" "$root/$BINDIR/nolvar-server" --db "$work/server.db" --seed demo \
  --listen 127.0.0.1 --group-port 0 --receiver-port "$port" --ftp-port off \
  > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 150); do
  kill -0 "$server_pid" 2>/dev/null || { echo "FAIL: the server did not start"; cat "$work/server.log"; exit 1; }
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.2
done

# The receiver's settings as a registered demo user has them.
umask 077
printf '%s\n' '[Settings]' 'Registered=True' 'Email Address=demo@example.org' \
  'FirstName=Demo' 'LastName=User' 'NickName=DemoU' 'SUPswd=demo' \
  "GLOBAL_NOLVARTCP=GLOBAL_NOLVARTCP|1|1|127.0.0.1|$port|||\\n" > "$work/config/TarvoPVT.ini"

status=0
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
  DBUS_SESSION_BUS_ADDRESS="disabled:" \
  timeout 120 "$host" --app-path "$work/app" --bag "$work/bag.json" --exit-on-log-on \
  --timeout 90 > "$work/host.log" 2>&1 || status=$?
cat "$work/host.log"
if [ "$status" -ne 0 ]; then
  echo "FAIL: the example host ended with $status; the server's log:"
  tail -20 "$work/server.log"
  exit 1
fi
grep -q '^RcvdLogonResponse Nol_Success Nol_OK_For_LogOn$' "$work/host.log" ||
  { echo "FAIL: no accepted log-on"; exit 1; }
grep -q '^StateChanged Online$' "$work/host.log" || { echo "FAIL: never Online"; exit 1; }
[ -f "$work/bag.json" ] || { echo "FAIL: the properties were not saved"; exit 1; }
echo "example: built against the staged package and logged on to the loopback server"
