/*
 * Implements a test platform in which posted work, delayed work and timers run only when the test
 * drains the queue or advances the clock. Modal dialogs take scripted answers and record what they
 * showed, and login items and dates are stubbed. `async` queues work under a mutex and wakes
 * waiters. `advance` steps the test clock to each due timer or delayed item in time order, so
 * callbacks see the clock at their own due time. `runModal` snapshots an alert's fields and
 * pop-ups through the same depth-first walk that the answer builders use to find them.
 */
#include "test_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace apptest {

void TestLoop::async(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
  }
  // Notifying after the lock is released wakes a thread blocked in `waitUntil` or `awaitPosted`,
  // which can then take the mutex at once.
  posted_.notify_all();
}

void TestLoop::asyncAfter(double seconds, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Posts no notification: delayed work reaches `ready_` only inside `advance`, once the clock
  // passes `due`.
  delayed_.push_back({clock_.now() + seconds, std::move(work)});
}

std::shared_ptr<platform::Timer> TestLoop::scheduledTimer(double interval, bool repeats,
                                                          std::function<void()> block) {
  auto timer = std::make_shared<TestTimer>();
  timer->interval = interval;
  timer->repeats = repeats;
  // The first firing is one interval from now, e.g. interval 60 at clock 1000 fires at 1060.
  timer->next = clock_.now() + interval;
  timer->block = std::move(block);
  timers_.push_back(timer);
  return timer;
}

bool TestLoop::runOne() {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    if (ready_.empty()) return false;
    work = std::move(ready_.front());
    ready_.pop_front();
  }
  // Runs outside the lock, so the work can call `async` itself without deadlocking.
  work();
  return true;
}

void TestLoop::drain() {
  while (runOne()) {
  }
}

// Sleeps at most 20 ms between checks, so a condition changed by another thread without posting is
// still seen soon; the one-minute deadline is real time, not test-clock time.
void TestLoop::waitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    drain();
    if (done()) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the awaited condition did not come true";
      return;
    }
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !ready_.empty(); });
  }
}

void TestLoop::awaitPosted() {
  std::unique_lock lock(mutex_);
  // Returns at once if work is already queued; queued work is left for the caller to run.
  if (!posted_.wait_for(lock, std::chrono::minutes(1), [&] { return !ready_.empty(); }))
    ADD_FAILURE() << "nothing was posted to the main queue";
}

// Example at clock 1000 with a 10 s repeating timer and delayed work due at 1015, `advance(20)`:
// the timer fires at 1010, the work runs at 1015, the timer fires again at 1020, then the clock
// stays at 1020. Among timers due at the same time, the later one in `timers_` wins because of
// `<=`.
void TestLoop::advance(double seconds) {
  const double target = clock_.now() + seconds;
  for (;;) {
    drain();
    // The earliest timer or delayed work due by the target time.
    std::shared_ptr<TestTimer> timer;
    double when = target;
    for (auto& t : timers_)
      if (t->next <= when) {
        when = t->next;
        timer = t;
      }
    std::optional<std::size_t> delayed;
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < delayed_.size(); ++i)
        if (delayed_[i].due <= when && (!delayed || delayed_[i].due < delayed_[*delayed].due)) delayed = i;
      // On a tie, delayed work goes before the timer.
      if (delayed && (!timer || delayed_[*delayed].due <= timer->next)) {
        // `max` keeps the clock from moving back for work that was already overdue.
        clock_.now_ = std::max(clock_.now_, delayed_[*delayed].due);
        ready_.push_back(std::move(delayed_[*delayed].work));
        delayed_.erase(delayed_.begin() + static_cast<std::ptrdiff_t>(*delayed));
        // Restarting the loop drains the moved work before the next search, so it runs with the
        // clock at its due time.
        continue;
      }
    }
    if (!timer) break;
    clock_.now_ = std::max(clock_.now_, timer->next);
    if (timer->repeats) {
      // Moving on by exactly one interval lets the timer fire again in this same call whenever the
      // new time is still within the target.
      timer->next += timer->interval;
    } else {
      // A one-shot timer is removed before its block runs, so it is never chosen again.
      std::erase(timers_, timer);
    }
    // Work the block posts runs at the next loop's `drain`, before any later event.
    timer->block();
  }
  // The clock ends at exactly the target, even if the last event came earlier.
  clock_.now_ = target;
  drain();
}

namespace {

// Pre-order walk that keeps only text fields and pop-ups but descends into every view. This order
// gives the indexes of `ShownAlert::views` and `firstResponder` and the order in which `type`
// fills fields.
void flatten(const std::shared_ptr<platform::View>& view, std::vector<std::shared_ptr<platform::View>>& into) {
  if (dynamic_cast<platform::TextField*>(view.get()) || dynamic_cast<platform::PopUpButton*>(view.get()))
    into.push_back(view);
  for (const auto& sub : view->subviews) flatten(sub, into);
}

std::vector<std::shared_ptr<platform::View>> views(const platform::Alert& alert) {
  std::vector<std::shared_ptr<platform::View>> found;
  if (alert.accessoryView) flatten(alert.accessoryView, found);
  return found;
}

ShownView snapshot(const platform::View& view) {
  ShownView shown{};
  shown.frame = view.frame;
  if (auto* field = dynamic_cast<const platform::TextField*>(&view)) {
    using Kind = platform::TextField::Kind;
    // Any kind other than plain or secure is recorded as a label.
    shown.type = field->kind == Kind::plain    ? ShownView::Type::field
                 : field->kind == Kind::secure ? ShownView::Type::secureField
                                               : ShownView::Type::label;
    shown.placeholder = field->placeholderString;
    shown.text = field->stringValue;
  } else if (auto* popUp = dynamic_cast<const platform::PopUpButton*>(&view)) {
    shown.type = ShownView::Type::popUp;
    shown.items = popUp->itemTitles;
    shown.selected = popUp->indexOfSelectedItem;
    shown.pullsDown = popUp->pullsDown;
  }
  return shown;
}

}  // namespace

