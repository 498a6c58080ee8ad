# Sourced by tool_test.sh: the demo group.
# The demo: what it prints and the files it leaves, as netpbm reads them.

group_demo() {
  mkdir shown
  run demo shown
  check "demo exits 0" [ "$status" -eq 0 ]
  check "demo reports the comparison" grep -q "bit for bit: identical" out.txt
  check "demo reports the probe" grep -q "probed    WBMP, 203 x 120, 1 bit per pixel" out.txt
  check "demo leaves a WBMP" [ -s shown/wbmptool-demo.wbmp ]
  check "demo leaves a PBM" [ -s shown/wbmptool-demo.pbm ]
  check "netpbm reads the demo's WBMP as the demo's PBM" \
    sh -c 'wbmptopbm shown/wbmptool-demo.wbmp | cmp -s - shown/wbmptool-demo.pbm'
  check "demo leaves the greyscale picture's WBMP" [ -s shown/wbmptool-demo-grey.wbmp ]
  check "demo's PNG holds that WBMP's pixels" \
    sh -c 'pngtopam shown/wbmptool-demo-grey.png | pamtopnm | cmp -s - "$(wbmptopbm shown/wbmptool-demo-grey.wbmp >grey.pbm; echo grey.pbm)"'
  check "demo's greyscale picture is dithered, not cut" \
    sh -c 'wbmptopbm shown/wbmptool-demo-grey.wbmp | pamsumm -mean -brief | awk "{ exit !(\$1 > 0.2 && \$1 < 0.8) }"'
  check "demo leaves nothing else" [ "$(ls -A shown | wc -l)" -eq 4 ]
  expect_failure "demo into a missing directory" 1 "nowhere: no such directory" nowhere demo nowhere
}
