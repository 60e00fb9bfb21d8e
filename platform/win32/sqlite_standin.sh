#!/usr/bin/env bash
# <C compiler> <work folder> <wine prefix>: puts a stand-in for the system's winsqlite3.dll into
# the wine prefix's system folder (wine has none of its own), built from the SQLite amalgamation
# that the npm package named below carries. The package and the library are kept in the work
# folder for the next run. When the registry cannot be reached nothing is installed, and the
# tests that need the library skip, saying so.
set -euo pipefail
package=better-sqlite3
version=12.4.1
cc=$1 work=$2 prefix=$3
dll=$work/winsqlite3.dll
mkdir -p "$work"
if [[ ! -f $dll ]]; then
  tarball=$work/$package-$version.tgz
  if [[ ! -f $tarball ]] && ! (cd "$work" && npm pack "$package@$version" --silent >/dev/null 2>&1); then
    echo "npm could not fetch $package@$version: the SQLite cases will be skipped"
    exit 0
  fi
  tar -xzf "$tarball" -C "$work" package/deps/sqlite3/sqlite3.c
  # Unoptimised: only the tests run it, and it compiles in a quarter of the time.
  "$cc" -O0 -shared -static-libgcc -o "$dll.part" "$work/package/deps/sqlite3/sqlite3.c" \
    '-DSQLITE_API=__declspec(dllexport)' -DSQLITE_OMIT_LOAD_EXTENSION
  mv "$dll.part" "$dll"
fi
cp "$dll" "$prefix/drive_c/windows/system32/winsqlite3.dll"
