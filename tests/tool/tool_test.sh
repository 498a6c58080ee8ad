#!/bin/sh
# End-to-end tests of wbmptool, with netpbm as the reference: one group of
# checks a file, groups/GROUP.sh, whose function group_GROUP runs them.
# Usage: tool_test.sh GROUP TOOL [RUNNER]   (RUNNER runs TOOL, e.g. wine)
# CMakeLists.txt lists the groups, one ctest entry each.
set -u
GROUP=$1
TOOL=$2
RUNNER=${3:-}

CHECKED=$(cd "$(dirname "$0")" && pwd)/groups/$GROUP.sh
if [ ! -f "$CHECKED" ]; then
  echo "unknown group $GROUP" >&2
  exit 2
fi
SCRATCH=wbmptool-test
. "$(dirname "$0")/checks.sh"
. "$CHECKED"
"group_$GROUP"
finish "tool $GROUP"
