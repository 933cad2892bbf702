#!/usr/bin/env bash
# Set-up, build, then start an edition: the audio edition unless named
# (kaSuite, kaImage, kaAudio, kaVideo, kaPDF, kaBook).
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-kaAudio}"
case "$program" in
  kaSuite|kaImage|kaAudio|kaVideo|kaPDF|kaBook) ;;
  *) echo "unknown edition: $program (kaSuite, kaImage, kaAudio, kaVideo, kaPDF or kaBook)" >&2; exit 2 ;;
esac
scripts/setup.sh
exec "build/src/$program"
