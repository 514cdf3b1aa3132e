# The figures of bench/flood's runs, from the key=value lines the runs print:
# show=run for one line per run, show=median for the medians (and ranges)
# over all the lines given, show=paired for those medians each beside its
# anchor.  The library's rate is what it received over the
# time between the first and the last flood datagram it traced; the
# program's is the same count over the time from the first datagram until
# the window, its queue empty, answered a ping again: everything shown.
function figures(r, f) {
  f["received"] = r["received"]
  f["sent"] = r["sent"]
  f["kernel_drops"] = r["kernel_drops"]
  f["lost"] = r["sent"] >= 0 ? r["sent"] - r["received"] : -1
  f["applied"] = r["applied"]
  f["library_rate"] = r["span_ms"] > 0 ? r["received"] / (r["span_ms"] / 1000) : 0
  f["bare_received"] = r["bare_received"]
  f["bare_drops"] = r["bare_drops"]
  f["bare_rate"] = r["bare_span_ms"] > 0 ? r["bare_received"] / (r["bare_span_ms"] / 1000) : 0
  f["library_share"] = f["bare_rate"] > 0 ? 100 * f["library_rate"] / f["bare_rate"] : 0
  f["span_s"] = r["span_ms"] / 1000
  f["shown_s"] = r["shown_ms"] / 1000
  f["program_rate"] = r["shown_ms"] > 0 ? r["received"] / (r["shown_ms"] / 1000) : 0
  f["share"] = f["library_rate"] > 0 ? 100 * f["program_rate"] / f["library_rate"] : 0
  f["after_last_ms"] = r["shown_ms"] >= 0 ? r["shown_ms"] - r["span_ms"] : -1
  f["worst_lag_ms"] = r["worst_lag_ms"]
  f["ping_gap_ms"] = r["flood_longest_ms"]
  f["late_ms"] = r["late_ms"]
  f["starved_ms"] = r["starved_ms"]
  f["rss_idle_mib"] = r["rss_idle_kib"] / 1024
  f["rss_after_mib"] = r["rss_after_kib"] / 1024
  f["rss_growth_mib"] = (r["rss_after_kib"] - r["rss_idle_kib"]) / 1024
  f["main_us"] = r["received"] > 0 ? 1000 * r["main_cpu_ms"] / r["received"] : 0
  f["other_us"] = r["received"] > 0 ? 1000 * r["other_cpu_ms"] / r["received"] : 0
}
function say(f, fmt) {
  return sprintf(fmt, f["received"], f["sent"], f["lost"], f["kernel_drops"], f["library_rate"], f["applied"],
                 f["shown_s"], f["after_last_ms"], f["program_rate"], f["share"], f["worst_lag_ms"],
                 f["ping_gap_ms"], f["late_ms"], f["starved_ms"], f["rss_idle_mib"], f["rss_after_mib"],
                 f["rss_growth_mib"], f["bare_rate"], f["bare_received"], f["bare_drops"])
}
function mid(name) { split(median(name), m, " "); return m[1] }
function median(name,   i, j, n, t, v) {
  n = 0
  for (i = 1; i <= runs; ++i) {
    t = all[i, name] + 0
    for (j = ++n; j > 1 && v[j - 1] > t; --j) v[j] = v[j - 1]
    v[j] = t
  }
  return sprintf("%.6g [%.6g..%.6g]", v[int((n + 1) / 2)], v[1], v[n])
}
BEGIN {
  line = "received %d of %d sent (%d lost, %d dropped by the kernel), library %.0f/s;" \
         " applied %d, all shown at %.3f s (%.0f ms after the last datagram): program %.0f/s = %.1f%% of the library;" \
         " worst lag %.1f ms; longest main-loop gap %.1f ms by pings, %.1f ms by a timeout beside the passes" \
         " (%.1f ms below them);" \
         " RSS idle %.1f MiB, after %.1f MiB (%+.1f MiB);" \
         " a bare receiver %.0f/s (%d received, %d dropped)"
}
{
  delete r
  for (i = 1; i <= NF; ++i) { split($i, kv, "="); r[kv[1]] = kv[2] }
  delete f
  figures(r, f)
  ++runs
  for (k in f) all[runs, k] = f[k]
  if (show == "run") print say(f, line)
}
END {
  if (show == "paired" && runs) {
    printf "  medians [ranges] of %d runs:\n", runs
    printf "    received %s of %s sent; lost %s, dropped by the kernel %s\n", median("received"), mid("sent"),
           median("lost"), median("kernel_drops")
    printf "    rate: program %s/s beside the library %s/s: %s%%\n", median("program_rate"), median("library_rate"),
           median("share")
    printf "    rate: library %s/s beside a bare receiver %s/s (recv only, %s received, %s dropped): %s%%\n",
           median("library_rate"), median("bare_rate"), median("bare_received"), median("bare_drops"),
           median("library_share")
    printf "    first datagram to all shown %s s, beside the burst's arrival %s s; shown %s ms after the last\n",
           median("shown_s"), median("span_s"), median("after_last_ms")
    printf "    worst lag %s ms\n", median("worst_lag_ms")
    printf "    longest main-loop gap: %s ms by a timeout beside the passes, beside %s ms by pings;" \
           " never idle for %s ms (a timeout below the passes)\n", median("late_ms"), median("ping_gap_ms"),
           median("starved_ms")
    printf "    RSS after %s MiB beside idle %s MiB: %s MiB more\n", median("rss_after_mib"), median("rss_idle_mib"),
           median("rss_growth_mib")
    printf "    processor time a datagram received: main thread %s us, the other threads (receive) %s us\n",
           median("main_us"), median("other_us")
  }
  if (show != "median" || !runs) exit
  split("received lost kernel_drops library_rate program_rate share shown_s after_last_ms worst_lag_ms" \
        " ping_gap_ms late_ms starved_ms rss_idle_mib rss_after_mib rss_growth_mib bare_rate library_share" \
        " main_us other_us", names, " ")
  printf "medians [ranges] over %d runs:\n", runs
  for (i = 1; i in names; ++i) printf "  %-15s %s\n", names[i], median(names[i])
}
