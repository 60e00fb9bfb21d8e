#!/usr/bin/env bash
# sign.sh --timestamp=<address, or nothing> <certificate> <key> <file>
# Signs a Windows program in place with an Authenticode signature (SHA-256) by osslsigncode: the
# certificate (PEM or DER, with its chain) and its private key. With a timestamp address the
# signature is timestamped there (RFC 3161), so it stays valid after the certificate expires;
# without one it is valid only as long as the certificate, and says so.
set -euo pipefail
timestamp=${1#--timestamp=} cert=$2 key=$3 file=$4
stamp=()
if [ -n "$timestamp" ]; then
  stamp=(-ts "$timestamp")
else
  echo "sign: $(basename "$file") is not timestamped (no CORVANE_SIGN_TIMESTAMP): its signature ends with the certificate"
fi
signed="$file.signing"
rm -f "$signed"
osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n Corvane "${stamp[@]}" -in "$file" -out "$signed" >/dev/null
mv "$signed" "$file"
