#pragma once

// The coroutine plumbing of the download, and nothing else.
//
// A Task<T> is a routine that may stop halfway, at a co_await, and be carried on later from
// where it stopped. The download is written as such routines (downloader.h), so that the same
// code serves two callers: the editor runs it straight through on its window's thread, where
// nothing ever stops it (RunToEnd); an event loop runs the downloads to many signs on one
// thread, each parked at its echo wait until its line has input or its time is up
// (download_loop.h).
//
// How a task behaves:
// - It is lazy: creating one runs none of its body. It starts when another task awaits it
//   (`co_await SendFrame(...)`) or when its owner calls Start().
// - When it ends, control goes straight back to the task that awaited it ("symmetric
//   transfer": the awaiting task is resumed in place of a return, so the stack stays flat
//   however often a download parks and resumes). The outermost task returns to whoever
//   started or resumed it last.
// - Its result, or the exception that ended it, goes to its awaiter (co_await gives the value
//   or rethrows), or to its owner through Result().
// - The task owns its routine's frame: destroying the task ends a routine that has not
//   finished, running the destructors of what it holds.
//
// Where a routine parks is decided by the awaiter it meets (the download's quiet period): one
// that suspends hands its handle to someone who resumes it later; Task itself never parks.

#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ledsign::download {

template <typename T = void> class Task;

namespace task_detail {

// What every task's promise holds whatever its result: who awaits it, and how it failed.
struct PromiseBase {
    std::coroutine_handle<> awaiting; // none for an outermost task
    std::exception_ptr error;

    // At its end the task resumes its awaiter, if any, in its own place.
    struct HandBack {
        bool await_ready() const noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(const std::coroutine_handle<Promise> ended) noexcept {
            const std::coroutine_handle<> next = ended.promise().awaiting;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };

    std::suspend_always initial_suspend() const noexcept { return {}; }
    HandBack final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
    void RethrowFailure() const {
        if (error) {
            std::rethrow_exception(error);
        }
    }
};

template <typename T> struct Promise final : PromiseBase {
    std::optional<T> value;

    Task<T> get_return_object();
    void return_value(T result) { value.emplace(std::move(result)); }
    T TakeResult() {
        RethrowFailure();
        return std::move(*value);
    }
};

template <> struct Promise<void> final : PromiseBase {
    Task<void> get_return_object();
    void return_void() const noexcept {}
    void TakeResult() const { RethrowFailure(); }
};

} // namespace task_detail

template <typename T> class [[nodiscard]] Task final {
public:
    using promise_type = task_detail::Promise<T>;

    Task(Task&& other) noexcept : m_routine(std::exchange(other.m_routine, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Destroy();
            m_routine = std::exchange(other.m_routine, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Destroy(); }

    // For the owner of an outermost task: runs it until it first parks or ends.
    void Start() { m_routine.resume(); }
    bool Done() const { return m_routine.done(); }
    // Once Done(): its value, or the exception that ended it.
    T Result() { return m_routine.promise().TakeResult(); }

    // `co_await task` inside another task: runs it, and carries on with its result once it
    // has ended (at once, when it never parks).
    auto operator co_await() && noexcept {
        struct Awaiter {
            std::coroutine_handle<promise_type> routine;

            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(const std::coroutine_handle<> awaiting) noexcept {
                routine.promise().awaiting = awaiting;
                return routine;
            }
            T await_resume() { return routine.promise().TakeResult(); }
        };
        return Awaiter{m_routine};
    }

private:
    friend promise_type;
    explicit Task(const std::coroutine_handle<promise_type> routine) : m_routine(routine) {}
    void Destroy() {
        if (m_routine) {
            m_routine.destroy();
        }
    }

    std::coroutine_handle<promise_type> m_routine;
};

template <typename T> Task<T> task_detail::Promise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<Promise>::from_promise(*this));
}

inline Task<void> task_detail::Promise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<Promise>::from_promise(*this));
}

// Runs a task straight through on this thread and gives its result: for a caller whose task
// never parks (the editor's download, which spends its quiet periods sleeping in place).
template <typename T> T RunToEnd(Task<T> task) {
    task.Start();
    if (!task.Done()) {
        throw std::logic_error("a task to be run straight through has parked");
    }
    return task.Result();
}

} // namespace ledsign::download