# shellcheck shell=bash
# What the fault groups share: the work directory, the inputs of every type,
# running orvane-decrypt and checking what a run left behind. Sourced by
# tests/faults/run, which sets `bin` first.

passed=0 failed=0 skipped=0
ok() { passed=$((passed + 1)); }
bad() {
  failed=$((failed + 1))
  echo "FAIL $*" >&2
}
skip() {
  skipped=$((skipped + 1))
  echo "faults: SKIPPED $*"
}

work=$(mktemp -d /tmp/orvane-faults-XXXXXX)
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
# The temporary directory of the groups that do not set up their own.
mkdir -p "$work/tmp"

# The 16-byte password is also the uploader's Blowfish key as it stands.
pw=Fault-Pw-16bytes
types=(aes_decrypt bf_decrypt tamrel_bf_decrypt bfw_decrypt oldApp_decrypt)
declare -A input_of=([aes_decrypt]=aes.enc [bf_decrypt]=bf.enc [tamrel_bf_decrypt]=tamrel.enc
                     [bfw_decrypt]=bfw.bin [oldApp_decrypt]=old.tgz)
legacy=(-provider legacy -provider default)
echo '{"defaultPassword":"Def-Pw-1","tamrelDefaultPassword":"Tam-Pw-2"}' >"$work/settings.json"

# ---- inputs -------------------------------------------------------------------

plain() { head -c "$1" </dev/zero | openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$2")" -iv 0102030405060708090a0b0c0d0e0f10; }

uploader() {  # PLAINTEXT-FILE
  local size
  size=$(stat -c %s "$1")
  { cat "$1"; head -c $(((8 - size % 8) % 8)) </dev/zero; } |
    openssl enc -bf-ecb -nopad -K "$(printf '%s' $pw | xxd -p)" "${legacy[@]}"
  printf '%08x%08x' 1 "$size" | xxd -r -p
}

# make_input DIR SIZE TYPE: the input of TYPE in DIR; the plaintexts (what
# an output must hold; for the archive, its members one after the other) are
# made once per size in $work/expect-SIZE/.
make_input() {
  local dir=$1 size=$2 type=$3 expect=$work/expect-$2
  mkdir -p "$dir" "$expect"
  if [ ! -f "$expect/.made" ]; then
    local m=$work/members-$size
    mkdir -p "$m"
    plain "$size" 1 >"$expect/aes_decrypt"
    plain "$size" 2 >"$expect/bf_decrypt"
    cp "$expect/bf_decrypt" "$expect/tamrel_bf_decrypt"
    plain "$size" 3 >"$expect/bfw_decrypt"
    openssl enc -aes-256-cbc -md sha256 -salt -a -pass pass:$pw <"$expect/aes_decrypt" >"$expect/aes.enc" 2>/dev/null
    openssl enc -bf-ecb -md md5 -salt -a -pass pass:$pw "${legacy[@]}" <"$expect/bf_decrypt" >"$expect/bf.enc" 2>/dev/null
    cp "$expect/bf.enc" "$expect/tamrel.enc"
    uploader "$expect/bfw_decrypt" >"$expect/bfw.bin"
    cp "$expect/bf.enc" "$m/a.cfg.enc"
    cp "$expect/bfw.bin" "$m/b.bin"
    tar -C "$m" --format=gnu -czf "$expect/old.tgz" a.cfg.enc b.bin
    cat "$expect/bf_decrypt" "$expect/bfw_decrypt" >"$expect/oldApp_decrypt"
    touch "$expect/.made"
  fi
  cp "$expect/${input_of[$type]}" "$dir/"
}

output_of() {  # INPUT-NAME: the output name the handler derives
  local s=decrypted_$1
  s=${s:0:${#s}-3}
  [[ $s == *tar.gz* || $s == *tgz* ]] || s+=tar.gz
  printf '%s' "$s"
}

# ---- running and checking --------------------------------------------------------

# run TYPE DIR [WRAPPER...]: decrypts DIR's input of TYPE by its bare name
# from DIR; with FULL_PATH=1 by its full path. Either way the output and its
# temporary file go beside the input. Sets status, out (the output name
# printed) and err.
run() {
  local type=$1 dir=$2 input=${input_of[$1]}
  shift 2
  [ -n "${FULL_PATH:-}" ] && input=$dir/$input
  err=$( (cd "$dir" && "$@" "$bin" --settings "$work/settings.json" -v --log-format json --force --type "$type" --pass pass:$pw \
            "$input" >"$work/stdout") 2>&1)
  status=$?
  out=$(basename "$(cat "$work/stdout")" 2>/dev/null)
}

earlier="an earlier output, which a failure must leave as it was"

# Output as expected: the plaintext, or for the archive its members' plaintexts.
output_correct() {  # TYPE FILE SIZE
  if [ "$1" = oldApp_decrypt ]; then
    gzip -dc "$2" 2>/dev/null | tar -xOf - 2>/dev/null | cmp -s - "$work/expect-$3/$1"
  else
    cmp -s "$2" "$work/expect-$3/$1"
  fi
}

# Items other than the inputs and the output in DIR, and anything in TMPDIR.
leftovers() {  # DIR TMP
  local name
  for name in $(ls -A "$1"); do
    case $name in aes.enc | bf.enc | tamrel.enc | bfw.bin | old.tgz | decrypted_*) ;; *) echo "$1/$name" ;; esac
  done
  [ -n "$2" ] && ls -A "$2" | sed "s|^|$2/|"
  return 0
}

