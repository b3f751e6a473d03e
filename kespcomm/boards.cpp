// Several boards at once: a state of its own for each open board, the board
// each thread's flat API calls work on, and the lock that takes the calls on
// one board one at a time.
#include <new>

#include "library.h"

namespace {
// Null: the default board.
thread_local KespBoard* selected_board = nullptr;
}  // namespace

KespBoard::KespBoard() { usb_link.use_native = use_native; }

KespBoard::KespBoard(UsesSettings)
    : native_mask(&nKespNativeSMBusCommandsBitmask),
      supports_native(&bKespSupportsNativeSMBusCommands),
      use_native(&bKespUseNativeSMBusCommands) {
    usb_link.use_native = use_native;
}

KespBoard& current_board() { return selected_board != nullptr ? *selected_board : library_state.default_board; }

BoardCall::BoardCall() : BoardCall(NoInit{}) { kespcomm_lazy_init(); }

BoardCall::BoardCall(NoInit) : board_(current_board()) { board_.lock.lock(); }

BoardCall::~BoardCall() { board_.lock.unlock(); }

extern "C" {

KespBoard* KespBoardOpen(const char* name) {
    kespcomm_lazy_init();
    KespBoard* board = new (std::nothrow) KespBoard();
    if (board == nullptr) return nullptr;
    KespBoard* const before = selected_board;
    selected_board = board;
    const bool found = KespBoardConnectByName(name) == 1;
    if (found) KespSupportsNativeSMBusCommands();
    selected_board = before;
    if (!found) {
        delete board;
        return nullptr;
    }
    ++library_state.boards_open;
    return board;
}

void KespBoardClose(KespBoard* board) {
    if (board == nullptr || board == &library_state.default_board) return;
    {
        const std::lock_guard<std::recursive_mutex> lock(board->lock);
        board->active_link->Close();
    }
    if (selected_board == board) selected_board = nullptr;
    --library_state.boards_open;
    delete board;
}

KespBoard* KespBoardSelect(KespBoard* board) {
    KespBoard* const before = selected_board;
    selected_board = board == &library_state.default_board ? nullptr : board;
    return before;
}

}  // extern "C"
