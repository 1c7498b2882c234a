// Lets a test see a program wait on a FIFO without hanging with it.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kestrix::testing {

// While it lives, and once `patience` milliseconds have gone by, opens the
// writing end of each FIFO named whenever a reader waits on it, and closes
// it at once: the reader gets an empty file and goes on. Rescued() tells
// whether a reader had to be let go; a program done within the patience
// (or that never waits on a FIFO) needs none.
class FifoRescue {
 public:
  explicit FifoRescue(std::vector<std::string> fifos, int patience = 2000);
  FifoRescue(const FifoRescue&) = delete;
  FifoRescue& operator=(const FifoRescue&) = delete;
  ~FifoRescue();
  bool Rescued() const { return rescued_; }

 private:
  std::vector<std::string> fifos_;
  int patience_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> rescued_{false};
  std::thread thread_;
};

}  // namespace kestrix::testing
