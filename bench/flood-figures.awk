# SPDX-License-Identifier: GPL-2.0-or-later
# The figures of bench/flood's runs, from the key=value lines the runs print:
# show=run for one line per run, show=median for the median and the range
# of each figure over all the lines given.  Every ratio is taken within its
# own run, to the loopback limit of that run, and then its median is given.
#
# A rate is datagrams over the time from the first to the last one the
# receiver took (received), or to the moment the window, its queue empty
# behind the last datagram, answered a ping again (shown).  Processor time
# is per datagram the receiver took, for each kind of thread.
function rate(n, ms) { return ms > 0 ? n / (ms / 1000) : 0 }
function per(ms, n) { return n > 0 ? 1000 * ms / n : 0 }
function figures(r, f) {
  anchors = "limit_received" in r
  f["sent"] = r["sent"]
  f["sender_rate"] = rate(r["sent"], 1000 * r["sent_s"])
  f["received"] = r["received"]
  f["received_rate"] = rate(r["received"], r["span_ms"])
  f["shown_rate"] = rate(r["received"], r["shown_ms"])
  f["shown_s"] = r["shown_ms"] / 1000
  f["after_last_ms"] = r["shown_ms"] >= 0 ? r["shown_ms"] - r["span_ms"] : -1
  f["socket_drops"] = r["kernel_drops"]
  f["snmp_drops"] = r["snmp_drops"]
  f["told_drops"] = r["told_drops"]
  f["queue_drops"] = r["queue_drops"]
  f["worst_lag_ms"] = r["worst_lag_ms"]
  f["ping_gap_ms"] = r["flood_longest_ms"]
  f["late_ms"] = r["late_ms"]
  f["starved_ms"] = r["starved_ms"]
  f["rss_idle_mib"] = r["rss_idle_kib"] / 1024
  f["rss_after_mib"] = r["rss_after_kib"] / 1024
  f["rss_bytes_per_datagram"] = r["received"] > 0 ? 1024 * (r["rss_after_kib"] - r["rss_idle_kib"]) / r["received"] : 0
  f["main_us"] = per(r["cpu_ms_main"], r["received"])
  f["receive_us"] = per(r["cpu_ms_receive"], r["received"])
  f["other_us"] = per(r["cpu_ms_other"], r["received"])
  if (!anchors) return
  f["limit_sender_rate"] = rate(r["limit_sent"], 1000 * r["limit_sent_s"])
  f["limit_received"] = r["limit_received"]
  f["limit_rate"] = rate(r["limit_received"], r["limit_span_ms"])
  f["limit_drops"] = r["limit_drops"]
  f["limit_snmp_drops"] = r["limit_snmp_drops"]
  f["limit_receive_us"] = per(r["limit_cpu_ms_receive"], r["limit_received"])
  f["limit_rss_mib"] = r["limit_rss_kib"] / 1024
  f["library_sender_rate"] = rate(r["library_sent"], 1000 * r["library_sent_s"])
  f["library_received"] = r["library_received"]
  f["library_rate"] = rate(r["library_received"], r["library_span_ms"])
  f["library_told_drops"] = r["library_told_drops"]
  f["library_snmp_drops"] = r["library_snmp_drops"]
  f["library_receive_us"] = per(r["library_cpu_ms_receive"], r["library_received"])
  f["library_rss_mib"] = r["library_rss_kib"] / 1024
  limit = f["limit_rate"]
  f["library_share"] = limit > 0 ? 100 * f["library_rate"] / limit : 0
  f["received_share"] = limit > 0 ? 100 * f["received_rate"] / limit : 0
  f["shown_share"] = limit > 0 ? 100 * f["shown_rate"] / limit : 0
}
function median(name,   i, j, n, t, v) {
  n = 0
  for (i = 1; i <= runs; ++i) {
    t = all[i, name] + 0
    for (j = ++n; j > 1 && v[j - 1] > t; --j) v[j] = v[j - 1]
    v[j] = t
  }
  return sprintf("%.4g [%.4g..%.4g]", v[int((n + 1) / 2)], v[1], v[n])
}
function row(label, name) { printf "  %-78s %s\n", label, median(name) }
{
  delete r
  for (i = 1; i <= NF; ++i) { split($i, kv, "="); r[kv[1]] = kv[2] }
  delete f
  figures(r, f)
  ++runs
  for (k in f) all[runs, k] = f[k]
  if (show != "run") next
  printf "program received %d of %d (%.0f/s), shown %.0f/s at %.2f s; drops: socket %d, queue %d;" \
         " worst lag %.0f ms; main-loop gap %.0f ms (pings), %.0f ms (timeout); RSS %+.1f MiB",
         f["received"], f["sent"], f["received_rate"], f["shown_rate"], f["shown_s"], f["socket_drops"],
         f["queue_drops"], f["worst_lag_ms"], f["ping_gap_ms"], f["late_ms"], f["rss_after_mib"] - f["rss_idle_mib"]
  if (anchors)
    printf "; library %.0f/s; limit %.0f/s (%d dropped): program %.1f%% received, %.1f%% shown",
           f["library_rate"], f["limit_rate"], f["limit_drops"], f["received_share"], f["shown_share"]
  printf "\n"
}
END {
  if (show != "median" || !runs) exit
  printf "medians [ranges] of %d runs:\n", runs
  if (anchors) {
    print " the loopback limit (bare_receiver: recvmmsg, 64 a call, counting only):"
    row("sender's rate, datagrams/s sent (doru-sim threads=N, sendmmsg)", "limit_sender_rate")
    row("datagrams received", "limit_received")
    row("datagrams/s received, first to last", "limit_rate")
    row("datagrams the kernel dropped, socket counter (SO_RXQ_OVFL)", "limit_drops")
    row("datagrams the kernel dropped, /proc/net/snmp Udp RcvbufErrors", "limit_snmp_drops")
    row("processor time per datagram received, its one thread, us", "limit_receive_us")
    row("resident memory after, MiB", "limit_rss_mib")
    print " the library alone (library_receiver: wexui.h, events counted and discarded):"
    row("sender's rate, datagrams/s sent", "library_sender_rate")
    row("events received", "library_received")
    row("events/s received, first to last", "library_rate")
    row("  as a share of the limit's rate, %", "library_share")
    row("datagrams the kernel dropped, as the library reported them", "library_told_drops")
    row("datagrams the kernel dropped, /proc/net/snmp Udp RcvbufErrors", "library_snmp_drops")
    row("processor time per event received, the receive thread, us", "library_receive_us")
    row("resident memory after, MiB", "library_rss_mib")
  }
  print " the program (ziruza, its window on Xvfb, the load's list on the screen):"
  row("sender's rate, datagrams/s sent", "sender_rate")
  row("datagrams received (flood datagrams in the library's trace)", "received")
  row("datagrams/s received, first to last", "received_rate")
  if (anchors) row("  as a share of the limit's rate, %", "received_share")
  row("datagrams/s shown: received, over first to all shown", "shown_rate")
  if (anchors) row("  as a share of the limit's rate, %", "shown_share")
  row("first datagram to all shown, s", "shown_s")
  row("last datagram to all shown, ms", "after_last_ms")
  row("datagrams the kernel dropped, the program's sockets (/proc/net/udp drops)", "socket_drops")
  row("datagrams the kernel dropped, /proc/net/snmp Udp RcvbufErrors", "snmp_drops")
  row("datagrams the kernel dropped, as the status bar said", "told_drops")
  row("events the queue dropped, as the status bar said", "queue_drops")
  row("worst lag from receipt to shown, ms (exact for chat lines)", "worst_lag_ms")
  row("longest main-loop gap, a _NET_WM_PING's wait, ms", "ping_gap_ms")
  row("longest main-loop gap, a timeout beside the passes, ms", "late_ms")
  row("longest stretch with no idle moment, a timeout below the passes, ms", "starved_ms")
  row("resident memory before the flood, MiB", "rss_idle_mib")
  row("resident memory after, MiB", "rss_after_mib")
  row("resident memory gained per datagram received, bytes", "rss_bytes_per_datagram")
  row("processor time per datagram received, main thread, us", "main_us")
  row("processor time per datagram received, receive thread, us", "receive_us")
  row("processor time per datagram received, other threads, us", "other_us")
}
