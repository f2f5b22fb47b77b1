#!/usr/bin/env bash
# The deb-src entries that set-up writes come from the machine's own "deb" entries: deb822
# .sources files and one-line .list files, for the release being set up, nothing else.
set -u
. "$1"
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
fail=0
check() { # check <name> <expected> <actual>
  if [ "$2" == "$3" ]; then echo "ok   $1"; else
    echo "FAIL $1"; echo "--- expected"; printf '%s\n' "$2"; echo "--- got"; printf '%s\n' "$3"; fail=1; fi
}

cat > "$dir/a.sources" <<'S'
# local mirror
Types: deb
URIs: file:/srv/mirror/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: file:/srv/mirror/debian-security
Suites: bookworm-security
Components: main

Types: deb
Enabled: no
URIs: file:/srv/other
Suites: bookworm
Components: main

Types: deb-src
URIs: file:/srv/src-only
Suites: bookworm
Components: main
S
check "deb822: one stanza per archive of the release, disabled and source entries skipped" \
"Types: deb-src
URIs: file:/srv/mirror/debian
Suites: bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" "$(derive_deb_src bookworm "$dir/a.sources")"

cat > "$dir/b.list" <<'S'
deb [arch=amd64 signed-by=/etc/apt/keyrings/mirror.gpg] file:/srv/mirror/debian bookworm main non-free
deb file:/srv/mirror/debian bookworm-updates main
# deb file:/srv/commented bookworm main
deb file:/srv/second bookworm main # trailing comment
S
check "one-line list: options read, comments ignored" \
"Types: deb-src
URIs: file:/srv/mirror/debian
Suites: bookworm
Components: main non-free
Signed-By: /etc/apt/keyrings/mirror.gpg

Types: deb-src
URIs: file:/srv/second
Suites: bookworm
Components: main" "$(derive_deb_src bookworm "$dir/b.list")"

check "both kinds together, one entry per archive" \
"$(derive_deb_src bookworm "$dir/a.sources")" "$(derive_deb_src bookworm "$dir/a.sources" "$dir/a.sources")"

check "another release configured only: nothing" "" "$(derive_deb_src trixie "$dir/a.sources" "$dir/b.list")"
: > "$dir/empty.list"
check "no entry at all: nothing" "" "$(derive_deb_src bookworm "$dir/empty.list")"
exit $fail
