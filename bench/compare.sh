#!/usr/bin/env bash
# Times vardle against the disk's limit, GNU shred and find, in one run on the
# same files, and prints one table of ratios. Absolute times depend on the
# machine; the ratios are the result.
#
#   bench/compare.sh BUILD_DIR WORK_DIR
#
# BUILD_DIR holds vardle and bench/vardle_bench_* (the "bench" preset);
# WORK_DIR must be on a real disk (not tmpfs): the files are written and
# flushed for real. Every case runs REPS times (environment, default 3; the
# small files REPS+2 times, the searches 3*REPS times). Each round runs every
# tool once, in a rotating order, on fresh copies of the same files; a ratio
# is the median of the rounds' ratios, so that a change in the machine's load
# between rounds cancels out. The times shown are medians too. CASES
# (environment, default "wipe ctl verify small search deep memory places") picks the
# cases to run; VERBOSE=1 prints every round's times.
set -euo pipefail

build=$(cd "${1:?usage: compare.sh BUILD_DIR WORK_DIR}" && pwd)
mkdir -p "${2:?usage: compare.sh BUILD_DIR WORK_DIR}"
work=$(cd "$2" && pwd)
reps=${REPS:-3}
cases=" ${CASES:-wipe ctl verify small search deep memory places} "
fixtures=$(cd "$(dirname "$0")/../tests/fixtures/browsers" && pwd)

reference=$build/bench/vardle_bench_reference
store_search=$build/bench/vardle_bench_store_search
for tool in "$build/vardle" "$build/vardlectl" "$reference" "$store_search" shred find sqlite3 xz; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

fs_type=$(stat -f -c %T "$work")
if [[ $fs_type == tmpfs || $fs_type == ramfs ]]; then
  echo "$work is on $fs_type: pick a folder on a real disk" >&2
  exit 1
fi

# vardle writes its log beside its executable: give it a folder of its own.
rm -rf "${work:?}/bin" "$work/windows" "$work/cookies" "$work/files"
mkdir -p "$work/bin" "$work/windows" "$work/files"
cp "$build/vardle" "$build/vardlectl" "$work/bin/"
vardle=$work/bin/vardle
vardlectl=$work/bin/vardlectl
swap=$work/windows/WIN386.SWP
cookies=$work/cookies

# --- helpers

# Runs a command under the timer; prints "SECONDS MAXRSS_KIB WRITTEN_KIB"
# (WRITTEN_KIB: what the command gave the disk to write), fails when the
# command does.
timed() {
  local seconds rss written code
  read -r seconds rss written code < <("$reference" time -- "$@")
  if [[ $code != 0 ]]; then
    echo "failed ($code): $*" >&2
    exit 1
  fi
  echo "$seconds $rss $written"
}

median() {
  printf '%s\n' "$@" | sort -g |
    awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# With VERBOSE=1, every round's times go to stderr.
rounds() {
  [[ ${VERBOSE:-0} == 1 ]] || return 0
  echo "  $1: $2" >&2
}

# paired_ratio "A1 A2 ..." "B1 B2 ...": the median of A_i / B_i, two decimals.
paired_ratio() {
  local -a a b quotients=()
  read -r -a a <<<"$1"
  read -r -a b <<<"$2"
  for i in "${!a[@]}"; do
    quotients+=("$(awk -v x="${a[i]}" -v y="${b[i]}" 'BEGIN {print x / y}')")
  done
  printf '%.2f' "$(median "${quotients[@]}")"
}

# settings NAME METHOD [LINE...]: writes the settings file NAME.reg (the wipe
# method, then the given lines) and prints its path.
settings() {
  local file=$work/$1.reg
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n'
    printf '"SecureDeleteAlgorithm"=dword:%08x\r\n' "$2"
    shift 2
    printf '%s\r\n' "$@"
  } >"$file"
  echo "$file"
}

run_vardle() {
  local registry=$1 mode=$2
  WINDIR=$work/windows VARDLE_REGISTRY=$registry LC_ALL=C timed "$vardle" "$mode"
}

expect_log_line() {
  grep -qF "$1" "$work/bin/vardle.log" || {
    echo "vardle did not log \"$1\":" >&2
    cat "$work/bin/vardle.log" >&2
    exit 1
  }
}

expect_gone() {
  if [[ -e $1 ]]; then
    echo "still there: $1" >&2
    exit 1
  fi
}

