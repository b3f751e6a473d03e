"""The servo run's trace as a chart: ``python3 -m kespcomm.plot TRACE.csv -o servo.png``.

The trace is the file a servo run writes (demo6204 --servo-trace FILE, or the
servo menu's setting F): "# name=value" lines with the run's settings
(input_register, adc_channel, output_register, initial_output, target,
dead_band, step, duration_ms), a CSV header row, a row per pass with time_ms,
input (empty on a pass without a reading), target, band_low, band_high,
output, pass, reading (the console's count of readings) and after_write (1
when the reading answers an output the run wrote), then "# " lines on how the
run ended (passes, readings, elapsed_ms, ended). Values are decimal.

The chart shows the whole run: the input readings against the target and its
dead band above the output register's steps, values in hex as the console
shows them, with a zoom on the first part of the run beside it. Readings
taken before the run's first output write (they answer what the register held
before the run) are left out. A long run is drawn as the band each screen
column's readings span.
"""

import argparse
import csv
import os
import sys

from . import __version__

COLUMNS = ("time_ms", "input", "target", "band_low", "band_high", "output", "pass", "reading", "after_write")
#: The columns of traces written before the reading count and the settings lines.
OLD_COLUMNS = COLUMNS[:7]
SIZE_PX = (1000, 600)
#: Screen columns a panel is drawn with at most; more readings are drawn as the span of each column.
COLUMNS_PER_PANEL = 700


def _number(text):
    try:
        return int(text, 0)
    except ValueError:
        return text


def read_trace(path, readings_only=False):
    """The trace's columns as lists, and its "# name=value" lines as ``trace["settings"]``.

    ``input``, ``reading`` and ``after_write`` hold None where a pass had no
    reading. With ``readings_only`` the passes without a reading are left out
    (the output changes only on a reading, so the chart stays the same).
    """
    trace = {name: [] for name in COLUMNS}
    settings = {}
    trace["settings"] = settings
    with open(path, newline="") as f:
        header = None
        for n, row in enumerate(csv.reader(f), start=1):
            if row and row[0].startswith("#"):
                name, equals, value = ",".join(row).lstrip("# ").partition("=")
                if equals:
                    settings[name.strip()] = _number(value.strip())
                continue
            if header is None:
                header = tuple(row)
                if header not in (COLUMNS, OLD_COLUMNS):
                    raise ValueError(f"{path}: not a servo trace (its header is not {','.join(COLUMNS)})")
                continue
            if len(row) != len(header):
                raise ValueError(f"{path}, line {n}: {len(row)} fields, not {len(header)}")
            if readings_only and not row[1]:
                continue
            _append_row(trace, row, header == OLD_COLUMNS)
    if header is None:
        raise ValueError(f"{path}: not a servo trace (it has no header row)")
    return trace


def _append_row(trace, row, old):
    read = bool(row[1])
    trace["time_ms"].append(float(row[0]))
    trace["input"].append(int(row[1]) if read else None)
    for name, text in zip(COLUMNS[2:7], row[2:7]):
        trace[name].append(int(text))
    if old:  # readings counted here; every one taken as answering the run's output
        count = sum(1 for v in trace["input"] if v is not None) if read else None
        trace["reading"].append(count)
        trace["after_write"].append(True if read else None)
    else:
        trace["reading"].append(int(row[7]) if read else None)
        trace["after_write"].append(row[8] == "1" if read else None)


def first_within_band(trace):
    """The index of the first reading within the dead band, or None."""
    for i, value in enumerate(trace["input"]):
        if value is not None and trace["band_low"][i] <= value <= trace["band_high"][i]:
            return i
    return None


def hex_text(value, digits=4):
    return f"0x{int(round(value)) & 0xFFFF:0{digits}x}"


def run_length_ms(trace):
    """The run's length: as the trace's end says, else its last pass."""
    elapsed = trace["settings"].get("elapsed_ms")
    last = trace["time_ms"][-1] if trace["time_ms"] else 0.0
    return float(elapsed) if isinstance(elapsed, int) and elapsed >= last else last


def decimate(times, values, start, end, columns=COLUMNS_PER_PANEL):
    """At most about 2 x ``columns`` points for ``times``/``values`` between start and end.

    Few points come back as they are; more are cut into ``columns`` equal
    time slices, each drawn as its lowest and highest value, so that no
    excursion is lost on the screen.
    """
    inside = [(t, v) for t, v in zip(times, values) if start <= t <= end]
    if len(inside) <= 2 * columns:
        return [t for t, _ in inside], [v for _, v in inside]
    width = (end - start) / columns or 1.0
    slices = {}
    for t, v in inside:
        k = min(int((t - start) / width), columns - 1)
        low, high, first_t = slices.get(k, (v, v, t))
        slices[k] = (min(low, v), max(high, v), first_t)
    xs, ys = [], []
    for k in sorted(slices):
        low, high, first_t = slices[k]
        xs += [first_t, first_t]
        ys += [low, high]
    return xs, ys


