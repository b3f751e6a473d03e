/*
 * Tells a closed link, a silent board and a slow one apart after an exchange, and turns each into
 * advice for the user. The reply count of the last exchange is the evidence, so the question has
 * to be asked before another exchange replaces it.
 */
#include "console/board_state.h"

#include <iostream>

#include "kespcomm/kespcomm.h"

BoardSilence board_silence() {
    if (!KespBoardConnected()) return BoardSilence::link_closed;
    if (KespCommResultCharCount() != 0) return BoardSilence::answering;
    // This read replaces the count tested above, so the order matters: bytes counted now came
    // after the time-out.
    KespCommStringRead(199, 0);
    return KespCommResultCharCount() == 0 ? BoardSilence::no_reply : BoardSilence::late_reply;
}

// Ask once per failure: the extra read may itself collect the late reply, and a second call would
// then find a non-zero count.
bool report_board_not_answering() {
    switch (board_silence()) {
    case BoardSilence::answering: return false;
    case BoardSilence::link_closed:
        std::cout << "The board is not answering: its link has closed (unplugged or powered off?). "
                     "Check the cable and the power, then disconnect (D) and connect again (C)."
                  << std::endl;
        return true;
    case BoardSilence::no_reply:
        std::cout << "The board is not answering: not a single byte came back within the read time-out. "
                     "Check the cable and the power, then disconnect (D) and connect again (C)."
                  << std::endl;
        return true;
    case BoardSilence::late_reply:
        std::cout << "The board answers too late: its reply came after the read time-out. "
                     "Raise the read time-outs (A in the main menu) and try again."
                  << std::endl;
        return true;
    }
    return false;
}
