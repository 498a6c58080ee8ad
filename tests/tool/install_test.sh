#!/bin/sh
# The installed release: its files by component, each binary stripped with
# a debug file that its debug link and build id name, and an installed or
# copied wbmptool that finds the installed plugin.
# Usage: install_test.sh BUILD_DIR OBJCOPY windows|native [RUNNER]
set -u
BUILD=$1
OBJCOPY=$2
PLATFORM=$3
RUNNER=${4:-}

SCRATCH=vfwmpu-install-test
. "$(dirname "$0")/checks.sh"

install_into() {
  prefix=$1
  shift
  cmake --install "$BUILD" --prefix "$prefix" "$@" >/dev/null
}
listing() { (cd "$1" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' '); }

if [ "$PLATFORM" = windows ]; then
  tool=bin/wbmptool.exe
  binaries="bin/Vfwmpu.dll bin/Vxkrnu.dll bin/wbmptool.exe"
  filter_files="bin/Vfwmpu.dll bin/Vfwmpu.dll.debug "
  all_files="bin/Vfwmpu.dll bin/Vfwmpu.dll.debug bin/Vxkrnu.dll bin/Vxkrnu.dll.debug \
bin/wbmptool.exe bin/wbmptool.exe.debug "
  id_section=.buildid
  # The section holds the debug directory entry (28 bytes, with a file
  # offset of its own) and then the id.
  id_skip=28
else
  tool=bin/wbmptool
  binaries="bin/wbmptool lib/libVfwmpu.so lib/libVxkrnu.so"
  filter_files=""
  all_files="bin/wbmptool bin/wbmptool.debug lib/libVfwmpu.so lib/libVfwmpu.so.debug \
lib/libVxkrnu.so lib/libVxkrnu.so.debug "
  id_section=.note.gnu.build-id
  id_skip=0
fi

install_into filter --component filter
check "the filter component: $filter_files" [ "$(listing filter 2>/dev/null)" = "$filter_files" ]
install_into release
check "the whole release: $all_files" [ "$(listing release)" = "$all_files" ]

# section FILE NAME: the raw bytes of section NAME of FILE, on stdout.
section() {
  rm -f section.bin
  "$OBJCOPY" --dump-section "$2=section.bin" "$1" copy.bin 2>/dev/null && cat section.bin
}
# The standard CRC-32 that a debug link holds, as gzip's trailer has it.
crc32() { gzip -c <"$1" | tail -c 8 | head -c 4 | od -An -tx1; }

for binary in $binaries; do
  file=release/$binary
  debug=$file.debug
  name=${binary##*/}.debug
  link=$(section "$file" .gnu_debuglink | od -An -c | tr -d ' \n')
  case "$link" in
    "$name"\\0*) pass ;;
    *) fail "$binary: its debug link does not name $name: $link" ;;
  esac
  check "$binary: the debug link holds the debug file's checksum" \
    [ "$(section "$file" .gnu_debuglink | tail -c 4 | od -An -tx1)" = "$(crc32 "$debug")" ]
  own_id=$(section "$file" "$id_section" | tail -c +$((id_skip + 1)) | od -An -tx1 | tr -d ' \n')
  debug_id=$(section "$debug" "$id_section" | tail -c +$((id_skip + 1)) | od -An -tx1 | tr -d ' \n')
  check "$binary: a build id, the same in the debug file" [ "${own_id:-none}" = "$debug_id" ]
  check "$binary: no debug information left" [ -z "$(section "$file" .debug_info)" ]
  check "$binary: the debug file holds it" [ -n "$(section "$debug" .debug_info)" ]
done

# run_program PROGRAM ARGS...: checks.sh's run for a program named each
# time: output in out.txt and err.txt, exit status in status.
run_program() {
  if [ -n "$RUNNER" ]; then "$RUNNER" "$@" >out.txt 2>err.txt; else "$@" >out.txt 2>err.txt; fi
  status=$?
}

mkdir shown
run_program "release/$tool" demo shown
check "the installed tool runs the demo" [ "$status" -eq 0 ]
check "the installed tool loads the installed plugin" grep -q "filter plugin .*${WORK##*/}.release" out.txt
run_program "release/$tool" --version
check "the installed tool tells its version" grep -q '^wbmptool [0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*$' out.txt

# A copy elsewhere finds the kernel as the system finds libraries, and the
# plugin beside that kernel.
mkdir elsewhere
cp "release/$tool" elsewhere/
if [ "$PLATFORM" = windows ]; then
  WINEPATH="Z:$WORK/release/bin" run_program "elsewhere/${tool##*/}" demo shown
else
  LD_LIBRARY_PATH="$WORK/release/lib" run_program "elsewhere/${tool##*/}" demo shown
fi
check "a copied tool runs the demo: $(cat err.txt)" [ "$status" -eq 0 ]
check "a copied tool loads the plugin beside the kernel" grep -q "filter plugin .*${WORK##*/}.release" out.txt

# A link to the installed tool, started from elsewhere, finds the kernel
# beside the tool it leads to.
if [ "$PLATFORM" = native ]; then
  mkdir linked
  ln -s "$WORK/release/$tool" linked/
  run_program linked/wbmptool demo shown
  check "a linked tool runs the demo: $(cat err.txt)" [ "$status" -eq 0 ]
  check "a linked tool loads the installed plugin" grep -q "filter plugin .*${WORK##*/}.release" out.txt
fi

finish install
