#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job: the value road of the LON driver over a real
# MQTT broker. A mosquitto broker of its own on a free loopback port, the runner with the LON driver
# plug-in ZOV_driver on MQTT-Tesk, and one simulated device of the LonTalk stack stand-in
# (scripts/demo/lon-sim.json) on the interface "lo" of the driver's local network interface. The
# script plays the platform: the driver, host and interface documents, "driverInited", the device
# document; then the device's value 25.0 reaches the platform and the platform's write of 21.5
# reaches the device, and Ctrl-C ends the runner.
# "./scripts/run.sh standalone" replays scripts/demo/lon-standalone.json with the runner's local
# master instead (the driver builds its network, channels and interface devices on LON1);
# "./scripts/run.sh mqtt" runs the MQTT-Tesk round trip with the echo test plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh release

bin=build/release/bin

mode=${1:-lon}
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  for candidate in $(seq "$1" "$2"); do
    if ! port_open "$candidate"; then echo "$candidate"; return; fi
  done
  echo "no free port on 127.0.0.1" >&2; exit 1
}

if [ "$mode" = "lon" ]; then
  work=$(mktemp -d)
  broker_pid=""; runner_pid=""; sub_pid=""
  cleanup() {
    for pid in "$sub_pid" "$runner_pid" "$broker_pid"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
  }
  trap cleanup EXIT
  port=$(free_port 18830 18930)
  # TCP_NODELAY, as in the mqtt mode: the broker must not hold back the small packets of a write.
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nset_tcp_nodelay true\n' "$port" \
    > "$work/mosquitto.conf"
  mosquitto -c "$work/mosquitto.conf" > "$work/broker.log" 2>&1 &
  broker_pid=$!
  for _ in $(seq 100); do port_open "$port" && break; sleep 0.05; done
  types="$work/res/res/driver/LON/varkind/0000000000000000-0"
  mkdir -p "$work/config" "$work/db" "$types"
  cp scripts/demo/types/0000000000000000-0/*.xml "$types/"
  nid=00D071000101
  lonsim() { LONSTACK_SIM_CONTROL="$work/lonsim.sock" "$bin/lonsim" "$@"; }
  pub() { mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t "demo/request$1" -m "$2"; }
  wait_for() {  # a line of the platform's messages holding $1, within $2 tenths of a second
    for _ in $(seq "$2"); do grep -q -- "$1" "$work/platform.log" && return 0; sleep 0.1; done
    echo "== not seen: $1" >&2; return 1
  }

  echo "== broker on 127.0.0.1:$port; the runner with the LON driver, one simulated device ($nid) on \"lo\""
  LONSTACK_SIM="$PWD/scripts/demo/lon-sim.json" LONSTACK_SIM_CONTROL="$work/lonsim.sock" \
    "$bin/runner" --lib ZOV_driver --socket "mqtt://127.0.0.1:$port" --mode tesk --mqttPrefix demo \
      --confDir "$work/config" --dbDir "$work/db" --resDir "$work/res/" --logLevel info --flush on \
      --option initialObjectsDelayMs=1000 > "$work/runner.log" 2>&1 &
  runner_pid=$!
  for _ in $(seq 200); do grep -q "connection to MQTT established" "$work/runner.log" && break; sleep 0.05; done
  mosquitto_sub -h 127.0.0.1 -p "$port" -t 'demo/response/#' -v > "$work/platform.log" &
  sub_pid=$!
  sleep 0.5

  echo "== the platform: driver, host, network interface, LON interface, driverInited"
  pub /1 '{"method":"PUT","body":{"meta":{"id":1,"type":"/~/type/driver/LON"}}}'
  pub /20 '{"method":"PUT","body":{"meta":{"id":20,"type":"/~/type/host","hostType":"local","niface":{"/~/30":"127.0.0.1"}}}}'
  pub /30 '{"method":"PUT","body":{"meta":{"id":30,"type":"/~/type/niface"},"inet":{"address":"127.0.0.1"}}}'
  pub /31 '{"method":"PUT","body":{"meta":{"id":31,"type":"/~/type/iface","class":"tty","hardwarePath":"LON1","uniqueId":"U31"}}}'
  pub /cmd/1/service/driverInited '{"method":"PUT","body":{"processingState":"request"}}'
  wait_for '"label":"LON NI"' 400
  channel=$(grep '"label":"LON NI"' "$work/platform.log" | head -1 | grep -o '"channel":"[^"]*"' | cut -d'"' -f4)
  echo "== the driver's local network interface \"LON NI\" is on channel $channel"

  echo "== the platform: device /~/100 (nvoTemp out, polled every 0.5 s; nviSetpoint in), at subnet/node 200/1"
  pub /100 '{"method":"PUT","body":{"meta":{"id":100,"type":"/~/type/dev/LON","label":"sensor","uniqueId":"'"$nid"'",'\
'"link":{"channel":"'"$channel"'"},"address":{"domain":{"0":{"subnet":200,"nodeId":1}}}},"fb":{"fb0":{"dp":{'\
'"nvoTemp":{"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p",'\
'"direction":"out","handle":0,"pollRate":0.5}},'\
'"nviSetpoint":{"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p",'\
'"direction":"in","handle":1}}}}}}}'
  wait_for 'demo/response/100/meta .*"subnet":200' 100
  echo "== the device takes that address: lonsim config $nid - 200 1 -> $(lonsim config "$nid" - 200 1)"

  echo "== the device's nvoTemp becomes 09C4: lonsim set $nid 0 09C4 -> $(lonsim set "$nid" 0 09C4)"
  wait_for 'nvoTemp/dat .*"value":25.0' 100
  echo "== the platform receives:"
  grep 'nvoTemp/dat .*"value":25.0' "$work/platform.log" | head -1

  echo "== the platform writes 21.5 to nviSetpoint"
  pub /100/fb/fb0/dp/nviSetpoint/dat/value '{"method":"PUT","reqID":7,"body":21.5}'
  held=""
  for _ in $(seq 50); do held=$(lonsim get "$nid" 1 || true); [ "$held" = "0866" ] && break; sleep 0.1; done
  echo "== the device holds: lonsim get $nid 1 -> $held"

  kill -INT "$runner_pid"
  code=0
  wait "$runner_pid" || code=$?
  runner_pid=""
  echo "== runner exit code: $code"
  [ "$held" = "0866" ] && [ "$code" -eq 0 ]
  exit
fi

if [ "$mode" = "standalone" ]; then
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

if [ "$mode" != "mqtt" ]; then
  echo "usage: $0 [lon|standalone|mqtt]" >&2
  exit 2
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

port=$(free_port 18830 18930)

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
