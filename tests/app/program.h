#pragma once
// The real program for X tests: a private folder holding a copy of the
// executable (the program reads background.bmp from its own directory) and
// the picture the test gives it, started on the test's X server with its
// stderr kept, and ended with the test.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test {

// A 24-bit bottom-up BMP of w × h pixels coloured by rgb(x, y) = 0x00RRGGBB.
std::vector<std::uint8_t> makeBmp24(int w, int h, const std::function<std::uint32_t(int, int)>& rgb);
// An 8-bit BMP: `palette` (0x00RRGGBB, at most 256) and index(x, y).
std::vector<std::uint8_t> makeBmp8(int w, int h, const std::vector<std::uint32_t>& palette,
                                   const std::function<std::uint8_t(int, int)>& index);
// A picture whose neighbouring pixels all differ, so a wrong sample shows.
std::uint32_t patternColour(int x, int y);

class Program {
 public:
  // `folder`, when given, is a folder inside the private one that holds the
  // executable and the picture, its name bytes as they are.
  explicit Program(const std::vector<std::uint8_t>& picture, const std::string& folder = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void start(const std::string& display);
  // Runs the program through these arguments first (it is appended to them),
  // e.g. {"unshare", "--ipc"}.
  void setWrapper(std::vector<std::string> argv) { wrapper_ = std::move(argv); }
  // Makes the next start() run the program as that user (needs root).
  void runAs(uid_t uid, gid_t gid);
  // Exit status, or -1 when it has not ended within the timeout (then it is
  // still running) and -2 when it died by a signal.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running();
  pid_t pid() const { return pid_; }

  const std::string& dir() const { return dir_; }
  std::string picturePath() const { return dir_ + "/background.bmp"; }
  // Replaces the picture atomically (write beside it, rename over it).
  void replacePicture(const std::vector<std::uint8_t>& picture);
  // The same with a black 24-bit picture of w × h whose pixels are a hole
  // in the file: written at once, with no disk for them.
  void replacePictureWithBlack(int w, int h);
  std::string errors() const;  // what the program wrote to stderr

 private:
  std::string root_;  // the private folder, removed with the object
  std::string dir_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::vector<std::string> wrapper_;
  uid_t uid_ = static_cast<uid_t>(-1);
  gid_t gid_ = static_cast<gid_t>(-1);
};

// Counts the opens of the picture's folder entries, through inotify.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& dir);
  ~OpenCounter();
  // Opens seen so far (reading what inotify has queued, without waiting).
  int count();
  // Waits until count() reaches n.
  bool waitFor(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  int fd_ = -1;
  int seen_ = 0;
};

}  // namespace test
