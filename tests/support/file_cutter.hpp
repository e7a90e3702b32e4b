// A thread that, while the object lives, keeps cutting a file short and writing its bytes back in
// place (the same file, so a reader that mapped it sees it shrink under its reads).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "base/os/fs.hpp"

namespace vellix::testing {

class FileCutter {
 public:
  FileCutter(std::string path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {
    thread_ = std::thread([this] {
      while (!done_.load()) (void)os::write_in_place(path_, bytes_);
    });
  }
  ~FileCutter() {
    done_.store(true);
    thread_.join();
  }
  FileCutter(const FileCutter&) = delete;
  FileCutter& operator=(const FileCutter&) = delete;

 private:
  std::string path_;
  std::string bytes_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace vellix::testing
