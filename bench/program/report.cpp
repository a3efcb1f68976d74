// The program benchmark's tables (report.h).

#include "bench/program/report.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "bench/support/pictures.h"

namespace bench {

namespace {

// Prints the benchmark's figures to stdout as fixed-width text. The row printers show what they
// are handed, while printGoals looks up each case's figures by case and program, and its part
// times by name and case number, and sets their ratios against fixed limits. A figure that was not
// measured travels as a negative number, such as the -1 defaults in Figures, and verdict turns it
// into "n/a". No state is kept between calls.
double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// Pictures over this many decoded bytes are held without a spare copy.
constexpr double kLargePictureBytes = 64 * 1048576.0;

// "met", "NOT MET", or "n/a" when a figure it needs is missing (negative).
const char* verdict(bool ok, std::initializer_list<double> inputs = {}) {
  // Only a negative value means missing. Zero is a real figure, so 0 idle switches can still be
  // "met".
  for (double v : inputs)
    if (v < 0) return "n/a";
  return ok ? "met" : "NOT MET";
}

// The figures of a program in a case, or empty ones when it did not run.
Figures figuresOf(const AllFigures& all, int k, Peer peer) {
  // Empty figures carry -1 for memory and idle switches and 0 repaints, which the goals read as
  // missing.
  auto it = all.find({k, peer});
  return it == all.end() ? Figures{} : it->second;
}

}  // namespace

void printTableHeader() {
  std::printf("%-30s %-12s %9s %9s %9s %9s %9s %9s %9s %8s %8s %8s\n", "case", "program", "first ms", "(min)",
              "cpu ms", "server ms", "total ms", "peak MiB", "held MiB", "idle sw", "idle ms", "faults");
}

// k indexes kCases. The memory figures are in KiB, so one division by 1024 gives MiB, whereas
// mib() takes bytes.
void printRow(int k, Peer peer, const Figures& f) {
  std::printf("%-30s %-12s %9.1f %9.1f %9.2f %9.2f %9.2f %9.1f %9.1f %8ld %8.2f %8.0f%s%s\n", kCases[k].name,
              peerName(peer), f.median(), f.best(), f.cpuMs, f.serverMs, f.cpuMs + f.serverMs,
              double(f.peakKiB) / 1024.0, double(f.steadyKiB) / 1024.0, f.idleSwitches, f.idleCpuMs, f.faults,
              f.error.empty() ? "" : "  ", f.error.c_str());
  // Shows the row as soon as it is measured, even when stdout is a fully buffered pipe or file.
  std::fflush(stdout);
}

void printCopiesHeader() {
  std::printf("\n%-30s %-12s %12s %12s %12s %12s %8s\n", "case", "program", "put MiB", "shm put MiB", "copied MiB",
              "total MiB", "frames");
}

// The numbers in brackets are requests per repaint, beside the MiB they moved.
void printCopiesRow(int k, Peer peer, const Copies& c) {
  const Case& cs = kCases[k];
  // One window at 4 bytes a pixel, the unit of the last column: for a 1280x720 window it is
  // 3,686,400 bytes, so 7,372,800 bytes per repaint print as 2.000.
  const double frame = double(cs.winW) * cs.winH * 4;
  std::printf("%-30s %-12s %7.2f (%3.1f) %7.2f (%3.1f) %7.2f (%3.1f) %12.2f %8.3f%s%s\n", cs.name, peerName(peer),
              mib(c.putBytes), c.puts, mib(c.shmPutBytes), c.shmPuts, mib(c.copyBytes), c.copies, mib(c.total()),
              c.total() / frame, c.error.empty() ? "" : "  ", c.error.c_str());
  std::fflush(stdout);
}

void printGoals(const Options& o, const AllFigures& all, const PartTimes& parts, bool haveFeh) {
  std::printf("\nGoals (ratios from this run):\n");
  for (int k : o.cases) {
    const Case& c = kCases[k];
    const Figures us = figuresOf(all, k, Peer::ours);
    const Figures sdl = figuresOf(all, k, Peer::sdl);
    const std::string tag = "/" + std::to_string(k);
    // Part times are keyed by name and case, so "Read" in case 0 is looked up as "Read/0".
    auto part = [&](const char* name) {
      auto it = parts.find(std::string(name) + tag);
      return it == parts.end() ? -1.0 : it->second;
    };
    const double sum = part("Read") + part("Decode") + 2 * part("Stretch") + 2 * part("Present");
    // Server time is added to the program's own, so drawing work shifted onto the X server still
    // counts.
    const double total = us.cpuMs + us.serverMs, sdlTotal = sdl.cpuMs + sdl.serverMs;
    // A 1920x1080 picture in a 1280x720 window gives 2 x (8,294,400 + 3,686,400) + 10,485,760 =
    // 34,447,360 bytes, about 32.9 MiB. The factors become double first, so large pictures do not
    // overflow an int.
    const double bound = 2 * (double(c.picW) * c.picH * 4 + double(c.winW) * c.winH * 4) + 10 * 1048576.0;
    std::printf("%s\n", c.name);
    if (haveFeh) {
      const Figures feh = figuresOf(all, k, Peer::feh);
      const double r = us.median() / feh.median();
      std::printf("  first frame / feh's           %6.2f  (<= 0.50) %s   [%.1f ms vs %.1f ms]\n", r,
                  verdict(r <= 0.5, {us.median(), feh.median()}), us.median(), feh.median());
    }
    const Figures xlib = figuresOf(all, k, Peer::xlib);
    const double rx = us.median() / xlib.median();
    std::printf("  first frame / xlib_peer's     %6.2f  (<= 1.25) %s   [%.1f ms vs %.1f ms]\n", rx,
                verdict(rx <= 1.25, {us.median(), xlib.median()}), us.median(), xlib.median());
    // This ratio has no limit and gets no verdict.
    const Figures xcb = figuresOf(all, k, Peer::xcb);
    std::printf("  first frame / xcb_peer's      %6.2f  (the floor)   [%.1f ms vs %.1f ms]\n", us.median() / xcb.median(),
                us.median(), xcb.median());
    const double rs = total / sdlTotal;
    // The CPU figures default to 0, not -1, so they cannot show that they are missing. The repaint
    // count less one can: it is negative only when there was no repaint.
    std::printf("  CPU per repaint / sdl_peer's  %6.2f  (<= 0.50) %s   [%.2f ms vs %.2f ms]\n", rs,
                verdict(rs <= 0.5, {double(us.repaints) - 1, double(sdl.repaints) - 1}), total, sdlTotal);
    const double rp = total / sum;
    std::printf("  CPU per repaint / cold parts  %6.2f  (<= 1.30) %s   [%.2f ms vs read %.2f + decode %.2f + 2 x "
                "stretch %.2f + 2 x present %.2f = %.2f ms]\n",
                rp, verdict(rp <= 1.3, {double(us.repaints) - 1, sum}), total, part("Read"), part("Decode"), part("Stretch"), part("Present"), sum);
    const double rr = double(us.peakKiB) * 1024.0 / bound;
    std::printf("  peak RSS / bound              %6.2f  (<= 1.00) %s   [%.1f MiB vs 2 x (%.1f + %.1f) + 10 = %.1f MiB]\n",
                rr, verdict(rr <= 1.0, {double(us.peakKiB)}), double(us.peakKiB) / 1024.0, mib(double(c.picW) * c.picH * 4),
                mib(double(c.winW) * c.winH * 4), mib(bound));
    // Between repaints a large picture is held once: no spare buffer of its size.
    const double picBytes = double(c.picW) * c.picH * 4;
    // Strictly over 64 MiB: a 4096x4096 picture decodes to exactly that size and gets no held
    // line.
    if (picBytes > kLargePictureBytes) {
      const double held = picBytes + double(c.winW) * c.winH * 4 + 16 * 1048576.0;
      const double rh = double(us.steadyKiB) * 1024.0 / held;
      std::printf("  held RSS / bound              %6.2f  (<= 1.00) %s   [%.1f MiB vs %.1f + %.1f + 16 = %.1f MiB]\n",
                  rh, verdict(rh <= 1.0, {double(us.steadyKiB)}), double(us.steadyKiB) / 1024.0, mib(picBytes),
                  mib(double(c.winW) * c.winH * 4), mib(held));
    }
    // There is no tolerance here: a single context switch gives "NOT MET".
    std::printf("  idle: %ld context switches, %.2f ms CPU in %.1f s  %s\n", us.idleSwitches, us.idleCpuMs,
                o.idleSeconds, verdict(us.idleSwitches == 0 && us.idleCpuMs == 0, {double(us.idleSwitches)}));
  }
}

}  // namespace bench
