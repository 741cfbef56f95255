#!/usr/bin/env bash
# SQLite for the Windows build: the amalgamation (sqlite3.c, sqlite3.h) made
# by SQLite's own build from Debian's sqlite3 source package, Debian's patches
# applied. cmake/sqlite.cmake compiles it into the Windows programs (the
# Linux build links the system's libsqlite3), so the same SQLite runs natively
# and under Wine.
#   scripts/sqlite-source.sh    makes build/deps/sqlite3/ once; later runs find it
# VARDLE_SQLITE_DIR chooses another folder (a relative one is taken from the
# source tree, as cmake/sqlite.cmake does). Needs dpkg-dev and tcl (tclsh
# writes the amalgamation); scripts/install-deps.sh windows installs them and
# runs this. When apt has no deb-src entry, one is added for Debian's archive
# beside the existing deb ones (root or sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

dest=${VARDLE_SQLITE_DIR:-build/deps/sqlite3}
[[ $dest == /* ]] || dest=$root/$dest
[[ -f $dest/sqlite3.c && -f $dest/sqlite3.h ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# The sources entries (file:stanza or file:line) of apt's targets that match
# the given conditions ("Identifier: Sources", ...), once each.
sources_entries() {
  # shellcheck disable=SC2016  # apt's field, not the shell's
  apt-get indextargets --format '$(SOURCESENTRY)' "$@" | sort -u
}

# The deb822 stanza number $2 (counted from 1, as apt counts) of file $1,
# without its comment lines.
deb822_stanza() {
  awk -v want="$2" '
    /^[[:space:]]*#/ { next }
    /^[[:space:]]*$/ { if (open) { open = 0; done++ } next }
    { open = 1; if (done + 1 == want) print }' "$1"
}

# The deb-src twins of the entries apt has for Debian's archive, written as a
# file of their own in apt's sources.list.d: each copies its deb entry's
# URIs, suites, components and options (a deb-src entry whose Signed-By
# differs from its deb entry's makes apt refuse both). deb822 stanzas stay
# deb822, one-line entries stay one-line.
add_deb_src() {
  local entries entry file index stanzas="" lines="" source_parts
  entries=$(sources_entries "Identifier: Packages" "Origin: Debian")
  if [[ -z $entries ]]; then
    # The archive's origin is known once its Release file is here.
    $sudo apt-get update -qq
    entries=$(sources_entries "Identifier: Packages" "Origin: Debian")
  fi
  if [[ -z $entries ]]; then
    echo "sqlite-source: apt has no entry for Debian's archive; sqlite3's source cannot be fetched" >&2
    return 1
  fi
  while IFS= read -r entry; do
    file=${entry%:*}
    index=${entry##*:}
    if [[ $file == *.sources ]]; then
      stanzas+=$(deb822_stanza "$file" "$index" | sed -E 's/^Types:.*/Types: deb-src/')$'\n\n'
    else
      lines+=$(sed -n "${index}p" "$file" | sed -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /')$'\n'
    fi
  done <<<"$entries"
  eval "$(apt-config shell source_parts Dir::Etc::sourceparts/d)"
  echo "sqlite-source: adding deb-src entries for Debian's archive in $source_parts"
  [[ -n $stanzas ]] && printf '%s' "$stanzas" | $sudo tee "${source_parts%/}/vardle-deb-src.sources" >/dev/null
  [[ -n $lines ]] && printf '%s' "$lines" | $sudo tee "${source_parts%/}/vardle-deb-src.list" >/dev/null
  $sudo apt-get update -qq
}

if [[ -z $(sources_entries "Identifier: Sources") ]]; then
  add_deb_src
fi

mkdir -p "$(dirname "$dest")"
work=$(mktemp -d "$dest.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/log
started=$(date +%s)

echo "sqlite-source: fetching Debian's sqlite3 source"
# apt-get source extracts it with dpkg-source, which applies Debian's patches.
# A deb-src entry that was there before may never have been fetched: one
# apt-get update, then a second try.
fetch() { (cd "$work" && apt-get source sqlite3) >"$log" 2>&1; }
if ! fetch && ! { $sudo apt-get update -qq && fetch; }; then
  cat "$log" >&2
  exit 1
fi
tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*')
version=$(cd "$tree" && dpkg-parsechangelog -S Version)

echo "sqlite-source: making the amalgamation of SQLite $version"
if ! (cd "$tree" && ./configure --disable-tcl && make sqlite3.c) >"$log" 2>&1; then
  tail -40 "$log" >&2
  exit 1
fi

# Into place whole, so that a run cut short leaves nothing that looks made.
mkdir "$work/out"
cp "$tree/sqlite3.c" "$tree/sqlite3.h" "$work/out/"
echo "$version" >"$work/out/VERSION"
rm -rf "$dest"
mv "$work/out" "$dest"
echo "sqlite-source: $dest (SQLite $version) in $(($(date +%s) - started)) s"
