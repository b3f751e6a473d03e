// Whether the board still answers, for the menus to say so after an action
// that failed.
#ifndef CONSOLE_BOARD_STATE_H
#define CONSOLE_BOARD_STATE_H

enum class BoardSilence {
    answering,
    link_closed,  // the link has closed: the device went away or its port failed
    no_reply,     // the last exchange got not a single byte, nor did a read the length of the read time-outs after it
    late_reply,   // the last exchange got no byte in time, but its reply came after it
};

// Asks the library (KespBoardConnected, KespCommResultCharCount): meant for
// right after an exchange that failed; after one that succeeded it says
// answering. After one that got no byte it waits once more, as long as the
// read time-outs, for a reply that comes late (KespCommStringRead).
BoardSilence board_silence();

// When the board no longer answers: prints one line saying so and how to
// reconnect, and returns true. Otherwise prints nothing.
bool report_board_not_answering();

#endif
