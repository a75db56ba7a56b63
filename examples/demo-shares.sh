# Sourced by the demo's scripts that start a server (bash).
#
# shares_into_root GROUP: the sample root's homes and shares are /share/...;
# for the demo they are moved into the demo root, so that the server has
# real directories to confine each account to.  When the script ends, the
# service of qeloftpctl's group GROUP (ftp, sftp) is stopped and the
# root's files (the FTP services' flags among them) are put back as they
# were.
shares_into_root() {
    demo_group=$1
    moved=("$ROOT/etc/passwd" "$ROOT/usr/qelo/etc/domain/passwd" "$ROOT/usr/qelo/etc/shares.conf"
           "$ROOT/etc/qeloinfo.conf" "$ROOT/usr/qelo/etc/services/ftpd-ssl.conf")
    for file in "${moved[@]}"; do cp -p "$file" "$file.demo-saved"; done
    trap 'restore_root' EXIT
    sed -i "s|/share/|$ROOT/share/|" "$ROOT/etc/passwd" "$ROOT/usr/qelo/etc/domain/passwd" \
        "$ROOT/usr/qelo/etc/shares.conf"
    mkdir -p "$ROOT/share/homes/alice" "$ROOT/share/homes/dave" "$ROOT/share/Media/ftp" "$ROOT/share/Public" \
             "$ROOT/share/Projects/bob" "$ROOT/share/etc"
    echo "alice's notes" > "$ROOT/share/homes/alice/notes.txt"
    echo "not for alice" > "$ROOT/share/etc/passwd"
    chmod -R a+rX "$ROOT/share"
    chmod 755 "$ROOT"
}

restore_root() {
    $CTL "$demo_group" stop > /dev/null 2>&1 || true
    for file in "${moved[@]}"; do mv "$file.demo-saved" "$file"; done
}
