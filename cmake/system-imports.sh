#!/usr/bin/env bash
# <objdump> <program.exe>...: passes when each program imports only DLLs that Windows itself
# carries (the list below), so that it runs on a bare PC with nothing installed beside it. The
# filtering platform's library is not among them: it is loaded at run time, from System32 only,
# by its one loader (platform/win32/wfp_api.h), so no program imports it.
set -euo pipefail
objdump=$1
shift
system="advapi32 bcrypt comctl32 crypt32 dnsapi gdi32 iphlpapi kernel32 msvcrt ntdll ole32 oleaut32
rpcrt4 secur32 shell32 shlwapi user32 userenv uxtheme version winhttp ws2_32 wtsapi32"
status=0
for program in "$@"; do
  dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  [ -n "$dlls" ] || { echo "$program: no imports listed" >&2; status=1; continue; }
  for dll in $dlls; do
    name=${dll%.dll}
    if [[ " ${system//$'\n'/ } " != *" $name "* && $name != api-ms-win-* ]]; then
      echo "$program imports $dll, which Windows does not carry" >&2
      status=1
    fi
  done
  echo "${program##*/}: $(echo $dlls)"
done
exit $status
