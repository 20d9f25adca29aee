# shellcheck shell=bash disable=SC2154 # work, runs and dpi are the caller's
# Sourced by the benchmarks that run this build beside another, whole runs
# interleaved. The caller sets work (a scratch folder holding the pages and
# the programs as baseline and ours), runs and dpi.

# "SECONDS PEAK_KB" of one run on a copy of the page.
one_run() { # PROGRAM PAGE THREADS SETTINGS
  local copy=$work/run.${2##*.}
  cp "$work/$2" "$copy"
  local start=$EPOCHREALTIME peak
  peak=$(env ORVANDELLE_THREADS="$3" /usr/bin/time -f '%M' "$1" "$copy" - "$4" \
    2>&1 >/dev/null | tail -n 1)
  awk -v s="$start" -v e="$EPOCHREALTIME" -v p="$peak" 'BEGIN { printf "%.4f %d\n", e - s, p }'
  rm -f "$copy" "$copy".log "$copy".deskew.*
}
median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A row per page and thread count (0: all the cores): the median time and
# peak of each build.
compare_builds() { # COLUMN SETTINGS "THREADS..." PAGE...
  local column=$1 settings=$2 counts=$3 page threads
  shift 3
  printf '%s cores, load %s; %s dpi, %s interleaved runs\n' "$(nproc)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$dpi" "$runs"
  printf '%-14s %7s %10s %10s %9s %9s\n' "$column" threads "base ms" "ours ms" "base MB" "ours MB"
  for page in "$@"; do
    for threads in $counts; do
      : >"$work/base.t"
      : >"$work/ours.t"
      for _ in $(seq "$runs"); do
        one_run "$work/baseline" "$page" "$threads" "$settings" >>"$work/base.t"
        one_run "$work/ours" "$page" "$threads" "$settings" >>"$work/ours.t"
      done
      printf '%-14s %7s %10.0f %10.0f %9.0f %9.0f\n' "$page" \
        "$([ "$threads" = 0 ] && nproc || echo "$threads")" \
        "$(cut -d' ' -f1 "$work/base.t" | median | awk '{ print $1 * 1000 }')" \
        "$(cut -d' ' -f1 "$work/ours.t" | median | awk '{ print $1 * 1000 }')" \
        "$(cut -d' ' -f2 "$work/base.t" | median | awk '{ print $1 / 1024 }')" \
        "$(cut -d' ' -f2 "$work/ours.t" | median | awk '{ print $1 / 1024 }')"
    done
  done
}
