#!/usr/bin/env bash
# The demonstration. With a display: Halvetta on the software CD recorder,
# with demonstration songs and a song list made for it. Without one: burns
# three songs (two WAV, one MP3) onto the software CD recorder through the
# control library's command-line host, shows the disc that cd-info reads from
# the image, then rips a track back and compares it with the song it came from.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
bin="$build/bin"

# With a display: Halvetta itself on a software CD recorder, with a few
# songs made for it and a song list that holds them.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/halvetta" ]; then
  work=$(mktemp -d /tmp/halvetta-demo.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/Songs"
  sox -q -n -r 44100 -b 16 -c 2 "$work/Songs/Morning Light.wav" synth 20 pluck C4 pluck E4 pluck G4 gain -6
  sox -q -n -r 44100 -b 16 -c 2 "$work/Songs/Harbour.wav" synth 15 sine 440 sine 554 tremolo 3 gain -9
  sox -q -n -r 44100 -b 16 -c 2 "$work/tone.wav" synth 25 sine 330-660 sine 660-330 gain -9
  lame --quiet -b 160 "$work/tone.wav" "$work/Songs/Slow River.mp3"
  cat > "$work/Songs/Demo.BFL" <<BFL
[LIST INFO]
File Count=3
[FILE INFO]
00Title=Morning Light
00Time=00:20
00Path=$work/Songs/Morning Light.wav
01Title=Harbour
01Time=00:15
01Path=$work/Songs/Harbour.wav
02Title=Slow River
02Time=00:25
02Path=$work/Songs/Slow River.mp3
BFL
  # The recorder's name tells the program it is a CD recorder.
  cat > "$work/recorder.ini" <<INI
[drive]
address = 0:0
kind = recorder
vendor = CORVANE
product = CD-RW CRX1611
medium = blank74
image = disc
INI
  echo "Halvetta on a software CD recorder with a blank 74-minute disc."
  echo "Songs and the song list Demo.BFL: $work/Songs; a burned disc lands in $work/disc.bin/.cue."
  cd "$bin"
  CORVANE_ASPI_PROVIDERS=swdrive CORVANE_SWDRIVE_CONFIG="$work/recorder.ini" \
    CORVANE_REGISTRY="$work/registry" "$bin/halvetta"
  exit $?
fi
echo "No display: the command-line demonstration instead of the program."
if [ ! -x "$bin/corvane-host" ]; then
  echo "corvane-host is not built in $bin; nothing to demonstrate." >&2
  exit 1
fi

work=$(mktemp -d /tmp/corvane-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== Making three songs"
sox -q -n -r 44100 -b 16 -c 2 song1.wav synth 6 sine 440 sine 554 gain -6
sox -q -n -r 44100 -b 16 -c 2 song2.wav synth 5 pluck C4 pluck E4 gain -3
sox -q -n -r 44100 -b 16 -c 2 tone3.wav synth 7 sine 330-660 sine 660-330 gain -6
lame --quiet -b 160 tone3.wav song3.mp3
ls -l song1.wav song2.wav song3.mp3

cat > recorder.ini <<INI
[drive]
address = 0:0
kind = recorder
cd-text = yes
medium = blank74
image = disc
INI

export CORVANE_ASPI_PROVIDERS=swdrive
host=("$bin/corvane-host" --registry "$work/registry")

echo
echo "== Drives seen through the control"
CORVANE_SWDRIVE_CONFIG="$work/recorder.ini" "${host[@]}" list

echo
echo "== Test write, then the burn"
CORVANE_SWDRIVE_CONFIG="$work/recorder.ini" "${host[@]}" burn --test --title "Corvane demo" song1.wav song2.wav song3.mp3
CORVANE_SWDRIVE_CONFIG="$work/recorder.ini" "${host[@]}" burn --title "Corvane demo" song1.wav song2.wav song3.mp3

echo
echo "== The disc image"
cat disc.cue
if command -v cd-info >/dev/null; then
  cd-info --no-device-info --no-cddb --quiet disc.cue 2>/dev/null | sed -n '/CD-ROM Track List/,/^$/p'
fi

cat > reader.ini <<INI
[drive]
address = 0:1
kind = reader
medium = image:disc.cue
INI

echo
echo "== Ripping track 1 back from a reader holding the burned disc"
CORVANE_SWDRIVE_CONFIG="$work/reader.ini" "${host[@]}" rip --drive 0 1 ripped1.wav
# On the disc a track runs up to the next track's index 1, so the rip holds the
# song followed by the two-second pause before track 2.
song_bytes=$(( $(stat -c %s song1.wav) - 44 ))
if cmp -s -n "$song_bytes" <(tail -c +45 song1.wav) <(tail -c +45 ripped1.wav) &&
   [ -z "$(tail -c +$((45 + song_bytes)) ripped1.wav | tr -d '\0' | head -c 1)" ]; then
  echo "Track 1 ripped back equals song1.wav byte for byte, followed by $(( $(stat -c %s ripped1.wav) - 44 - song_bytes )) bytes of pause."
else
  echo "Track 1 ripped back differs from song1.wav." >&2
  exit 1
fi
