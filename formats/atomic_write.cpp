#include "formats/atomic_write.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

namespace {

const int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The temporary file being written, for the signal handler to remove. A
// handler can reach nothing but process-wide state, hence these two.
std::array<char, 8192> pending_name;
volatile sig_atomic_t pending = 0;

void remove_pending_and_die(int signal_number) {
  if (pending)
    unlink(pending_name.data());
  // Ends as the signal would have: the caller sees 128 + its number.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// For the time of one write: the termination signals remove the temporary
// file, and a file size limit fails the write instead of killing the run.
class SignalGuard {
public:
  SignalGuard() {
    struct sigaction action {};
    action.sa_handler = remove_pending_and_die;
    sigemptyset(&action.sa_mask);
    // A signal the run was started to ignore (nohup) stays ignored.
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      sigaction(kCleanupSignals[i], nullptr, &saved_[i]);
      if (saved_[i].sa_handler != SIG_IGN)
        sigaction(kCleanupSignals[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &saved_file_size_);
  }
  ~SignalGuard() {
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i)
      sigaction(kCleanupSignals[i], &saved_[i], nullptr);
    sigaction(SIGXFSZ, &saved_file_size_, nullptr);
  }
  SignalGuard(const SignalGuard &) = delete;
  SignalGuard &operator=(const SignalGuard &) = delete;

private:
  struct sigaction saved_[std::size(kCleanupSignals)]{};
  struct sigaction saved_file_size_ {};
};

// Blocks the termination signals while the temporary file's name is being
// made and recorded, so that the handler never sees half of it.
class SignalsBlocked {
public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : kCleanupSignals)
      sigaddset(&set, number);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked &) = delete;
  SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
  sigset_t saved_;
};

std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a new file under a fresh name beside path with open(O_EXCL), so the
// kernel applies the umask and an existing file or link is never reused.
int create_temporary(const std::string &path, std::string &name, int &error) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::mt19937 random(device());
  std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
  const std::string prefix = folder_of(path) + "/.orvandelle-";
  if (prefix.size() + 7 > pending_name.size()) {
    error = ENAMETOOLONG;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix;
    for (int i = 0; i < 6; ++i)
      name += kLetters[letter(random)];
    const SignalsBlocked blocked;
    const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
      std::memcpy(pending_name.data(), name.c_str(), name.size() + 1);
      pending = 1;
      return descriptor;
    }
    if (errno != EEXIST) {
      error = errno;
      return -1;
    }
  }
  error = EEXIST;
  return -1;
}

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

// Writes and flushes everything to the disk; the stream's error state counts
// too, since a failed write can leave fflush and fclose reporting success.
bool fill(int descriptor, const std::function<bool(std::FILE *)> &write, int &error) {
  std::unique_ptr<std::FILE, FileCloser> file(fdopen(descriptor, "wb"));
  if (!file) {
    error = errno;
    close(descriptor);
    return false;
  }
  errno = 0;
  const bool written = write(file.get());
  const int write_error = errno;
  // A writer that failed on its own, without a failed write, has no system
  // error to tell.
  if (std::ferror(file.get())) {
    error = write_error;
    return false;
  }
  if (!written)
    return false;
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    error = errno;
    return false;
  }
  if (fsync(descriptor) != 0) {
    error = errno;
    return false;
  }
  if (std::fclose(file.release()) != 0) {
    error = errno;
    return false;
  }
  return true;
}

} // namespace

bool write_atomically(const std::string &path, const std::function<bool(std::FILE *)> &write,
                      int &error) {
  error = 0;
  const SignalGuard guard;
  std::string temporary;
  const int descriptor = create_temporary(path, temporary, error);
  if (descriptor < 0)
    return false;
  bool done = fill(descriptor, write, error);
  if (done && std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    done = false;
  }
  if (!done)
    unlink(temporary.c_str());
  pending = 0;
  return done;
}