def hex_ticks(axis, low, high):
    """Ticks at multiples of a power of two, labelled in hex."""
    import matplotlib.ticker as ticker

    span = max(high - low, 1)
    step = 1
    while span / step > 6:
        step *= 2
    axis.yaxis.set_major_locator(ticker.MultipleLocator(step))
    axis.yaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _: hex_text(v)))
    margin = max(span * 0.08, 1)
    axis.set_ylim(low - margin, high + margin)


def describe(trace):
    """The chart's title and subtitle: registers, target, dead band, step, run time, counts."""
    s = trace["settings"]
    source = str(s.get("input_register", "input"))
    if "adc_channel" in s:
        source += f" ({s['adc_channel']})"
    target, band = s.get("target", trace["target"][0]), s.get("dead_band")
    band_text = f" ± {band}" if isinstance(band, int) else ""
    length = run_length_ms(trace)
    title = (f"Servo run: {source} → {s.get('output_register', 'output')}, target {hex_text(target)}{band_text}, "
             f"step {s.get('step', '?')}, run of {length / 1000:.3g} s")
    readings = [r for r in trace["reading"] if r is not None]
    count = s.get("readings", readings[-1] if readings else 0)
    early = sum(1 for a in trace["after_write"] if a is False)
    sub = f"{count:,} readings"
    if early:
        sub += f" ({early} taken before the first output write, not drawn)"
    settled = first_within_band(trace)
    if settled is not None:
        sub += f"; first within the dead band at {trace['time_ms'][settled]:.1f} ms, reading {trace['reading'][settled]}"
    else:
        sub += "; never within the dead band"
    if "ended" in s:
        sub += f"; ended {s['ended']}"
    return title, sub


def after_settling(trace):
    """From the first reading within the dead band on: its time, the lowest and highest reading, the share within."""
    settled = first_within_band(trace)
    if settled is None:
        return None
    values = [v for v in trace["input"][settled:] if v is not None]
    low, high = trace["band_low"][settled], trace["band_high"][settled]
    within = sum(1 for v in values if low <= v <= high)
    return trace["time_ms"][settled], min(values), max(values), within / len(values)


def input_unit(settings):
    """The unit of the servo's input as the QV6204's register map gives it: for the FIFO, the ADC
    channel's ("0.0244 %FS per count"); "" when the map or the channel is not known."""
    try:
        from . import regmap
        chip = regmap.load()
        channel = str(settings.get("adc_channel", "")).removeprefix("ADCCON_")
        register = chip.register(str(settings.get("input_register", "")).removeprefix("rd_"))
    except (ImportError, OSError, KeyError, ValueError):
        return ""
    if register.fifo is not None:
        for conversion in register.fifo.channels.values():
            if conversion.name == channel and conversion.unit:
                return f"{conversion.scale:.3g} {conversion.unit} per count"
        return ""
    return f"{register.scale:.3g} {register.unit} per count" if getattr(register, "unit", None) else ""


def zoom_end_ms(trace, length):
    """Where the zoom panel ends: past the settling, or a tenth of the run."""
    settled = first_within_band(trace)
    if settled is None:
        return max(length / 10, 1e-3)
    return min(length, max(trace["time_ms"][settled] * 1.6, 0.5))


def _panels(trace, top, bottom, start, end, seconds):
    scale = 1000.0 if seconds else 1.0
    drawn = [i for i, v in enumerate(trace["input"]) if v is not None and trace["after_write"][i] is not False]
    t = [trace["time_ms"][i] for i in drawn]
    xs, ys = decimate(t, [trace["input"][i] for i in drawn], start, end)
    target, low, high = trace["target"][0], trace["band_low"][0], trace["band_high"][0]
    top.axhspan(low, high, color="tab:green", alpha=0.2, label="dead band")
    top.axhline(target, color="tab:green", linewidth=1, label=f"target {hex_text(target)}")
    few = len(xs) < 200
    top.plot([x / scale for x in xs], ys, ".-" if few else "-", color="tab:blue", markersize=3, linewidth=0.8,
             label="input reading")
    # The output as written: its initial value, then the value after each reading.
    reads = [i for i, v in enumerate(trace["input"]) if v is not None]
    initial = trace["settings"].get("initial_output", trace["output"][reads[0]] if reads else 0)
    ot, ov = [start], [initial]
    for i in reads:
        if trace["time_ms"][i] < start:
            ov[0] = trace["output"][i]
        elif trace["time_ms"][i] <= end:
            ot.append(trace["time_ms"][i])
            ov.append(trace["output"][i])
    ot.append(end)
    ov.append(ov[-1])
    oxs, oys = decimate(ot, ov, start, end)
    bottom.step([x / scale for x in oxs], oys, where="post", color="tab:orange", linewidth=1, label="output written")
    lows = ys + [low, target]
    highs = ys + [high, target]
    hex_ticks(top, min(lows), max(highs))
    hex_ticks(bottom, min(oys), max(oys))
    settled = first_within_band(trace)
    if settled is not None and start <= trace["time_ms"][settled] <= end:
        for axis in (top, bottom):
            axis.axvline(trace["time_ms"][settled] / scale, color="tab:red", linestyle="--", linewidth=1)
    for axis in (top, bottom):
        axis.set_xlim(start / scale, end / scale)
        axis.grid(True, alpha=0.3)
        axis.tick_params(labelsize=8)
    bottom.set_xlabel("time since the run started (s)" if seconds else "time since the run started (ms)", fontsize=9)


