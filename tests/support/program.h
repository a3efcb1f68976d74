#pragma once
// A program under test as a child process, ended with the test: the real
// program (a private folder holding a copy of the executable, which reads
// background.bmp from its own directory, and the picture the test gives
// it), or another executable run where it is with its arguments (the run
// time's rt_program). Its stdout is read line by line, its stderr kept in a
// file of its private folder.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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
  // The real program. `folder`, when given, is a folder inside the private
  // one that holds the executable and the picture, its name bytes as they are.
  explicit Program(const std::vector<std::uint8_t>& picture, const std::string& folder = {});
  // `executable` with these arguments, run where it is.
  Program(std::string executable, std::vector<std::string> args);
  // Ends it (kill) and removes the private folder.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts it with DISPLAY set to `display`, or unset when there is none
  // (nullopt or empty).
  void start(const std::optional<std::string>& display);
  // Runs the program through these arguments first (it is appended to them),
  // e.g. {"unshare", "--ipc"}.
  void setWrapper(std::vector<std::string> argv) { wrapper_ = std::move(argv); }
  // Variables set for the next start().
  void setEnv(std::vector<std::pair<std::string, std::string>> env) { env_ = std::move(env); }
  // Makes the next start() run the program as that user (needs root).
  void runAs(uid_t uid, gid_t gid);

  // The raw wait status once the program has exited (waiting up to
  // `timeout`), or nullopt while it runs.
  std::optional<int> exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same as an exit status, or -1 when it has not ended within the
  // timeout (then it is still running) and -2 when it died by a signal.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running();
  // Ends it at once (SIGKILL) unless it has ended, and reaps it.
  void kill();
  pid_t pid() const { return pid_; }

  // The lines it has written to stdout that have been read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  // Reads stdout until `line` has been written (counting from the start).
  bool waitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The lines written by now: what stdout holds is read first, so a line
  // written before the program answered a ping is among them.
  const std::vector<std::string>& linesNow();
  // Whether `line` has been written by now.
  bool logged(const std::string& line);
  std::string errors() const;  // what it has written to stderr

  const std::string& dir() const { return dir_; }
  std::string picturePath() const { return dir_ + "/background.bmp"; }
  // Replaces the picture atomically (write beside it, rename over it).
  void replacePicture(const std::vector<std::uint8_t>& picture);
  // The same with a black 24-bit picture of w × h whose pixels are a hole
  // in the file: written at once, with no disk for them.
  void replacePictureWithBlack(int w, int h);

 private:
  // Appends what one read of stdout gives to lines_; false at its end.
  bool readOut();
  // Reads what stdout holds now, waiting for nothing.
  void drain();

  std::string root_;  // the private folder, removed with the object
  std::string dir_;   // the real program's folder in it
  std::string executable_;
  std::vector<std::string> args_;
  std::vector<std::string> wrapper_;
  std::vector<std::pair<std::string, std::string>> env_;
  uid_t uid_ = static_cast<uid_t>(-1);
  gid_t gid_ = static_cast<gid_t>(-1);
  pid_t pid_ = -1;
  int out_ = -1;  // the read end of its stdout
  std::optional<int> status_;
  std::string partial_;
  std::vector<std::string> lines_;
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
