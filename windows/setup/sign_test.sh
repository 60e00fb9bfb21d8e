#!/usr/bin/env bash
# sign_test.sh <work folder> <objcopy> <corvane-svc.exe> <corvane.exe or ""> <uninstall.exe>
#              <wireguard.dll> <makensis> <corvane-setup.nsi> <the build's common defines...>
# A signed build with a certificate made here for this run alone: the programs shipped and
# signed as the build does (ship.sh, sign.sh), the installer made with the same signing for
# itself and its uninstaller, and each signature verified by osslsigncode against the
# certificate. A copy with one byte changed, and an unsigned program, must fail the check.
set -uo pipefail
work=$1 objcopy=$2 svc=$3 desk=$4 uninstall=$5 wireguard=$6 makensis=$7 script=$8
shift 8
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work/shipped" "$work/signed"
cd "$work"
# A self-signed code-signing certificate (RSA 2048, one day).
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Corvane test signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout key.pem -out cert.pem 2>/dev/null || { echo "FAIL: openssl made no certificate"; exit 1; }
sign=("$here/sign.sh" --timestamp= "$work/cert.pem" "$work/key.pem")
# The uninstaller is signed inside makensis: this wrapper keeps a copy of each file it signs.
cat >keep-signed.sh <<KEEP
#!/usr/bin/env bash
set -e
"$here/sign.sh" --timestamp= "$work/cert.pem" "$work/key.pem" "\$1"
n=\$(ls "$work/signed" | wc -l)
cp "\$1" "$work/signed/finalized-\$n.exe"
KEEP
chmod +x keep-signed.sh

programs=("$svc" "$uninstall")
[ -n "$desk" ] && programs+=("$desk")
for program in "${programs[@]}"; do
  "$here/ship.sh" "$objcopy" "$program" shipped "${sign[@]}" || fail "$(basename "$program") was not shipped and signed"
done
defines=(-DSVC_EXE="$work/shipped/corvane-svc.exe" -DUNINSTALL_EXE="$work/shipped/uninstall.exe"
         -DOUTFILE="$work/corvane-setup.exe"
         -DWIREGUARD_DLL="$wireguard" -DSIGN="$work/keep-signed.sh")
[ -n "$desk" ] && defines+=(-DDESK_EXE="$work/shipped/corvane.exe")
# A quick compression: the test is about the signatures, not the size.
"$makensis" -V2 -WX -DCOMPRESSOR=zlib "$@" "${defines[@]}" "$script" >makensis.log 2>&1 ||
  { cat makensis.log; fail "makensis failed"; }

verify() {  # what, file
  local out
  if out=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$2" 2>&1); then
    grep -q "Signature verification: ok" <<<"$out" || fail "$1: $(tail -n 3 <<<"$out")"
    grep -q "Corvane test signer" <<<"$out" || fail "$1 is not signed by the test's certificate"
    echo "   signed and verified: $1"
  else
    fail "$1 is not signed right: $(tail -n 3 <<<"$out")"
  fi
}
verify "corvane-svc.exe" shipped/corvane-svc.exe
verify "uninstall.exe" shipped/uninstall.exe
[ -n "$desk" ] && verify "corvane.exe" shipped/corvane.exe
verify "corvane-setup.exe" corvane-setup.exe
# makensis signs the uninstaller first and the installer last.
finalized=(signed/finalized-*.exe)
((${#finalized[@]} == 2)) || fail "makensis signed ${#finalized[@]} files, not the uninstaller and the installer"
verify "the uninstaller" signed/finalized-0.exe
cmp -s signed/finalized-1.exe corvane-setup.exe || fail "the installer signed last is not corvane-setup.exe"
# The shipped programs keep their debug information apart and are stripped.
[ -s shipped/corvane-svc.exe.debug ] || fail "corvane-svc.exe.debug was not kept"
grep -qa "corvane-svc.exe.debug" shipped/corvane-svc.exe || fail "corvane-svc.exe does not name its debug file"
[ "$(stat -c %s shipped/corvane-svc.exe)" -lt "$(stat -c %s "$svc")" ] || fail "the shipped corvane-svc.exe is not stripped"

# What must not pass: one byte changed after signing, and a program never signed.
cp shipped/corvane-svc.exe tampered.exe
printf '\x01' | dd of=tampered.exe bs=1 seek=1024 conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$work/cert.pem" -in tampered.exe >/dev/null 2>&1; then
  fail "a signed program with a changed byte passed the check"
fi
if osslsigncode verify -CAfile "$work/cert.pem" -in "$svc" >/dev/null 2>&1; then
  fail "the unsigned program passed the check"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every check passed"
