#!/bin/bash
# The mended program and the linker's output, both run under qemu-arm, end
# each case with the same exit status and the same bytes on standard output
# and standard error: a refused command line, a work directory outside
# /data, and successful profiles without and with a writer (the writer's pid
# and start time differ between any two runs, so they are masked there).
#
#   mended_outcome.sh UNMENDED MENDED EMULATOR
#
# Needs root. The cases run in a private mount namespace (private before any
# mount) and a PID namespace with its own /proc, with a tmpfs on /data,
# fixture files bind-mounted over /proc/uptime and
# /proc/sys/kernel/random/boot_id and a tmpfs over /sys/class/net; the host
# keeps at most an empty /data directory.
set -euo pipefail

if [ "${1:-}" != "--inside-namespace" ]; then
    if [ $# -ne 3 ]; then
        echo "usage: $0 UNMENDED MENDED EMULATOR" >&2
        exit 2
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "mended_outcome: run as root (the cases need a mount namespace)" >&2
        exit 2
    fi
    exec unshare --mount --propagation private --pid --fork --mount-proc -- \
        bash "${BASH_SOURCE[0]}" --inside-namespace "$@"
fi
shift
unmended=$1
mended=$2
emulator=$3

mount --make-rprivate /
created_data=0
if [ ! -d /data ]; then
    mkdir /data
    created_data=1
fi
mount -t tmpfs -o mode=755 tmpfs /data
mount -t tmpfs -o mode=755 tmpfs /sys/class/net
# shellcheck disable=SC2317  # run through the trap
cleanup() {
    umount -l /proc/uptime /proc/sys/kernel/random/boot_id /sys/class/net /data 2>/dev/null || true
    [ "$created_data" -eq 0 ] || rmdir /data 2>/dev/null || true
}
trap cleanup EXIT

fixtures=/data/fixtures
results=/data/results
work=/data/local/tmp/agent
mkdir -p "$fixtures" "$results"
printf '4711.25 9000.50\n' >"$fixtures/uptime"
printf '5b1c9a0e-7d3f-4e21-9a6b-0c8d2e4f6a10\n' >"$fixtures/boot_id"
mount --bind "$fixtures/uptime" /proc/uptime
mount --bind "$fixtures/boot_id" /proc/sys/kernel/random/boot_id
mkdir /sys/class/net/eth0
printf '02:00:5e:10:00:01\n' >/sys/class/net/eth0/address

mkdir -p "$work/agent-plugin/conf" "$work/agent-plugin/lib" "$work/.vrr_cache" "$work/logs"
printf 'DEVICE-0001\n' >"$work/.deviceID"
printf 'db' >"$work/agent.db"
chmod 600 "$work/agent.db"
printf '{"name":"demo"}\n' >"$work/agent-plugin/manifest.json"
printf 'level=2\n' >"$work/agent-plugin/conf/plugin.conf"
head -c 3000 /dev/zero >"$work/agent-plugin/lib/libdemo.so"
printf 'cached\n' >"$work/.vrr_cache/entry-0001"
printf 'started\n' >"$work/logs/agent.log"
# The writer: a shell below the work directory that runs the program as its
# child (the exit after it keeps the shell from exec'ing the program).
cp /bin/bash "$work/agent_host1"

failed=0
# run_case NAME MASK PROGRAM [ARG...]: the program's outcome, kept as
# $results/NAME.<copy>.{out,err,status}; MASK=1 masks the writer's pid and
# start time.
outcome() {
    local name=$1 mask=$2 copy=$3 program=$4
    shift 4
    local base="$results/$name.$copy" status=0
    case "$name" in
        writer) "$work/agent_host1" -c '"$@"; exit $?' agent_host1 "$emulator" "$program" "$@" \
                    </dev/null >"$base.out" 2>"$base.err" || status=$? ;;
        *) "$emulator" "$program" "$@" </dev/null >"$base.out" 2>"$base.err" || status=$? ;;
    esac
    echo "$status" >"$base.status"
    if [ "$mask" -eq 1 ]; then
        sed -i -E 's/"writer":\{"pid":[0-9]+/"writer":{"pid":PID/; s/"startticks":[0-9]+/"startticks":TICKS/' \
            "$base.out"
    fi
}
# expect NAME STATUS STREAM TEXT: the linker's output did what the case is
# about (so that two equal failures to start do not pass).
expect() {
    local base="$results/$1.unmended"
    if [ "$(cat "$base.status")" != "$2" ] || ! grep -qF -- "$4" "$base.$3"; then
        echo "outcome $1: the linker's output did not exit $2 with '$4' on std$3:"
        cat "$base.status" "$base.out" "$base.err" | sed 's/^/    /'
        failed=1
    fi
}
run_case() {
    local name=$1 mask=$2
    shift 2
    outcome "$name" "$mask" unmended "$unmended" "$@"
    outcome "$name" "$mask" mended "$mended" "$@"
    local part differs=0
    for part in status out err; do
        if ! cmp -s "$results/$name.unmended.$part" "$results/$name.mended.$part"; then
            echo "outcome $name: the mended program's $part differs:"
            diff "$results/$name.unmended.$part" "$results/$name.mended.$part" | sed 's/^/    /' || true
            differs=1
        fi
    done
    if [ "$differs" -eq 0 ]; then
        echo "outcome $name: same (exit $(cat "$results/$name.mended.status"))"
    else
        failed=1
    fi
}

run_case refused 0 --inventory "$work" SN-0001
expect refused 1 err "HANDOFF_PREPARE_FAILED=this binary is inventory-only"
run_case outside-data 0 --profile /tmp SN-0001
expect outside-data 1 err "HANDOFF_PREPARE_FAILED=profile outside data"
run_case profile 0 --profile "$work" SN-0001
expect profile 0 out "\"inventory\":[{\"path\":\"$work/"
run_case writer 1 --profile "$work" SN-0002
expect writer 0 out "\"exe_path\":\"$work/agent_host1\""
expect writer 0 out '"caller_root_owner0_supported":true'
for name in profile writer; do
    if [ -s "$results/$name.mended.err" ]; then
        echo "outcome $name: a successful run wrote to standard error"
        failed=1
    fi
done
exit "$failed"
