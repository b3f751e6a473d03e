"""The simulated board's bench inputs (KESPSIM_BENCH): CS1 lags its DAC, the readings carry noise;
off, the inputs are exact and instant. (The stand-in reads its settings once a process: ctest
runs each function in a process of its own.)"""

import time

import pytest

import kespcomm


@pytest.fixture
def chip(request, monkeypatch):
    if request.param:
        monkeypatch.setenv("KESPSIM_BENCH", "1")
        monkeypatch.setenv("KESPSIM_BENCH_TAU_MS", "300")
    with kespcomm.Board(simulate=True) as board:
        yield kespcomm.QV6204(board)


@pytest.mark.parametrize("chip", [True], indirect=True, ids=["bench"])
def test_current_sense_follows_its_dac_with_a_lag_and_noise(chip):
    chip.write("FINECALTHRU1", 0)
    time.sleep(1.0)
    chip.write("FINECALTHRU1", 0x800)  # CS1 heads for 0x80
    at_once = chip.channels()["CURRENT_CS1"].data
    time.sleep(2.5)  # more than eight time constants
    settled = chip.channels()["CURRENT_CS1"].data
    assert at_once < 0x40, at_once
    assert abs(settled - 0x80) <= 2, settled
    temperatures = [float(chip.channels()["TEMP_INTERNAL"]) for _ in range(60)]
    assert len(set(temperatures)) > 1 and all(abs(t - 25.0) < 0.5 for t in temperatures)


@pytest.mark.parametrize("chip", [False], indirect=True, ids=["exact"])
def test_without_bench_the_inputs_are_exact_and_instant(chip):
    chip.write("FINECALTHRU1", 0x800)
    readings = [chip.channels() for _ in range(20)]
    assert {r["CURRENT_CS1"].data for r in readings} == {0x80}
    assert {float(r["TEMP_INTERNAL"]) for r in readings} == {25.0}
