#!/usr/bin/env bash
# Set-up, build, then start the audio edition.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/src/kaAudio