rows=()
failures=0
# row CASE VARDLE REFERENCE RATIO TARGET_OP TARGET
row() {
  local verdict
  verdict=$(awk -v r="$4" -v op="$5" -v t="$6" 'BEGIN {
    ok = (op == ">=") ? r >= t : (op == "<=") ? r <= t : r < t
    print ok ? "pass" : "FAIL" }')
  [[ $verdict == pass ]] || failures=$((failures + 1))
  rows+=("$1|$2|$3|$4|$5 $6|$verdict")
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
seconds() { awk -v s="$1" 'BEGIN {printf "%.3f s", s}'; }

# --- wipe throughput: /DELETESWAP on a 512 MiB swap file

# wipe_case METHOD PASSES PASS_BYTE...
wipe_case() {
  local method=$1 passes=$2
  shift 2
  local registry t vm raw sm
  registry=$(settings "method-$method" "$method")
  local -a v=() r=() s=()
  for ((rep = 0; rep < reps; rep++)); do
    for ((k = 0; k < 3; k++)); do
      case $(((rep + k) % 3)) in
        0)
          "$reference" make-file "$swap" 512M
          t=$(run_vardle "$registry" /DELETESWAP)
          v+=("${t%% *}")
          expect_log_line "Deleted File: $swap"
          expect_gone "$swap"
          ;;
        1)
          "$reference" make-file "$work/files/raw.bin" 512M
          t=$(timed "$reference" wipe "$work/files/raw.bin" "$@")
          r+=("${t%% *}")
          ;;
        2)
          "$reference" make-file "$work/files/shred.bin" 512M
          t=$(timed shred -n "$passes" -u "$work/files/shred.bin")
          s+=("${t%% *}")
          expect_gone "$work/files/shred.bin"
          ;;
      esac
    done
  done
  rounds "vardle method $method" "${v[*]}"
  rounds "raw $passes passes" "${r[*]}"
  rounds "shred -n $passes" "${s[*]}"
  vm=$(median "${v[@]}")
  raw=$(median "${r[@]}")
  sm=$(median "${s[@]}")
  row "wipe 512 MiB, $passes passes: share of the raw limit" "$(seconds "$vm")" \
    "raw $(seconds "$raw")" "$(paired_ratio "${r[*]}" "${v[*]}")" ">=" 0.95
  # The raw limit's own speed-up over shred tells how much of it is the disk's
  # doing: vardle starts each batch's write-back at once and so beats the raw
  # limit by what overlapping copying and writing gains on this disk.
  row "wipe 512 MiB, $passes passes: speed-up over shred -n $passes" "$(seconds "$vm")" \
    "shred $(seconds "$sm") (raw: $(paired_ratio "${s[*]}" "${r[*]}")x)" \
    "$(paired_ratio "${s[*]}" "${v[*]}")" ">=" 3.00
}

# --- vardlectl shred against /DELETESWAP: the same wipe, with the progress
# display (one line per pass: its output is not a terminal here)

ctl_case() {
  local registry t vm cm
  registry=$(settings "method-3" 3)
  local -a v=() c=()
  for ((rep = 0; rep < reps; rep++)); do
    for ((k = 0; k < 2; k++)); do
      if (((rep + k) % 2 == 0)); then
        "$reference" make-file "$swap" 512M
        t=$(run_vardle "$registry" /DELETESWAP)
        v+=("${t%% *}")
        expect_log_line "Deleted File: $swap"
        expect_gone "$swap"
      else
        "$reference" make-file "$work/files/ctl.bin" 512M
        t=$(LC_ALL=C timed "$vardlectl" shred -m 3 "$work/files/ctl.bin")
        c+=("${t%% *}")
        expect_gone "$work/files/ctl.bin"
      fi
    done
  done
  rounds "vardle /DELETESWAP method 3" "${v[*]}"
  rounds "vardlectl shred -m 3" "${c[*]}"
  vm=$(median "${v[@]}")
  cm=$(median "${c[@]}")
  row "vardlectl shred 512 MiB, 7 passes: time over /DELETESWAP" "$(seconds "$cm")" \
    "vardle $(seconds "$vm")" "$(paired_ratio "${c[*]}" "${v[*]}")" "<=" 1.05
}

# --- vardlectl shred --verify against vardlectl shred: the read-back of the
# last pass costs at most one more pass (target (passes + 1) / passes + 0.1)

