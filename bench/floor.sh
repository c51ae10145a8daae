# shellcheck shell=bash
# The floors of a job, for bench/measure.py: reading INPUT whole and writing
# BYTES of it to OUTPUT in blocks of 1 MiB with no work between; once made
# durable with fsync, as orvane-decrypt makes its outputs, and once left in
# the page cache, as openssl and tar leave theirs. Sets the array `floors`
# to their NAME PREPARE COMMAND triples; PREPARE removes OUTPUT.
floor_jobs() {  # INPUT OUTPUT BYTES
  local copy="dd bs=1M count=$3 iflag=fullblock,count_bytes status=none of=$2"
  floors=(floor "rm -f $2" "{ $copy conv=fsync; cat >/dev/null; } <$1"
          "floor without fsync" "rm -f $2" "{ $copy; cat >/dev/null; } <$1")
}
