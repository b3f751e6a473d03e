"""A board that restarts (its banner in pieces) or sends a stray byte after each reply never makes a read
from Python return a value it was not answered with."""

import pytest

import kespcomm
from conftest import GENERIC, kespsim

FAULTS = {
    "restarts": ["--restart-every=23", "--restart-banner-gap-us=1000"],
    "late surplus": ["--reply-surplus=1", "--reply-surplus-delay-us=20000"],
}

READS = {
    # (read, the right value): the pin stays low, so a banner byte would read high.
    "pin": (lambda board: board.pins[7], 0),
    "P8Bus": (lambda board: board.p8bus[0x0A], 0x5C),
    "SMBus word": (lambda board: board.smbus.read_word_data(GENERIC, 0x12), 0x1201),
}


def write_until_taken(board):
    for _ in range(50):
        try:
            board.p8bus[0x0A] = 0x5C
            return
        except OSError:
            pass
    pytest.fail("no P8Bus write was taken in 50 tries")


@pytest.mark.parametrize("fault", FAULTS)
def test_no_wrong_value_from_a_faulty_board(fault):
    with kespsim(*FAULTS[fault]) as (port, _), kespcomm.Board(port=port) as board:
        for name, (read, right) in READS.items():
            write_until_taken(board)
            wrong, failed = [], 0
            for _ in range(200):
                try:
                    value = read(board)
                except OSError:
                    failed += 1
                    continue
                if value != right:
                    wrong.append(value)
            assert wrong == [], f"{name}: {len(wrong)} wrong, {failed} failed of 200"
