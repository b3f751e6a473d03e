"""The servo run's trace as a chart: ``python3 -m kespcomm.plot TRACE.csv -o servo.png``.

The trace is the CSV file a servo run writes (demo6204 --servo-trace FILE, or
the servo menu's setting F): a header row, then a row per pass with time_ms,
input (empty on a pass without a reading), target, band_low, band_high,
output and pass. The chart shows the input readings against the target and
its dead band over time, above the output register's steps, and marks the
first reading within the band. Needs matplotlib (Debian: python3-matplotlib).
"""

import argparse
import csv
import sys

COLUMNS = ("time_ms", "input", "target", "band_low", "band_high", "output", "pass")


def read_trace(path):
    """The trace's columns as lists (``input`` holds None where a pass had no reading)."""
    trace = {name: [] for name in COLUMNS}
    with open(path, newline="") as f:
        rows = csv.reader(f)
        header = next(rows, None)
        if header is None or tuple(header) != COLUMNS:
            raise ValueError(f"{path}: not a servo trace (its header is not {','.join(COLUMNS)})")
        for n, row in enumerate(rows, start=2):
            if len(row) != len(COLUMNS):
                raise ValueError(f"{path}, line {n}: {len(row)} fields, not {len(COLUMNS)}")
            trace["time_ms"].append(float(row[0]))
            trace["input"].append(int(row[1]) if row[1] else None)
            for name, text in zip(COLUMNS[2:], row[2:]):
                trace[name].append(int(text))
    return trace


def first_within_band(trace):
    """The index of the first reading within the dead band, or None."""
    for i, value in enumerate(trace["input"]):
        if value is not None and trace["band_low"][i] <= value <= trace["band_high"][i]:
            return i
    return None


def draw(trace, out, title="Servo run"):
    """Draws the chart into the file ``out`` (its ending names the format, e.g. .png): 1000 x 600 pixels."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    t = trace["time_ms"]
    read_at = [i for i, v in enumerate(trace["input"]) if v is not None]
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(10, 6), dpi=100,
                                      gridspec_kw={"height_ratios": [3, 2]})
    top.fill_between(t, trace["band_low"], trace["band_high"], step="post", color="tab:green", alpha=0.25,
                     label="dead band")
    top.step(t, trace["target"], where="post", color="tab:green", linewidth=1, label="target")
    top.plot([t[i] for i in read_at], [trace["input"][i] for i in read_at], ".-", color="tab:blue", markersize=3,
             linewidth=0.8, label="input reading")
    settled = first_within_band(trace)
    if settled is not None:
        for axis in (top, bottom):
            axis.axvline(t[settled], color="tab:red", linestyle="--", linewidth=1)
        top.annotate(f"first within the band: {t[settled]:.1f} ms, pass {trace['pass'][settled]}",
                     xy=(t[settled], trace["input"][settled]), xytext=(8, 12), textcoords="offset points",
                     color="tab:red")
    top.set_ylabel("input reading (counts)")
    top.set_title(title)
    top.legend(loc="upper right")
    top.grid(True, alpha=0.3)
    bottom.step(t, trace["output"], where="post", color="tab:orange", label="output register")
    bottom.set_ylabel("output register value")
    bottom.set_xlabel("time since the run started (ms)")
    bottom.legend(loc="upper right")
    bottom.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(out)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m kespcomm.plot",
                                     description="Draw a servo run's trace (CSV) as a chart.")
    parser.add_argument("trace", help="the trace file the servo run wrote")
    parser.add_argument("-o", "--output", default="servo.png", help="the chart's file (default servo.png)")
    parser.add_argument("--title", default="Servo run", help="the chart's title")
    args = parser.parse_args(argv)
    try:
        trace = read_trace(args.trace)
    except (OSError, ValueError) as e:
        print(f"kespcomm.plot: {e}", file=sys.stderr)
        return 1
    if not trace["time_ms"]:
        print(f"kespcomm.plot: {args.trace} has no passes", file=sys.stderr)
        return 1
    try:
        draw(trace, args.output, args.title)
    except ImportError:
        print("kespcomm.plot: matplotlib is not installed (Debian: apt-get install python3-matplotlib)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
