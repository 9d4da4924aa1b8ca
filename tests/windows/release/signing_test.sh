#!/usr/bin/env bash
# The release's signing step (scripts/sign-windows.sh) on a copy of the built
# Velmora.dll, with a certificate made here and thrown away: a signed file
# verifies, a flipped byte does not, and a missing or unreadable setting is an
# error that leaves the file unsigned.
#   signing_test.sh DLL WORK_DIR
set -uo pipefail
dll="$(realpath "$1")" work="$2"
sign=(bash "$(cd "$(dirname "$0")/../../.." && pwd)/scripts/sign-windows.sh")
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Velmora test signing" -days 2 \
        -addext extendedKeyUsage=codeSigning -keyout key.pem -out cert.pem 2>openssl.log || { cat openssl.log; exit 1; }

failed=0
check() {  # check NAME EXPECTED_STATUS COMMAND...: the command's status and, on failure, its output
  local name="$1" want="$2" status
  shift 2
  "$@" >"$name.log" 2>&1
  status=$?
  if [ "$status" = "$want" ]; then echo "ok   $name"; else echo "FAIL $name: status $status"; cat "$name.log"; failed=1; fi
}
unsigned() { ! osslsigncode verify -in "$1" -CAfile cert.pem >/dev/null 2>&1; }

cp "$dll" signed.dll
check signs-and-verifies 0 env VELMORA_SIGN_CERT=cert.pem VELMORA_SIGN_KEY=key.pem "${sign[@]}" sign signed.dll
check verifies-again 0 env VELMORA_SIGN_CERT=cert.pem "${sign[@]}" verify signed.dll
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[0x600] ^= 1; open(sys.argv[2], "wb").write(b)' \
        signed.dll flipped.dll || exit 1
check flipped-byte-fails 1 env VELMORA_SIGN_CERT=cert.pem "${sign[@]}" verify flipped.dll

# Settings that cannot sign: an error before the file is touched.
cp "$dll" plain.dll
check unset-certificate 1 env -u VELMORA_SIGN_CERT VELMORA_SIGN_KEY=key.pem "${sign[@]}" sign plain.dll
check unset-key 1 env -u VELMORA_SIGN_KEY VELMORA_SIGN_CERT=cert.pem "${sign[@]}" sign plain.dll
check unreadable-certificate 1 env VELMORA_SIGN_CERT=missing.pem VELMORA_SIGN_KEY=key.pem "${sign[@]}" sign plain.dll
check unreadable-key 1 env VELMORA_SIGN_CERT=cert.pem VELMORA_SIGN_KEY=missing.pem "${sign[@]}" sign plain.dll
check not-a-key 1 env VELMORA_SIGN_CERT=cert.pem VELMORA_SIGN_KEY=cert.pem "${sign[@]}" sign plain.dll
if cmp -s "$dll" plain.dll && unsigned plain.dll; then echo "ok   left-unsigned"; else echo "FAIL left-unsigned"; failed=1; fi
grep -h "sign-windows.sh:" unset-certificate.log unreadable-key.log not-a-key.log
exit "$failed"
