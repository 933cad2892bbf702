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
# As the README installs: stripped programs.
cmake --install "$build" --strip --prefix "$prefix" > "$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; echo "FAIL: install"; exit 1; }
manifest="$tmp/manifest.txt"
cp "$build/install_manifest.txt" "$manifest" || { echo "FAIL: no install_manifest.txt"; exit 1; }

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
  # The programs open no file given to them, so they claim no file type.
  grep -q "^MimeType" "$entry" && fail "$entry declares MIME types"
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$e.svg" ] || fail "no icon for $e"
done
for m in libkaImages.so libkaNet.so; do
  [ -f "$lib/$m" ] || fail "no module $lib/$m"
done
for f in $editions libkaImages.so libkaNet.so; do
  sections="$(readelf -S -W "$lib/$f" 2>&1)" || { fail "readelf $lib/$f: $sections"; continue; }
  echo "$sections" | grep -q "\.debug_info" && fail "$lib/$f is not stripped"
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
# Its start is over once the update check (no network here) has logged.
logs="$tmp/home/.local/share/KaImage/log"
for _ in $(seq 1 900); do
  grep -qi " - http post " "$logs/"*.log 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  # It runs in its own folder, where plugins/ and its modules are.
  [ "$(readlink -f /proc/$pid/cwd)" = "$(readlink -f "$lib")" ] || fail "runs in $(readlink /proc/$pid/cwd), not $lib"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null
else
  fail "the installed program ended at start: $(cat "$tmp/run.log")"
fi
pid=""
if ls "$logs/"[0-9][0-9][0-9][0-9][0-9][0-9].log > /dev/null 2>&1; then
  # The update check fails without a network; any other error is a fault.
  grep -h " - ERROR - " "$logs/"*.log | grep -v " - ERROR - Http post error: " && fail "the program logged errors"
  grep -qi " - http post " "$logs/"*.log || fail "no update check in the log"
else
  fail "no log in $logs: $(ls -R "$tmp/home/.local/share" 2>&1)"
fi

# install_manifest.txt names every file and link installed: removing what
# it lists leaves no file or link in the prefix.
while IFS= read -r f || [ -n "$f" ]; do
  case "$f" in "$prefix"/*) ;; *) fail "the manifest lists $f, outside the prefix"; continue ;; esac
  { [ -e "$f" ] || [ -L "$f" ]; } || fail "the manifest lists $f, not installed"
  rm -f "$f"
done < "$manifest"
left="$(find "$prefix" ! -type d)"
[ -z "$left" ] || fail "not in the manifest: $left"

[ "$failed" -eq 0 ] || { echo "$failed checks failed"; exit 1; }
echo "installed, validated and started"
