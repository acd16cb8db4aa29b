# Sourced by the scripts: run_logged LOG COMMAND... appends the command's output to LOG and, when
# it fails, says so with the log's path and its last lines.
run_logged() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  echo "+ $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $*" >&2
    echo "the whole output is in $log; its end:" >&2
    tail -n 25 "$log" >&2
    return 1
  fi
}
