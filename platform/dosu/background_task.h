// One piece of work on a thread of its own, so that a document can read its
// objects, or free a file it has copied from, while the caller's thread goes
// on. qpdf allows separate QPDF objects on separate threads; the work never
// shares one with the caller's thread until Finish() has returned.
#ifndef DOSU_BACKGROUND_TASK_H
#define DOSU_BACKGROUND_TASK_H

#include <atomic>
#include <thread>
#include <utility>

namespace dosu {

class BackgroundTask {
 public:
  BackgroundTask() = default;
  ~BackgroundTask() { Finish(); }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // Finishes the work running now, then runs work(stop) on a new thread,
  // where `stop` turns true when Stop() is called. If no thread can be had,
  // the work is dropped: it must be work that may be left undone, and its
  // captures are released here.
  template <typename Work>
  void Start(Work work) {
    Finish();
    stop_.store(false);
    try {
      thread_ = std::thread([this, work = std::move(work)]() mutable { work(stop_); });
    } catch (...) {
    }
  }

  // Asks the work to end early, and waits for it.
  void Stop() {
    stop_.store(true);
    Finish();
  }

  // Waits for the work to end.
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dosu

#endif  // DOSU_BACKGROUND_TASK_H
