# Sourced by the test scripts that start processes, so that each ends what it started, however
# it ends itself: at the end of its work, on a failure, on a signal, or killed outright.
#
#   run_tied COMMAND...   runs COMMAND tied to this script: it gets SIGTERM when the script
#                         ends, even by SIGKILL. It runs in the background, so that a signal to
#                         the script reaches the script's cleanup at once, not once COMMAND is
#                         done; `command_pid` holds its process while it runs. Returns its status.
#   end_processes PID...  sends SIGTERM to each of the processes still running (an empty PID is
#                         none), gives them a short grace to end, ends those still running then
#                         with SIGKILL, and waits for those that are the script's children.
#                         Never fails, so that a cleanup goes on to its last step whatever it
#                         finds; how they ended is not the script's outcome.

command_pid=

run_tied() {
  setpriv --pdeathsig TERM "$@" &
  command_pid=$!
  local status=0
  wait "$command_pid" || status=$?
  command_pid=
  return "$status"
}

# Seconds that a process may take to end after SIGTERM: enough for a program to close what it
# holds, short enough that one which ignores the signal does not hold the cleanup until the
# test's own timeout.
end_grace_seconds=5

# Whether process $1 still runs. A child that has ended stays, a zombie, until it is waited for,
# and `kill -0` would still find it. Read without a process of its own, as it is asked often.
still_running() {
  local stat
  [ -n "$1" ] || return 1
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  # The state follows the command's name, which is in parentheses and may hold any character.
  stat=${stat##*) }
  [[ "$stat" != Z* ]]
}

end_processes() {
  local pid running=()
  for pid in "$@"; do
    [ -z "$pid" ] || running+=("$pid")
  done
  [ "${#running[@]}" -gt 0 ] || return 0
  kill "${running[@]}" 2>/dev/null || true
  local deadline=$((SECONDS + end_grace_seconds)) left
  while [ "${#running[@]}" -gt 0 ] && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.1
    left=()
    for pid in "${running[@]}"; do
      if still_running "$pid"; then left+=("$pid"); fi
    done
    running=("${left[@]}")
  done
  [ "${#running[@]}" -eq 0 ] || kill -KILL "${running[@]}" 2>/dev/null || true
  for pid in "$@"; do
    [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  done
}
