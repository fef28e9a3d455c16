#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job: the runner with the LON driver plug-in
# ZOV_driver on the simulated default LON channel "LON1". The runner runs standalone: its local
# master replays scripts/demo/lon-standalone.json (the platform's local host and a LON interface
# on LON1), the driver probes LON1 and creates its network, channels and interface devices, then
# Ctrl-C ends it.
# "./scripts/run.sh mqtt" runs the MQTT-Tesk round trip instead: a mosquitto broker of its own on
# a free loopback port, the runner with the echo test plug-in, one request and its answer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh release

bin=build/release/bin

if [ "${1:-lon}" = "lon" ]; then
  work=$(mktemp -d)
  runner_pid=""
  trap '[ -n "$runner_pid" ] && kill "$runner_pid" 2>/dev/null; rm -rf "$work"' EXIT
  mkdir -p "$work/config" "$work/db" "$work/res"
  echo "== starting the runner with the LON driver on the simulated channel LON1"
  (cd "$work" && exec "$OLDPWD/$bin/runner" --lib ZOV_driver --cfgFile "$OLDPWD/scripts/demo/lon-standalone.json" \
     --logLevel info --confDir config --dbDir db --resDir res --flush on) > "$work/runner.log" 2>&1 &
  runner_pid=$!
  # The driver looks for its initial objects 10 s after it is initialised.
  for _ in $(seq 300); do grep -q "Device 'LON NI' is 'enabled'" "$work/runner.log" && break; sleep 0.1; done
  kill -INT "$runner_pid"
  code=0
  wait "$runner_pid" || code=$?
  runner_pid=""
  echo "== runner output:"
  cat "$work/runner.log"
  echo "== runner exit code: $code"
  grep -q "Device 'LON NI' is 'enabled'" "$work/runner.log" && [ "$code" -eq 0 ]
  exit
fi

work=$(mktemp -d)
broker_pid=""
runner_pid=""
cleanup() {
  [ -n "$runner_pid" ] && kill "$runner_pid" 2>/dev/null || true
  [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=""
for candidate in $(seq 18830 18930); do
  if ! port_open "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "no free port on 127.0.0.1" >&2; exit 1; }

# Without TCP_NODELAY the broker holds back the small packets of a request and its answer (44 ms a
# round trip instead of 0.5 ms).
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nset_tcp_nodelay true\n' "$port" \
  > "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" > "$work/broker.log" 2>&1 &
broker_pid=$!
for _ in $(seq 100); do port_open "$port" && break; sleep 0.05; done

echo "== broker on 127.0.0.1:$port; starting the runner"
"$bin/runner" --lib echo_driver --socket "mqtt://127.0.0.1:$port" --mode tesk --mqttPrefix demo \
  --logLevel info --flush on > "$work/runner.log" 2>&1 &
runner_pid=$!
for _ in $(seq 200); do grep -q "connection to MQTT established" "$work/runner.log" && break; sleep 0.05; done

mosquitto_sub -h 127.0.0.1 -p "$port" -t 'demo/response/#' -v -C 1 -W 10 > "$work/answer.txt" &
sub_pid=$!
sleep 0.5
request='{"method":"PUT","reqID":1,"body":{"greeting":"hello"}}'
echo "== request on demo/request/hello: $request"
mosquitto_pub -h 127.0.0.1 -p "$port" -t demo/request/hello -q 1 -m "$request"
wait "$sub_pid" || true
echo "== answer:"
cat "$work/answer.txt"

kill -INT "$runner_pid"
code=0
wait "$runner_pid" || code=$?
runner_pid=""
echo "== runner output:"
cat "$work/runner.log"
echo "== runner exit code: $code"
[ -s "$work/answer.txt" ] && [ "$code" -eq 0 ]