verify_case() {
  local t cm vm passes=7
  local -a c=() v=()
  for ((rep = 0; rep < reps; rep++)); do
    for ((k = 0; k < 2; k++)); do
      "$reference" make-file "$work/files/verify.bin" 512M
      if (((rep + k) % 2 == 0)); then
        t=$(LC_ALL=C timed "$vardlectl" shred -q -m 3 "$work/files/verify.bin")
        c+=("${t%% *}")
      else
        t=$(LC_ALL=C timed "$vardlectl" shred -q --verify -m 3 "$work/files/verify.bin")
        v+=("${t%% *}")
      fi
      expect_gone "$work/files/verify.bin"
    done
  done
  rounds "vardlectl shred -m 3" "${c[*]}"
  rounds "vardlectl shred --verify -m 3" "${v[*]}"
  cm=$(median "${c[@]}")
  vm=$(median "${v[@]}")
  row "vardlectl shred --verify 512 MiB, $passes passes: time over shred" "$(seconds "$vm")" \
    "shred $(seconds "$cm")" "$(paired_ratio "${v[*]}" "${c[*]}")" "<=" \
    "$(awk -v p="$passes" 'BEGIN {printf "%.2f", (p + 1) / p + 0.1}')"
}

# --- many small files: the cookie pass of /RUN

make_cookies() {
  rm -rf "$cookies"
  "$reference" make-files "$cookies" 2000 300 .txt
  # One store file, so that the run gets as far as the cookie pass.
  "$reference" make-files "$cookies/store" 1 300 .dat
  mv "$cookies/store/user@site0.dat" "$cookies/index.dat"
  rmdir "$cookies/store"
}

