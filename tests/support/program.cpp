// Programs under test as child processes.

#include "tests/support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace test {

namespace fs = std::filesystem;

namespace {

// Writes the low byte first, as BMP headers need, whatever the host's byte order.
void put32(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> makeBmp24(int w, int h, const std::function<std::uint32_t(int, int)>& rgb) {
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 + 3 = 18, masked down to 16.
  const std::uint32_t row = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
  const std::uint32_t size = 54 + row * static_cast<std::uint32_t>(h);
  std::vector<std::uint8_t> b(size, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, size);
  put32(b, 10, 54);
  put32(b, 14, 40);
  put32(b, 18, static_cast<std::uint32_t>(w));
  put32(b, 22, static_cast<std::uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  put32(b, 34, row * static_cast<std::uint32_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = rgb(x, y);
      // Rows are stored bottom-up, so y = 0 is the last one in the file. For a 5 × 2 picture with
      // 16-byte rows, pixel (1, 0) starts at 54 + 16 + 3 = 73.
      size_t at = 54 + static_cast<size_t>(h - 1 - y) * row + static_cast<size_t>(x) * 3;
      // The file order is blue, green, red, and the top byte of the colour is dropped.
      b[at] = static_cast<std::uint8_t>(c);
      b[at + 1] = static_cast<std::uint8_t>(c >> 8);
      b[at + 2] = static_cast<std::uint8_t>(c >> 16);
    }
  return b;
}

std::vector<std::uint8_t> makeBmp8(int w, int h, const std::vector<std::uint32_t>& palette,
                                   const std::function<std::uint8_t(int, int)>& index) {
  const std::uint32_t row = (static_cast<std::uint32_t>(w) + 3) & ~3u;
  const std::uint32_t offset = 54 + 4 * static_cast<std::uint32_t>(palette.size());
  const std::uint32_t size = offset + row * static_cast<std::uint32_t>(h);
  // Borrows the headers of a 1 × 1 picture, whose single black pixel leaves only zeros behind
  // them, then overwrites the fields that differ for 8 bits.
  std::vector<std::uint8_t> b = makeBmp24(1, 1, [](int, int) { return 0u; });
  b.resize(size, 0);
  put32(b, 2, size);
  put32(b, 10, offset);
  put32(b, 18, static_cast<std::uint32_t>(w));
  put32(b, 22, static_cast<std::uint32_t>(h));
  b[28] = 8;
  put32(b, 34, row * static_cast<std::uint32_t>(h));
  put32(b, 46, static_cast<std::uint32_t>(palette.size()));
  // Stored low byte first, 0xRRGGBB becomes blue, green, red and a zero byte, which is the layout
  // of a palette entry.
  for (size_t i = 0; i < palette.size(); ++i) put32(b, 54 + 4 * i, palette[i]);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b[offset + static_cast<size_t>(h - 1 - y) * row + static_cast<size_t>(x)] = index(x, y);
  return b;
}

std::uint32_t patternColour(int x, int y) {
  // Each channel wraps at 256: (40, 10) gives red 280 & 0xFF = 24, green 50 and blue 150, that is
  // 0x183296.
  return static_cast<std::uint32_t>((x * 7) & 0xFF) << 16 | static_cast<std::uint32_t>((y * 5) & 0xFF) << 8 |
         static_cast<std::uint32_t>(((x + y) * 3) & 0xFF);
}

namespace {
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

namespace {
std::string privateFolder() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/brackenfell-test-XXXXXX";
  return mkdtemp(tmpl);
}
}  // namespace

Program::Program(const std::vector<std::uint8_t>& picture, const std::string& folder) : root_(privateFolder()) {
  // Even when the program runs from a subfolder, stderr.txt stays in root_, and removing root_
  // takes everything with it.
  dir_ = folder.empty() ? root_ : root_ + "/" + folder;
  fs::create_directory(dir_);
  executable_ = dir_ + "/brackenfell";
  fs::copy_file(BF_BUILD_DIR "/brackenfell", executable_);
  writeFile(picturePath(), picture);
}

Program::Program(std::string executable, std::vector<std::string> args)
    : root_(privateFolder()), dir_(root_), executable_(std::move(executable)), args_(std::move(args)) {}

Program::~Program() {
  // The child is killed and reaped first, so it cannot write into the folder while it is being
  // removed.
  kill();
  if (out_ >= 0) close(out_);
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Program::start(const std::optional<std::string>& display) {
  const std::string err = root_ + "/stderr.txt";
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that died
    if (!display || display->empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", display->c_str(), 1);
    for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // Opened before the change of user, while the process can still create files in the test's
    // private folder.
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    // Groups and gid change before the uid, because after setuid the process would no longer have
    // the right to change them.
    if (uid_ != static_cast<uid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
      _exit(126);
    std::vector<std::string> all = wrapper_;
    all.push_back(executable_);
    all.insert(all.end(), args_.begin(), args_.end());
    // argv points into the strings of `all`, which therefore must not change before execvp. A
    // wrapper, if set, comes first and receives the executable as its argument.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a write end, reading the pipe would never reach its end.
  close(out[1]);
  out_ = out[0];
  fcntl(out_, F_SETFL, O_NONBLOCK);
}

// Returns the raw wait status, and keeps it, since a child can be reaped only once. A zero timeout
// still checks once without sleeping.
std::optional<int> Program::exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_ && pid_ > 0) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    else if (std::chrono::steady_clock::now() >= deadline) break;
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Output written just before the end may still be in the pipe.
  if (status_) drain();
  return status_;
}

int Program::wait(std::chrono::milliseconds timeout) {
  std::optional<int> st = exit(timeout);
  if (!st) return -1;
  // Gives the exit code, or -2 when a signal ended the program; -1 above means no status was
  // obtained in time.
  return WIFEXITED(*st) ? WEXITSTATUS(*st) : -2;
}

bool Program::running() { return wait(std::chrono::milliseconds(0)) == -1; }

void Program::kill() {
  // Once the child is reaped its pid may belong to another process, so no signal is sent then.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  if (waitpid(pid_, &st, 0) == pid_) status_ = st;
  drain();
}

void Program::runAs(uid_t uid, gid_t gid) {
  uid_ = uid;
  gid_ = gid;
  // The other user must reach the folder and run the copy.
  chmod(root_.c_str(), 0755);
  chmod(dir_.c_str(), 0755);
}

bool Program::readOut() {
  if (out_ < 0) return false;
  char buf[4096];
  ssize_t n = read(out_, buf, sizeof buf);
  if (n == 0) return false;
  // Nothing to read yet is not the end: false is kept for a closed pipe or a real error.
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  partial_.append(buf, static_cast<std::size_t>(n));
  // Only finished lines are moved out: "a\nbc" adds "a" and leaves "bc" in partial_ until its
  // newline comes.
  for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1))
    lines_.push_back(partial_.substr(0, nl));
  return true;
}

void Program::drain() {
  pollfd p{out_, POLLIN, 0};
  // The zero timeout takes what is there now and never waits for more.
  while (out_ >= 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) && readOut()) {
  }
}

bool Program::waitFor(const std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines read earlier count too, so a line printed before this call is found at once.
    if (std::find(lines_.begin(), lines_.end(), line) != lines_.end()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) > 0 && !readOut()) return false;
  }
}

