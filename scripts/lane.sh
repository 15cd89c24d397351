# Sourced by scripts/wine-run and the own-prefix runner as their first step: when this run has lanes
# (scripts/wine-session.sh), the calling script runs again inside a free lane, which it holds until
# it ends, with that lane's Wine prefix and display. A lane is held by a lock that only a flock
# process keeps: nothing the test program starts inherits it, so a process left behind never keeps
# a lane from the next test. CTest runs at most as many tests at once as there are lanes.
pellorbatt_lane_busy=213  # flock's exit code when the lane is taken
if [ -n "${PELLORBATT_SESSION_DIR:-}" ] && [ -f "$PELLORBATT_SESSION_DIR/lane-count" ]; then
  if [ -z "${PELLORBATT_LANE:-}" ]; then
    pellorbatt_lanes=$(cat "$PELLORBATT_SESSION_DIR/lane-count")
    while :; do
      for ((pellorbatt_lane = 0; pellorbatt_lane < pellorbatt_lanes; pellorbatt_lane++)); do
        pellorbatt_status=0
        PELLORBATT_LANE=$pellorbatt_lane flock -n -o -E "$pellorbatt_lane_busy" \
          "$PELLORBATT_SESSION_DIR/lane-$pellorbatt_lane.lock" "$BASH" "$0" "$@" || pellorbatt_status=$?
        [ "$pellorbatt_status" = "$pellorbatt_lane_busy" ] || exit "$pellorbatt_status"
      done
      sleep 0.1  # a test that has just ended still holds its lane for a moment
    done
  fi
  if [ ! -f "$PELLORBATT_SESSION_DIR/lane-$PELLORBATT_LANE.env" ]; then
    echo "lane.sh: no lane $PELLORBATT_LANE in $PELLORBATT_SESSION_DIR" >&2
    exit 2
  fi
  # shellcheck disable=SC1090  # written by wine-session.sh
  source "$PELLORBATT_SESSION_DIR/lane-$PELLORBATT_LANE.env"
fi
