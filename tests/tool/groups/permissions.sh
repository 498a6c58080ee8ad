# Sourced by tool_test.sh: the permissions group.

# Outputs where the system's rules on files meet the replace: links that
# another user planted in a sticky folder, ACLs and extended attributes, and
# targets that cannot be renamed over. As root, natively: the rows need
# sysctl, mount, setfacl and a second user; a row whose facility is missing
# is skipped with a note.
PROTECTED_BEFORE=
MOUNTED=
restore_system() {
  if [ -n "$MOUNTED" ]; then umount "$MOUNTED" 2>/dev/null; fi
  MOUNTED=
  if [ -n "$PROTECTED_BEFORE" ]; then sysctl -qw fs.protected_symlinks="$PROTECTED_BEFORE"; fi
  PROTECTED_BEFORE=
}

# A root-owned victim outside a sticky, world-writable folder that root
# owns; the kernel's link protection on.
sticky_folder() {
  rm -rf sticky victims
  mkdir sticky victims
  chmod 1777 sticky
  printf precious >victims/secret.pbm
  [ -n "$PROTECTED_BEFORE" ] || PROTECTED_BEFORE=$(sysctl -n fs.protected_symlinks 2>/dev/null) || skip_row "no fs.protected_symlinks" || return
  sysctl -qw fs.protected_symlinks=1 2>/dev/null || skip_row "fs.protected_symlinks cannot be set"
}
planted_link() { sticky_folder && $NOBODY ln -s "$WORK/victims/secret.pbm" "sticky/$1"; }
planted_dangling() { sticky_folder && $NOBODY ln -s "$WORK/victims/absent.pbm" "sticky/$1"; }
own_link() { sticky_folder && ln -s "$WORK/victims/secret.pbm" "sticky/$1"; }
victim_intact() { [ "$(cat victims/secret.pbm)" = precious ] && no_scratch_in sticky && no_scratch_in victims; }
victim_replaced() { cmp -s victims/secret.pbm good.pbm && [ -L sticky/mine.pbm ]; }
nothing_created() { [ ! -e victims/absent.pbm ] && no_scratch_in sticky && no_scratch_in victims; }

# getfacl's entries without the header, or a skip where the file system
# has no ACLs.
acl_of() { getfacl -cp "$1" 2>/dev/null; }
with_acl() {
  file=$1
  shift
  printf precious >"$file"
  setfacl "$@" "$file" 2>/dev/null || skip_row "setfacl fails here" || return
  acl_of "$file" >"$file.acl"
}
file_with_acl() { with_acl acl.pbm -m u:nobody:rw,g::r,o::-; }
acl_kept() { [ "$(acl_of acl.pbm)" = "$(cat acl.pbm.acl)" ] && $NOBODY cat acl.pbm >/dev/null && cmp -s acl.pbm good.pbm; }
owned_with_acl() {
  rm -rf own
  mkdir own
  chown nobody own
  with_acl own/acl.pbm -m g::-,o::-,u:root:r || return
  chown nobody own/acl.pbm
  acl_of own/acl.pbm >own/acl.pbm.acl
}
owned_acl_kept() { [ "$(acl_of own/acl.pbm)" = "$(cat own/acl.pbm.acl)" ] && cmp -s own/acl.pbm good.pbm; }
file_with_xattr() {
  printf precious >attr.pbm
  setfattr -n user.origin -v camera attr.pbm 2>/dev/null || skip_row "no user extended attributes here"
}
xattr_kept() { [ "$(getfattr --only-values -n user.origin attr.pbm 2>/dev/null)" = camera ] && cmp -s attr.pbm good.pbm; }
# A capability (CAP_NET_BIND_SERVICE) beside a user attribute: the kernel
# drops it on any write, so the replace drops it too.
file_with_capability() {
  file_with_xattr || return
  setfattr -n security.capability -v 0x0000000200040000000000000000000000000000 attr.pbm 2>/dev/null ||
    skip_row "no file capabilities here"
}
capability_dropped() { xattr_kept && ! getfattr -n security.capability attr.pbm >/dev/null 2>&1; }

# A folder whose new files get an ACL of their own, and one that gives its
# group; the shell's own new file there is the reference.
default_acl_folder() {
  rm -rf private
  mkdir private
  setfacl -m d:u::rw,d:g::r,d:o::-,d:u:nobody:rw private 2>/dev/null || skip_row "setfacl fails here" || return
  : >private/shell.pbm
}
setgid_folder() {
  rm -rf private
  mkdir private
  chgrp "$(id -gn nobody)" private
  chmod 2775 private
  : >private/shell.pbm
}
made_as_redirection() {
  [ "$(stat -c '%a %U %G' private/new.pbm)" = "$(stat -c '%a %U %G' private/shell.pbm)" ] &&
    [ "$(acl_of private/new.pbm)" = "$(acl_of private/shell.pbm)" ] && cmp -s private/new.pbm good.pbm
}
private_to_others() { made_as_redirection && [ "$(stat -c %A private/new.pbm | cut -c8-10)" = --- ] && $NOBODY cat private/new.pbm >/dev/null; }
group_of_folder() { made_as_redirection && [ "$(stat -c %G private/new.pbm)" = "$(id -gn nobody)" ]; }

