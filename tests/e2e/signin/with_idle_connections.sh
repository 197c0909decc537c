#!/bin/bash
# Plays a browser's preconnects before the sign-in: opens two connections to
# the loopback listener named in the page's redirect_uri (the last argument),
# sends nothing on them, runs the browser command, then writes to REPORT what
# each idle connection got: "closed unanswered", "answered <status line>" or
# "still open".
#   with_idle_connections.sh REPORT BROWSER ARGS... URL
set -u
report=$1
shift
url=${!#}
port=$(sed -n 's/.*redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A\([0-9]\{1,5\}\).*/\1/Ip' <<<"$url")
[[ -n "$port" ]] || { echo "no loopback redirect_uri in the page's address" >"$report"; exit 2; }
exec 3<>"/dev/tcp/127.0.0.1/$port" 4<>"/dev/tcp/127.0.0.1/$port"
"$@" 3<&- 4<&-
status=$?
for fd in 3 4; do
  if IFS= read -r -t 10 line <&"$fd"; then
    echo "idle $fd: answered ${line%$'\r'}"
  elif (($? > 128)); then
    echo "idle $fd: still open"
  else
    echo "idle $fd: closed unanswered"
  fi
done >"$report"
exit "$status"
