# shellcheck shell=bash
# Failing system calls (strace fault injection): the process killed at the
# Nth write or at the first rename, fsync or unlink; every fsync, close or
# rename failing (and every fsync to standard output, which needs none);
# each single close, write or fsync failing in turn; and on inputs large
# enough for reading and writing on other threads, each single read and
# each single write failing in turn.
if command -v strace >/dev/null && strace -f -o /dev/null -e inject=getpid:error=EIO true 2>/dev/null; then
  dir=$work/strace tmp=$work/strace-tmp
  mkdir -p "$dir" "$tmp"
  trace=(strace -f -qq -o /dev/null)
  # calls_of CALL [ARGS...]: how many CALLs a run of orvane-decrypt makes.
  calls_of() {
    local call=$1
    shift
    if ! strace -f -qq -c -o "$work/count" -e trace="$call" "$@" >/dev/null 2>"$work/count-err"; then
      echo "counting run failed: $(cat "$work/count-err")" >&2
    fi
    awk -v c="$call" '$NF == c { n = $4 } END { print n + 0 }' "$work/count"
  }
  # The dynamic loader's closes come first; faults are injected after them.
  declare -A first
  first=([close]=$(($(calls_of close "$bin" --version) + 1)) [read]=$(($(calls_of read "$bin" --version) + 1))
         [write]=1 [fsync]=1 [rename]=1)

  # Killed at the Nth write, for every N up to a run that completes.
  for type in "${types[@]}"; do
    for n in $(seq 1 60); do
      reset "$dir" "$tmp" 150000 "$type"
      TMPDIR=$tmp run "$type" "$dir" "${trace[@]}" -e inject=write:signal=SIGKILL:when=$n
      check "killed at write $n" "$type" "$dir" "$tmp" 150000 "" killed
      [ "$status" = 0 ] && break
    done
    for call in rename fsync unlink; do
      reset "$dir" "$tmp" 150000 "$type"
      TMPDIR=$tmp run "$type" "$dir" "${trace[@]}" -e inject=$call:signal=SIGKILL
      check "killed at the first $call" "$type" "$dir" "$tmp" 150000 "" killed
    done
  done

  # Every call of a kind fails: the user gets an error, never success.
  declare -A cause=([fsync]="Input/output error" [close]="Input/output error" [rename]="Invalid cross-device link")
  for type in "${types[@]}"; do
    for call in fsync close rename; do
      errno=EIO
      [ "$call" = rename ] && errno=EXDEV
      reset "$dir" "$tmp" 20000 "$type"
      TMPDIR=$tmp run "$type" "$dir" "${trace[@]}" -e trace=$call -e inject=$call:error=$errno:when=${first[$call]}+
      [ "$status" = 0 ] && bad "every $call fails ($type): reported success" && continue
      check "every $call fails" "$type" "$dir" "$tmp" 20000 "${cause[$call]}"
    done
  done

  # To standard output, the decrypted file is only a step on the way (copied
  # out, then deleted) and is never flushed to disk: every fsync failing
  # changes nothing there, where it stops a run to a file (above).
  for type in "${types[@]}"; do
    reset "$dir" "$tmp" 20000 "$type"
    err=$( (cd "$dir" && TMPDIR=$tmp "${trace[@]}" -e trace=fsync -e inject=fsync:error=EIO "$bin" \
              --settings "$work/settings.json" --type "$type" --pass pass:$pw -o - "${input_of[$type]}" \
              >"$work/piped") 2>&1)
    status=$?
    left=$(leftovers "$dir" "$tmp")
    if [ "$status" != 0 ]; then
      bad "every fsync fails, to standard output ($type): exit status $status: $err"
    elif ! output_correct "$type" "$work/piped" 20000; then
      bad "every fsync fails, to standard output ($type): the output is wrong"
    elif [ -n "$left" ]; then
      bad "every fsync fails, to standard output ($type): left behind: $left"
    else
      ok
    fi
  done

  # each_single_failure TYPE CALL SIZE [NOTE]: only the Nth CALL fails, for
  # each N: an error, or (where the failure does not matter, closing the
  # input say) success with the right output.
  each_single_failure() {
    local type=$1 call=$2 size=$3 note=${4:-} count n
    reset "$dir" "$tmp" "$size" "$type"
    count=$(cd "$dir" && TMPDIR=$tmp calls_of "$call" "$bin" --settings "$work/settings.json" --force --type "$type" \
              --pass pass:$pw "${input_of[$type]}")
    for n in $(seq "${first[$call]}" "$count"); do
      reset "$dir" "$tmp" "$size" "$type"
      TMPDIR=$tmp run "$type" "$dir" "${trace[@]}" -e trace=$call -e inject=$call:error=EIO:when=$n
      check "$call $n of $count fails$note" "$type" "$dir" "$tmp" "$size" "Input/output error"
    done
  }
  for type in "${types[@]}"; do
    for call in close write fsync; do each_single_failure "$type" "$call" 20000; done
  done

  # Each single read, then each single write, failing. At 3 MB the stream
  # types read (salted) or read and write (uploader) on other threads than
  # the caller's; the archive reads its members on the caller's thread
  # whatever their size, and is tried small.
  for type in "${types[@]}"; do
    size=3000000
    [ "$type" = oldApp_decrypt ] && size=20000
    for call in read write; do each_single_failure "$type" "$call" "$size" " ($size bytes)"; done
  done
else
  skip "fault injection: strace with -e inject is not available"
fi
