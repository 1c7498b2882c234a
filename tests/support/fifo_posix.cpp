#include "support/fifo_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace kestrix::testing {

FifoRescue::FifoRescue(std::vector<std::string> fifos, int patience)
    : fifos_(std::move(fifos)), patience_(patience) {
  thread_ = std::thread([this] {
    const auto start = std::chrono::steady_clock::now();
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(patience_)) continue;
      for (const std::string& fifo : fifos_) {
        // Opened without waiting only while a reader has it open or waits
        // to; that reader's open then returns.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        rescued_ = true;
        ::close(fd);
      }
    }
  });
}

FifoRescue::~FifoRescue() {
  stop_ = true;
  thread_.join();
}

}  // namespace kestrix::testing
