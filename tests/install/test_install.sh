#!/usr/bin/env bash
# test_install.sh <build folder> <source folder>
# Installs the suite into prefixes of the test's own, from its own copy of
# the build's install script: the build's install_manifest.txt, which
# names a real install, stays as it was.
set -uo pipefail
build="$1"
source="$2"
tmp="$(mktemp -d)"
pid=""
xvfb=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  for p in $(started); do kill -KILL "$p" 2>/dev/null; done
  [ -n "$xvfb" ] && kill -KILL "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

editions="kaAudio kaVideo kaImage kaPDF kaBook kaSuite"
# The programs of this test's prefixes that run now.
started() {
  local exe
  for p in /proc/[0-9]*; do
    exe="$(readlink "$p/exe" 2>/dev/null)" || continue
    case "$exe" in "$tmp"/*) echo "${p#/proc/}" ;; esac
  done
}

# The build's manifest as it is before the test: content and time.
manifest_state() {
  if [ -e "$build/install_manifest.txt" ]; then
    stat -c '%y %s' "$build/install_manifest.txt" && sha256sum < "$build/install_manifest.txt"
  else
    echo "none"
  fi
}
manifest_before="$(manifest_state)"

# The build's install script with the manifest written into $tmp instead.
cat > "$tmp/copy.cmake" <<'EOF'
file(READ "${BUILD}/cmake_install.cmake" text)
set(from "file(WRITE \"${BUILD}/\${CMAKE_INSTALL_MANIFEST}\"")
string(FIND "${text}" "${from}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${BUILD}/cmake_install.cmake writes its manifest elsewhere")
endif()
string(REPLACE "${from}" "file(WRITE \"${OUT}/\${CMAKE_INSTALL_MANIFEST}\"" text "${text}")
file(WRITE "${OUT}/cmake_install.cmake" "${text}")
EOF
cmake -DBUILD="$(cd "$build" && pwd)" -DOUT="$tmp" -P "$tmp/copy.cmake" || { echo "FAIL: no install script"; exit 1; }
manifest="$tmp/install_manifest.txt"
# install <prefix> [cmake options]: as cmake --install <build> --prefix <prefix> does.
do_install() {
  local prefix="$1"
  shift
  rm -f "$manifest"
  (cd "$build" && cmake -DCMAKE_INSTALL_PREFIX="$prefix" "$@" -P "$tmp/cmake_install.cmake") > "$tmp/install.log" 2>&1 \
    || { cat "$tmp/install.log"; echo "FAIL: install into $prefix"; exit 1; }
}
# The uninstall the build's uninstall target runs, on the test's manifest.
uninstall() {
  cmake -DMANIFEST="$manifest" -P "$source/cmake/uninstall.cmake" > "$tmp/uninstall.log" 2>&1 \
    || fail "uninstall: $(cat "$tmp/uninstall.log")"
}

# A prefix with a space, a per cent sign, a dollar sign and back quotes;
# installed as the README installs, stripped.
prefix="$tmp/"'prefix with space 100%done $HOME `x`'
do_install "$prefix" -DCMAKE_INSTALL_DO_STRIP=1

lib="$prefix/lib/kasuite"
for e in $editions; do
  [ -x "$prefix/bin/$e" ] || fail "no program $prefix/bin/$e"
  [ "$(readlink -f "$prefix/bin/$e")" = "$(readlink -f "$lib/$e")" ] || fail "$e does not lead to $lib"
  entry="$prefix/share/applications/$e.desktop"
  [ -f "$entry" ] || { fail "no desktop entry $entry"; continue; }
  # No error and no warning (the suite's entry may get a hint: it is in
  # the menus of several categories).
  out="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate $entry: $out"
  echo "$out" | grep -v ": hint: " | grep -q . && fail "desktop-file-validate $entry: $out"
  # Quoted, % doubled, $ and ` escaped for the quoting and that backslash
  # again as a string value; through env, which GLib finds by its name.
  grep -qxF "Exec=/usr/bin/env \"$tmp/"'prefix with space 100%%done \\$HOME \\`x\\`'"/bin/$e\"" "$entry" \
    || fail "$entry: $(grep '^Exec=' "$entry") does not name the installed program"
  grep -qxF "TryExec=$prefix/bin/$e" "$entry" || fail "$entry: $(grep '^TryExec=' "$entry")"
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

home="$tmp/home"
mkdir -p "$home" "$tmp/elsewhere"
runenv=(env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
        DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus")
# waitstart <edition folder> <pid or empty>: until the program's start is
# over, which its update check (no network here) logs last.
waitstart() {
  local logs="$home/.local/share/$1/log"
  for _ in $(seq 1 900); do
    grep -qi " - http post " "$logs/"*.log 2>/dev/null && return 0
    [ -n "$2" ] && ! kill -0 "$2" 2>/dev/null && return 1
    sleep 0.1
  done
  return 1
}
# checklog <edition folder>: the update check fails without a network; any
# other error is a fault.
checklog() {
  local logs="$home/.local/share/$1/log"
  if ls "$logs/"[0-9][0-9][0-9][0-9][0-9][0-9].log > /dev/null 2>&1; then
    grep -h " - ERROR - " "$logs/"*.log | grep -v " - ERROR - Http post error: " && fail "$1 logged errors"
    grep -qi " - http post " "$logs/"*.log || fail "$1: no update check in the log"
  else
    fail "no log in $logs: $(ls -R "$home/.local/share" 2>&1)"
  fi
}
# The edition's data folder: kaAudio keeps KaAudio.
folder() { echo "K${1#k}"; }

# Started through its link from another folder.
(cd "$tmp/elsewhere" && exec "${runenv[@]}" "$prefix/bin/kaImage") > "$tmp/run.log" 2>&1 &
pid=$!
if waitstart KaImage "$pid" && kill -0 "$pid" 2>/dev/null; then
  # It runs in its own folder, where plugins/ and its modules are.
  [ "$(readlink -f /proc/$pid/cwd)" = "$(readlink -f "$lib")" ] || fail "runs in $(readlink /proc/$pid/cwd), not $lib"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null
else
  fail "the installed program ended at start: $(cat "$tmp/run.log")"
fi
pid=""
checklog KaImage
rm -rf "$home/.local/share/KaImage"

# Each program started by its desktop entry, as a desktop does, on a
# display of its own; the programs themselves draw offscreen.
exec 3> "$tmp/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 > "$tmp/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
display=""
for _ in $(seq 1 300); do
  display="$(cat "$tmp/display")"
  [ -n "$display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$display" ]; then
  fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
else
  for e in $editions; do
    # Into a file: the program started keeps what gtk-launch writes to.
    (cd "$tmp/elsewhere" && exec "${runenv[@]}" DISPLAY=":$display" XDG_DATA_DIRS="$prefix/share" gtk-launch "$e") \
      > "$tmp/launch-$e.log" 2>&1 || fail "gtk-launch $e: $(cat "$tmp/launch-$e.log")"
  done
  for e in $editions; do
    waitstart "$(folder "$e")" "" || fail "gtk-launch $e started nothing"
  done
  running="$(started)"
  for e in $editions; do
    p=""
    for q in $running; do [ "$(readlink "/proc/$q/exe")" = "$lib/$e" ] && p="$q"; done
    if [ -z "$p" ]; then
      fail "$e does not run after gtk-launch"
      continue
    fi
    [ "$(readlink -f "/proc/$p/cwd")" = "$(readlink -f "$lib")" ] || fail "$e runs in $(readlink "/proc/$p/cwd")"
    kill -TERM "$p"
    # Not a child of this shell: tail waits for its end.
    tail --pid="$p" -f /dev/null
    checklog "$(folder "$e")"
  done
fi
[ -n "$xvfb" ] && kill -TERM "$xvfb" && wait "$xvfb" 2>/dev/null
xvfb=""

# install_manifest.txt names every file and link installed.
installed="$(find "$prefix" ! -type d | sort)"
listed="$(sort "$manifest")"
[ "$installed" = "$listed" ] || fail "installed and listed differ: $(diff <(echo "$listed") <(echo "$installed"))"
# The uninstall leaves the prefix as empty as it was.
uninstall
left="$(find "$prefix" -mindepth 1)"
[ -z "$left" ] || fail "the uninstall left: $left"

# A folder that was there before, or that holds something else, stays; an
# install over an install records the folders the first one made.
kept="$tmp/kept"
mkdir -p "$kept/bin"
do_install "$kept"
do_install "$kept"
echo "[Desktop Entry]" > "$kept/share/applications/other.desktop"
uninstall
left="$(cd "$kept" && find . -mindepth 1 | sort | tr '\n' ' ')"
[ "$left" = "./bin ./share ./share/applications ./share/applications/other.desktop " ] \
  || fail "the uninstall over folders in use left: $left"

[ "$manifest_before" = "$(manifest_state)" ] || fail "the build's install_manifest.txt changed"

[ "$failed" -eq 0 ] || { echo "$failed checks failed"; exit 1; }
echo "installed, validated, launched and uninstalled"
