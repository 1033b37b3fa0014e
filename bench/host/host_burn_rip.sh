#!/bin/sh
# The command-line host's burn and rip on the software CD drive, side by
# side with cp and cd-paranoia on the same data, all in tmpfs.
#   bench/host/host_burn_rip.sh [BIN_DIR] [MINUTES]   (at most 73 on a 74-minute blank)
# The figures are also given without the fixed waits of the engine and the
# drive: the 1-second wait after loading the disc (burn and rip) and the
# lead-out poll the drive asks for (one 5-second poll after the immediate
# flush: finish-polls = 0).
set -eu
BIN=$(cd "${1:-build/bin}" && pwd)
MINUTES=${2:-20}
ROOT=${CORVANE_BENCH_DIR:-/dev/shm}
T=$(mktemp -d "$ROOT/cvhostbench.XXXXXX")
trap 'rm -rf "$T"' EXIT INT TERM
LEADOUT_WAIT=5
LOAD_WAIT=1

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

sox -n -r 44100 -c 2 -b 16 "$T/song.wav" synth $((MINUTES * 60)) whitenoise vol 0.5
printf '[drive]\naddress = 1:2\nkind = recorder\nimage = %s/disc\nfinish-polls = 0\n' "$T" >"$T/recorder.ini"

t0=$(now); cp "$T/song.wav" "$T/copy.wav"; t1=$(now)
cp_s=$(elapsed "$t0" "$t1")
rm -f "$T/copy.wav"

t0=$(now)
CORVANE_ASPI_PROVIDERS="swdrive:$T/recorder.ini" "$BIN/corvane-host" --registry "$T/registry" \
  burn "$T/song.wav" >"$T/burn.log" || { cat "$T/burn.log" >&2; exit 1; }
t1=$(now)
burn_s=$(elapsed "$t0" "$t1")
burn_data_s=$(awk -v a="$burn_s" -v w="$((LEADOUT_WAIT + LOAD_WAIT))" 'BEGIN { printf "%.3f", a - w }')

printf '[drive]\naddress = 0:5\nkind = reader\nmedium = image:%s/disc.cue\n' "$T" >"$T/reader.ini"
t0=$(now)
CORVANE_ASPI_PROVIDERS="swdrive:$T/reader.ini" "$BIN/corvane-host" --registry "$T/registry" \
  rip 1 "$T/host.wav" >"$T/rip.log" || { cat "$T/rip.log" >&2; exit 1; }
t1=$(now)
rip_s=$(elapsed "$t0" "$t1")
rip_data_s=$(awk -v a="$rip_s" -v w="$LOAD_WAIT" 'BEGIN { printf "%.3f", a - w }')

t0=$(now); cd-paranoia -q -d "$T/disc.cue" 1 "$T/paranoia.wav" >/dev/null 2>&1; t1=$(now)
par_s=$(elapsed "$t0" "$t1")
cmp -s "$T/host.wav" "$T/paranoia.wav" || { echo "the two rips differ" >&2; exit 1; }

echo "audio: $MINUTES minutes ($(stat -c %s "$T/song.wav") bytes) in $ROOT"
echo "burn:  host $burn_s s, without the waits ($LOAD_WAIT s load, $LEADOUT_WAIT s lead-out) $burn_data_s s; cp $cp_s s"
echo "       ratio host/cp $(ratio "$burn_s" "$cp_s"), without the waits $(ratio "$burn_data_s" "$cp_s")"
echo "rip:   host $rip_s s, without the $LOAD_WAIT s load wait $rip_data_s s; cd-paranoia $par_s s"
echo "       ratio host/cd-paranoia $(ratio "$rip_s" "$par_s"), without the wait $(ratio "$rip_data_s" "$par_s")"
