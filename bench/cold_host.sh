#!/usr/bin/env bash
# cold_host.sh: the cold figures of scripts/bench, run by it inside a mount
# and network namespace of their own (unshare --mount --net), as root.
#
#   bench/cold_host.sh WORK EXE PROBE REFERENCE TRIVIAL RUNS [trace | floor ROUNDS]
#
# Makes the host image: loopback up; /etc/ssl/certs replaced (bind mount) by a
# copy that also holds the emulator's root (WORK/state/root.pem) as a file of
# its own, rehashed, and appended to the bundle ca-certificates.crt; /etc/hosts
# replaced by a copy that sends the two cloud names to 127.0.0.1. Starts the
# emulator listening as the hosts themselves on 127.0.0.1:443 (service by TLS
# server name, HTTP/2 and HTTP/1.1 by ALPN), so that clients connect straight
# to it.
# Then prints "name value" lines: the rule's cold invocation (runtime_probe
# cold), its peak RSS through 201 invocations of one process (runtime_probe
# invoke), the reference's in-process cold pair (reference_cold_ms, one line
# per fresh process after one untimed run), the trivial static program's start-up (runtime_probe
# spawn) and how many requests the emulator received from the rule's runs.
# With "trace", runs only the rule, with RULE_TRACE=1: its step timestamps
# (common/trace_log.h) and the probe's spawn times go to standard error.
# With "floor ROUNDS", runs ROUNDS rounds, the rule and the floor program
# (bench/floor.c, given as REFERENCE; TRIVIAL is unused) alternating: in each,
# RUNS cold invocations of the rule and RUNS spawn-to-exit runs of the floor,
# printing "rule_round_ms MEDIAN" and "floor_round_ms MEDIAN" per round.
# COLD_EMULATOR_OPTIONS adds options to the emulator (scripts/bench gives
# --no-http2 to measure over HTTP/1.1).
set -euo pipefail
work="$1" exe="$2" probe="$3" reference="$4" trivial="$5" runs="$6" mode="${7:-}" rounds="${8:-1}"
read -r -a emulator_options <<<"${COLD_EMULATOR_OPTIONS:-}"
bucket=examplebucket-1250000000
storage_host="$bucket.cos.ap-guangzhou.myqcloud.com"
other_hosts="plainbucket-1250000000.cos.ap-guangzhou.myqcloud.com lockedbucket-1250000000.cos.ap-guangzhou.myqcloud.com"
config_host=config.internal.tencentcloudapi.com

ip link set lo up
# Propagation stays inside this namespace.
mount --make-rprivate /

certs="$work/host-certs"
rm -rf "$certs"
cp -a /etc/ssl/certs "$certs"
cp "$work/state/root.pem" "$certs/emulator-root.pem"
cat /etc/ssl/certs/ca-certificates.crt "$work/state/root.pem" >"$certs/ca-certificates.crt.new"
mv "$certs/ca-certificates.crt.new" "$certs/ca-certificates.crt"
openssl rehash "$certs" >/dev/null 2>&1
mount --bind "$certs" /etc/ssl/certs
{ cat /etc/hosts; echo "127.0.0.1 $storage_host $other_hosts $config_host"; } >"$work/host-hosts"
mount --bind "$work/host-hosts" /etc/hosts

pids=()
cleanup() {  # Ctrl-C as a user stops the emulator; killed if it has not ended in 5 s
  local pid
  for pid in "${pids[@]}"; do
    kill -INT "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

rm -f "$work/cold-port" "$work/cold-dump.jsonl"
tools/cloud-emulator --listen 127.0.0.1:443 --state-dir "$work/state" \
  --buckets examples/buckets.json --no-verify --secret-id AKIDEXAMPLE \
  --secret-key emulator-secret-key --token emulator-session-token \
  --port-file "$work/cold-port" --dump "$work/cold-dump.jsonl" "${emulator_options[@]}" \
  >"$work/cold-emulator.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/cold-port" ] && break; sleep 0.1; done
[ -s "$work/cold-port" ] || { echo "cold_host: the emulator did not start" >&2; exit 1; }

# The rule as the host starts it: no proxy, no SSL_CERT_FILE or SSL_CERT_DIR.
credentials=(--env TENCENTCLOUD_SECRETID=AKIDEXAMPLE --env TENCENTCLOUD_SECRETKEY=emulator-secret-key
             --env TENCENTCLOUD_SESSIONTOKEN=emulator-session-token)
if [ "$mode" = floor ]; then
  for round in $(seq 1 "$rounds"); do
    order=(rule floor)
    [ $((round % 2)) -eq 1 ] || order=(floor rule)
    for who in "${order[@]}"; do
      if [ "$who" = rule ]; then
        "$probe" cold --exe "$exe" --event examples/event-encrypted.json --runs "$runs" \
          "${credentials[@]}" | awk '$1 == "cold_invoke_median_ms" {print "rule_round_ms", $2}'
      else
        "$probe" spawn --exe "$reference" --runs "$runs" |
          awk '$1 == "spawn_median_ms" {print "floor_round_ms", $2}'
      fi
    done
  done
  exit 0
fi
trace_env=()
[ "$mode" != trace ] || trace_env=(--env RULE_TRACE=1)
"$probe" cold --exe "$exe" --event examples/event-encrypted.json --runs "$runs" \
  "${credentials[@]}" "${trace_env[@]}"
[ "$mode" != trace ] || exit 0
echo "cold_rule_requests $(wc -l <"$work/cold-dump.jsonl")"
# Memory through 200 warm invocations after the first, in the same image.
"$probe" invoke --exe "$exe" --event examples/event-encrypted.json --repeat 201 \
  "${credentials[@]}"

# The reference: one untimed run, then RUNS fresh processes, clean environment.
for run in $(seq 0 "$runs"); do
  line=$(env -i "$reference" --cold \
    --get "https://$storage_host/?encryption" --get-headers "$work/get.headers" \
    --post "https://$config_host/" --post-headers "$work/post.headers" \
    --post-body "$work/post.body" | grep '^reference_cold_ms ')
  [ "$run" -eq 0 ] || echo "$line"
done
"$probe" spawn --exe "$trivial" --runs "$runs"
