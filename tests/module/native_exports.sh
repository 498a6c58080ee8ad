#!/bin/sh
# The native plugin exports the four entries and nothing else, and leaves
# every kernel service to be resolved from the host's kernel at load time.
set -eu
lib="$1"
exports="$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sort | tr '\n' ' ')"
expected="VORN_Load fltInfo fltLoad fltSave "
if [ "$exports" != "$expected" ]; then
  echo "exports: '$exports', expected '$expected'" >&2
  exit 1
fi
for service in krnOpen krnClose krnRead krnWrite krnSeek krnAlloc krnFree krnSetColors krnChangeOrientation krnLoadNotify; do
  if ! nm -D --undefined-only "$lib" | awk '{print $2}' | grep -qx "$service"; then
    echo "$service is not left undefined" >&2
    exit 1
  fi
done
if readelf -d "$lib" | grep NEEDED | grep -q Vxkrnu; then
  echo "the plugin names a kernel library: a host could not bring its own" >&2
  exit 1
fi
echo "exports and undefined services as expected"
