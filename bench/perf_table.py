#!/usr/bin/python3
"""Markdown tables of the translation benchmarks from Google Benchmark JSON output.

Usage: perf_table.py <label>=<results.json> ...
One table per file (with repetitions: the median and the fastest run):
ns per input node, the growth of that figure per tenfold
size, heap allocations and bytes per request, and bytes per output node where
the output is known.
"""
import json
import sys


def rows(path):
    with open(path) as f:
        data = json.load(f)
    runs = [b for b in data["benchmarks"] if "error_occurred" not in b]
    # With repetitions, the median and the fastest run of each benchmark; otherwise its one run.
    medians = [b for b in runs if b.get("aggregate_name") == "median"]
    fastest = {b["run_name"]: b for b in runs if b.get("aggregate_name") == "min"}
    for b in medians or [b for b in runs if b.get("run_type") != "aggregate"]:
        run = b.get("run_name", b["name"])
        name, _, size = run.rpartition("/entries:")
        yield name, int(size), b, fastest.get(run, b)


def table(label, path):
    print(f"#### {label}\n")
    print("| Translation | Entries | Input nodes | ns per node (median) | fastest | Growth ×10 (fastest) "
          "| Allocations | Bytes | Bytes per output node | Held per output node |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    last = {}
    for name, size, b, fast in rows(path):
        ns, fast_ns = b["per_node"] * 1e9, fast["per_node"] * 1e9
        prev = last.get(name)
        growth = f"{fast_ns / prev[1]:.2f}" if prev and size == prev[0] * 10 else ""
        last[name] = (size, fast_ns)
        per_out = f"{b['bytes_per_out_node']:.0f}" if "bytes_per_out_node" in b else ""
        # Held: fresh heap and memory reused from earlier requests of the thread, together.
        held = f"{b['held_per_out_node']:.0f}" if "held_per_out_node" in b else ""
        print(f"| {name} | {size:,} | {int(b['nodes']):,} | {ns:.0f} | {fast_ns:.0f} | {growth} | "
              f"{b['allocs']:,.0f} | {b['bytes']:,.0f} | {per_out} | {held} |")
    print()


def main(args):
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    for arg in args:
        label, _, path = arg.partition("=")
        table(label, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
