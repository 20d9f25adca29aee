#!/usr/bin/env bash
# The debug windows under a virtual X server: the window named after the input
# appears, takes its keys, and the run completes.
set -u
binary=$1
make_page=$2
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing"; exit 77; }

work=$(mktemp -d)
trap 'kill $xvfb $run 2>/dev/null; rm -rf "$work"' EXIT
"$make_page" "$work/page.png" 3
printf '%%YAML:1.0\ndebugmode: 1\nminimunrotation: 9\n' > "$work/settings.yml"

# Xvfb picks a free display number and writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
# Slow to come up on a machine busy with the other tests: up to 30 s.
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n 1 "$work/display")
[ "$display" != ":" ] || { echo "Xvfb did not start"; exit 1; }

DISPLAY=$display "$binary" "$work/page.png" x "$work/settings.yml" >"$work/out" 2>&1 &
run=$!
# Two waits for a key: after the thresholding and after the result. The keys go
# through the focus, as typed ones do: GTK ignores keys sent to a window.
for _ in 1 2; do
  window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name "$work/page.png" | head -n 1)
  [ -n "$window" ] || { echo "no window titled with the input path"; cat "$work/out"; exit 1; }
  sleep 0.5
  DISPLAY=$display timeout 10 xdotool windowfocus --sync "$window" key space
  sleep 0.5
done
for _ in $(seq 200); do
  kill -0 $run 2>/dev/null || break
  DISPLAY=$display timeout 10 xdotool search --name "$work/page.png" windowfocus --sync %1 key space 2>/dev/null
  sleep 0.2
done
wait $run
status=$?
cat "$work/out"
[ $status -eq 0 ] || { echo "run ended with $status"; exit 1; }
grep -q '^ang:' "$work/out" && grep -q '^median_lines:' "$work/out" && grep -q '^Rotacion minima no alcanzada' "$work/out" || exit 1
grep -q 'Pantalla no disponible' "$work/out" && { echo "display was not used"; exit 1; }
echo "debug display: ok"
