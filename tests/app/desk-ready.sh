# Sourced by the desk's virtual-display scripts. The main window has its title before the
# desk has connected and loaded its configuration; keys sent before that may be taken by a
# desk that is not ready. The demo is started with VARNEL_REPORT_READY=1, and this waits for
# the line the desk prints once ready (as a nurse waits for the status line).
# Needs: $desk/demo.log, $program_pid and a fail function.
wait_desk_ready() {
  for _ in $(seq 1 300); do
    grep -q '^Varnel ready$' "$desk/demo.log" && return 0
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before it was ready"
    sleep 0.2
  done
  fail "the desk was not ready within 60 s"
}
