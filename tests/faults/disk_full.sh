# shellcheck shell=bash
# A full output directory: a small tmpfs holds the input, an earlier output
# and whatever the call writes beside them.
if [ "$can_mount" = yes ]; then
  disk=$work/disk normal_tmp=$work/tmp
  tmpfs "$disk" 64k
  # Sizes from fitting easily to not fitting at all; each full-disk failure
  # comes at whichever step runs out of room first.
  for size in 2000 9000 16000 22000 30000; do
    for type in "${types[@]}"; do
      for full_path in "" 1; do
        # An input that does not fit beside the earlier output is no case.
        reset "$disk" "$normal_tmp" "$size" "$type" 2>/dev/null || continue
        FULL_PATH=$full_path TMPDIR=$normal_tmp run "$type" "$disk" env
        check "full output directory, $size bytes${full_path:+, input by its full path}" "$type" "$disk" \
          "$normal_tmp" "$size" "No space left on device"
      done
    done
  done
else
  skip "disk full: needs root and mount -t tmpfs"
fi
