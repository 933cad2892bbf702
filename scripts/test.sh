#!/usr/bin/env bash
# Set-up, build, then run every test (scripts/ctest.sh: in a temporary
# folder of the run's own, which must be empty afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec scripts/ctest.sh "$@"
