#!/usr/bin/env bash
# The legacy archive benchmark: 200 members (salted Blowfish texts and
# uploader files, 64 MiB of log-like text in all) decrypted by orvane-decrypt
# and by a shell pipeline of tar -xzf, openssl enc -d per member and tar -czf,
# and its floors (bench/floor.sh: reading the input and writing as many bytes
# as the output, flushed to disk and not). A BASELINE build of orvane-decrypt,
# if given, joins the alternation.
#   bench/legacy.sh BIN DATA_DIR RUNS [BASELINE]
set -euo pipefail
bin=$1 data=$2/legacy runs=$3 baseline=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
pw=legacy-bench-pw!   # 16 bytes: openssl's -K takes it as the raw uploader key
hex=$(printf %s "$pw" | od -An -tx1 | tr -d ' \n')
prov="-provider legacy -provider default"
mkdir -p "$data"

if [ ! -f "$data/bundle.tgz" ]; then
  rm -rf "$data/src" "$data/plain" && mkdir -p "$data/src" "$data/plain"
  # Log-like text, 64 MiB over 200 members; uploader plaintexts are whole blocks.
  python3 - "$data/plain" <<'PY'
import random, sys, os
rng = random.Random(7)
words = "config interface vlan route policy session user admin timeout accept deny log debug".split()
for i in range(200):
    lines = []
    size = 0
    while size < 335544:
        line = f"2019-05-{rng.randint(1,28):02d} {rng.randint(0,23):02d}:{rng.randint(0,59):02d}:{rng.randint(0,59):02d} " \
               f"host{rng.randint(1,40)} {' '.join(rng.choice(words) for _ in range(rng.randint(4,12)))} id={rng.randint(0,99999)}\n"
        lines.append(line)
        size += len(line)
    text = "".join(lines).encode()
    text = text[: len(text) // 8 * 8]
    with open(os.path.join(sys.argv[1], f"m{i:03d}"), "wb") as f:
        f.write(text)
PY
  for f in "$data"/plain/m*; do
    n=$(basename "$f")
    if (( 10#${n#m} % 2 )); then
      openssl enc -bf-ecb -nosalt -nopad -K "$hex" $prov -in "$f" -out "$data/src/$n.bin.enc"
      printf "\\x00\\x00\\x00\\x01$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(( $(stat -c %s "$f") >> 24 & 255 )) $(( $(stat -c %s "$f") >> 16 & 255 )) $(( $(stat -c %s "$f") >> 8 & 255 )) $(( $(stat -c %s "$f") & 255 )))" >>"$data/src/$n.bin.enc"
    else
      openssl enc -bf-ecb -md md5 -salt -a -pass "pass:$pw" $prov -in "$f" -out "$data/src/$n.txt.enc" 2>/dev/null
    fi
  done
  tar -C "$data/src" -czf "$data/bundle.tgz" .
fi

cat >"$data/pipeline.sh" <<PIPE
set -e
rm -rf "$data/work" "$data/out" && mkdir -p "$data/work" "$data/out"
tar -C "$data/work" -xzf "$data/bundle.tgz"
for f in "$data"/work/*.enc; do
  n=\$(basename "\$f" .enc)
  case \$f in
    *.txt.enc) openssl enc -d -bf-ecb -md md5 -a -pass "pass:$pw" $prov -in "\$f" -out "$data/out/\$n" ;;
    *.bin.enc) head -c -8 "\$f" | openssl enc -d -bf-ecb -nosalt -nopad -K $hex $prov -out "$data/out/\$n" ;;
  esac
done
tar -C "$data/out" -czf "$data/pipeline.tar.gz" .
PIPE

# One untimed run gives the output's size for the floor.
"$bin" --force --type oldApp_decrypt --pass "pass:$pw" "$data/bundle.tgz" >/dev/null 2>&1
out_bytes=$(stat -c %s "$data/decrypted_bundle.tar.gz")
subjects=(orvane-decrypt true "$bin --force --type oldApp_decrypt --pass pass:$pw $data/bundle.tgz")
if [ -n "$baseline" ]; then
  ln -f "$data/bundle.tgz" "$data/baseline-bundle.tgz"
  subjects+=(baseline true "$baseline --force --type oldApp_decrypt --pass pass:$pw $data/baseline-bundle.tgz")
fi
echo "oldApp_decrypt: 200 members, $(du -sm "$data/plain" | cut -f1) MiB plaintext, input $(du -m "$data/bundle.tgz" | cut -f1) MiB, output $((out_bytes >> 20)) MiB"
# shellcheck source=bench/floor.sh
. "$here/floor.sh"
floor_jobs "$data/bundle.tgz" "$data/floor.out" "$out_bytes"
python3 "$here/measure.py" "$runs" --prepare "${subjects[@]}" \
  "tar+openssl+tar pipeline" true "bash $data/pipeline.sh 2>/dev/null" \
  "${floors[@]}"
rm -f "$data/floor.out"
if [ -n "$baseline" ]; then
  # The same members in the same order; the compressed bytes may differ.
  cmp <(gzip -dc "$data/decrypted_bundle.tar.gz") <(gzip -dc "$data/decrypted_baseline-bundle.tar.gz")
  rm -f "$data/baseline-bundle.tgz" "$data/decrypted_baseline-bundle.tar.gz"
fi

# Check the output, and split our time by the step log lines.
mkdir -p "$data/check" && rm -rf "$data/check"/* && tar -C "$data/check" -xzf "$data/decrypted_bundle.tar.gz"
for f in "$data"/plain/m*; do
  n=$(basename "$f"); cmp -s "$f" "$data/check/$n.txt" || cmp -s "$f" "$data/check/$n.bin" || { echo "mismatch: $n"; exit 1; }
done
"$bin" -vv --log-format json --force --type oldApp_decrypt --pass "pass:$pw" "$data/bundle.tgz" 2>"$data/log.json" >/dev/null
python3 - "$data/log.json" <<'PY'
import json, sys, datetime
t = {}
for line in open(sys.argv[1]):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    t.setdefault(e["msg"], datetime.datetime.fromisoformat(e["time"]))
def span(a, b):
    return (t[b] - t[a]).total_seconds()
print(f"  split of one run: inflate and unpack {span('Reading input tgz file', 'Reached end of tar file'):.2f} s, "
      f"decrypt {span('Going over file list to for decryption', 'Making new temp file for tar of decrypted contents'):.2f} s, "
      f"re-pack {span('Making new temp file for tar of decrypted contents', 'Creating file for final decrypted targz'):.2f} s, "
      f"deflate {span('GZipping tar file of decrypted contents', 'Closing final tar gz file'):.2f} s")
PY
rm -rf "$data/work" "$data/out" "$data/check" "$data/decrypted_bundle.tar.gz" "$data/pipeline.tar.gz"