# A temporary name: what a killed process may leave.
# The empty lock file beside the output is one of them: the kernel drops
# the lock with the process, and the next request takes the file over.
is_temp_name() {
  [[ $(basename "$1") =~ (^\..*\.part[0-9]{9}$|^\..*\.lock$|\.b64decoded[0-9]{9}$|\.contents[0-9]{9}$|\.tar[0-9]{9}$) ]]
}

# check LABEL TYPE DIR TMP SIZE EXPECTED-ERROR [killed]: the outcome of the
# last run. A failure must be status 1 with "Error: " and the expected text
# (a killed process: any status, no text), leave the earlier output, and leave
# nothing behind but, when killed, temporary names; a success must give the
# right output.
check() {
  local label=$1 type=$2 dir=$3 tmp=$4 size=$5 expected=$6 killed=${7:-}
  local output=$dir/$(output_of "${input_of[$type]}") problem=""
  local left
  left=$(leftovers "$dir" "$tmp")
  if [ "$status" = 0 ] || grep -q "Error: \(cannot \)\?write to standard output\|Error: write standard output" <<<"$err"; then
    # Saved; when standard output failed (writing the path, or closing it
    # at the end), the status says so (checked below).
    if [ "$status" != 0 ]; then
      [ "$status" = 1 ] || problem="exit status $status"
      out=$(output_of "${input_of[$type]}")
    fi
    output_correct "$type" "$output" "$size" || problem+=" the output is wrong"
    [ "$out" = "$(output_of "${input_of[$type]}")" ] || problem+=" stdout [$out]"
    [ -z "$left" ] || problem+=" left behind: $left"
  else
    if [ -z "$killed" ]; then
      [ "$status" = 1 ] || problem="exit status $status"
      grep -q "Error: .*$expected" <<<"$err" || problem+=" no error text with [$expected] in [$err]"
      [ -z "$left" ] || problem+=" left behind: $left"
    else
      local item
      for item in $left; do is_temp_name "$item" || problem+=" left behind: $item"; done
    fi
    if [ -e "$output" ] && ! cmp -s "$output" <(printf '%s' "$earlier"); then
      # A kill after the rename is a success that did not get to say so.
      [ -n "$killed" ] && output_correct "$type" "$output" "$size" || problem+=" the output was touched"
    fi
  fi
  if [ -n "$problem" ]; then bad "$label ($type): $problem"; else ok; fi
  if [ -n "${FAULTS_VERBOSE:-}" ]; then
    echo "$label ($type): exit $status $(grep -o 'Error: .*' <<<"$err" | head -1)"
  fi
}

# The last error line of the last run that a step of the decrypter logged
# (the handler's closing "Failed to decrypt" report left out).
last_step_error() {
  sed -n 's/^{"time":"[^"]*","level":"error","msg":"\(.*\)","app_name":.*/\1/p' <<<"$err" |
    grep -v '^Failed to decrypt ' | tail -n 1
}

# must_fail LABEL TYPE DIR TMP SIZE EXPECTED-ERROR LOGGED: check for a case
# that has to fail, and at the step whose failure text is LOGGED: its line is
# the last one that a step logged, so no later step ran after it.
must_fail() {
  local last
  last=$(last_step_error)
  if [ "$status" = 0 ]; then
    bad "$1 ($2): succeeded"
  elif [[ $last != "$7"* ]]; then
    bad "$1 ($2): failed at [$last], not at [$7]"
  else
    check "${@:1:6}"
  fi
}

# must_succeed LABEL TYPE DIR TMP SIZE: check for a case that has to succeed.
must_succeed() {
  if [ "$status" != 0 ]; then
    bad "$1 ($2): exit status $status: $(grep -o 'Error: .*' <<<"$err" | head -1)"
  else
    check "$@" ""
  fi
}

# Resets DIR (and TMP) between runs: the input of TYPE and an earlier output.
reset() {  # DIR TMP SIZE TYPE
  find "$1" -mindepth 1 -delete 2>/dev/null
  [ -n "$2" ] && find "$2" -mindepth 1 -delete 2>/dev/null
  make_input "$1" "$3" "$4" || return 1
  printf '%s' "$earlier" >"$1/$(output_of "${input_of[$4]}")"
}

can_mount=no
if [ "$(id -u)" = 0 ] && mkdir -p "$work/probe" && mount -t tmpfs -o size=64k tmpfs "$work/probe" 2>/dev/null; then
  umount "$work/probe"
  can_mount=yes
fi

tmpfs() {  # DIR SIZE [OPTIONS]: a tmpfs of SIZE (and OPTIONS, such as nr_inodes=1) at DIR
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2,mode=755${3:+,$3}" tmpfs "$1" && mounts+=("$1")
}
