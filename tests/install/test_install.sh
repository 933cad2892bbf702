#!/usr/bin/env bash
# test_install.sh <build folder>
set -uo pipefail
build="$1"
tmp="$(mktemp -d)"
pid=""
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

prefix="$tmp/prefix with space"
cmake --install "$build" --prefix "$prefix" > "$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; echo "FAIL: install"; exit 1; }

editions="kaAudio kaVideo kaImage kaPDF kaBook kaSuite"
lib="$prefix/lib/kasuite"
for e in $editions; do
  [ -x "$prefix/bin/$e" ] || fail "no program $prefix/bin/$e"
  [ "$(readlink -f "$prefix/bin/$e")" = "$(readlink -f "$lib/$e")" ] || fail "$e does not lead to $lib"
  entry="$prefix/share/applications/$e.desktop"
  [ -f "$entry" ] || { fail "no desktop entry $entry"; continue; }
  out="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate $entry: $out"
  echo "$out" | grep -q "error" && fail "desktop-file-validate $entry: $out"
  grep -qx "Exec=\"$prefix/bin/$e\"" "$entry" || fail "$entry: Exec does not name the installed program"
  grep -qx "Icon=$e" "$entry" || fail "$entry: Icon"
  grep -q "^MimeType=..*" "$entry" || fail "$entry: no MimeType"
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$e.svg" ] || fail "no icon for $e"
done
for m in libkaImages.so libkaNet.so; do
  [ -f "$lib/$m" ] || fail "no module $lib/$m"
done
for p in ffmpeg/ffmpeg ffmpeg/ffprobe exiftool/exiftool poppler/pdfinfo poppler/pdftoppm qpdf/qpdf magick; do
  [ -x "$lib/plugins/$p" ] || fail "plugins/$p missing or not a program"
done

# Started through its link from another folder, with a home of its own.
mkdir -p "$tmp/home" "$tmp/elsewhere"
cd "$tmp/elsewhere"
HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus" "$prefix/bin/kaImage" > "$tmp/run.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  ls "$tmp/home/.local/share/KaImage/"*.log > /dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
sleep 1
if kill -0 "$pid" 2>/dev/null; then
  # It runs in its own folder, where plugins/ and its modules are.
  [ "$(readlink -f /proc/$pid/cwd)" = "$(readlink -f "$lib")" ] || fail "runs in $(readlink /proc/$pid/cwd), not $lib"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null
else
  fail "the installed program ended at start: $(cat "$tmp/run.log")"
fi
pid=""
grep -h " - ERROR - " "$tmp/home/.local/share/KaImage/"*.log 2>/dev/null && fail "the program logged errors"

[ "$failed" -eq 0 ] || { echo "$failed checks failed"; exit 1; }
echo "installed, validated and started"
