#!/usr/bin/env bash
# carry.sh <time, or nothing> <folder> <file>...
# Copies the files the installer carries into the folder, each with the given time (seconds
# since 1970, the commit's) as its modification time: makensis stores each carried file's time,
# which the installed copy gets, so two builds of one commit make the same installer. Without
# a time the copies keep the build's.
set -euo pipefail
time=$1 folder=$2
shift 2
rm -rf "$folder"
mkdir -p "$folder"
for file in "$@"; do
  cp --preserve=timestamps "$file" "$folder/"
  if [ -n "$time" ]; then
    touch -d "@$time" "$folder/$(basename "$file")"
  fi
done
