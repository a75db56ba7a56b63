# The service launchers' runtime directories and files, sourced by them.
#
# A runtime directory ($QELO_ROOT/var/run/qelo, $QELO_ROOT/var/log/qelo and
# the directories in them) is made when missing, and used only when it is
# a directory of the caller's own that no one else may write into, as the
# platform holds them: what another user made or may write into could hold
# a symbolic link that has a write land anywhere.  Files in it are written
# through a temporary file and a rename, which replaces a link instead of
# following it.

# runtime_dir DIR: makes DIR (mode 0755) when missing; fails, saying why on
# standard error (DIR shown without $QELO_ROOT, as the appliance has it),
# when it is a symbolic link or no directory, is owned by another user or
# is writable by group or others.
runtime_dir() {
    rt_shown=${1#"${QELO_ROOT:-}"}
    if [ ! -e "$1" ] && [ ! -L "$1" ]; then
        mkdir -p -m 0755 -- "$1" || return 1
    fi
    if [ -L "$1" ] || [ ! -d "$1" ]; then
        echo "refusing the runtime directory $rt_shown: not a directory" >&2
        return 1
    fi
    rt_owner=$(stat -c %u -- "$1") && rt_mode=$(stat -c %a -- "$1") || return 1
    if [ "$rt_owner" != "$(id -u)" ]; then
        echo "refusing the runtime directory $rt_shown: owned by uid $rt_owner, not by uid $(id -u)" >&2
        return 1
    fi
    if [ $((0$rt_mode & 022)) -ne 0 ]; then
        echo "refusing the runtime directory $rt_shown: writable by group or others (mode $rt_mode)" >&2
        return 1
    fi
}

# write_runtime_file FILE: standard input becomes FILE (mode 0644), through
# a temporary file beside it renamed over it.  FILE's directory must have
# passed runtime_dir.
write_runtime_file() {
    rt_tmp=$(mktemp -- "$1.XXXXXX") || return 1
    if cat > "$rt_tmp" && chmod 0644 -- "$rt_tmp" && mv -f -T -- "$rt_tmp" "$1"; then
        return 0
    fi
    rm -f -- "$rt_tmp"
    return 1
}

# append_runtime_file FILE TEXT: appends TEXT to FILE, a regular file or
# missing, never through a symbolic link.  FILE's directory must have
# passed runtime_dir, so no one else can put a link there meanwhile.
append_runtime_file() {
    if [ -L "$1" ] || { [ -e "$1" ] && [ ! -f "$1" ]; }; then
        echo "refusing to write $1: not a regular file" >&2
        return 1
    fi
    printf '%s\n' "$2" >> "$1"
}
