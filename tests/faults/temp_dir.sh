# shellcheck shell=bash
# The temporary directory. Only the archive type keeps anything there: a
# directory of its members (encrypted, then decrypted) and the re-packed tar. The other types keep everything beside the output, so
# a missing temporary directory does not concern them.
dir=$work/tempdir-input
mkdir -p "$dir"
for type in "${types[@]}"; do
  reset "$dir" "" 5000 "$type"
  TMPDIR=$work/missing run "$type" "$dir" env
  if [ "$type" = oldApp_decrypt ]; then
    must_fail "no temporary directory" "$type" "$dir" "" 5000 "No such file or directory" \
      "Failed to create and open a temporary file: "
  else
    must_succeed "no temporary directory (unused)" "$type" "$dir" "" 5000
  fi
done

# The temporary directory full at each stage of the archive, on a tmpfs
# sized from the items of a run that had room: its pages (tmpfs counts
# whole pages) run out part-way through the item that the stage writes. Each
# case has to fail at its own step, leave nothing behind and leave the
# earlier output as it was.
if [ "$can_mount" = yes ]; then
  type=oldApp_decrypt size=100000 roomy=$work/roomy-tmp
  mkdir -p "$roomy"
  reset "$dir" "$roomy" "$size" "$type"
  TMPDIR=$roomy run "$type" "$dir" env
  must_succeed "room in the temporary directory" "$type" "$dir" "$roomy" "$size"

  pages() { echo $((($1 + 4095) / 4096)); }
  expect=$work/expect-$size
  member1=$(pages "$(stat -c %s "$expect/bf.enc")")       # a.cfg.enc, then b.bin
  member2=$(pages "$(stat -c %s "$expect/bfw.bin")")
  decrypted1=$(pages "$(stat -c %s "$expect/bf_decrypt")")
  decrypted2=$(pages "$(stat -c %s "$expect/bfw_decrypt")")
  repack=$(pages "$(gzip -dc "$dir/$(output_of old.tgz)" | wc -c)")
  # The members while the first member is decrypted; the last stage has to
  # get past it, so it runs out in the second member's part.
  decrypting=$((member1 + member2 + decrypted1))
  repacking=$((decrypted1 + decrypted2 + repack - decrypted2 / 3))
  if [ "$repacking" -le "$decrypting" ]; then
    bad "full temporary directory: the re-packing case would fail earlier ($repacking <= $decrypting pages)"
  fi
  # pages of room, extra mount options, the step that must fail, its error,
  # its log line. A member whose declared size does not fit is refused
  # before it is written.
  cases=(
    "1|nr_inodes=1|no room for any item|No space left on device|Failed to create and open a temporary file: "
    "$((member1 / 2))||the members do not fit|No room in the temporary directory|Failed to create and open a temporary file: No room in the temporary directory for member "
    "$((member1 + member2 + decrypted1 / 2))||a decrypted member does not fit|No space left on device|Decryption failed: "
    "$repacking||the re-packed tar does not fit|No space left on device|Could not write decrypted file to tar: "
  )
  n=0
  for c in "${cases[@]}"; do
    IFS='|' read -r room options label error logged <<<"$c"
    n=$((n + 1))
    small=$work/small-tmp-$n
    tmpfs "$small" "$((room * 4))k" "$options"
    reset "$dir" "$small" "$size" "$type"
    TMPDIR=$small run "$type" "$dir" env
    must_fail "full temporary directory: $label" "$type" "$dir" "$small" "$size" "$error" "$logged"
  done

  # A gzip bomb: about 2 MiB of gzip whose tar member declares 2 GiB of
  # zeros, against a 16 MiB temporary directory. The member is refused
  # before it is written; the temporary directory's peak use is sampled.
  bomb=$work/bomb bomb_tmp=$work/bomb-tmp
  mkdir -p "$bomb"
  tmpfs "$bomb_tmp" 16m
  python3 - "$bomb/bomb.tgz" <<'PY'
import gzip, sys, tarfile
info = tarfile.TarInfo('big.enc')
info.size = 2 << 30
zeros = gzip.compress(bytes(64 << 20), 9)
with open(sys.argv[1], 'wb') as f:
    f.write(gzip.compress(info.tobuf(tarfile.USTAR_FORMAT)))
    for _ in range(32):
        f.write(zeros)
    f.write(gzip.compress(bytes(1024)))
PY
  (cd "$bomb" && TMPDIR=$bomb_tmp "$bin" --type oldApp_decrypt --pass pass:$pw bomb.tgz >/dev/null 2>"$work/bomb-err") &
  pid=$! peak=0
  while kill -0 "$pid" 2>/dev/null; do
    used=$(df --output=used -B1 "$bomb_tmp" | tail -1)
    [ "$used" -gt "$peak" ] && peak=$used
    sleep 0.005
  done
  wait "$pid"
  status=$?
  if [ "$status" = 1 ] && grep -q "No room in the temporary directory for member big.enc" "$work/bomb-err" &&
    [ -z "$(ls -A "$bomb_tmp")" ] && [ ! -e "$bomb/decrypted_bomb.tar.gz" ]; then
    ok
  else
    bad "gzip bomb: exit $status, $(cat "$work/bomb-err"), left: $(ls -A "$bomb_tmp")"
  fi
  echo "faults: gzip bomb of $(stat -c %s "$bomb/bomb.tgz") bytes: peak temporary directory use $peak bytes"

  # A genuine stream larger than the temporary directory it is copied into
  # on its way to standard output: the copy runs out of room, and nothing of
  # it stays.
  stream_tmp=$work/stream-tmp
  tmpfs "$stream_tmp" 1m
  plain 3000000 7 | openssl enc -aes-256-cbc -md sha256 -salt -a -pass "pass:$pw" 2>/dev/null |
    TMPDIR=$stream_tmp "$bin" --settings "$work/settings.json" --pass "pass:$pw" - >/dev/null 2>"$work/stream-err"
  status=$?
  if [ "$status" = 1 ] && grep -q "^-: Error: .*No space left on device" "$work/stream-err" &&
    [ -z "$(ls -A "$stream_tmp")" ]; then
    ok
  else
    bad "a stream larger than the temporary directory: exit $status, $(cat "$work/stream-err"), left: $(ls -A "$stream_tmp")"
  fi
else
  skip "full temporary directory: needs root and mount -t tmpfs"
fi