void TestApplication::terminate() {
  ++terminations;
  // Terminations are counted even without a delegate; a reply is recorded only while the delegate
  // is alive.
  if (auto delegate = delegate_.lock()) terminateReplies.push_back(delegate->applicationShouldTerminate(*this));
}

platform::ModalResponse TestApplication::runModal(platform::Alert& alert) {
  ShownAlert shown;
  shown.title = alert.messageText;
  shown.text = alert.informativeText;
  shown.buttons = alert.buttons;
  if (alert.accessoryView) shown.accessoryFrame = alert.accessoryView->frame;
  auto found = views(alert);
  for (std::size_t i = 0; i < found.size(); ++i) {
    shown.views.push_back(snapshot(*found[i]));
    // Matched by pointer identity; `firstResponder` stays empty if the responder is not among the
    // found views.
    if (found[i] == alert.initialFirstResponder) shown.firstResponder = i;
  }
  // The probe runs before the alert is stored, so what it sets, such as `busyWhenShown`, is kept
  // in `alerts`.
  if (probe) probe(shown);
  alerts.push_back(shown);
  if (alertAnswers.empty()) {
    ADD_FAILURE() << "unexpected alert \"" << alert.messageText << "\": " << alert.informativeText;
    // An unexpected alert presses the last button, e.g. index 2 of three buttons, or 0 when there
    // are none.
    return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
  }
  auto answer = std::move(alertAnswers.front());
  alertAnswers.pop_front();
  return answer(alert);
}

platform::PanelResponse TestApplication::runModal(platform::OpenPanel& panel) {
  // Recorded before the answer runs, so the copy shows the panel as presented, not as answered.
  openPanels.push_back(panel);
  if (openAnswers.empty()) {
    ADD_FAILURE() << "unexpected open panel \"" << panel.title << "\"";
    return platform::PanelResponse::cancel;
  }
  auto answer = std::move(openAnswers.front());
  openAnswers.pop_front();
  return answer(panel);
}

platform::PanelResponse TestApplication::runModal(platform::SavePanel& panel) {
  savePanels.push_back(panel);
  if (saveAnswers.empty()) {
    ADD_FAILURE() << "unexpected save panel \"" << panel.title << "\"";
    return platform::PanelResponse::cancel;
  }
  auto answer = std::move(saveAnswers.front());
  saveAnswers.pop_front();
  return answer(panel);
}

TestApplication::AlertAnswer press(platform::ModalResponse button) {
  return [button](platform::Alert&) { return button; };
}

TestApplication::AlertAnswer type(std::vector<std::string> texts, platform::ModalResponse button) {
  return [texts = std::move(texts), button](platform::Alert& alert) {
    // `next` counts every editable field, so fields beyond `texts` keep their text: with {"a"} and
    // two fields, only the first changes.
    std::size_t next = 0;
    for (auto& view : views(alert)) {
      auto* field = dynamic_cast<platform::TextField*>(view.get());
      if (!field || field->kind == platform::TextField::Kind::label) continue;
      if (next < texts.size()) field->stringValue = texts[next];
      ++next;
    }
    return button;
  };
}

TestApplication::AlertAnswer select(std::size_t item, platform::ModalResponse button) {
  return [item, button](platform::Alert& alert) {
    // Every pop-up in the accessory gets the same item.
    for (auto& view : views(alert))
      if (auto* popUp = dynamic_cast<platform::PopUpButton*>(view.get())) popUp->indexOfSelectedItem = item;
    return button;
  };
}

TestApplication::OpenAnswer choose(std::filesystem::path path) {
  return [path = std::move(path)](platform::OpenPanel& panel) {
    panel.urls = {path};
    return platform::PanelResponse::ok;
  };
}

TestApplication::OpenAnswer cancelPanel() {
  return [](platform::OpenPanel&) { return platform::PanelResponse::cancel; };
}

TestApplication::OpenAnswer okWithoutChoice() {
  return [](platform::OpenPanel& panel) {
    panel.urls.clear();
    return platform::PanelResponse::ok;
  };
}

TestApplication::SaveAnswer saveAs(std::filesystem::path path) {
  return [path = std::move(path)](platform::SavePanel& panel) {
    panel.url = path;
    return platform::PanelResponse::ok;
  };
}

TestApplication::SaveAnswer cancelSave() {
  return [](platform::SavePanel&) { return platform::PanelResponse::cancel; };
}

platform::Status TestLoginItems::registerMainApp() {
  calls.push_back("register");
  // `failure` is consumed once: only the next register or unregister fails, and `state` is left
  // unchanged.
  if (failure) {
    auto description = *failure;
    failure.reset();
    return std::unexpected(platform::Error{description});
  }
  state = State::enabled;
  return {};
}

platform::Status TestLoginItems::unregisterMainApp() {
  calls.push_back("unregister");
  if (failure) {
    auto description = *failure;
    failure.reset();
    return std::unexpected(platform::Error{description});
  }
  state = State::notRegistered;
  return {};
}

std::string TestDateFormatter::shortDateAndTime(double secondsSince1970) {
  // The cast truncates toward zero, so 1700000000.9 gives "date(1700000000)".
  return "date(" + std::to_string(static_cast<long long>(secondsSince1970)) + ")";
}

}  // namespace apptest
