// Every test case starts with the library as it was loaded (and the D2XX
// stand-in's boards at their defaults), so a test program gives the same
// results run as a whole as with one case per process.
#include <gtest/gtest.h>

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"

namespace {

class FreshLibrary : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        restore_initial_state();
        kespsim::standin::reset_to_defaults();
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshLibrary);
    return true;
}();

}  // namespace
