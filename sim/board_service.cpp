/*
 * Works out how long a serving thread may sleep before the next reply byte is due.
 */
#include "sim/board_service.h"

#include <algorithm>

namespace kespsim {

int BoardService::poll_timeout_ns() const {
    if (line_.empty()) return -1;
    auto wait = line_.next_arrival() - Clock::now();
    long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    // An arrival already past gives 0, because a negative time-out would read as no reply coming.
    return ns < 0 ? 0 : static_cast<int>(std::min<long long>(ns, 500'000'000));
}

}  // namespace kespsim
