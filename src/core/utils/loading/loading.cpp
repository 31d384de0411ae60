#include "core/utils/loading/loading.h"

#include "core/platform/main_loop.h"

namespace quelt {
namespace {

class LoopTimers final : public LoadingTimers {
 public:
  std::uint64_t after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    return runAfter(delay, std::move(fn));
  }
  void cancel(std::uint64_t id) override {
    if (id) cancelSource(static_cast<unsigned int>(id));
  }
};

struct State {
  LoadingStyle style;
  LoadingFrame frame;
  // The input-while-shown flag: blocked by show, passing again after a
  // dismiss has hidden the overlay.
  bool blockFlag = false;
  // Shows whose delay is still running: input is blocked from the call on.
  int pendingShows = 0;
  bool appliedBlock = false;
  LoadingView* view = nullptr;
  std::shared_ptr<LoadingTimers> timers = std::make_shared<LoopTimers>();
  // Counts presentations, so a toast's timer hides only its own toast.
  std::uint64_t generation = 0;
  std::uint64_t toastTimer = 0;
  // Counts the calls that start or end a piece of work, so a success toast
  // still waiting for its delay knows when newer work has come since.
  std::uint64_t calls = 0;
};

State& state() {
  static State s;
  return s;
}

bool computeBlocked(const State& s) {
  return s.blockFlag && (s.frame.content != LoadingContent::none || s.pendingShows > 0);
}

void applyInput() {
  State& s = state();
  const bool blocked = computeBlocked(s);
  s.frame.blocksInput = blocked;
  if (blocked == s.appliedBlock) return;
  s.appliedBlock = blocked;
  if (s.view) s.view->setInputBlocked(blocked);
}

void cancelToast() {
  State& s = state();
  if (s.toastTimer) s.timers->cancel(s.toastTimer);
  s.toastTimer = 0;
}

// Hides whatever shows; `done` runs once nothing shows any more.
void hideNow(std::function<void()> done) {
  State& s = state();
  cancelToast();
  auto hidden = [done = std::move(done)] {
    State& st = state();
    st.frame.content = LoadingContent::none;
    st.frame.text.clear();
    applyInput();
    if (done) done();
  };
  if (s.view && s.frame.content != LoadingContent::none)
    s.view->hide(std::move(hidden));
  else
    hidden();
}

void present(LoadingContent content, std::string text) {
  State& s = state();
  cancelToast();
  ++s.generation;
  s.frame.content = content;
  s.frame.text = std::move(text);
  applyInput();
  if (s.view) s.view->present(s.frame);
  if (content == LoadingContent::success || content == LoadingContent::error) {
    const auto mine = s.generation;
    s.toastTimer = s.timers->after(s.style.toastDuration, [mine] {
      State& st = state();
      st.toastTimer = 0;
      if (st.generation == mine) hideNow(nullptr);
    });
  }
}

}  // namespace

Loading::Loading() {
  State& s = state();
  s.style = LoadingStyle{};
  if (s.view) s.view->applyStyle(s.style);
}

void Loading::show(std::chrono::milliseconds delay) {
  State& s = state();
  s.blockFlag = true;
  ++s.calls;
  ++s.pendingShows;
  applyInput();
  s.timers->after(delay, [] {
    State& st = state();
    --st.pendingShows;
    present(LoadingContent::spinner, kLoadingText);
  });
}

void Loading::success(std::chrono::milliseconds delay) {
  // A success of earlier work that falls due after a newer show or error
  // would cover what that newer work shows (its failure, say): it is dropped.
  const auto mine = ++state().calls;
  state().timers->after(delay, [mine] {
    if (state().calls == mine) present(LoadingContent::success, kSuccessText);
  });
}

void Loading::error(const std::string& message) {
  ++state().calls;
  state().timers->after(std::chrono::milliseconds(0), [message] { present(LoadingContent::error, message); });
}

namespace {
Task<void> awaitHidden(Completion<void> gone) { co_await gone; }
}  // namespace

Task<void> Loading::dismiss(std::chrono::milliseconds delay) {
  // The delay runs from the call, whether or when the caller awaits.
  Completion<void> gone;
  state().timers->after(delay, [gone]() mutable {
    hideNow([gone]() mutable {
      state().blockFlag = false;
      applyInput();
      gone.complete();
    });
  });
  return awaitHidden(gone);
}

const LoadingFrame& Loading::frame() { return state().frame; }
bool Loading::inputBlocked() { return computeBlocked(state()); }
const LoadingStyle& Loading::style() { return state().style; }

void Loading::setView(LoadingView* view) {
  State& s = state();
  s.view = view;
  if (!view) return;
  view->applyStyle(s.style);
  view->setInputBlocked(s.appliedBlock);
  if (s.frame.content != LoadingContent::none) view->present(s.frame);
}

void Loading::setViewIfCurrent(LoadingView* current, LoadingView* view) {
  if (state().view == current) setView(view);
}

void Loading::setTimers(std::shared_ptr<LoadingTimers> timers) {
  state().timers = timers ? std::move(timers) : std::make_shared<LoopTimers>();
}

void Loading::resetForTesting() {
  State& s = state();
  cancelToast();
  LoadingView* view = s.view;
  s = State{};
  s.view = view;
}

}  // namespace quelt