# Targets the shell writes in place but a rename cannot replace.
shared_file() {
  rm -rf sticky
  mkdir sticky
  chmod 1777 sticky
  printf precious >sticky/shared.pbm
  chmod 666 sticky/shared.pbm
}
shared_intact() { [ "$(cat sticky/shared.pbm)" = precious ] && no_scratch_in sticky; }
bind_mounted() {
  printf precious >mounted.pbm
  printf other >underneath.pbm
  mount --bind mounted.pbm underneath.pbm 2>/dev/null || skip_row "mount --bind fails here" || return
  MOUNTED=$WORK/underneath.pbm
}
mounted_intact() { [ "$(cat underneath.pbm)" = precious ] && [ "$(cat mounted.pbm)" = precious ] && no_scratch_left; }

group_permissions() {
  if ! native || [ "$(id -u)" -ne 0 ] || [ -z "$NOBODY" ]; then
    echo "tool permissions: skipped: the rows need a native run as root with nobody able to run the tool" >&2
    exit 77
  fi
  trap 'restore_system; rm -rf "$WORK"' EXIT
  trap 'exit 130' INT TERM HUP
  chmod 755 .
  umask 022
  pbmnoise 64 40 -randomseed=5 >good.pbm
  tool frompbm good.pbm good.wbmp
  # name|setup|user|status|pattern on stderr ("": silent)|post-check|arguments
  while IFS='|' read -r row setup user want pattern verify args; do
    rm -f err.txt
    $setup
    prepared=$?
    if [ "$prepared" -eq 0 ]; then
      AS_USER=
      [ "$user" = nobody ] && AS_USER=$NOBODY
      # shellcheck disable=SC2086
      run $args </dev/null
      AS_USER=
      said=yes
      if [ -n "$pattern" ]; then grep -q -- "$pattern" err.txt || said=no; else [ ! -s err.txt ] || said=no; fi
      check "$row: exit status $status (want $want), stderr as expected: $said ($(cat err.txt))" \
        [ "$status:$said" = "$want:yes" ]
      check "$row: $verify" $verify
    elif [ "$prepared" -ne 77 ]; then
      fail "$row: the setup failed"
    fi
    restore_system
  done <<EOF
topbm through another user's link in a sticky folder|planted_link evil.pbm|root|1|^wbmptool: sticky/evil.pbm: cannot write: Permission denied (.*symlink.*sticky|victim_intact|topbm good.wbmp sticky/evil.pbm
frompbm through another user's link in a sticky folder|planted_link evil.wbmp|root|1|sticky/evil.wbmp: cannot write: Permission denied (.*symlink|victim_intact|frompbm good.pbm sticky/evil.wbmp
topbm -o into a sticky folder with another user's link|planted_link good.pbm|root|1|sticky/good.pbm: cannot write: Permission denied (.*symlink|victim_intact|topbm -o sticky good.wbmp
another user's link to a file not there yet|planted_dangling new.pbm|root|1|sticky/new.pbm: cannot write: Permission denied (.*symlink|nothing_created|topbm good.wbmp sticky/new.pbm
the folder owner's own link there is followed|own_link mine.pbm|root|0||victim_replaced|topbm good.wbmp sticky/mine.pbm
a replaced file keeps its ACL|file_with_acl|root|0||acl_kept|topbm good.wbmp acl.pbm
the owner replacing a file keeps its ACL|owned_with_acl|nobody|0||owned_acl_kept|topbm good.wbmp own/acl.pbm
a replaced file keeps its user attributes|file_with_xattr|root|0||xattr_kept|topbm good.wbmp attr.pbm
a capability is dropped as a write drops it, the rest kept|file_with_capability|root|0||capability_dropped|topbm good.wbmp attr.pbm
a new file in a folder with a default ACL|default_acl_folder|root|0||private_to_others|topbm good.wbmp private/new.pbm
a new file in a setgid folder|setgid_folder|root|0||group_of_folder|topbm good.wbmp private/new.pbm
another user's 0666 file in a sticky folder|shared_file|nobody|1|sticky/shared.pbm: cannot write: Operation not permitted (.*sticky.*- >|shared_intact|topbm good.wbmp sticky/shared.pbm
a file mounted over another|bind_mounted|root|1|underneath.pbm: cannot write: Device or resource busy (.*mount.*- >|mounted_intact|topbm good.wbmp underneath.pbm
EOF
  check "permission rows leave no scratch files" no_scratch_left
}
