#!/bin/sh
# Writes text file $1 (UTF-8, LF) to $2 as UTF-16LE with a byte order mark and
# CR LF line ends: the form Task Scheduler's "schtasks /Create /XML" reads.
set -eu
{
  printf '\377\376'
  sed 's/$/\r/' "$1" | iconv -f UTF-8 -t UTF-16LE
} >"$2.tmp"
mv "$2.tmp" "$2"
