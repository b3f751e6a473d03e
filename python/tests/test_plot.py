"""kespcomm.plot on small traces written here: what the chart names, spans and draws."""

import subprocess
import sys

import pytest

from kespcomm import __version__, plot

SETTINGS = """# demo6204 servo trace
# input_register=rd_FIFO
# adc_channel=ADCCON_CURRENT_CS1
# output_register=wr_FINECALTHRU1
# initial_output=768
# target=32
# dead_band=1
# step=1
# duration_ms=2500
"""
HEADER = "time_ms,input,target,band_low,band_high,output,pass,reading,after_write\n"


def trace_file(tmp_path, rows, end="# passes={passes}\n# readings={readings}\n# elapsed_ms=2500\n# ended=when its time was up\n"):
    """A trace of the given (time_ms, input or None, output, after_write) passes."""
    lines, readings = [], 0
    for n, (t, value, output, after) in enumerate(rows, start=1):
        if value is None:
            lines.append(f"{t:.3f},,32,31,33,{output},{n},,\n")
        else:
            readings += 1
            lines.append(f"{t:.3f},{value},32,31,33,{output},{n},{readings},{1 if after else 0}\n")
    path = tmp_path / "trace.csv"
    path.write_text(SETTINGS + HEADER + "".join(lines) + end.format(passes=len(rows), readings=readings))
    return path


def settling_rows():
    """A stray first reading, a fall from 0x30 to the band within 20 ms, then a long stay there."""
    rows = [(0.01, None, 768, None), (0.02, 12, 769, False)]
    output = 769
    for k in range(16):
        output -= 1
        rows.append((1.0 + k, 0x30 - k, output, True))
    rows += [(20.0 + k * 0.5, 0x21 if k % 2 else 0x20, output, True) for k in range(4900)]
    return rows


@pytest.fixture
def matplotlib():
    return pytest.importorskip("matplotlib")


def test_chart_names_its_settings_spans_the_run_and_draws_no_stray_reading(tmp_path, matplotlib):
    trace = plot.read_trace(trace_file(tmp_path, settling_rows()), readings_only=True)
    fig = plot.figure(trace)
    whole_top, whole_bottom, zoom_top, zoom_bottom = fig.axes
    title = fig._suptitle.get_text()
    for part in ("rd_FIFO", "ADCCON_CURRENT_CS1", "wr_FINECALTHRU1", "target 0x0020 ± 1", "step 1", "run of 2.5 s"):
        assert part in title
    sub = " ".join(t.get_text() for t in fig.texts)
    assert "4,917 readings" in sub and "1 taken before the first output write" in sub
    assert "reading 17" in sub  # the console's count: the stray one is reading 1
    # The input's unit from the register map: the FIFO's CURRENT_CS1 channel, 100/4096 %FS a count.
    assert whole_top.get_ylabel() == "input: rd_FIFO\n0.0244 %FS per count"
    assert whole_bottom.get_ylabel() == "output: wr_FINECALTHRU1"
    assert whole_top.get_xlim() == (0.0, 2.5)  # seconds, the whole run
    assert [t.get_text() for t in whole_top.texts] == [
        "from 16.0 ms on: readings 0x0020 to 0x0021, 100.0% within the dead band"]
    assert zoom_top.get_xlim()[1] < 30  # milliseconds, past the settling
    fig.canvas.draw()
    labels = [t.get_text() for t in whole_top.get_yticklabels() if t.get_text()]
    assert labels and all(label.startswith("0x") and len(label) == 6 for label in labels)
    input_line = [line for line in whole_top.get_lines() if line.get_label() == "input reading"][0]
    assert 12 not in input_line.get_ydata()  # the reading from before the first write
    assert max(input_line.get_ydata()) == 0x30
    assert len(input_line.get_xdata()) <= 2 * plot.COLUMNS_PER_PANEL
    zoom_line = [line for line in zoom_top.get_lines() if line.get_label() == "input reading"][0]
    assert list(zoom_line.get_ydata()[:3]) == [0x30, 0x2F, 0x2E]  # the first part drawn point by point


@pytest.mark.parametrize("count, kept", [(10, 10), (1400, 1400), (50000, None)])
def test_decimation_keeps_few_points_and_every_excursion(count, kept):
    times = [k * 0.1 for k in range(count)]
    values = [100 if k == count // 2 else k % 7 for k in range(count)]
    xs, ys = plot.decimate(times, values, 0.0, times[-1])
    if kept is not None:
        assert ys == values
    else:
        assert len(xs) <= 2 * plot.COLUMNS_PER_PANEL
        assert max(ys) == 100 and min(ys) == 0 and sorted(xs) == xs


def test_old_traces_are_still_read(tmp_path):
    path = tmp_path / "old.csv"
    path.write_text("time_ms,input,target,band_low,band_high,output,pass\n"
                    "0.1,,32,31,33,768,1\n0.2,48,32,31,33,767,2\n0.3,32,32,31,33,767,3\n")
    trace = plot.read_trace(path)
    assert trace["reading"] == [None, 1, 2] and trace["settings"] == {}
    assert plot.first_within_band(trace) == 2


@pytest.mark.parametrize("executable, prefix, base, advice", [
    ("/usr/bin/python3", "/usr", "/usr", "sudo apt-get install python3-matplotlib"),
    ("/home/u/v/bin/python3", "/home/u/v", "/usr", "/home/u/v/bin/python3 -m pip install matplotlib"),
    ("/opt/py/bin/python3.12", "/opt/py", "/opt/py", "/opt/py/bin/python3.12 -m pip install matplotlib"),
])
def test_matplotlib_advice_fits_the_python_that_runs(executable, prefix, base, advice):
    assert plot.matplotlib_advice(executable, prefix, base).endswith(advice)


def test_version_and_a_trace_without_readings(tmp_path):
    run = subprocess.run([sys.executable, "-m", "kespcomm.plot", "--version"], capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout == f"kespcomm.plot {__version__}\n"
    empty = trace_file(tmp_path, [(0.01, None, 768, None)])
    assert plot.main([str(empty), "-o", str(tmp_path / "x.png")]) == 1
    assert not (tmp_path / "x.png").exists()