const std::vector<std::string>& Program::linesNow() {
  drain();
  return lines_;
}

bool Program::logged(const std::string& line) {
  const std::vector<std::string>& now = linesNow();
  return std::find(now.begin(), now.end(), line) != now.end();
}

void Program::replacePicture(const std::vector<std::uint8_t>& picture) {
  writeFile(dir_ + "/next.tmp", picture);
  // Renaming within one folder swaps the picture in a single step, so a program opening it gets
  // the old file or the complete new one.
  fs::rename(dir_ + "/next.tmp", picturePath());
}

void Program::replacePictureWithBlack(int w, int h) {
  // A height of 0 yields just the 54 header bytes. The real height and sizes are filled in below,
  // so no pixel buffer is ever allocated.
  std::vector<std::uint8_t> header = makeBmp24(w, 0, [](int, int) { return 0u; });
  const std::uint32_t pixels = ((static_cast<std::uint32_t>(w) * 3 + 3) & ~3u) * static_cast<std::uint32_t>(h);
  put32(header, 2, 54 + pixels);
  put32(header, 22, static_cast<std::uint32_t>(h));
  put32(header, 34, pixels);
  writeFile(dir_ + "/next.tmp", header);
  fs::resize_file(dir_ + "/next.tmp", 54 + std::uintmax_t(pixels));  // a hole, read as zeros
  fs::rename(dir_ + "/next.tmp", picturePath());
}

std::string Program::errors() const {
  std::ifstream in(root_ + "/stderr.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

OpenCounter::OpenCounter(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  // Watching the folder rather than the file keeps the count going when the picture is replaced by
  // a rename.
  inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
}

OpenCounter::~OpenCounter() { close(fd_); }

int OpenCounter::count() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    // The descriptor does not block, so an empty queue ends the loop with an error result.
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      // The name is padded with null bytes that len includes; building a string from it stops at
      // the first. Events for the folder itself have no name.
      if (e->len > 0 && std::string(e->name) == "background.bmp") ++seen_;
      p += sizeof(inotify_event) + e->len;
    }
  }
  return seen_;
}

bool OpenCounter::waitFor(int n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count runs from construction, not from this call, so n is a total. It is taken before the
  // deadline is checked, so a zero timeout still sees opens already queued.
  while (count() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, 10);
  }
  return true;
}

}  // namespace test
