#include "ridariv/encode/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "ridariv/io/posix_calls.h"

namespace ridariv {
namespace {

std::atomic<int> g_threads{0};

constexpr const char* kThreadName = "ridariv-encode";

// A conversion's request for helpers, queued until enough have joined.
struct Job {
  SharedWork* work = nullptr;
  int wanted = 0;  // helpers still to join
  int active = 0;  // helpers inside work->Work()
  bool queued = false;
  Job* next = nullptr;
};

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;  // for the idle threads: a job, or stop
  std::condition_variable left;  // for callers: a helper has left a job
  pthread_t threads[kMaxPoolThreads];
  int thread_count = 0;
  int helpers_wanted = -1;  // from the cores, once counted; -1 before
  Job* first = nullptr;     // jobs still wanting helpers, oldest first
  Job* last = nullptr;
  int stopping = 0;  // StopPool calls in progress
  bool closed = false;

  void Enqueue(Job* job) {
    job->queued = true;
    job->next = nullptr;
    (last ? last->next : first) = job;
    last = job;
  }
  void Dequeue(Job* job) {
    Job** link = &first;
    Job* previous = nullptr;
    while (*link && *link != job) {
      previous = *link;
      link = &(*link)->next;
    }
    if (*link) *link = job->next;
    if (last == job) last = previous;
    job->queued = false;
  }
  bool StopAsked() const { return stopping > 0 || closed; }
};

// The process's pool, in the library's own memory: made when the library
// is loaded, never destroyed (see the header), so it goes with the library
// when that is unloaded and stays intact while the process exits. A forked
// child makes it anew in place: its only thread is the one that forked, and
// the parent's threads, queued jobs and held lock are not the child's.
alignas(Pool) unsigned char g_storage[sizeof(Pool)];
Pool* const kPool = new (g_storage) Pool;

void LockForFork() { kPool->mutex.lock(); }
void UnlockAfterFork() { kPool->mutex.unlock(); }
void RenewInChild() { new (g_storage) Pool; }

// Without the fork handlers, a child could inherit a held lock: then no
// thread is started at all.
const bool kForkSafe = pthread_atfork(LockForFork, UnlockAfterFork, RenewInChild) == 0;

Pool* ThePool() { return kForkSafe ? kPool : nullptr; }

void* WorkerMain(void* arg) {
  Pool* pool = static_cast<Pool*>(arg);
  std::unique_lock<std::mutex> lock(pool->mutex);
  for (;;) {
    pool->wake.wait(lock, [&] { return pool->StopAsked() || pool->first; });
    if (pool->StopAsked()) break;
    Job* job = pool->first;
    ++job->active;
    if (--job->wanted == 0) pool->Dequeue(job);
    lock.unlock();
    job->work->Work();
    lock.lock();
    if (--job->active == 0) pool->left.notify_all();
  }
  return nullptr;
}

// The cores this process may run on, less the caller's; -1 when they
// cannot be counted.
int HelpersFromCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (posix::sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  return std::clamp(CPU_COUNT(&set) - 1, 0, kMaxPoolThreads);
}

// Starts the threads the pool lacks; returns how many it has. With the
// pool's lock held.
int StartThreadsLocked(Pool* pool) {
  if (pool->StopAsked()) return 0;
  int wanted = g_threads.load(std::memory_order_relaxed) - 1;
  if (wanted < 0) {
    // Cores that cannot be counted are counted again next time.
    if (pool->helpers_wanted < 0) pool->helpers_wanted = HelpersFromCores();
    wanted = pool->helpers_wanted;
  }
  wanted = std::clamp(wanted, 0, kMaxPoolThreads);
  if (pool->thread_count < wanted) {
    // New threads inherit this mask: every signal blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (pool->thread_count < wanted) {
      pthread_t thread;
      if (posix::pthread_create(&thread, nullptr, WorkerMain, pool) != 0) break;
      pool->threads[pool->thread_count++] = thread;
      posix::pthread_setname_np(thread, kThreadName);  // for debuggers and top; may fail
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  return std::min(wanted, pool->thread_count);
}

void StopPool(bool close) {
  Pool* pool = kPool;
  pthread_t threads[kMaxPoolThreads];
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (close) pool->closed = true;
    ++pool->stopping;
    count = pool->thread_count;
    std::copy(pool->threads, pool->threads + count, threads);
    pool->thread_count = 0;
    pool->helpers_wanted = -1;
    pool->wake.notify_all();
  }
  for (int i = 0; i < count; ++i) pthread_join(threads[i], nullptr);
  std::lock_guard<std::mutex> lock(pool->mutex);
  --pool->stopping;
}

// Unloading the library, or the process's exit, stops the threads.
struct Reaper {
  ~Reaper() { StopPool(true); }
} g_reaper;

}  // namespace

int AvailableHelpers() {
  if (g_threads.load(std::memory_order_relaxed) == 1) return 0;
  Pool* pool = ThePool();
  if (!pool) return 0;
  std::lock_guard<std::mutex> lock(pool->mutex);
  return StartThreadsLocked(pool);
}

void RunOnPool(SharedWork* work, int helpers) {
  Job job;
  job.work = work;
  Pool* pool = helpers > 0 ? ThePool() : nullptr;
  if (pool) {
    std::lock_guard<std::mutex> lock(pool->mutex);
    job.wanted = std::min(helpers, StartThreadsLocked(pool));
    if (job.wanted > 0) {
      pool->Enqueue(&job);
      for (int i = 0; i < job.wanted; ++i) pool->wake.notify_one();
    }
  }
  work->Work();
  if (!pool) return;
  std::unique_lock<std::mutex> lock(pool->mutex);
  // Helpers that have not joined by now would find nothing left to take.
  if (job.queued) pool->Dequeue(&job);
  pool->left.wait(lock, [&] { return job.active == 0; });
}

void SetEncodeThreads(int threads) {
  g_threads.store(std::clamp(threads, 0, kMaxPoolThreads + 1), std::memory_order_relaxed);
}

void StopWorkerPool() { StopPool(false); }

}  // namespace ridariv