def draw(trace, out, title=None):
    """Draws the chart into the file ``out`` (its ending names the format, e.g. .png): 1000 x 600 pixels."""
    import matplotlib.pyplot as plt

    fig = figure(trace, title)
    fig.savefig(out)
    plt.close(fig)


def figure(trace, title=None):
    """The chart as a matplotlib figure: the whole run on the left, its first part on the right."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    length = run_length_ms(trace)
    heading, sub = describe(trace)
    fig = plt.figure(figsize=(SIZE_PX[0] / 100, SIZE_PX[1] / 100), dpi=100)
    grid = fig.add_gridspec(2, 2, width_ratios=[2.3, 1], height_ratios=[3, 2], left=0.085, right=0.985,
                            bottom=0.09, top=0.87, wspace=0.2, hspace=0.12)
    whole_top = fig.add_subplot(grid[0, 0])
    whole_bottom = fig.add_subplot(grid[1, 0], sharex=whole_top)
    zoom_top = fig.add_subplot(grid[0, 1])
    zoom_bottom = fig.add_subplot(grid[1, 1], sharex=zoom_top)
    _panels(trace, whole_top, whole_bottom, 0.0, length, length >= 2000)
    zoom_end = zoom_end_ms(trace, length)
    _panels(trace, zoom_top, zoom_bottom, 0.0, zoom_end, False)
    s = trace["settings"]
    source = str(s.get("input_register", "input"))
    unit = input_unit(s)
    whole_top.set_ylabel(f"input: {source}" + (f"\n{unit}" if unit else ""), fontsize=9)
    whole_bottom.set_ylabel(f"output: {s.get('output_register', 'output')}", fontsize=9)
    whole_top.set_title("whole run", fontsize=9, loc="left")
    zoom_top.set_title(f"first {zoom_end:.3g} ms", fontsize=9, loc="left")
    whole_top.legend(loc="upper right", fontsize=8)
    settling = after_settling(trace)
    if settling is not None:
        at, low, high, share = settling
        span = f"every reading {hex_text(low)}" if low == high else f"readings {hex_text(low)} to {hex_text(high)}"
        whole_top.text(0.5, 0.6, f"from {at:.1f} ms on: {span}, {share:.1%} within the dead band",
                       transform=whole_top.transAxes, fontsize=8.5, ha="center", va="center",
                       bbox={"boxstyle": "round", "facecolor": "white", "edgecolor": "0.7"})
    zoom_bottom.legend(loc="upper right", fontsize=8)
    for axis in (whole_top, zoom_top):
        plt.setp(axis.get_xticklabels(), visible=False)
    fig.suptitle(title or heading, fontsize=11, y=0.975)
    fig.text(0.5, 0.915, sub, ha="center", fontsize=8.5, color="0.25")
    return fig


def matplotlib_advice(executable=None, prefix=None, base_prefix=None):
    """How to install matplotlib for the Python that runs this: apt for Debian's own, pip in a venv or any other."""
    executable = executable or sys.executable
    prefix = sys.prefix if prefix is None else prefix
    base_prefix = getattr(sys, "base_prefix", sys.prefix) if base_prefix is None else base_prefix
    in_venv = prefix != base_prefix
    if not in_venv and os.path.realpath(executable).startswith("/usr/bin/"):
        return "install it with: sudo apt-get install python3-matplotlib"
    return f"install it with: {executable} -m pip install matplotlib"


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m kespcomm.plot",
                                     description="Draw a servo run's trace (CSV) as a chart.")
    parser.add_argument("trace", help="the trace file the servo run wrote")
    parser.add_argument("-o", "--output", default="servo.png", help="the chart's file (default servo.png)")
    parser.add_argument("--title", help="the chart's title (default: the run's registers and settings)")
    parser.add_argument("--version", action="version", version=f"kespcomm.plot {__version__}")
    args = parser.parse_args(argv)
    try:
        trace = read_trace(args.trace, readings_only=True)
    except (OSError, ValueError) as e:
        print(f"kespcomm.plot: {e}", file=sys.stderr)
        return 1
    if not any(v is not None for v in trace["input"]):
        print(f"kespcomm.plot: {args.trace} has no readings", file=sys.stderr)
        return 1
    try:
        draw(trace, args.output, args.title)
    except ImportError:
        print(f"kespcomm.plot: matplotlib is not installed; {matplotlib_advice()}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
