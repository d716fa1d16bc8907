// A forked child process and two pipes between it and the test: each side sends single bytes
// (a step or a result). The child runs its body and exits with the body's answer.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Two pipes between the test and one child: each side sends single bytes (a step or a result).
class Child {
 public:
  explicit Child(const std::function<int(Child&)>& body) {
    if (::pipe(toChild_) != 0 || ::pipe(toParent_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild_[1]);
      ::close(toParent_[0]);
      inChild_ = true;
      _exit(body(*this));
    }
    ::close(toChild_[0]);
    ::close(toParent_[1]);
  }
  ~Child() {
    if (pid_ > 0 && exit_ < 0) (void)Wait();
  }
  bool Started() const { return pid_ > 0; }
  void Send(int value) {
    char byte = static_cast<char>(value);
    ssize_t n = ::write(inChild_ ? toParent_[1] : toChild_[1], &byte, 1);
    (void)n;
  }
  // The next byte from the other side, or -1 when it has gone.
  int Receive() {
    char byte = 0;
    ssize_t n = ::read(inChild_ ? toChild_[0] : toParent_[0], &byte, 1);
    return n == 1 ? static_cast<unsigned char>(byte) : -1;
  }
  // The child's exit status, or -1 when it did not exit normally.
  int Wait() {
    ::close(toChild_[1]);
    int status = 0;
    exit_ = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }

 private:
  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool inChild_ = false;
  int exit_ = -1;
};
