# Sourced by scripts/wine-run and the own-prefix runner: when CTest handed this test a lane
# (CTEST_RESOURCE_GROUP_0_LANE="id:N,slots:1", see scripts/wine-session.sh), run in that lane's
# Wine prefix and on its display.
if [ -n "${CTEST_RESOURCE_GROUP_0_LANE:-}" ] && [ -n "${PELLORBATT_SESSION_DIR:-}" ]; then
  pellorbatt_lane="${CTEST_RESOURCE_GROUP_0_LANE#id:}"
  pellorbatt_lane="${pellorbatt_lane%%,*}"
  if [ ! -f "$PELLORBATT_SESSION_DIR/lane-$pellorbatt_lane.env" ]; then
    echo "lane.sh: no lane $pellorbatt_lane in $PELLORBATT_SESSION_DIR" >&2
    exit 2
  fi
  # shellcheck disable=SC1090  # written by wine-session.sh
  source "$PELLORBATT_SESSION_DIR/lane-$pellorbatt_lane.env"
fi
