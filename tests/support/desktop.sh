# Shell helpers for scripts that run a private desktop (tests/e2e/run, scripts/screenshot).
# Sourced; needs bash.

# How long to wait for something to come, by the rule of the C++ and page tests
# (tests/support/waits.hpp): a limit given as on an idle machine grows with the load per CPU
# this process may use (the last minute's average or, when more, the tasks runnable now), at
# least twice and at most ten times; TW_TEST_WAIT_SCALE fixes the factor. Prints the limit in
# whole seconds.
wait_limit() {
  awk -v want="$1" -v fixed="${TW_TEST_WAIT_SCALE:-}" -v cpus="$(nproc)" '
    function ceil(v) { return v == int(v) ? v : int(v) + 1 }
    NR == 1 {
      split($4, r, "/")
      load = r[1] + 0 > $1 + 0 ? r[1] : $1
      k = fixed + 0 > 0 ? fixed : ceil(load / cpus)
      if (fixed + 0 <= 0) k = k < 2 ? 2 : k > 10 ? 10 : k
      print ceil(want * k)
    }' /proc/loadavg
}

# Runs the command after the limit until it succeeds, for up to wait_limit $1 seconds.
wait_for() {
  local end=$((SECONDS + $(wait_limit "$1")))
  shift
  while ((SECONDS < end)); do "$@" && return 0; sleep 0.2; done
  "$@"
}

# Stops the processes whose ids are in the array `pids`, the last started first, and reaps each.
# Never fails, so an EXIT trap under `set -e` goes on to the end.
stop_started() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if kill "${pids[i]}" 2>/dev/null; then wait "${pids[i]}" 2>/dev/null || true; fi
  done
}

# Starts Xvfb with the arguments given (geometry and options) and exports DISPLAY; its id goes into
# `pids`. TW_TEST_DISPLAYS=FIRST-LAST keeps it to the first free display of that range, out of
# other X servers' way; unset, the server picks any free display itself.
start_xvfb() {
  local fd num d first last server end
  if [ -z "${TW_TEST_DISPLAYS:-}" ]; then
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" "$@" >/dev/null 2>&1 &
    pids+=($!)
    read -r -t "$(wait_limit 20)" -u "$fd" num || { exec {fd}<&-; echo "Xvfb did not start" >&2; return 1; }
    exec {fd}<&-
    export DISPLAY=":$num"
    return 0
  fi
  if ! [[ $TW_TEST_DISPLAYS =~ ^([0-9]+)-([0-9]+)$ ]]; then
    echo "TW_TEST_DISPLAYS: want FIRST-LAST, got $TW_TEST_DISPLAYS" >&2
    return 1
  fi
  first=${BASH_REMATCH[1]} last=${BASH_REMATCH[2]}
  for ((d = first; d <= last; d++)); do
    [ -e "/tmp/.X$d-lock" ] || [ -e "/tmp/.X11-unix/X$d" ] && continue
    exec {fd}<> <(:)
    Xvfb ":$d" -displayfd "$fd" "$@" >/dev/null 2>&1 &
    server=$!
    num=
    # Another server that takes the display first makes this one end: the next is tried.
    end=$((SECONDS + $(wait_limit 20)))
    while ((SECONDS < end)); do
      read -r -t 0.1 -u "$fd" num && break
      kill -0 "$server" 2>/dev/null || break
    done
    exec {fd}<&-
    if [ "$num" = "$d" ]; then
      pids+=($server)
      export DISPLAY=":$d"
      return 0
    fi
    kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  done
  echo "no free X display in $TW_TEST_DISPLAYS" >&2
  return 1
}
