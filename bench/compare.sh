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
# (environment, default "wipe ctl verify small search deep memory") picks the cases to
# run; VERBOSE=1 prints every round's times.
set -euo pipefail

build=$(cd "${1:?usage: compare.sh BUILD_DIR WORK_DIR}" && pwd)
mkdir -p "${2:?usage: compare.sh BUILD_DIR WORK_DIR}"
work=$(cd "$2" && pwd)
reps=${REPS:-3}
cases=" ${CASES:-wipe ctl verify small search deep memory} "

reference=$build/bench/vardle_bench_reference
store_search=$build/bench/vardle_bench_store_search
for tool in "$build/vardle" "$build/vardlectl" "$reference" "$store_search" shred find; do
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
echo "done (at ${SECONDS} s)"
echo
print_table
echo
echo "$failures target(s) missed."
