#!/usr/bin/env bash
# Signs Windows binaries in place with osslsigncode (Authenticode, SHA-256),
# or verifies their signatures.
#   sign-windows.sh sign FILE...     sign each file, then verify it
#   sign-windows.sh verify FILE...   verify each file's signature
#   sign-windows.sh check            check the settings for signing, sign nothing
# Settings (environment):
#   VELMORA_SIGN_CERT            the certificate (PEM or DER), with its chain
#   VELMORA_SIGN_KEY             its private key file, or a "pkcs11:" URI
#   VELMORA_SIGN_PKCS11_MODULE   the PKCS#11 module that holds the key, with a URI key
#   VELMORA_SIGN_PASS_FILE       a file with the key's passphrase, when it has one
#   VELMORA_SIGN_TIMESTAMP_URL   a time-stamping authority's address (optional)
#   VELMORA_SIGN_CA              the CA certificates to verify against (default: VELMORA_SIGN_CERT)
# A setting that is missing or names a file that cannot be read is an error,
# before any file is touched; a file that fails to sign is left as it was.
set -euo pipefail

fail() { echo "sign-windows.sh: $*" >&2; exit 1; }
readable() { [ -f "$2" ] && [ -r "$2" ] || fail "$1 names '$2', which is not a readable file"; }

mode="${1:-}"
case "$mode" in
  sign|verify|check) shift ;;
  *) fail "usage: sign-windows.sh sign|verify FILE... | check" ;;
esac
[ $# -gt 0 ] || [ "$mode" = check ] || fail "no file to $mode"
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (scripts/install-deps.sh installs it)"

[ -n "${VELMORA_SIGN_CERT:-}" ] || fail "VELMORA_SIGN_CERT is not set: name the signing certificate"
readable VELMORA_SIGN_CERT "$VELMORA_SIGN_CERT"
ca="${VELMORA_SIGN_CA:-$VELMORA_SIGN_CERT}"
readable VELMORA_SIGN_CA "$ca"

verify() {
  local report
  if report="$(osslsigncode verify -in "$1" -CAfile "$ca" 2>&1)" && grep -q '^Signature verification: ok' <<<"$report"; then
    echo "signature verified: $1"
  else
    printf '%s\n' "$report" | grep -E 'verification|MISMATCH|Error|No signature' >&2 || true
    fail "the signature of $1 does not verify"
  fi
}

if [ "$mode" = verify ]; then
  for file in "$@"; do verify "$file"; done
  exit 0
fi

[ -n "${VELMORA_SIGN_KEY:-}" ] || fail "VELMORA_SIGN_KEY is not set: name the private key or its pkcs11: URI"
options=(-certs "$VELMORA_SIGN_CERT" -key "$VELMORA_SIGN_KEY" -h sha256 -n Velmora)
if [[ "$VELMORA_SIGN_KEY" == pkcs11:* ]]; then
  [ -n "${VELMORA_SIGN_PKCS11_MODULE:-}" ] || fail "a pkcs11: key needs VELMORA_SIGN_PKCS11_MODULE"
  readable VELMORA_SIGN_PKCS11_MODULE "$VELMORA_SIGN_PKCS11_MODULE"
  options+=(-pkcs11module "$VELMORA_SIGN_PKCS11_MODULE")
else
  readable VELMORA_SIGN_KEY "$VELMORA_SIGN_KEY"
fi
if [ -n "${VELMORA_SIGN_PASS_FILE:-}" ]; then
  readable VELMORA_SIGN_PASS_FILE "$VELMORA_SIGN_PASS_FILE"
  options+=(-readpass "$VELMORA_SIGN_PASS_FILE")
fi
[ -z "${VELMORA_SIGN_TIMESTAMP_URL:-}" ] || options+=(-ts "$VELMORA_SIGN_TIMESTAMP_URL")
[ "$mode" != check ] || exit 0

for file in "$@"; do
  signed="$file.signed"
  rm -f "$signed"
  if ! osslsigncode sign "${options[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    fail "$file could not be signed; it is left unsigned"
  fi
  rm -f "$signed.log"
  mv "$signed" "$file"
  verify "$file"
done
