/*
 * Runs functions on the thread of GLib's default main loop for callers on other threads. Work is
 * queued as an idle source and run by `dispatch`, while a waiting caller sleeps on its job's
 * condition variable. Whoever removes a waiting job from `waiting_` under `mutex_` settles its
 * result: `dispatch`, the `done` of a deferred job, or `shut_down`.
 */
#include "shell/gtk/event_thread.h"

#include <glib.h>

namespace orvane::shell::gtk {

struct EventThread::Job {
  std::function<void()> fn;
  bool wait = false;
  bool deferred = false;  // finished by the `done` of run_deferred, not when `fn` returns
  std::mutex mutex;
  std::condition_variable cv;
  enum class State { queued, done, failed } state = State::queued;

  // The state changes under the job's mutex, so a waiter cannot miss the notification between its
  // check and its sleep.
  void finish(State s) {
    std::lock_guard lock(mutex);
    state = s;
    cv.notify_all();
  }
};

namespace {
struct Queued {
  std::shared_ptr<EventThread> owner;
  std::shared_ptr<void> job;
};
}  // namespace

std::shared_ptr<EventThread> EventThread::create() { return std::shared_ptr<EventThread>(new EventThread()); }

bool EventThread::enqueue(const std::shared_ptr<Job>& job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (job->wait) waiting_.insert(job);
  }
  // An idle source rather than g_main_context_invoke: invoke would run the work on the calling
  // thread whenever it could acquire the context, for example before the loop runs.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The source owns the Queued, which keeps this object and the job alive until GLib calls
  // `release` on destroying the source.
  g_source_set_callback(source, &EventThread::dispatch, new Queued{shared_from_this(), job}, &EventThread::release);
  // The null context is the default one. It takes its own reference to the source, so the local
  // one is dropped next.
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

int EventThread::dispatch(void* data) {
  auto* queued = static_cast<Queued*>(data);
  auto& self = *queued->owner;
  auto job = std::static_pointer_cast<Job>(queued->job);
  {
    std::lock_guard lock(self.mutex_);
    if (job->wait && !self.waiting_.contains(job)) return G_SOURCE_REMOVE;  // failed by shut_down
    // A deferred job stays waiting until its `done`.
    if (job->wait && !job->deferred) self.waiting_.erase(job);
    if (!job->wait && self.closed_) return G_SOURCE_REMOVE;
  }
  // `mutex_` is no longer held here, so the function may itself post work or shut the thread down.
  job->fn();
  if (job->wait && !job->deferred) job->finish(Job::State::done);
  return G_SOURCE_REMOVE;
}

void EventThread::release(void* data) { delete static_cast<Queued*>(data); }

bool EventThread::run(std::function<void()> fn) {
  // On the event thread itself a wait would block the loop that has to run the job, so the
  // function is called directly.
  if (is_current()) {
    fn();
    return true;
  }
  auto job = std::make_shared<Job>();
  job->fn = std::move(fn);
  job->wait = true;
  if (!enqueue(job)) return false;
  std::unique_lock lock(job->mutex);
  job->cv.wait(lock, [&] { return job->state != Job::State::queued; });
  return job->state == Job::State::done;
}

bool EventThread::run_deferred(std::function<void(Done done)> fn) {
  if (is_current()) {
    // Here `done` does nothing: the call returns when `fn` does, even if the deferred work is
    // still going on.
    fn([] {});
    return true;
  }
  auto job = std::make_shared<Job>();
  job->wait = true;
  job->deferred = true;
  // The job stores this function, so a shared pointer inside it would be a cycle that keeps the
  // job alive.
  std::weak_ptr<Job> weak = job;
  job->fn = [this, fn = std::move(fn), weak] {
    fn([self = shared_from_this(), weak] {
      auto job = weak.lock();
      if (!job) return;
      {
        std::lock_guard lock(self->mutex_);
        // Already failed by shut_down: the caller has stopped waiting.
        if (!self->waiting_.erase(job)) return;
      }
      job->finish(Job::State::done);
    });
  };
  if (!enqueue(job)) return false;
  std::unique_lock lock(job->mutex);
  job->cv.wait(lock, [&] { return job->state != Job::State::queued; });
  return job->state == Job::State::done;
}

void EventThread::post(std::function<void()> fn) {
  auto job = std::make_shared<Job>();
  job->fn = std::move(fn);
  enqueue(job);
}

void EventThread::shut_down() {
  std::set<std::shared_ptr<Job>> failed;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    failed.swap(waiting_);
  }
  // Jobs are finished after `mutex_` is released. A plain job that is already running has left the
  // set, so its caller still gets true once it returns; a deferred one awaiting `done` fails.
  for (const auto& job : failed) job->finish(Job::State::failed);
}

bool EventThread::is_shut_down() {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace orvane::shell::gtk
