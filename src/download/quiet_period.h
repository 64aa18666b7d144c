#pragma once

#include <coroutine>

namespace ledsign::download {

inline constexpr int kStallSleepMs = 50; // one quiet period
inline constexpr int kMaxStallSleeps = 20;

// One quiet period of the echo wait's stall rule: 50 ms in which nobody looks at the line.
struct QuietPeriod {
    // At the fast pace: the period ends early once the line may have input (see
    // Link::AwaitInput). Otherwise its 50 ms pass in full.
    bool endsOnInput = false;
    // The rest of the period that a wake without input cut short: it keeps its end, and the
    // stall rule does not count it again.
    bool continuesLast = false;
};

// How a parked period ended.
enum class PeriodEnd {
    TimeUp,           // its 50 ms are over
    InputMayHaveCome, // the line stirred before that (only a period that ends on input)
};

// Who spends the quiet periods of downloads that share one thread: an event loop
// (download_loop_linux.h). One driver serves one line.
class QuietPeriodDriver {
public:
    virtual ~QuietPeriodDriver() = default;
    // The download parks here for `period`. The driver resumes `download` once the period is
    // over, or, for one that ends on input, as soon as the line may have input, having written
    // which it was to `ending` first. A wake need not mean input: the download looks, and
    // parks again for the rest of the period when nothing came.
    virtual void Park(QuietPeriod period, PeriodEnd& ending, std::coroutine_handle<> download) = 0;
};

// How a download that runs straight through on its caller's thread spends a quiet period of
// the steady pace: 50 ms on that thread. The editor sleeps and then lets its window take
// events; a program without a window just sleeps (SleepInPlace). At the fast pace the download
// waits for input on the line itself instead (Link::AwaitInput).
class QuietPeriodInPlace {
public:
    virtual ~QuietPeriodInPlace() = default;
    virtual void SpendQuietPeriod() = 0;
};

// Sleeps each quiet period out on the calling thread; the same object serves any number of
// downloads on any threads.
QuietPeriodInPlace& SleepInPlace();

} // namespace ledsign::download
