# shellcheck shell=bash
# The temporary directory. Only the archive type stages anything there: the
# gunzipped tar, a directory of its members (encrypted, then decrypted) and
# the re-packed tar. The other types keep everything beside the output, so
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
  staging=$(pages "$(gzip -dc "$expect/old.tgz" | wc -c)")
  member1=$(pages "$(stat -c %s "$expect/bf.enc")")       # a.cfg.enc, then b.bin
  member2=$(pages "$(stat -c %s "$expect/bfw.bin")")
  decrypted1=$(pages "$(stat -c %s "$expect/bf_decrypt")")
  decrypted2=$(pages "$(stat -c %s "$expect/bfw_decrypt")")
  repack=$(pages "$(gzip -dc "$dir/$(output_of old.tgz)" | wc -c)")
  # Staging tar and members while the first member is decrypted; the last
  # stage has to get past it, so it runs out in the second member's part.
  decrypting=$((staging + member1 + member2 + decrypted1))
  repacking=$((staging + decrypted1 + decrypted2 + repack - decrypted2 / 3))
  if [ "$repacking" -le "$decrypting" ]; then
    bad "full temporary directory: the re-packing case would fail earlier ($repacking <= $decrypting pages)"
  fi
  # pages of room, extra mount options, the step that must fail, its log line
  cases=(
    "1|nr_inodes=1|no room for any item|Failed to create and open a temporary file: "
    "$((staging / 2))||the staging tar does not fit|Failed to write gzip contents to temp tar file: "
    "$((staging + member1 / 2))||the members do not fit|Failed to write tar contents to temp enc file: "
    "$((staging + member1 + member2 + decrypted1 / 2))||a decrypted member does not fit|Decryption failed: "
    "$repacking||the re-packed tar does not fit|Could not write decrypted file to tar: "
  )
  n=0
  for c in "${cases[@]}"; do
    IFS='|' read -r room options label logged <<<"$c"
    n=$((n + 1))
    small=$work/small-tmp-$n
    tmpfs "$small" "$((room * 4))k" "$options"
    reset "$dir" "$small" "$size" "$type"
    TMPDIR=$small run "$type" "$dir" env
    must_fail "full temporary directory: $label" "$type" "$dir" "$small" "$size" "No space left on device" \
      "$logged"
  done
else
  skip "full temporary directory: needs root and mount -t tmpfs"
fi
