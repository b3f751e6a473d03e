// Several boards at once: a state of its own for each open board, the board
// each thread's flat API calls work on, and the lock that takes the calls on
// one board one at a time.
#include <new>

#include "library.h"

namespace {
// Null: the default board.
thread_local KespBoard* selected_board = nullptr;
}  // namespace

KespBoard::KespBoard(Link_Log& log) {
    use_log(log);
    usb_link.Use_Binding(TheFTDIdll);
}

// A board whose settings are the library's global variables. The pointers are set before the body
// runs, so use_log hands the USB link the global native flag.
KespBoard::KespBoard(Link_Log& log, UsesSettings)
    : native_mask(&nKespNativeSMBusCommandsBitmask),
      supports_native(&bKespSupportsNativeSMBusCommands),
      use_native(&bKespUseNativeSMBusCommands),
      spi_cpol(&gSPI_cpol),
      spi_cpha(&gSPI_cpha),
      spi_msb_first(&gSPI_msb_first) {
    use_log(log);
}

void KespBoard::use_log(Link_Log& log) {
    for (Connection* link : {static_cast<Connection*>(&null_link), static_cast<Connection*>(&rs232_link),
                             static_cast<Connection*>(&usb_link), static_cast<Connection*>(&network_link),
                             static_cast<Connection*>(&server_link)})
        link->Use_Log(log);
    usb_link.use_native = use_native;
}

KespBoard& current_board() { return selected_board != nullptr ? *selected_board : library_state.default_board; }

// Delegating takes the lock first, so the lazy initialisation runs with the board already held.
BoardCall::BoardCall() : BoardCall(NoInit{}) { kespcomm_lazy_init(); }

// The board is fixed here, so a change of selection during the call cannot make the destructor
// unlock another one. The mutex is recursive: a thread may nest these calls on one board.
BoardCall::BoardCall(NoInit) : board_(current_board()) {
    board_.lock.lock();
    board_.server_link.begin_call();
}

BoardCall::~BoardCall() {
    board_.server_link.end_call();
    board_.lock.unlock();
}

extern "C" {

KespBoard* KespBoardOpen(const char* name) {
    kespcomm_lazy_init();
    KespBoard* board = new (std::nothrow) KespBoard(library_state.link_log);
    if (board == nullptr) return nullptr;
    KespBoard* const before = selected_board;
    // Connecting and the capability query work on the thread's selected board, so the new one is
    // selected for both and the caller's selection put back on success and failure alike.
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
        // The inner scope releases the lock before the delete, which destroys the mutex.
        const std::lock_guard<std::recursive_mutex> lock(board->lock);
        board->active_link->Close();
    }
    // Selection is per thread, so only the calling thread's is reset; no other thread may still
    // have this board selected or in use.
    if (selected_board == board) selected_board = nullptr;
    --library_state.boards_open;
    delete board;
}

// The default board is stored as null and so also returned as null; passing the result back
// restores the earlier selection.
KespBoard* KespBoardSelect(KespBoard* board) {
    KespBoard* const before = selected_board;
    selected_board = board == &library_state.default_board ? nullptr : board;
    return before;
}

}  // extern "C"
