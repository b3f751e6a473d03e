#!/usr/bin/env python3
"""Boards in parallel from Python: read-words per second on one board from
one thread, and on two and four boards from a thread each, on the simulated
boards with the realistic link at 921,600 baud (USB frames, wire and bus time:
the D2XX model).

    KESPCOMM_LIBRARY=build/bin/libkespcomm.so PYTHONPATH=python python3 bench/python_boards_bench.py [--reads N]

Each board takes its calls under its own lock, so boards on different threads
wait for their own USB frames side by side; the goal is two boards at 1.8
times one board or better.
"""

import argparse
import contextlib
import os
import statistics
import threading
import time

RATE = 921600  # as kespcomm_boards_bench, whose C figures these stand beside
os.environ.setdefault("KESPSIM_REALISTIC", "1")
os.environ.setdefault("KESPSIM_USB_DEVICES", "4")
os.environ.setdefault("KESPSIM_RATES", str(RATE))
os.environ["KESPCOMM_SERIAL_PORTS"] = ""

import ctypes  # noqa: E402

import kespcomm  # noqa: E402

GENERIC = 0x48
GOAL = 1.8


def link_at_one_rate(rate):
    dll = kespcomm._lib.library()._dll
    ctypes.c_bool.in_dll(dll, "gAutoBaudFlag").value = False
    ctypes.c_int.in_dll(dll, "gForcedBaudRate").value = rate


def read_words(board, count, times):
    for _ in range(count):
        began = time.perf_counter()
        board.smbus.read_word_data(GENERIC, 0x10)
        times.append(time.perf_counter() - began)


def rate(boards, count, rounds):
    """The best of ``rounds`` runs: read-words per second of all the boards together, and the calls' times."""
    best, all_times = 0.0, []
    for _ in range(rounds):
        times = [[] for _ in boards]
        threads = [threading.Thread(target=read_words, args=(b, count, t)) for b, t in zip(boards, times)]
        began = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        best = max(best, count * len(boards) / (time.perf_counter() - began))
        all_times += [t for ts in times for t in ts]
    return best, all_times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reads", type=int, default=500, help="read-words per board and run (default 500)")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each, the best one counts (default 3)")
    args = parser.parse_args()
    link_at_one_rate(RATE)
    names = [f"usb:KSIM100{n}" for n in range(4)]
    with contextlib.ExitStack() as stack:
        boards = [stack.enter_context(kespcomm.Board(name, simulate=True)) for name in names]
        for board in boards:
            board.smbus.read_word_data(GENERIC, 0x10)  # the link settled before timing
        one, times = rate(boards[:1], args.reads, args.rounds)
        print(f"one board, one thread:       {one:7.0f} read-words/s "
              f"(p50 {statistics.median(times) * 1e3:.2f} ms, "
              f"p99 {statistics.quantiles(times, n=100)[98] * 1e3:.2f} ms)")
        for n in (2, 4):
            together, _ = rate(boards[:n], args.reads, args.rounds)
            note = f" (goal {GOAL})" if n == 2 else ""
            print(f"{n} boards, a thread each:     {together:7.0f} read-words/s, "
                  f"{together / one:.2f} times one board{note}")


if __name__ == "__main__":
    main()
