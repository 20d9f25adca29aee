# Sourced by the set-up scripts. step LOG HINT COMMAND... runs COMMAND with its
# output in LOG; when it fails it says in one line what failed, with its exit
# status and its last line of output, and what to do, and returns the status.
step() {
  local log=$1 hint=$2 status=0
  shift 2
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    local last
    last=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1)
    printf 'setup: "%s" failed with status %d: %s (all of it in %s). %s\n' \
      "$*" "$status" "${last:-no output}" "$log" "$hint" >&2
  fi
  return "$status"
}