small_files_case() {
  local registry t vm raw sm
  registry=$(settings cookies 1 '"DelVARDLECookies"=dword:00000001' '' \
    '[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders]' \
    "\"Cookies\"=\"$cookies\"")
  local -a v=() r=() s=()
  for ((rep = 0; rep < reps + 2; rep++)); do
    for ((k = 0; k < 3; k++)); do
      make_cookies
      case $(((rep + k) % 3)) in
        0)
          t=$(run_vardle "$registry" /RUN)
          v+=("${t%% *}")
          expect_log_line "Deleted File: $cookies/index.dat"
          ;;
        1)
          t=$(timed "$reference" small "$cookies" 00)
          r+=("${t%% *}")
          ;;
        2)
          t=$(timed shred -n 1 -u --remove=unlink "$cookies"/*)
          s+=("${t%% *}")
          ;;
      esac
      if [[ -n $(ls -A "$cookies") ]]; then
        echo "files left in $cookies" >&2
        exit 1
      fi
    done
  done
  rounds "vardle /RUN" "${v[*]}"
  rounds "raw loop" "${r[*]}"
  rounds "shred -n 1" "${s[*]}"
  vm=$(median "${v[@]}")
  raw=$(median "${r[@]}")
  sm=$(median "${s[@]}")
  row "2,000 cookie files of 300 B, 1 pass: cost over raw loop" "$(seconds "$vm")" \
    "raw $(seconds "$raw")" "$(paired_ratio "${v[*]}" "${r[*]}")" "<=" 1.15
  row "2,000 cookie files of 300 B, 1 pass: cost over shred -n 1" "$(seconds "$vm")" \
    "shred $(seconds "$sm")" "$(paired_ratio "${v[*]}" "${s[*]}")" "<" 1.00
}

# --- the same 2,000 files through vardlectl shred, which tells the medium
# verdict of each one before its wipe (fstatfs, FIEMAP, the flags, /sys)

small_ctl_case() {
  local t cm raw
  local -a c=() r=()
  for ((rep = 0; rep < reps + 2; rep++)); do
    for ((k = 0; k < 2; k++)); do
      make_cookies
      if (((rep + k) % 2 == 0)); then
        t=$(cd "$cookies" && LC_ALL=C timed "$vardlectl" shred -q -m 1 ./*)
        c+=("${t%% *}")
      else
        t=$(timed "$reference" small "$cookies" 00)
        r+=("${t%% *}")
      fi
      if [[ -n $(ls -A "$cookies") ]]; then
        echo "files left in $cookies" >&2
        exit 1
      fi
    done
  done
  rounds "vardlectl shred -m 1 (verdict per file)" "${c[*]}"
  rounds "raw loop" "${r[*]}"
  cm=$(median "${c[@]}")
  raw=$(median "${r[@]}")
  row "2,000 files of 300 B, vardlectl shred with verdicts: cost over raw loop" \
    "$(seconds "$cm")" "raw $(seconds "$raw")" "$(paired_ratio "${c[*]}" "${r[*]}")" "<=" 1.15
}

# --- the store search, without the shredding

# search_against_find FOLDER EXPECTED CASE: checks that the store search and
# find both find EXPECTED store files in FOLDER, then times them against each
# other, warm cache, and adds the row CASE.
search_against_find() {
  local folder=$1 expected=$2 a b vm fm found_by_find found_by_vardle
  found_by_find=$(find "$folder" -name index.dat | wc -l)
  found_by_vardle=$("$store_search" "$folder")
  if [[ $found_by_find != "$expected" || $found_by_vardle != "$expected" ]]; then
    echo "$folder holds $expected store files: find finds $found_by_find," \
      "the store search $found_by_vardle" >&2
    exit 1
  fi
  local -a v=() f=()
  for ((rep = 0; rep < 3 * reps + 1; rep++)); do  # the first round only warms the cache
    if ((rep % 2)); then
      a=$(timed "$store_search" "$folder")
      b=$(timed find "$folder" -name index.dat)
    else
      b=$(timed find "$folder" -name index.dat)
      a=$(timed "$store_search" "$folder")
    fi
    ((rep == 0)) || { v+=("${a%% *}"); f+=("${b%% *}"); }
  done
  rounds "store search" "${v[*]}"
  rounds "find" "${f[*]}"
  vm=$(median "${v[@]}")
  fm=$(median "${f[@]}")
  row "$3" "$(seconds "$vm")" "find $(seconds "$fm")" "$(paired_ratio "${v[*]}" "${f[*]}")" \
    "<=" 1.50
}

# Both fixtures are made once and kept: their ".complete" holds how they were
# made and the number of store files in them.
search_case() {
  local tree=$work/tree shape="5000 100000" made
  if [[ $(cat "$tree/.complete" 2>/dev/null) != "$shape "* ]]; then
    rm -rf "$tree"
    # shellcheck disable=SC2086  # $shape is two arguments
    made=$("$reference" make-tree "$tree" $shape)
    echo "$shape $made" >"$tree/.complete"
  fi
  search_against_find "$tree" "$(cut -d' ' -f3 "$tree/.complete")" \
    "store search, 100,000 entries in 5,000 folders: time over find"
}

# A chain of nested folders, its paths far past PATH_MAX: the search's cost
# must grow with the depth as find's does. The search holds a few folders
# open whatever the depth, so any open-file limit will do.
deep_case() {
  local chain=$work/chain depth=10000 made
  # Removing it takes longer than all the rounds (some 14 s here).
  if [[ $(cat "$chain/.complete" 2>/dev/null) != "$depth "* ]]; then
    if [[ -e $chain ]]; then "$reference" remove-chain "$chain"; fi
    made=$("$reference" make-chain "$chain" "$depth")
    echo "$depth $made" >"$chain/.complete"
  fi
  search_against_find "$chain" "$(cut -d' ' -f2 "$chain/.complete")" \
    "store search, a chain of 10,000 nested folders: time over find"
}

# --- peak memory: /DELETESWAP, one pass, on 1 MiB and on 4 GiB

# peak_rss REGISTRY KIB: the median peak RSS in KiB of REPS runs on a swap
# file of KIB KiB, written for real. Each run must have written the whole
# file: vardle overwrites only the ranges that hold data, so a file with holes
# would measure a pass that writes little or nothing. One run's peak moves by
# some 150 KiB with where the loader happens to place things, whatever the
# file's size.
peak_rss() {
  local registry=$1 kib=$2 t rss written
  local -a all=()
  for ((rep = 0; rep < reps; rep++)); do
    "$reference" make-file "$swap" "${kib}K"
    t=$(run_vardle "$registry" /DELETESWAP)
    read -r _ rss written <<<"$t"
    expect_log_line "Deleted File: $swap"
    expect_gone "$swap"
    if ((written < kib)); then
      echo "vardle wrote $written KiB over the $kib KiB swap file" >&2
      exit 1
    fi
    all+=("$rss")
  done
  rounds "peak RSS, $kib KiB" "${all[*]}"
  median "${all[@]}"
}

memory_case() {
  local registry rss_small rss_large available_kib
  registry=$(settings memory 1)
  rss_small=$(peak_rss "$registry" 1024)
  available_kib=$(df -k --output=avail "$work" | tail -1)
  if ((available_kib < 6 * 1024 * 1024)); then
    echo "less than 6 GiB free in $work: the 4 GiB memory case is left out" >&2
    row "peak RSS, 1 MiB file" "$rss_small KiB" "limit 8192 KiB" \
      "$(ratio "$rss_small" 8192)" "<" 1.00
    return
  fi
  rss_large=$(peak_rss "$registry" $((4 * 1024 * 1024)))
  row "peak RSS, 4 GiB file: share of 8 MiB" "$rss_large KiB" "limit 8192 KiB" \
    "$(ratio "$rss_large" 8192)" "<" 1.00
  row "peak RSS, 4 GiB file over 1 MiB file (flat)" "$rss_large KiB" \
    "1 MiB: $rss_small KiB" "$(ratio "$rss_large" "$rss_small")" "<=" 1.05
}

# --- Firefox history: vardlectl clean --history rebuilds places.sqlite
# without its history; against the sqlite3 command-line shell running the
# same statements and VACUUM INTO a new file, shred -n 1 -u of the old
# database, its sidecars and the other history databases, and mv.

# The fixture's places.sqlite (Firefox's own schema) grown to 50,000 places
# with 4 visits each, 2,000 origins, 301 bookmarks, 5,000 input history rows
# and download annotations; with the fixture's favicons.sqlite and a form
# history. Made once, in $work/places/base.
make_places_profile() {
  local base=$work/places/base
  rm -rf "$work/places"
  mkdir -p "$base" "$work/places/unpacked"
  tar -xJf "$fixtures/firefox-clean.tar.xz" -C "$work/places/unpacked" ./profile
  cp "$work/places/unpacked/profile/places.sqlite" "$work/places/unpacked/profile/favicons.sqlite" \
    "$base/"
  sqlite3 "$base/places.sqlite" <<'SQL'
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO moz_origins (prefix, host, frecency) SELECT 'https://', 'site' || i || '.example', i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)
INSERT INTO moz_places (url, title, rev_host, visit_count, frecency, last_visit_date, guid,
                        url_hash, origin_id)
SELECT 'https://site' || (i % 2000 + 1) || '.example/page/' || i || '/' || hex(randomblob(12)),
       'Page ' || i || ' ' || hex(randomblob(10)), 'elpmaxe.' || (i % 2000 + 1) || 'etis.', 4, i,
       1790000000000000 + i * 1000000, printf('bench%07d', i), abs(random()) % 281474976710656,
       (SELECT id FROM moz_origins WHERE prefix = 'https://' AND host = 'site' || (i % 2000 + 1) || '.example')
FROM n;
INSERT INTO moz_historyvisits (from_visit, place_id, visit_date, visit_type, session, source)
SELECT 0, p.id, p.last_visit_date - k.k * 86400000000, 1, 0, 0
FROM moz_places p, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3) k
WHERE p.guid LIKE 'bench%';
INSERT INTO moz_bookmarks (type, fk, parent, position, title, dateAdded, lastModified, guid)
SELECT 1, id, (SELECT id FROM moz_bookmarks WHERE guid = 'unfiled_____'), id / 166,
       'Bookmark ' || id, 1790000000000000, 1790000000000000, printf('bmark%07d', id)
FROM moz_places WHERE guid LIKE 'bench%' AND id % 166 = 0;
UPDATE moz_places SET foreign_count = 1 WHERE id IN (SELECT fk FROM moz_bookmarks WHERE guid LIKE 'bmark%');
INSERT INTO moz_inputhistory (place_id, input, use_count)
SELECT id, 'typed ' || id, 1 FROM moz_places WHERE guid LIKE 'bench%' AND id % 10 = 0;
INSERT OR IGNORE INTO moz_anno_attributes (name) VALUES ('downloads/destinationFileURI');
INSERT INTO moz_annos (place_id, anno_attribute_id, content, dateAdded, lastModified)
SELECT id, (SELECT id FROM moz_anno_attributes WHERE name = 'downloads/destinationFileURI'),
       'file:///home/user/Downloads/file' || id, 1790000000000000, 1790000000000000
FROM moz_places WHERE guid LIKE 'bench%' AND id % 50 = 0;
COMMIT;
SQL
  sqlite3 "$base/formhistory.sqlite" <<'SQL'
CREATE TABLE moz_formhistory (id INTEGER PRIMARY KEY, fieldname TEXT NOT NULL, value TEXT NOT NULL,
  timesUsed INTEGER, firstUsed INTEGER, lastUsed INTEGER, guid TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO moz_formhistory (fieldname, value, timesUsed, firstUsed, lastUsed, guid)
SELECT 'q', 'search ' || i || ' ' || hex(randomblob(8)), 1, i, i, printf('form%08d', i) FROM n;
SQL
  local visits
  visits=$(sqlite3 "$base/places.sqlite" 'SELECT count(*) FROM moz_historyvisits')
  if ((visits < 200000)); then
    echo "the places profile holds $visits visits, not 200,000" >&2
    exit 1
  fi
  # What vardlectl runs, less the statements on tables this schema lacks.
  local tables
  tables=" $(sqlite3 "$base/places.sqlite" "SELECT group_concat(name, ' ') FROM sqlite_master WHERE type = 'table'") "
  while IFS= read -r statement; do
    local table
    table=$(awk '$1 == "DELETE" {print $3} $1 == "UPDATE" {print $2}' <<<"${statement%;}")
    if [[ -z $table || $tables == *" $table "* ]]; then echo "$statement"; fi
  done >"$work/places/rebuild.sql" <<'SQL'
PRAGMA secure_delete = ON;
BEGIN;
DELETE FROM moz_historyvisits;
DELETE FROM moz_historyvisits_extra;
DELETE FROM moz_inputhistory;
DELETE FROM moz_places_metadata;
DELETE FROM moz_places_metadata_search_queries;
DELETE FROM moz_previews_tombstones;
DELETE FROM moz_newtab_story_click;
DELETE FROM moz_newtab_story_impression;
DELETE FROM moz_newtab_shortcuts_interaction;
DELETE FROM moz_places WHERE id NOT IN (SELECT fk FROM moz_bookmarks WHERE fk IS NOT NULL) AND id NOT IN (SELECT place_id FROM moz_keywords WHERE place_id IS NOT NULL);
DELETE FROM moz_places_extra WHERE place_id NOT IN (SELECT id FROM moz_places);
DELETE FROM moz_annos WHERE place_id NOT IN (SELECT id FROM moz_places) OR anno_attribute_id IN (SELECT id FROM moz_anno_attributes WHERE name LIKE 'downloads/%');
DELETE FROM moz_origins WHERE id NOT IN (SELECT origin_id FROM moz_places WHERE origin_id IS NOT NULL);
UPDATE moz_places SET visit_count = 0, last_visit_date = NULL, typed = 0, frecency = -1, recalc_frecency = 1, alt_frecency = NULL, recalc_alt_frecency = 1;
UPDATE moz_origins SET frecency = 0, recalc_frecency = 1, alt_frecency = NULL, recalc_alt_frecency = 1;
COMMIT;
ANALYZE;
VACUUM INTO 'places.sqlite.new';
SQL
  settings method-1 1 >/dev/null
}

# A fresh copy of the profile, alone in the home $1; prints the profile folder.
places_home() {
  local home=$1 profile=$1/.mozilla/firefox/bench.default
  rm -rf "$home"
  mkdir -p "$profile"
  printf '[Profile0]\nName=bench\nIsRelative=1\nPath=bench.default\nDefault=1\n' \
    >"$home/.mozilla/firefox/profiles.ini"
  cp "$work/places/base/"* "$profile/"
  echo "$profile"
}

# The baseline, run in the profile folder $1 (timed as one command).
places_baseline() {
  cd "$1"
  sqlite3 -bail places.sqlite <"$work/places/rebuild.sql"
  local -a old=()
  for file in places.sqlite{,-wal,-shm,-journal} favicons.sqlite{,-wal,-shm,-journal} \
    formhistory.sqlite{,-wal,-shm,-journal}; do
    [[ -e $file ]] && old+=("$file")
  done
  shred -n 1 -u "${old[@]}"
  mv places.sqlite.new places.sqlite
}


# Succeeds when the profile $1 holds a sound places.sqlite without visits
# and with its 301 bench bookmarks, and no other history database.
places_cleaned() {
  [[ ! -e $1/favicons.sqlite && ! -e $1/formhistory.sqlite && ! -e $1/places.sqlite.new ]] &&
    [[ $(sqlite3 "$1/places.sqlite" "PRAGMA integrity_check") == ok ]] &&
    [[ $(sqlite3 "$1/places.sqlite" "SELECT count(*) FROM moz_historyvisits") == 0 ]] &&
    [[ $(sqlite3 "$1/places.sqlite" "SELECT count(*) FROM moz_bookmarks WHERE guid LIKE 'bmark%'") == 301 ]]
}

places_case() {
  local t vm bm profile ready=yes home=$work/places/vhome
  # vardlectl as the user of that home runs it.
  local -a clean=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
    VARDLE_REGISTRY="$work/method-1.reg" LC_ALL=C "$vardlectl" clean --history -m 1)
  make_places_profile
  # vardlectl rebuilds places.sqlite only from the version that does: until
  # then the case times the baseline alone and reports the target missed.
  profile=$(places_home "$home")
  if ! "${clean[@]}" >/dev/null 2>&1 ||
    ! places_cleaned "$profile"; then
    ready=no
  fi
  local -a v=() b=()
  for ((rep = 0; rep < reps; rep++)); do
    for ((k = 0; k < 2; k++)); do
      if (((rep + k) % 2 == 0)); then
        [[ $ready == yes ]] || continue
        profile=$(places_home "$home")
        t=$(timed "${clean[@]}")
        v+=("${t%% *}")
        places_cleaned "$profile" || {
          echo "vardlectl clean --history left history behind" >&2
          exit 1
        }
      else
        profile=$(places_home "$work/places/bhome")
        t=$(timed bash -c "set -euo pipefail; $(declare -f places_baseline); work='$work'; places_baseline '$profile'")
        b+=("${t%% *}")
        places_cleaned "$profile" || {
          echo "the sqlite3 baseline left history behind" >&2
          exit 1
        }
      fi
    done
  done
  rounds "sqlite3 + shred + mv" "${b[*]}"
  bm=$(median "${b[@]}")
  if [[ $ready == yes ]]; then
    rounds "vardlectl clean --history -m 1" "${v[*]}"
    vm=$(median "${v[@]}")
    row "Firefox history, 200,000 visits: time over sqlite3 + shred" "$(seconds "$vm")" \
      "sqlite3 $(seconds "$bm")" "$(paired_ratio "${v[*]}" "${b[*]}")" "<=" 1.30
  else
    failures=$((failures + 1))
    rows+=("Firefox history, 200,000 visits: time over sqlite3 + shred|no rebuild of places.sqlite|sqlite3 $(seconds "$bm")|-|<= 1.30|FAIL")
  fi
}

print_table() {
  {
    echo "case|vardle|reference|ratio|target|result"
    echo "-|-|-|-|-|-"
    if ((${#rows[@]} > 0)); then printf '%s\n' "${rows[@]}"; fi
  } | awk -F'|' '
    { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
    END {
      for (r = 1; r <= NR; r++) {
        line = "|"
        for (i = 1; i <= 6; i++) {
          text = cell[r, i]
          if (r == 2) { text = ""; while (length(text) < w[i]) text = text "-" }
          line = line " " sprintf("%-" w[i] "s", text) " |"
        }
        print line
      }
    }'
}

selected() { [[ $cases == *" $1 "* ]]; }
progress() { echo "$1 ... (at ${SECONDS} s)"; }

echo "vardle benchmarks, $(date)"
echo "work folder $work ($fs_type), $(nproc) CPUs, $reps repetitions"
if selected wipe; then
  progress "wipe throughput"
  wipe_case 2 3 00 00 R
  wipe_case 3 7 00 01 00 01 00 01 R
fi
if selected ctl; then
  progress "vardlectl shred"
  ctl_case
fi
if selected verify; then
  progress "vardlectl shred --verify"
  verify_case
fi
if selected small; then
  progress "many small files"
  small_files_case
  small_ctl_case
fi
if selected search; then
  progress "store search"
  search_case
fi
if selected deep; then
  progress "store search in depth"
  deep_case
fi
if selected memory; then
  progress "peak memory"
  memory_case
fi
if selected places; then
  progress "Firefox history"
  places_case
fi
echo "done (at ${SECONDS} s)"
echo
print_table
echo
echo "$failures target(s) missed."
