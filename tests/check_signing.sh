#!/bin/sh
# check_signing.sh LAUNCHER TAVRIL_PACK WINE_RUN WORK_DIR [IMAGE_CHECK_ARGS...]
# Signs a launcher with a throw-away self-signed certificate, then checks that
# the signature verifies, that the signed launcher still runs (the payload
# sits in the image, so the appended signature must not disturb it), that
# tavril-pack --list still finds the same records, that --extract writes the
# same files back (the application folder itself when TAVRIL_APP_DIR names
# it), that a folder carrying the signed file marks it signed and the other
# program unsigned (and --require-signed names that one) and, given the
# arguments of check_launcher_image.py, that every resource and header field
# is unchanged.
set -eu
launcher=$1 pack=$2 wine_run=$3 work=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
cd "$work"
step() { echo "== $*"; }

step "certificate"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tavril signing test" \
    -keyout key.pem -out cert.pem 2>/dev/null

step "sign"
osslsigncode sign -certs cert.pem -key key.pem -n "signing test" -h sha256 \
    -in "$launcher" -out signed.exe
cmp -s "$launcher" signed.exe && { echo "FAIL: signing changed nothing"; exit 1; }

step "verify"
osslsigncode verify -CAfile cert.pem -in signed.exe >verify.log 2>&1 || {
    cat verify.log; echo "FAIL: the signature does not verify"; exit 1; }
grep -E '^(Signature verification|Number of verified)' verify.log

if [ $# -gt 0 ]; then
    step "image"
    /usr/bin/python3 "$here/check_launcher_image.py" signed.exe --signed "$@"
fi

step "list"
"$pack" --list "$launcher" >unsigned.list
"$pack" --list signed.exe >signed.list
diff unsigned.list signed.list || { echo "FAIL: --list differs on the signed launcher"; exit 1; }
cat signed.list

step "extract"
"$pack" --extract "$launcher" -o unsigned.tree >/dev/null
"$pack" --extract signed.exe -o signed.tree >extract.list
diff unsigned.list extract.list || { echo "FAIL: --extract lists otherwise than --list"; exit 1; }
diff -r unsigned.tree signed.tree || { echo "FAIL: the signed launcher extracts otherwise"; exit 1; }
if [ -n "${TAVRIL_APP_DIR:-}" ]; then
    diff -r "$TAVRIL_APP_DIR" signed.tree || { echo "FAIL: --extract differs from the application folder"; exit 1; }
fi

step "marks"
mkdir -p marks/tools
cp signed.exe marks/Main.exe
cp "$launcher" marks/tools/plain.bin
echo "not a program" >marks/notes.dll
status=0
"$pack" marks -o marks.exe --company "Signing Test" --product Marks --app-version 1.0 --level 1 \
    --require-signed 2>refused.err || status=$?
cat refused.err
[ "$status" = 2 ] && grep -q "1 PE file(s) carry no signature" refused.err && grep -q "tools/plain.bin" refused.err ||
    { echo "FAIL: --require-signed did not name the unsigned program alone"; exit 1; }
"$pack" marks -o marks.exe --company "Signing Test" --product Marks --app-version 1.0 --level 1
"$pack" --list marks.exe --json >marks.json
/usr/bin/python3 - marks.json <<'PY'
import json, sys
records = {r["name"]: r["pe"] for r in json.load(open(sys.argv[1]))["records"]}
want = {"Main.exe": "signed", "tools\\plain.bin": "unsigned", "notes.dll": None}
if records != want:
    sys.exit("FAIL: marks %r, expected %r" % (records, want))
print("marks:", records)
PY

step "run"
status=0
sh "$wine_run" signed.exe signed-run >run.out 2>run.err || status=$?
cat run.out
if [ "$status" != 0 ]; then
    echo "FAIL: the signed launcher exited with $status"; cat run.err; exit 1
fi
grep -q '^argv\[1\]: signed-run' run.out || { echo "FAIL: the application did not report its argument"; exit 1; }
grep -q '^data: data\\greeting.txt' run.out || { echo "FAIL: the application did not read its data file"; exit 1; }
echo "signing round trip: ok"
