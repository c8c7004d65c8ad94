# Sourced by the desk's virtual-display scripts: a display of their own, numbered by Xvfb
# itself, and its end. The end waits for the server to be gone: one still exiting holds its
# display's socket, and the next script's server, given the same free number, then answered
# no client ("could not connect to display :0").
xvfb_pid=""
start_xvfb() {
  exec 5< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  xvfb_pid=$!
  local display
  read -r -t 20 display <&5
  export DISPLAY=":$display"
}
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
